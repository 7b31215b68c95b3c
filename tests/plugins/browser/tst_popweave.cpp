#include "browserpage.h"
#include "browsertesting.h"
#include "contractcheck.h"
#include "cvotabwidget.h"
#include "cvowebview.h"
#include "data/sqldatabase.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventplugininterface.h"
#include "homescreenpop.h"
#include "protocol/settingsschema.h"
#include "processes.h"
#include "sessiondock.h"
#include "sitestoragebound.h"
#include "testmain.h"
#include "webfixture.h"

#include <QColor>
#include <QDate>
#include <QDialog>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPointer>
#include <QScreen>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QToolBar>
#include <QUrlQuery>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

#include <signal.h>

using namespace BrowserTesting;

namespace {

constexpr int LoadTimeoutMs = 20000;
const QString Tag = QStringLiteral("tst_popweave");

QStringList &consoleLines()
{
    static QStringList lines;
    return lines;
}

// Every message of the whole run, whatever its category: none is ever cleared.
QStringList &allMessages()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler previousHandler = nullptr;

// Keeps the page automation's console lines as the program's log would get them.
void collectConsole(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    allMessages().append(message);
    if (context.category && qstrcmp(context.category, "js") == 0)
        consoleLines().append(message);
    previousHandler(type, context, message);
}

QStringList automationLines()
{
    QStringList lines;
    for (const QString &line : qAsConst(consoleLines())) {
        if (line.startsWith(QLatin1String("QvRPA-Script | ")))
            lines.append(line);
    }
    return lines;
}

BrowserPage *pageOf(QWidget *dock)
{
    return qobject_cast<BrowserPage *>(static_cast<QDockWidget *>(dock)->widget());
}

QStringList tabUrls(BrowserPage *page)
{
    QStringList urls;
    for (int i = 0; i < page->tabWidget()->count(); ++i)
        urls << qobject_cast<CVoWebView *>(page->tabWidget()->widget(i))->url().toString();
    return urls;
}

// A renderer's pid names a live process, not one gone or waiting to be reaped.
bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int afterName = line.lastIndexOf(')');
    return afterName > 0 && line.mid(afterName + 2, 1) != "Z";
}

// The view the browser keeps for its next pop, once its renderer runs; null before.
CVoWebView *readySpare(BrowserPage *page)
{
    CVoWebView *spare = page->spareView();
    return spare && processAlive(spare->page()->renderProcessPid()) ? spare : nullptr;
}

// What the display shows at the middle of the browser's current tab, its window raised
// over the other tests' windows.
QColor shownInCurrentTab(BrowserPage *page)
{
    CVoWebView *view = page->tabWidget()->currentWebView();
    view->window()->raise();
    const QPoint middle = view->mapTo(view->window(), view->rect().center());
    return QGuiApplication::primaryScreen()->grabWindow(view->window()->winId(), middle.x(), middle.y(), 1, 1)
        .toImage()
        .pixelColor(0, 0);
}

QList<QWebEnginePage *> tabPages(BrowserPage *page)
{
    QList<QWebEnginePage *> pages;
    for (int i = 0; i < page->tabWidget()->count(); ++i)
        pages << qobject_cast<CVoWebView *>(page->tabWidget()->widget(i))->page();
    return pages;
}

const char FormPage[] =
    "<!DOCTYPE html><html><head><title>Form</title></head><body>"
    "<form id=\"f\" action=\"/result\" method=\"get\">"
    "<input id=\"first\" name=\"first\"><input name=\"last\"><input type=\"checkbox\" class=\"agree\" name=\"agree\">"
    "</form></body></html>";

// No automation runs here: the page has no field the flow looks for.
const char NotesPage[] = "<!DOCTYPE html><html><head><title>Notes</title></head><body>"
                         "<form><input id=\"note\" name=\"note\"></form></body></html>";

// Stores 16 MiB blobs in IndexedDB one after the other for as long as it may; its title
// counts those stored.
const char StoragePage[] = R"(<!DOCTYPE html><html><head><title>Storing</title></head><body><script>
let stored = 0;
const opening = indexedDB.open('fill', 1);
opening.onupgradeneeded = () => opening.result.createObjectStore('blobs');
opening.onsuccess = () => {
  const db = opening.result;
  const next = () => {
    const writing = db.transaction('blobs', 'readwrite');
    writing.objectStore('blobs').put(new Blob([new Uint8Array(16 << 20).fill(stored & 255)]), stored);
    writing.oncomplete = () => { document.title = 'Stored ' + ++stored; next(); };
    writing.onabort = () => { document.title = 'Refused'; setTimeout(next, 100); };
  };
  next();
};
</script></body></html>)";
constexpr qint64 BlobBytes = qint64(16) << 20;

const char ResultPage[] = "<!DOCTYPE html><html><head><title>Result</title></head><body><span id=\"answer\"></span></body></html>";

} // namespace

class TestPopweave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void pluginKeepsTheEventContract();
    void startupUrlsOpenWithTheirPlaceholdersFilled();
    void profileNameKeepsItsPartsInOneFolder();
    void popsReachTheirOwnBrowsers();
    void popTabLoadsItsPageFirst();
    void homePopTakesTheRendererStartedAhead();
    void spareMadeWhileHiddenCoversNoTab();
    void spareWhoseRendererEndsIsMadeAgain();
    void onlyTheNewestPopTabsStay();
    void tabsOpenedForTheAgentShareOneLimit();
    void sessionPageOutlastsHomePops_data();
    void sessionPageOutlastsHomePops();
    void limitSparesLiveSessionsAndTypedPages();
    void shortcutKeysLeaveAPopClosable_data();
    void shortcutKeysLeaveAPopClosable();
    void automationFillsSubmitsAndCarriesOn();
    void unknownAutomationIdRunsNothing();
    void automationRunsInForegroundTabsOnly();
    void flowFileThatIsNoObjectSwitchesAutomationOff_data();
    void flowFileThatIsNoObjectSwitchesAutomationOff();
    void homeDialogsHoldNoSessionPage_data();
    void homeDialogsHoldNoSessionPage();
    void pageStorageStopsAtItsBound_data();
    void pageStorageStopsAtItsBound();
    void storageLeftPastTheBoundGoesAtStart_data();
    void storageLeftPastTheBoundGoesAtStart();
    void quittingClosesEveryView();
    void sessionBrowsersOutliveTheHomeBrowser();
    void sessionBrowserIsMadeWhenFirstShown();
    void hiddenSessionOfEndedCallGivesBackItsRenderer();
    void typedPageOfEndedCallIsKeptFrozen();

private:
    void load(const QString &flowText);
    QWidget *sessionDock(const QUuid &itemId);
    // The softphone's news of a call's state, to the call group.
    void sendCallState(const QVariant &callId, int state);
    // "pop_tab_limit" as the plugin reads it; a null value for the default.
    void setPopTabLimit(const QVariant &limit);
    // Closes every browser's tabs, so the earlier tests' pops count no more.
    void closeAllTabs();
    // Pops the notes page into a session and types into it with the agent's keys.
    void typeNotes(QWidget *dock, const QUuid &item, const QString &text, CVoWebView **typed);

    QTemporaryDir m_folder;
    WebFixture m_web;
    WebFixture m_automationServer;
    DataStore *m_store = nullptr;
    QPluginLoader m_loader;
    // The plugin class itself, so the test shares its browser classes.
    HomeScreenPop *m_plugin = nullptr;
    QSignalSpy *m_log = nullptr;
    // The plugin's log lines since it was created, start-up included.
    QSignalSpy *m_wholeLog = nullptr;
    QWidget *m_homeDock = nullptr;
    QWidget *m_firstSessionDock = nullptr;
    QUuid m_firstItem = QUuid::createUuid();
    QList<QWidget *> m_docks;
    EventManager m_bus;
};

void TestPopweave::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Corvalent Network Systems"));
    QCoreApplication::setApplicationName(QStringLiteral("Vexto"));
    // After the database, whose logger installs a handler of its own.
    SQLDataBase::instance(qApp);
    previousHandler = qInstallMessageHandler(collectConsole);
    QVERIFY(m_web.start());
    QVERIFY(m_automationServer.start());
    m_web.setRoute(QStringLiteral("/form"), [](const WebFixture::Request &) { return WebFixture::html(FormPage); });
    m_web.setRoute(QStringLiteral("/result"), [](const WebFixture::Request &) { return WebFixture::html(ResultPage); });
    m_web.setRoute(QStringLiteral("/colour"), [](const WebFixture::Request &request) {
        const QString colour = QUrlQuery(request.target).queryItemValue(QStringLiteral("c"));
        return WebFixture::html(QStringLiteral("<!DOCTYPE html><html><head><title>%1</title><style>html, body "
                                               "{ margin: 0; height: 100%; background: #%1; }</style></head>"
                                               "<body></body></html>")
                                    .arg(colour)
                                    .toUtf8());
    });
    m_web.setRoute(QStringLiteral("/store"), [](const WebFixture::Request &) { return WebFixture::html(StoragePage); });
    m_web.setRoute(QStringLiteral("/notes"), [](const WebFixture::Request &) { return WebFixture::html(NotesPage); });
    m_automationServer.setRoute(QStringLiteral("/rpa"), [](const WebFixture::Request &request) {
        WebFixture::Reply reply;
        reply.headers = {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", "*"},
                         {"Access-Control-Allow-Methods", "POST"}, {"Content-Type", "application/json"}};
        if (request.method == "OPTIONS")
            reply.status = 204;
        else
            reply.body = R"({"first":"Server","city":"Paris"})";
        return reply;
    });

    m_store = DataStore::instance(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"), qApp);
    m_store->writeGroupInfo(QStringLiteral("account_info"),
                            {{QStringLiteral("agent_id"), QStringLiteral("agent/7")},
                             {QStringLiteral("tenant"), QStringLiteral("acme\\east")},
                             {QStringLiteral("agent_password"), QStringLiteral("s3cret")},
                             {QStringLiteral("first_name"), QStringLiteral("Ada")}},
                            Tag);
    m_store->writeGroupInfo(QStringLiteral("rti_info"), {{QStringLiteral("RTI_WS_PORT"), 29257}}, Tag);
    const QString page = m_web.url(QStringLiteral("/page")).toString();
    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("startup_url"),
                       QStringList{page + QStringLiteral("?agent={{a}}&pw={{p}}&day={{d}}&port={{RTI_WS_PORT}}&keep={{zz}}&name={{f}}"),
                                   page + QStringLiteral("?title=Second")},
                       Tag);

    m_plugin = new HomeScreenPop(this);
    m_plugin->dataStore = m_store;
    m_plugin->eventManager = &m_bus;
    m_log = new QSignalSpy(m_plugin, SIGNAL(logMessage(EventPluginInterface::ELogLevel, QString, QString)));
    m_wholeLog = new QSignalSpy(m_plugin, SIGNAL(logMessage(EventPluginInterface::ELogLevel, QString, QString)));

    const QJsonObject flow{{QStringLiteral("crm"),
                            QJsonObject{{QStringLiteral("script"),
                                         QJsonDocument::fromJson(R"([
        {"type": "access", "access_by": "id", "element": "first", "operation": "value", "value_key": "first"},
        {"type": "access", "access_by": "name", "element": "last", "index": 0, "operation": "value", "value_key": "last"},
        {"type": "access", "access_by": "class_name", "element": "agree", "index": 0, "operation": "checked", "value_key": "agree"},
        {"type": "operation", "access_by": "id", "element": "f", "operation": "submit"},
        {"type": "access", "access_by": "id", "element": "answer", "operation": "innerText", "value_key": "city"}
        ])").array()},
                                        {QStringLiteral("data"), QJsonObject{{QStringLiteral("first"), QStringLiteral("Flow")},
                                                                             {QStringLiteral("last"), QStringLiteral("Doe")},
                                                                             {QStringLiteral("agree"), true}}},
                                        {QStringLiteral("rpa_server"),
                                         QJsonObject{{QStringLiteral("url"), m_automationServer.url(QStringLiteral("/rpa")).toString()},
                                                     {QStringLiteral("query_id"), 42},
                                                     {QStringLiteral("send_data"), QJsonArray{QStringLiteral("first"), QStringLiteral("last"),
                                                                                              QStringLiteral("missing")}}}},
                                        // A pause before each step lets the submit take the page away.
                                        {QStringLiteral("sleep"), 600},
                                        {QStringLiteral("run_after"), 400}}}};
    load(QString::fromUtf8(QJsonDocument(flow).toJson(QJsonDocument::Indented)));

    // A session browser before the home browser: both share one profile.
    m_firstSessionDock = sessionDock(m_firstItem);
    m_homeDock = m_plugin->homeWidget();
    m_docks.append(m_homeDock);
    m_homeDock->show();
    QVERIFY(m_homeDock);
}

void TestPopweave::init()
{
    consoleLines().clear();
    m_log->clear();
}

void TestPopweave::cleanupTestCase()
{
    // Session docks first: the home browser owns the shared profile.
    for (int i = m_docks.size() - 1; i >= 0; --i)
        delete m_docks.at(i);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete m_log;
    delete m_wholeLog;
    qInstallMessageHandler(previousHandler);
}

void TestPopweave::load(const QString &flowText)
{
    const QString flowPath = m_folder.filePath(QStringLiteral("RPA.json"));
    QFile flow(flowPath);
    QVERIFY(flow.open(QIODevice::WriteOnly | QIODevice::Truncate));
    flow.write(flowText.toUtf8());
    flow.close();
    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("rpa_file_path"), flowPath, Tag);
    m_plugin->eventPluginLoadStatus(EventPluginInterface::STATUS_LOADED);
}

QWidget *TestPopweave::sessionDock(const QUuid &itemId)
{
    const SessionWidgetInfo info = m_plugin->sessionWidget(QStringLiteral("CALL"), QUuid::createUuid(), itemId, {});
    if (info.widget) {
        m_docks.append(info.widget);
        info.widget->resize(800, 600);
        info.widget->show();
    }
    return info.widget;
}

void TestPopweave::setPopTabLimit(const QVariant &limit)
{
    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("pop_tab_limit"), limit, Tag);
    m_plugin->eventPluginLoadStatus(EventPluginInterface::STATUS_LOADED);
}

void TestPopweave::pluginKeepsTheEventContract()
{
    // The deliverable loads as an event plugin of the program's contract.
    m_loader.setFileName(QStringLiteral(VEXTO_BIN_DIR "/QvPlugins/EventPlugin/Popweave.so"));
    QVERIFY2(m_loader.load(), qPrintable(m_loader.errorString()));
    auto *loaded = qobject_cast<EventPluginInterface *>(m_loader.instance());
    QVERIFY(loaded);
    QCOMPARE(ContractCheck::missingEvent(loaded), QStringList());
    QCOMPARE(loaded->pluginName(), QStringLiteral("Popweave"));
    QCOMPARE(loaded->homeWidgetArea(), int(Qt::TopDockWidgetArea));
    m_plugin->pluginLoadingComplete();
    QCOMPARE(m_log->count(), 1);
    QCOMPARE(m_log->first().at(0).toInt(), int(EventPluginInterface::LOG_INFO));
    QCOMPARE(m_log->first().at(1).toString(), QStringLiteral("HomeScreenPop"));
    QVERIFY(m_log->first().at(2).toString().startsWith(
        QStringLiteral("ScreenPop plugin is loaded, Version : 2.5.0.0 , Build Info : ")));
    QCOMPARE(pageOf(m_homeDock)->objectName(), QStringLiteral("HomePopweave"));
    QCOMPARE(static_cast<QDockWidget *>(m_homeDock)->windowTitle(), QStringLiteral("Browser"));
}

void TestPopweave::startupUrlsOpenWithTheirPlaceholdersFilled()
{
    BrowserPage *home = pageOf(m_homeDock);
    // The first replaced the new-tab page, the second got a tab of its own.
    QCOMPARE(home->tabWidget()->count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(m_web.requestsFor(QStringLiteral("/page")).size(), 2, LoadTimeoutMs);
    QUrlQuery first;
    QStringList titles;
    for (const WebFixture::Request &request : m_web.requestsFor(QStringLiteral("/page"))) {
        const QUrlQuery query(request.target);
        if (query.hasQueryItem(QStringLiteral("agent")))
            first = query;
        else
            titles << query.queryItemValue(QStringLiteral("title"));
    }
    QCOMPARE(titles, QStringList{QStringLiteral("Second")});
    QCOMPARE(first.queryItemValue(QStringLiteral("agent"), QUrl::FullyDecoded), QStringLiteral("agent/7"));
    QCOMPARE(first.queryItemValue(QStringLiteral("pw"), QUrl::FullyDecoded), QStringLiteral("s3cret"));
    QCOMPARE(first.queryItemValue(QStringLiteral("day"), QUrl::FullyDecoded), QDate::currentDate().toString(Qt::ISODate));
    QCOMPARE(first.queryItemValue(QStringLiteral("port"), QUrl::FullyDecoded), QStringLiteral("29257"));
    QCOMPARE(first.queryItemValue(QStringLiteral("keep"), QUrl::FullyDecoded), QStringLiteral("{{zz}}"));
    QCOMPARE(first.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), QStringLiteral("Ada"));
    // The filled URLs carry the password: nothing of them is logged, neither while they
    // were opened at start-up nor while they loaded.
    for (const QList<QVariant> &line : qAsConst(*m_wholeLog))
        QVERIFY2(!line.at(2).toString().contains(QLatin1String("s3cret")), qPrintable(line.at(2).toString()));
    for (const QString &line : qAsConst(allMessages()))
        QVERIFY2(!line.contains(QLatin1String("s3cret")), qPrintable(line));
}

void TestPopweave::profileNameKeepsItsPartsInOneFolder()
{
    QWebEngineProfile *profile = pageOf(m_homeDock)->tabWidget()->currentWebView()->page()->profile();
    QVERIFY(!profile->isOffTheRecord());
    QCOMPARE(profile->storageName(), QStringLiteral("vexto_session_acme%5Ceast_agent%2F7"));
    // The session browser made first runs on the same profile.
    CVoWebView *sessionView = pageOf(m_firstSessionDock)->tabWidget()->currentWebView();
    QCOMPARE(sessionView->page()->profile(), profile);
}

void TestPopweave::popsReachTheirOwnBrowsers()
{
    const QUuid itemA = QUuid::createUuid();
    const QUuid itemB = QUuid::createUuid();
    BrowserPage *pageA = pageOf(sessionDock(itemA));
    BrowserPage *pageB = pageOf(sessionDock(itemB));
    BrowserPage *home = pageOf(m_homeDock);
    const int homeTabs = home->tabWidget()->count();
    const QString popA = m_web.url(QStringLiteral("/page?title=A")).toString();
    const QString popA2 = m_web.url(QStringLiteral("/page?title=A2")).toString();

    m_plugin->sessionPageScreenPop(QUrl(popA), itemA, QStringLiteral("pop"));
    QCOMPARE(tabUrls(pageA), QStringList{popA});
    QCOMPARE(tabUrls(pageB), QStringList{QStringLiteral("qrc:/index.html")});
    QCOMPARE(home->tabWidget()->count(), homeTabs);

    m_plugin->sessionPageScreenPop(QUrl(popA2), itemA, QStringLiteral("pop"));
    QCOMPARE(tabUrls(pageA), (QStringList{popA, popA2}));
    QCOMPARE(pageA->tabWidget()->currentIndex(), 1);

    // An item nobody opened a session for is shown nowhere.
    m_plugin->sessionPageScreenPop(QUrl(popA), QUuid::createUuid(), QStringLiteral("pop"));
    QCOMPARE(pageA->tabWidget()->count(), 2);
    QCOMPARE(pageB->tabWidget()->count(), 1);

    // The home browser takes every pop, a null item too.
    m_plugin->homePageScreenPop(QUrl(popA), QUuid(), QStringLiteral("pop"));
    QCOMPARE(home->tabWidget()->count(), homeTabs + 1);
    QCOMPARE(home->tabWidget()->currentWebView()->url().toString(), popA);
    QCOMPARE(pageB->tabWidget()->count(), 1);

    // Once the agent has closed all tabs the fresh new-tab page is reused.
    pageB->tabWidget()->closeTab(0);
    m_plugin->sessionPageScreenPop(QUrl(popA), itemB, QStringLiteral("pop"));
    QCOMPARE(tabUrls(pageB), QStringList{popA});
}

// A pop's new tab asks for the pop's page only, not first for the new-tab page,
// which the address bar would show before the pop's.
void TestPopweave::popTabLoadsItsPageFirst()
{
    BrowserPage *home = pageOf(m_homeDock);
    const QString pop = m_web.url(QStringLiteral("/page?title=First")).toString();
    QSignalSpy addresses(home->tabWidget(), &CVoTabWidget::urlChanged);

    m_plugin->homePageScreenPop(QUrl(pop), QUuid(), QStringLiteral("pop"));
    CVoWebView *view = home->tabWidget()->currentWebView();
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("First"), LoadTimeoutMs);
    QCOMPARE(distinctUrls(addresses), QStringList{pop});
    QCOMPARE(view->history()->count(), 1);
}

// The home browser's next pop tab is made ahead with its renderer started: the pop's page
// loads in that renderer, and the next pop's tab is made, in a renderer of its own, once
// the page is in.
void TestPopweave::homePopTakesTheRendererStartedAhead()
{
    BrowserPage *home = pageOf(m_homeDock);
    QTRY_VERIFY_WITH_TIMEOUT(readySpare(home), LoadTimeoutMs);
    CVoWebView *spare = home->spareView();
    const qint64 warmRenderer = spare->page()->renderProcessPid();
    // Its empty page is in.
    QTRY_COMPARE_WITH_TIMEOUT(spare->history()->count(), 1, LoadTimeoutMs);

    m_plugin->homePageScreenPop(m_web.url(QStringLiteral("/page?title=Warm")), QUuid(), QStringLiteral("pop"));
    CVoWebView *view = home->tabWidget()->currentWebView();
    QCOMPARE(view, spare);
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Warm"), LoadTimeoutMs);
    QCOMPARE(view->page()->renderProcessPid(), warmRenderer);
    // No step back to the empty page the renderer started on.
    QTRY_COMPARE(view->history()->count(), 1);
    QVERIFY(!view->history()->canGoBack());
    QTRY_VERIFY_WITH_TIMEOUT(readySpare(home), LoadTimeoutMs);
    QVERIFY(home->spareView()->page()->renderProcessPid() != warmRenderer);
}

// The agent goes to a session as each pop's page comes in, so the next spare is made
// while the home browser is hidden: shown again, it shows its current tab's page, with
// nothing over it.
void TestPopweave::spareMadeWhileHiddenCoversNoTab()
{
    BrowserPage *home = pageOf(m_homeDock);
    for (const QString &colour : {QStringLiteral("c01020"), QStringLiteral("10a040"), QStringLiteral("2040d0")}) {
        QTRY_VERIFY_WITH_TIMEOUT(readySpare(home), LoadTimeoutMs);
        m_plugin->homePageScreenPop(m_web.url(QStringLiteral("/colour?c=") + colour), QUuid(), QStringLiteral("pop"));
        QTRY_COMPARE_WITH_TIMEOUT(home->tabWidget()->currentWebView()->title(), colour, LoadTimeoutMs);
        m_homeDock->hide();
        QTRY_VERIFY_WITH_TIMEOUT(readySpare(home), LoadTimeoutMs);
        m_homeDock->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_homeDock));

        CVoWebView *current = home->tabWidget()->currentWebView();
        QWidget *under = home->childAt(current->mapTo(home, current->rect().center()));
        QVERIFY(under == current || current->isAncestorOf(under));
        QTRY_COMPARE_WITH_TIMEOUT(shownInCurrentTab(home), QColor(QLatin1Char('#') + colour), LoadTimeoutMs);
    }
}

// A spare whose renderer ends is dropped without a question to the agent, and another
// made, which the next pop takes.
void TestPopweave::spareWhoseRendererEndsIsMadeAgain()
{
    ModalAgent agent;
    BrowserPage *home = pageOf(m_homeDock);
    QTRY_VERIFY_WITH_TIMEOUT(readySpare(home), LoadTimeoutMs);
    QPointer<CVoWebView> killed = home->spareView();
    const qint64 pid = killed->page()->renderProcessPid();

    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(killed.isNull(), LoadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(readySpare(home), LoadTimeoutMs);
    CVoWebView *spare = home->spareView();
    const qint64 renderer = spare->page()->renderProcessPid();
    QVERIFY(renderer != pid);

    m_plugin->homePageScreenPop(m_web.url(QStringLiteral("/page?title=Again")), QUuid(), QStringLiteral("pop"));
    QCOMPARE(home->tabWidget()->currentWebView(), spare);
    QTRY_COMPARE_WITH_TIMEOUT(spare->title(), QStringLiteral("Again"), LoadTimeoutMs);
    QCOMPARE(spare->page()->renderProcessPid(), renderer);
    QCOMPARE(agent.asked().size(), 0);
}

void TestPopweave::closeAllTabs()
{
    QList<qint64> closedPids;
    for (QWidget *dock : qAsConst(m_docks)) {
        BrowserPage *page = pageOf(dock);
        if (!page)
            continue;
        CVoTabWidget *tabs = page->tabWidget();
        for (QWebEnginePage *closed : tabPages(page))
            closedPids << closed->renderProcessPid();
        while (tabs->count() > 1)
            tabs->closeTab(0);
        tabs->closeTab(0);
    }
    // A page loaded while many renderers of its site still end can wait for one of them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<qint64> openPids;
    for (QWidget *dock : qAsConst(m_docks)) {
        if (BrowserPage *page = pageOf(dock)) {
            for (QWebEnginePage *open : tabPages(page))
                openPids << open->renderProcessPid();
        }
    }
    for (qint64 pid : qAsConst(closedPids)) {
        if (!openPids.contains(pid))
            QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), LoadTimeoutMs);
    }
}

void TestPopweave::typeNotes(QWidget *dock, const QUuid &item, const QString &text, CVoWebView **typed)
{
    m_plugin->sessionPageScreenPop(m_web.url(QStringLiteral("/notes")), item, QStringLiteral("pop"));
    CVoWebView *view = pageOf(dock)->tabWidget()->currentWebView();
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Notes"), LoadTimeoutMs);
    dock->activateWindow();
    view->setFocus();
    evaluate(view, QStringLiteral("document.getElementById('note').focus()"));
    QTest::keyClicks(view->focusProxy(), text);
    QTRY_COMPARE(evaluate(view, QStringLiteral("document.getElementById('note').value")).toString(), text);
    *typed = view;
}

// Past the limit each pop closes the oldest pop tab of an ended session; the tab the agent opened stays.
void TestPopweave::onlyTheNewestPopTabsStay()
{
    closeAllTabs();
    setPopTabLimit(3);
    auto restore = qScopeGuard([this] { setPopTabLimit(QVariant()); });
    const QUuid item = QUuid::createUuid();
    BrowserPage *page = pageOf(sessionDock(item));
    sendCallState(item, 3);
    QStringList pops;
    for (int i = 1; i <= 6; ++i)
        pops << m_web.url(QStringLiteral("/page?title=P%1").arg(i)).toString();

    m_plugin->sessionPageScreenPop(QUrl(pops.at(0)), item, QStringLiteral("pop"));
    page->tabWidget()->createTab();
    for (int i = 1; i < 6; ++i)
        m_plugin->sessionPageScreenPop(QUrl(pops.at(i)), item, QStringLiteral("pop"));
    QCOMPARE(tabUrls(page), (QStringList{QStringLiteral("qrc:/index.html"), pops.at(3), pops.at(4), pops.at(5)}));

    // A pop tab the agent closed frees its place: the next pop closes none.
    page->tabWidget()->closeTab(1);
    const QString seventh = m_web.url(QStringLiteral("/page?title=P7")).toString();
    m_plugin->sessionPageScreenPop(QUrl(seventh), item, QStringLiteral("pop"));
    QCOMPARE(tabUrls(page), (QStringList{QStringLiteral("qrc:/index.html"), pops.at(4), pops.at(5), seventh}));
}

void TestPopweave::shortcutKeysLeaveAPopClosable_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("kept");
    QTest::newRow("Alt+Z") << int(Qt::Key_Z) << int(Qt::AltModifier) << false;
    QTest::newRow("Alt+A") << int(Qt::Key_A) << int(Qt::AltModifier) << false;
    QTest::newRow("Meta+X") << int(Qt::Key_X) << int(Qt::MetaModifier) << false;
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << int(Qt::NoModifier) << false;
    QTest::newRow("Control alone") << int(Qt::Key_Control) << int(Qt::NoModifier) << false;
    QTest::newRow("a") << int(Qt::Key_A) << int(Qt::NoModifier) << true;
    QTest::newRow("Shift+A") << int(Qt::Key_A) << int(Qt::ShiftModifier) << true;
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier) << true;
}

// A window's shortcut pressed while a pop's page holds the focus is not the agent's use of
// that tab: the limit still closes it. A key a page can type keeps it.
void TestPopweave::shortcutKeysLeaveAPopClosable()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, kept);
    closeAllTabs();
    setPopTabLimit(2);
    auto restore = qScopeGuard([this] { setPopTabLimit(QVariant()); });
    QStringList pops;
    for (int i = 1; i <= 3; ++i)
        pops << m_web.url(QStringLiteral("/page?title=K%1").arg(i)).toString();
    BrowserPage *home = pageOf(m_homeDock);
    m_plugin->homePageScreenPop(QUrl(pops.at(0)), QUuid(), QStringLiteral("pop"));
    CVoWebView *view = home->tabWidget()->currentWebView();
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("K1"), LoadTimeoutMs);
    m_homeDock->activateWindow();
    view->setFocus();
    QTRY_VERIFY(view->focusProxy());
    QTest::keyClick(view->focusProxy(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    m_plugin->homePageScreenPop(QUrl(pops.at(1)), QUuid(), QStringLiteral("pop"));
    m_plugin->homePageScreenPop(QUrl(pops.at(2)), QUuid(), QStringLiteral("pop"));
    QCOMPARE(tabUrls(home).contains(pops.at(0)), kept);
    QVERIFY(tabUrls(home).contains(pops.at(2)));
}

// Tabs a page opens itself count with the pops, and the pops of every browser under one
// limit: past it the oldest tab a page opened in an ended session goes first, then the
// oldest pop; the tab the agent opened stays.
void TestPopweave::tabsOpenedForTheAgentShareOneLimit()
{
    // The earlier tests' pops close first otherwise.
    closeAllTabs();
    setPopTabLimit(4);
    auto restore = qScopeGuard([this] { setPopTabLimit(QVariant()); });
    const QUuid itemA = QUuid::createUuid();
    const QUuid itemB = QUuid::createUuid();
    BrowserPage *pageA = pageOf(sessionDock(itemA));
    BrowserPage *pageB = pageOf(sessionDock(itemB));
    sendCallState(itemA, 3);
    sendCallState(itemB, 3);
    QStringList urls;
    for (const char *title : {"P1", "P2", "P3", "P4", "P5", "W0", "W1", "W2", "W3"})
        urls << m_web.url(QStringLiteral("/page?title=") + QLatin1String(title)).toString();
    const QString agentTab = QStringLiteral("qrc:/index.html");

    m_plugin->sessionPageScreenPop(QUrl(urls.at(0)), itemA, QStringLiteral("pop"));
    pageA->tabWidget()->createTab();
    m_plugin->sessionPageScreenPop(QUrl(urls.at(1)), itemB, QStringLiteral("pop"));
    CVoWebView *opener = qobject_cast<CVoWebView *>(pageA->tabWidget()->widget(0));
    QTRY_COMPARE_WITH_TIMEOUT(opener->title(), QStringLiteral("P1"), LoadTimeoutMs);
    // No gesture: a script of the page, not a click of the agent.
    evaluate(opener, QStringLiteral("for (var i = 0; i < 4; ++i) window.open('/page?title=W' + i); true"));
    QTRY_COMPARE_WITH_TIMEOUT(tabUrls(pageA), (QStringList{urls.at(0), agentTab, urls.at(7), urls.at(8)}),
                              LoadTimeoutMs);

    m_plugin->sessionPageScreenPop(QUrl(urls.at(2)), itemB, QStringLiteral("pop"));
    m_plugin->sessionPageScreenPop(QUrl(urls.at(3)), itemB, QStringLiteral("pop"));
    QCOMPARE(tabUrls(pageA), (QStringList{urls.at(0), agentTab}));
    m_plugin->sessionPageScreenPop(QUrl(urls.at(4)), itemB, QStringLiteral("pop"));
    QCOMPARE(tabUrls(pageA), QStringList{agentTab});
    QCOMPARE(tabUrls(pageB), (QStringList{urls.at(1), urls.at(2), urls.at(3), urls.at(4)}));
}

void TestPopweave::sessionPageOutlastsHomePops_data()
{
    QTest::addColumn<bool>("callEnded");
    QTest::addColumn<bool>("typed");
    QTest::newRow("live call, typed in") << false << true;
    QTest::newRow("live call, untouched") << false << false;
    QTest::newRow("ended call, typed in") << true << true;
    QTest::newRow("ended call, untouched") << true << false;
}

// The agent takes a call, maybe types notes into its session's page and goes home: a day's
// worth of home pops past the limit closes older home pops, never the session's page.
void TestPopweave::sessionPageOutlastsHomePops()
{
    QFETCH(bool, callEnded);
    QFETCH(bool, typed);
    closeAllTabs();
    const QUuid item = QUuid::createUuid();
    QWidget *dock = sessionDock(item);
    BrowserPage *session = pageOf(dock);
    const QString notes = m_web.url(QStringLiteral("/notes")).toString();
    const QString text = QStringLiteral("wrap-up: call back at 5");
    CVoWebView *view = nullptr;
    if (typed) {
        typeNotes(dock, item, text, &view);
        QVERIFY(view);
    } else {
        m_plugin->sessionPageScreenPop(QUrl(notes), item, QStringLiteral("pop"));
        view = session->tabWidget()->currentWebView();
    }
    if (callEnded)
        sendCallState(item, 3);
    dock->hide();

    BrowserPage *home = pageOf(m_homeDock);
    QStringList homePops;
    for (int i = 1; i <= SettingsSchema::DefaultPopTabLimit + 1; ++i) {
        homePops << m_web.url(QStringLiteral("/page?title=H%1").arg(i)).toString();
        m_plugin->homePageScreenPop(QUrl(homePops.last()), QUuid(), QStringLiteral("pop"));
    }
    QCOMPARE(tabUrls(session), QStringList{notes});
    QCOMPARE(session->tabWidget()->widget(0), view);
    QVERIFY(!tabUrls(home).contains(homePops.first()));
    QVERIFY(tabUrls(home).contains(homePops.last()));

    dock->show();
    QCOMPARE(session->tabWidget()->currentWebView(), view);
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Notes"), LoadTimeoutMs);
    if (typed)
        QCOMPARE(evaluate(view, QStringLiteral("document.getElementById('note').value")).toString(), text);
}

// Home pops close before any session's tab; then an ended session's untouched tab, never a
// page typed in nor a live session's. A session left without its page says which it lost,
// and a live session's page asking for more windows than the limit leaves room for is refused.
void TestPopweave::limitSparesLiveSessionsAndTypedPages()
{
    closeAllTabs();
    setPopTabLimit(4);
    auto restore = qScopeGuard([this] { setPopTabLimit(QVariant()); });
    QStringList urls;
    for (const char *title : {"P1", "H1", "H2", "H3", "L1", "L2", "L3", "L4", "H4"})
        urls << m_web.url(QStringLiteral("/page?title=") + QLatin1String(title)).toString();
    const QUuid typedItem = QUuid::createUuid();
    const QUuid endedItem = QUuid::createUuid();
    const QUuid liveItem = QUuid::createUuid();
    QWidget *typedDock = sessionDock(typedItem);
    CVoWebView *notes = nullptr;
    typeNotes(typedDock, typedItem, QStringLiteral("keep me"), &notes);
    QVERIFY(notes);
    QWidget *endedDock = sessionDock(endedItem);
    BrowserPage *ended = pageOf(endedDock);
    m_plugin->sessionPageScreenPop(QUrl(urls.at(0)), endedItem, QStringLiteral("pop"));
    sendCallState(typedItem, 3);
    sendCallState(endedItem, 3);
    BrowserPage *home = pageOf(m_homeDock);
    for (int i = 1; i <= 3; ++i)
        m_plugin->homePageScreenPop(QUrl(urls.at(i)), QUuid(), QStringLiteral("pop"));
    QCOMPARE(tabUrls(home), (QStringList{urls.at(2), urls.at(3)}));
    QCOMPARE(tabUrls(ended), QStringList{urls.at(0)});

    BrowserPage *live = pageOf(sessionDock(liveItem));
    for (int i = 4; i <= 7; ++i)
        m_plugin->sessionPageScreenPop(QUrl(urls.at(i)), liveItem, QStringLiteral("pop"));

    // Every counted tab is the live session's or typed in: a page opens no more windows.
    CVoWebView *opener = live->tabWidget()->currentWebView();
    QTRY_COMPARE_WITH_TIMEOUT(opener->title(), QStringLiteral("L4"), LoadTimeoutMs);
    const QString refused = QStringLiteral("A page's new window was refused: the screen-pop tab limit is reached and no "
                                           "tab may close for it");
    const int before = allMessages().count(refused);
    evaluate(opener, QStringLiteral("window.open('/page?title=W'); true"));
    QTRY_COMPARE_WITH_TIMEOUT(allMessages().count(refused), before + 1, LoadTimeoutMs);
    QCOMPARE(tabUrls(live), urls.mid(4, 4));

    // A pop past the limit still opens.
    m_plugin->homePageScreenPop(QUrl(urls.at(8)), QUuid(), QStringLiteral("pop"));
    QCOMPARE(tabUrls(home), QStringList{urls.at(8)});
    QCOMPARE(tabUrls(live), urls.mid(4, 4));
    QCOMPARE(pageOf(typedDock)->tabWidget()->count(), 1);
    QCOMPARE(pageOf(typedDock)->tabWidget()->widget(0), notes);
    QCOMPARE(evaluate(notes, QStringLiteral("document.getElementById('note').value")).toString(),
             QStringLiteral("keep me"));

    // The ended session lost its only page: shown, it says so and links to it.
    QCOMPARE(ended->tabWidget()->count(), 1);
    endedDock->hide();
    QTRY_COMPARE(ended->tabWidget()->currentWebView()->page()->lifecycleState(),
                 QWebEnginePage::LifecycleState::Discarded);
    endedDock->show();
    CVoWebView *note = ended->tabWidget()->currentWebView();
    QTRY_COMPARE_WITH_TIMEOUT(note->title(), QStringLiteral("Page closed"), LoadTimeoutMs);
    QTRY_COMPARE(evaluate(note, QStringLiteral("Array.from(document.querySelectorAll('#pages a')).map(a => a.href)"))
                     .toStringList(),
                 QStringList{urls.at(0)});
    QCOMPARE(ended->tabWidget()->tabText(0), QStringLiteral("Page closed"));

}

void TestPopweave::automationFillsSubmitsAndCarriesOn()
{
    const QUuid item = QUuid::createUuid();
    BrowserPage *page = pageOf(sessionDock(item));
    CVoWebView *view = page->tabWidget()->currentWebView();
    // The new-tab page runs the engine first and stores its empty state.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(view, QStringLiteral("window.name")).toString(),
                              QStringLiteral("{\"CUR\":0,\"RPA_ID\":null}"), LoadTimeoutMs);
    m_plugin->sessionPageScreenPop(m_web.url(QStringLiteral("/form?RPA_ID=crm&last=Query")), item, QStringLiteral("pop"));

    QTRY_COMPARE_WITH_TIMEOUT(m_web.requestsFor(QStringLiteral("/result")).size(), 1, LoadTimeoutMs);
    const QUrlQuery submitted(m_web.requestsFor(QStringLiteral("/result")).first().target);
    QCOMPARE(submitted.queryItemValue(QStringLiteral("first")), QStringLiteral("Server"));
    QCOMPARE(submitted.queryItemValue(QStringLiteral("last")), QStringLiteral("Query"));
    QCOMPARE(submitted.queryItemValue(QStringLiteral("agree")), QStringLiteral("on"));

    // The automation server was asked across origins, its preflight answered.
    const QList<WebFixture::Request> asked = m_automationServer.requestsFor(QStringLiteral("/rpa"));
    QVERIFY(!asked.isEmpty());
    QCOMPARE(asked.first().method, QByteArray("OPTIONS"));
    QList<WebFixture::Request> posts;
    for (const WebFixture::Request &request : asked) {
        if (request.method == "POST")
            posts.append(request);
    }
    QVERIFY(!posts.isEmpty());
    QCOMPARE(QJsonDocument::fromJson(posts.first().body).object(),
             QJsonObject({{QStringLiteral("query_id"), 42},
                          {QStringLiteral("data"), QJsonObject{{QStringLiteral("first"), QStringLiteral("Flow")},
                                                               {QStringLiteral("last"), QStringLiteral("Query")}}}}));

    // On the next page the run carries on with the step after the submit.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(view, QStringLiteral("document.getElementById('answer').innerText")).toString(),
                              QStringLiteral("Paris"), LoadTimeoutMs);
    QCOMPARE(QJsonDocument::fromJson(evaluate(view, QStringLiteral("window.name")).toString().toUtf8()).object(),
             QJsonObject({{QStringLiteral("CUR"), 4}, {QStringLiteral("RPA_ID"), QStringLiteral("crm")}}));
    QTRY_COMPARE(automationLines().value(automationLines().size() - 1), QStringLiteral("QvRPA-Script | Execution is done"));
    // The pop's RPA_ID restarted the flow over the new-tab page's state.
    QVERIFY(automationLines().contains(QStringLiteral("QvRPA-Script | Restarting RPA Engine ")));
    QVERIFY(automationLines().contains(QStringLiteral("QvRPA-Script | My-Storage not empty | Cursor 4 ID : crm")));
}

void TestPopweave::unknownAutomationIdRunsNothing()
{
    const QUuid item = QUuid::createUuid();
    BrowserPage *page = pageOf(sessionDock(item));
    const int results = m_web.requestsFor(QStringLiteral("/result")).size();
    const int serverRequests = m_automationServer.requests().size();
    m_plugin->sessionPageScreenPop(m_web.url(QStringLiteral("/form?RPA_ID=nope")), item, QStringLiteral("pop"));
    QTRY_VERIFY_WITH_TIMEOUT(automationLines().contains(QStringLiteral("QvRPA-Script | RPA ID is missing, Failed to run script")),
                             LoadTimeoutMs);
    QTest::qWait(1000);
    QCOMPARE(m_web.requestsFor(QStringLiteral("/result")).size(), results);
    QCOMPARE(m_automationServer.requests().size(), serverRequests);
    QVERIFY(!automationLines().contains(QStringLiteral("QvRPA-Script | Execution is done")));
    // The engine stops there instead of reaching for a flow it does not have.
    QVERIFY2(!consoleLines().join(QLatin1Char('\n')).contains(QLatin1String("Uncaught")),
             qPrintable(consoleLines().join(QLatin1Char('\n'))));
    QCOMPARE(evaluate(page->tabWidget()->currentWebView(), QStringLiteral("window.name")).toString(),
             QStringLiteral("{\"CUR\":0,\"RPA_ID\":\"nope\"}"));
}

void TestPopweave::automationRunsInForegroundTabsOnly()
{
    const QUuid item = QUuid::createUuid();
    BrowserPage *page = pageOf(sessionDock(item));
    CVoWebView *view = page->tabWidget()->currentWebView();
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    m_plugin->sessionPageScreenPop(m_web.url(QStringLiteral("/links")), item, QStringLiteral("pop"));
    QVERIFY(finished.wait(LoadTimeoutMs));
    QTRY_COMPARE(evaluate(view, QStringLiteral("window.name")).toString(), QStringLiteral("{\"CUR\":0,\"RPA_ID\":null}"));

    // A window the page opens is a background tab: no automation there.
    evaluate(view, QStringLiteral("document.getElementById('popup').click()"));
    QTRY_COMPARE(page->tabWidget()->count(), 2);
    auto *background = qobject_cast<CVoWebView *>(page->tabWidget()->widget(1));
    QTRY_COMPARE_WITH_TIMEOUT(background->title(), QStringLiteral("Popup"), LoadTimeoutMs);
    QTest::qWait(300);
    // Still the name window.open gave it, not an automation state.
    QCOMPARE(evaluate(background, QStringLiteral("window.name")).toString(), QStringLiteral("popup"));
}

void TestPopweave::flowFileThatIsNoObjectSwitchesAutomationOff_data()
{
    QTest::addColumn<QString>("flowText");
    QTest::newRow("array") << "[{\"crm\": {}}]";
    QTest::newRow("script that closes the call") << "{\"crm\": {}}); window.name = 'injected'; ({";
    QTest::newRow("not json") << "crm";
}

void TestPopweave::flowFileThatIsNoObjectSwitchesAutomationOff()
{
    QFETCH(QString, flowText);
    load(flowText);
    QCOMPARE(m_log->count(), 1);
    QCOMPARE(m_log->first().at(0).toInt(), int(EventPluginInterface::LOG_WARN));

    const QUuid item = QUuid::createUuid();
    BrowserPage *page = pageOf(sessionDock(item));
    QVERIFY(page->rpaFlowData.isEmpty());
    QVERIFY(page->rpaEngineScript.isEmpty());
    CVoWebView *view = page->tabWidget()->currentWebView();
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    m_plugin->sessionPageScreenPop(m_web.url(QStringLiteral("/form?RPA_ID=crm")), item, QStringLiteral("pop"));
    QVERIFY(finished.wait(LoadTimeoutMs));
    QCOMPARE(evaluate(view, QStringLiteral("window.name")).toString(), QString());
    QVERIFY(automationLines().isEmpty());
}

void TestPopweave::pageStorageStopsAtItsBound_data()
{
    QTest::addColumn<bool>("inSession");
    QTest::addColumn<qint64>("quota");
    // Above the disk's free space: past it at the first write.
    QTest::addColumn<bool>("reserveAboveFreeSpace");
    // What may land past the bound between two measures, and what the engine had taken before the stop.
    QTest::addColumn<qint64>("allowance");

    QTest::newRow("home browser, quota") << false << 5 * BlobBytes << false << 3 * BlobBytes;
    QTest::newRow("session browser, quota") << true << 3 * BlobBytes << false << 3 * BlobBytes;
    QTest::newRow("home browser, free-space reserve")
        << false << SiteStorageBound::DefaultQuotaBytes << true << 3 * BlobBytes;
}

// A page that stores blobs without end stops at the bound of the profile's site storage:
// its renderer is ended, what it stored is removed once the engine let go of it, and the
// program's memory stays within bounds meanwhile.
void TestPopweave::pageStorageStopsAtItsBound()
{
    QFETCH(bool, inSession);
    QFETCH(qint64, quota);
    QFETCH(bool, reserveAboveFreeSpace);
    QFETCH(qint64, allowance);
    constexpr qint64 MemoryBound = qint64(512) << 20;
    constexpr int StopWithinMs = 90000;

    ModalAgent agent;
    closeAllTabs();
    SiteStorageBound *bound = m_plugin->siteStorageBound();
    QVERIFY(bound);
    QTRY_VERIFY_WITH_TIMEOUT(bound->storedBytes() < BlobBytes, LoadTimeoutMs);
    const QString folder = pageOf(m_homeDock)->tabWidget()->currentWebView()->page()->profile()->persistentStoragePath();
    const QStorageInfo disk(folder);
    bound->setBounds(quota, reserveAboveFreeSpace ? disk.bytesAvailable() + (qint64(1) << 30) : 0);
    const auto restore = qScopeGuard([bound] {
        bound->setBounds(SiteStorageBound::DefaultQuotaBytes, CVoDownloadManagerWidget::DefaultReserveBytes);
    });
    const qint64 memoryBefore = Processes::residentBytes(QCoreApplication::applicationPid());

    CVoWebView *view = nullptr;
    if (inSession) {
        const QUuid item = QUuid::createUuid();
        BrowserPage *page = pageOf(sessionDock(item));
        view = page->tabWidget()->currentWebView();
        m_plugin->sessionPageScreenPop(m_web.url(QStringLiteral("/store")), item, QStringLiteral("pop"));
    } else {
        m_plugin->homePageScreenPop(m_web.url(QStringLiteral("/store")), QUuid(), QStringLiteral("pop"));
        view = pageOf(m_homeDock)->tabWidget()->currentWebView();
    }
    qRegisterMetaType<QWebEnginePage::RenderProcessTerminationStatus>();
    QSignalSpy ended(view, &QWebEngineView::renderProcessTerminated);
    qint64 mostStored = 0;
    qint64 mostMemory = memoryBefore;
    const auto measure = [&] {
        mostStored = qMax(mostStored, bound->storedBytes());
        mostMemory = qMax(mostMemory, Processes::residentBytes(QCoreApplication::applicationPid()));
        return !ended.isEmpty() || mostStored > quota + allowance;
    };
    QTRY_VERIFY_WITH_TIMEOUT(measure(), StopWithinMs);
    QVERIFY2(mostStored <= quota + allowance,
             qPrintable(QStringLiteral("the site storage reached %1 MiB").arg(mostStored >> 20)));
    QVERIFY2(!ended.isEmpty(), qPrintable(view->title()));
    qInfo("Stored at most %lld MiB; the program's memory grew by %lld MiB at most", mostStored >> 20,
          (mostMemory - memoryBefore) >> 20);
    if (!reserveAboveFreeSpace)
        QVERIFY2(mostStored >= quota - BlobBytes, qPrintable(QStringLiteral("stopped at %1 MiB").arg(mostStored >> 20)));
    QVERIFY2(mostMemory - memoryBefore < MemoryBound,
             qPrintable(QStringLiteral("the program's memory grew by %1 MiB").arg((mostMemory - memoryBefore) >> 20)));
    QTRY_VERIFY_WITH_TIMEOUT(bound->storedBytes() < BlobBytes, LoadTimeoutMs);
    // The agent is told of the ended page, and of no other.
    QTRY_COMPARE_WITH_TIMEOUT(agent.asked().size(), 1, LoadTimeoutMs);
}

void TestPopweave::storageLeftPastTheBoundGoesAtStart_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("heldOpen");
    QTest::newRow("released") << false << false;
    QTest::newRow("held open, profile reached through a link") << true << true;
}

// What an earlier run left past the quota goes when the profile is made, the largest
// sites first (a site's database with its blobs), until the rest is within the quota; a
// site whose files the program holds open goes only once they are closed.
void TestPopweave::storageLeftPastTheBoundGoesAtStart()
{
    QFETCH(bool, throughLink);
    QFETCH(bool, heldOpen);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QWebEngineProfile profile(QStringLiteral("vexto_session_leftover"));
    QString path = folder.filePath(QStringLiteral("profile"));
    QVERIFY(QDir().mkpath(path));
    if (throughLink) {
        QVERIFY(QFile::link(path, folder.filePath(QStringLiteral("link"))));
        path = folder.filePath(QStringLiteral("link"));
    }
    profile.setPersistentStoragePath(path);
    const QDir root(path);
    struct LeftOver {
        QString file;
        qint64 size;
        bool kept;
    };
    const QList<LeftOver> leftOvers = {
        {QStringLiteral("IndexedDB/http_big.example_0.indexeddb.leveldb/000003.log"), qint64(100) << 20, false},
        {QStringLiteral("IndexedDB/http_big.example_0.indexeddb.blob/1/00/7"), qint64(90) << 20, false},
        {QStringLiteral("databases/https_middle.example_0/12"), qint64(80) << 20, false},
        {QStringLiteral("IndexedDB/https_middle.example_8443.indexeddb.leveldb/000003.log"), qint64(40) << 20, true},
        {QStringLiteral("Service Worker/CacheStorage/0b9d8a39e2e208c9d212308e2447e7fd89f0b8ec/index.txt"),
         qint64(30) << 20, true},
        {QStringLiteral("Local Storage/leveldb/000003.log"), qint64(5) << 20, true},
    };
    for (const LeftOver &leftOver : leftOvers) {
        QVERIFY(root.mkpath(QFileInfo(root.filePath(leftOver.file)).path()));
        QFile file(root.filePath(leftOver.file));
        // Sparse: the bound counts what the files hold, as the engine sees them.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(leftOver.size));
    }
    QFile lock(root.filePath(QStringLiteral("IndexedDB/http_big.example_0.indexeddb.leveldb/LOCK")));
    if (heldOpen)
        QVERIFY(lock.open(QIODevice::WriteOnly));

    SiteStorageBound bound(&profile);
    if (heldOpen) {
        // The site held open stays, its blobs with it; the next in size went meanwhile.
        QVERIFY(QFile::exists(root.filePath(leftOvers.at(0).file)));
        QVERIFY(QFile::exists(root.filePath(leftOvers.at(1).file)));
        QVERIFY(!QFile::exists(root.filePath(leftOvers.at(2).file)));
        lock.close();
    }
    for (const LeftOver &leftOver : leftOvers)
        QTRY_VERIFY2(QFile::exists(root.filePath(leftOver.file)) == leftOver.kept, qPrintable(leftOver.file));
    QVERIFY(!root.exists(QStringLiteral("IndexedDB/http_big.example_0.indexeddb.blob")));
    QCOMPARE(bound.storedBytes(), qint64(75) << 20);
}

void TestPopweave::quittingClosesEveryView()
{
    BrowserPage *page = pageOf(sessionDock(QUuid::createUuid()));
    page->tabWidget()->createTab();
    QPointer<QWidget> first = page->tabWidget()->widget(0);
    QPointer<QWidget> second = page->tabWidget()->widget(1);
    QVERIFY(QMetaObject::invokeMethod(page, "aboutCloseApplication"));
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
    // No fresh page either: the web engine is about to go.
    QVERIFY(page->findChildren<CVoWebView *>().isEmpty());
}

void TestPopweave::sessionBrowsersOutliveTheHomeBrowser()
{
    const QUuid item = QUuid::createUuid();
    BrowserPage *page = pageOf(sessionDock(item));
    m_docks.removeOne(m_homeDock);
    delete m_homeDock;
    m_homeDock = nullptr;
    // The shared profile and bookmarks stay while a browser uses them.
    CVoWebView *view = page->tabWidget()->currentWebView();
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    m_plugin->sessionPageScreenPop(m_web.url(QStringLiteral("/page?title=Later")), item, QStringLiteral("pop"));
    QVERIFY(finished.wait(LoadTimeoutMs));
    QTRY_COMPARE(view->title(), QStringLiteral("Later"));
    QVERIFY(page->findChild<QToolBar *>());
}

// A session the agent never opens (a missed call) keeps no web page: its browser is made
// when the session is first shown, with the pops that came for it before.
void TestPopweave::sessionBrowserIsMadeWhenFirstShown()
{
    const QUuid item = QUuid::createUuid();
    QWidget *dock = m_plugin->sessionWidget(QStringLiteral("CALL"), QUuid::createUuid(), item, {}).widget;
    QVERIFY(dock);
    m_docks.append(dock);
    const QString pop = m_web.url(QStringLiteral("/page?title=Missed")).toString();
    m_plugin->sessionPageScreenPop(QUrl(pop), item, QStringLiteral("pop"));
    m_plugin->sessionPageScreenPop(QUrl(pop), QUuid::createUuid(), QStringLiteral("pop"));
    QVERIFY(dock->findChildren<QWebEngineView *>().isEmpty());

    dock->resize(800, 600);
    dock->show();
    BrowserPage *page = pageOf(dock);
    QVERIFY(page);
    QCOMPARE(tabUrls(page), QStringList{pop});
    QTRY_COMPARE_WITH_TIMEOUT(page->tabWidget()->currentWebView()->title(), QStringLiteral("Missed"), LoadTimeoutMs);
}

// With sessions shown as their calls ring, a missed call's browser is made: once its call
// has ended and another session is shown, its pages give back their renderers, and come
// back with the same addresses when the agent opens the session again. A hidden session
// whose call is still live keeps its pages.
void TestPopweave::hiddenSessionOfEndedCallGivesBackItsRenderer()
{
    ModalAgent agent;
    const QUuid missed = QUuid::createUuid();
    const QUuid live = QUuid::createUuid();
    const QString first = m_web.url(QStringLiteral("/page?title=Missed")).toString();
    const QString second = m_web.url(QStringLiteral("/page?title=Account")).toString();
    const QString livePop = m_web.url(QStringLiteral("/page?title=Live")).toString();
    QWidget *missedDock = sessionDock(missed);
    m_plugin->sessionPageScreenPop(QUrl(first), missed, QStringLiteral("pop"));
    m_plugin->sessionPageScreenPop(QUrl(second), missed, QStringLiteral("pop"));
    QWidget *liveDock = sessionDock(live);
    m_plugin->sessionPageScreenPop(QUrl(livePop), live, QStringLiteral("pop"));
    BrowserPage *missedPage = pageOf(missedDock);
    BrowserPage *livePage = pageOf(liveDock);
    QCOMPARE(tabUrls(missedPage), (QStringList{first, second}));
    const QList<QWebEnginePage *> pages = tabPages(missedPage) + tabPages(livePage);
    const QStringList titles{QStringLiteral("Missed"), QStringLiteral("Account"), QStringLiteral("Live")};
    for (int i = 0; i < pages.size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(pages.at(i)->title(), titles.at(i), LoadTimeoutMs);
        QTRY_VERIFY(processAlive(pages.at(i)->renderProcessPid()));
    }
    QList<qint64> missedPids;
    for (QWebEnginePage *page : tabPages(missedPage))
        missedPids << page->renderProcessPid();
    const qint64 livePid = livePage->tabWidget()->currentWebView()->page()->renderProcessPid();

    // The call ends while the agent still looks at its session: nothing goes.
    sendCallState(missed.toString(QUuid::WithoutBraces), 3);
    sendCallState(live, 2);
    QCoreApplication::processEvents();
    QCOMPARE(tabPages(missedPage).first()->lifecycleState(), QWebEnginePage::LifecycleState::Active);

    // Another session is shown.
    missedDock->hide();
    liveDock->hide();
    for (QWebEnginePage *page : tabPages(missedPage))
        QTRY_COMPARE(page->lifecycleState(), QWebEnginePage::LifecycleState::Discarded);
    for (qint64 pid : qAsConst(missedPids))
        QTRY_VERIFY(!processAlive(pid));
    QCOMPARE(livePage->tabWidget()->currentWebView()->page()->lifecycleState(), QWebEnginePage::LifecycleState::Active);
    QVERIFY(processAlive(livePid));
    QCOMPARE(agent.asked().size(), 0);

    missedDock->show();
    CVoWebView *shown = missedPage->tabWidget()->currentWebView();
    QCOMPARE(shown->page()->lifecycleState(), QWebEnginePage::LifecycleState::Active);
    QTRY_COMPARE_WITH_TIMEOUT(shown->title(), QStringLiteral("Account"), LoadTimeoutMs);
    QTRY_VERIFY(processAlive(shown->page()->renderProcessPid()));
    QCOMPARE(tabUrls(missedPage), (QStringList{first, second}));
    missedPage->tabWidget()->setCurrentIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(missedPage->tabWidget()->currentWebView()->title(), QStringLiteral("Missed"),
                              LoadTimeoutMs);
    QCOMPARE(agent.asked().size(), 0);
}

// Discarding a page loses what was typed into it: a page the agent typed into is only frozen.
void TestPopweave::typedPageOfEndedCallIsKeptFrozen()
{
    const QUuid item = QUuid::createUuid();
    QWidget *dock = sessionDock(item);
    CVoWebView *view = nullptr;
    typeNotes(dock, item, QStringLiteral("call back"), &view);
    QVERIFY(view);
    const qint64 pid = view->page()->renderProcessPid();

    sendCallState(item, 3);
    dock->hide();
    QTRY_COMPARE(view->page()->lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
    QTest::qWait(SessionDock::DiscardRetryMs * 2);
    QCOMPARE(view->page()->lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
    QVERIFY(processAlive(pid));

    dock->show();
    QCOMPARE(view->page()->lifecycleState(), QWebEnginePage::LifecycleState::Active);
    QCOMPARE(evaluate(view, QStringLiteral("document.getElementById('note').value")).toString(),
             QStringLiteral("call back"));
}

void TestPopweave::homeDialogsHoldNoSessionPage_data()
{
    QTest::addColumn<QString>("homePop");
    QTest::newRow("Save dialog") << QStringLiteral("/download?size=10");
    QTest::newRow("login") << QStringLiteral("/auth?realm=CRM");
}

// Real dialogs: a home pop asks the agent (where to save a download, a login) while the
// agent is in a call's session and the home browser is hidden; the session's page loads
// all the same, while the home browser's question still waits.
void TestPopweave::homeDialogsHoldNoSessionPage()
{
    QFETCH(QString, homePop);
    const QUuid item = QUuid::createUuid();
    QWidget *session = sessionDock(item);
    CVoWebView *sessionView = pageOf(session)->tabWidget()->currentWebView();
    QTRY_COMPARE_WITH_TIMEOUT(sessionView->title(), QStringLiteral("New Tab"), LoadTimeoutMs);
    const QList<QDialog *> before = m_homeDock->findChildren<QDialog *>();
    const auto homeQuestion = [&]() -> QDialog * {
        for (QDialog *dialog : m_homeDock->findChildren<QDialog *>()) {
            if (!before.contains(dialog))
                return dialog;
        }
        return nullptr;
    };
    m_homeDock->hide();
    auto showHome = qScopeGuard([&] {
        for (QDialog *dialog : m_homeDock->findChildren<QDialog *>()) {
            if (!before.contains(dialog))
                dialog->reject();
        }
        m_homeDock->show();
    });
    QElapsedTimer sinceAsked;
    const QList<AgentStep> steps{
        [&] {
            if (!homeQuestion())
                return false;
            sinceAsked.start();
            m_plugin->sessionPageScreenPop(m_web.url(QStringLiteral("/page?title=Session")), item,
                                           QStringLiteral("pop"));
            return true;
        },
        [&] { return sessionView->title() == QLatin1String("Session") && homeQuestion(); },
    };
    m_plugin->homePageScreenPop(m_web.url(homePop), QUuid(), QStringLiteral("pop"));
    // Steps: the home browser asks, hidden; the session's page loads while it waits.
    QCOMPARE(playAgent(m_homeDock, steps), steps.size());
    qInfo("The session's page loaded %lld ms after the home browser asked", sinceAsked.elapsed());
}

void TestPopweave::sendCallState(const QVariant &callId, int state)
{
    m_bus.sendEventToGroup(QStringLiteral("Call"), QUuid::createUuid(), QStringLiteral("Call"),
                           QStringLiteral("call_state"),
                           {{QStringLiteral("call_uuid"), callId},
                            {QStringLiteral("state"), state},
                            {QStringLiteral("remarks"), QStringLiteral("Call terminated")},
                            {QStringLiteral("sip_code"), 487u}});
}

VEXTO_TEST_MAIN(TestPopweave)
#include "tst_popweave.moc"
