#include "bookmarkmodel.h"
#include "bookmarksbutton.h"
#include "browserresources.h"
#include "browsertesting.h"
#include "cvobrowserwindow.h"
#include "cvodownloadmanagerwidget.h"
#include "cvodownloadwidget.h"
#include "cvotabwidget.h"
#include "cvowebpage.h"
#include "cvowebview.h"
#include "data/sqldatabase.h"
#include "dialogrow.h"
#include "offerui.h"
#include "testcertificate.h"
#include "testmain.h"
#include "webfixture.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QStatusBar>
#include <QTabBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineDownloadItem>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

#include <algorithm>
#include <cmath>
#include <signal.h>

using namespace BrowserTesting;

namespace {

constexpr int LoadTimeoutMs = 20000;
// What the endless download may send past a 2 MiB bound before it stops: the system's
// socket buffers and a few checks' worth on loopback.
constexpr qint64 MaxStreamedPastBound = qint64(64) << 20;

QString newTabPage()
{
    return QStringLiteral("qrc:/index.html");
}

QToolBar *toolBar(CVoBrowserWindow *window, const QString &title)
{
    const QList<QToolBar *> bars = window->findChildren<QToolBar *>();
    for (QToolBar *bar : bars) {
        if (bar->windowTitle() == title)
            return bar;
    }
    return nullptr;
}

// What a shown dialog's labels miss of their texts: each label inside the dialog and tall
// enough for its wrapped text, the dialog within the screen. Empty when all shows.
QStringList clippedLabels(QDialog *dialog)
{
    QStringList clipped;
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    if (dialog->width() > screen.width() || dialog->height() > screen.height())
        clipped << QStringLiteral("dialog %1x%2").arg(dialog->width()).arg(dialog->height());
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        if (label->height() < needed || !dialog->rect().contains(label->geometry()))
            clipped << label->objectName();
    }
    return clipped;
}

// The first visible top-level window of this kind, or null.
template <typename Window> Window *findVisible()
{
    for (QWidget *candidate : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<Window *>(candidate);
        if (window && window->isVisible())
            return window;
    }
    return nullptr;
}

// Relative luminance of a colour (sRGB), as contrast ratios are reckoned.
qreal luminance(const QColor &colour)
{
    const auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

QList<QMessageBox *> shownBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *candidate : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(candidate);
        if (box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

// The dialog on screen with this title, or null.
QDialog *shownDialog(const QString &title)
{
    for (QWidget *candidate : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(candidate);
        if (dialog && dialog->isVisible() && dialog->windowTitle() == title)
            return dialog;
    }
    return nullptr;
}

// The texts of the notices on screen (boxes with OK alone), sorted.
QStringList shownNotices()
{
    QStringList texts;
    for (QMessageBox *box : shownBoxes()) {
        if (box->buttons().size() == 1)
            texts << box->text();
    }
    texts.sort();
    return texts;
}

// A script's question waiting for an answer is on screen.
bool questionShown()
{
    const QList<QMessageBox *> boxes = shownBoxes();
    return std::any_of(boxes.begin(), boxes.end(), [](QMessageBox *box) { return box->button(QMessageBox::Cancel); });
}

// Runs a script in the view's page without waiting; the pair is set when its result comes.
QSharedPointer<QPair<bool, QVariant>> runScript(CVoWebView *view, const QString &script)
{
    auto result = QSharedPointer<QPair<bool, QVariant>>::create(false, QVariant());
    view->page()->runJavaScript(script, [result](const QVariant &value) { *result = {true, value}; });
    return result;
}

// Warnings of the code under test that contain a text, counted as they come.
int &refusedDownloads()
{
    static int count = 0;
    return count;
}

// Every message while a test keeps them.
QStringList &loggedMessages()
{
    static QStringList messages;
    return messages;
}

// Downloads refused because the agent was still asked about an earlier one.
int &refusedWhileAsking()
{
    static int count = 0;
    return count;
}

QtMessageHandler previousHandler = nullptr;

void countRefusedDownloads(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("downloads in a row without the agent's click")))
        ++refusedDownloads();
    if (message.contains(QLatin1String("still asked where to save another one")))
        ++refusedWhileAsking();
    previousHandler(type, context, message);
}

void keepMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    loggedMessages() << message;
    previousHandler(type, context, message);
}

} // namespace

class TestBrowserWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void tabOperations_data();
    void tabOperations();
    void titleAddressAndProgressFollowTheCurrentTab();
    void pagesOpenTabsInTheForegroundAndWindowsInTheBackground();
    void killedRendererOffersAReload();
    void killedRendererAsksInItsOwnBrowserOnly();
    void certificateErrorAsksAndNoStopsTheLoad();
    void basicAuthShowsTheRealmAsText();
    void questionDialogsShowTheirWholeText();
    void notificationsAreDeniedWithoutAQuestion();
    void downloadsAreSavedCancelledAndRemoved();
    void downloadKeepsItsPageShown();
    void saveDialogStartsInAnExistingFolder();
    void removeIconStandsOutOfItsRow();
    void longSourceAddressIsElided();
    void finishedRowsStayReadable();
    void sizesCarryTheirUnit_data();
    void sizesCarryTheirUnit();
    void closingWithSeveralTabsAsksFirst();
    void bookmarksBarFollowsTheModel();
    void bookmarkTabLoadsItsPageFirst();
    void findAndZoomActOnTheCurrentTab();
    void windowActionsReachTheCurrentTab();
    void doubleClickOnTheFreeTabBarOpensATab();
    void tabContextMenu_data();
    void tabContextMenu();
    void loadOutcomeShowsItsIcon_data();
    void loadOutcomeShowsItsIcon();
    void tabTitlesAreText();
    void noticesNameTheirTabAndGoWithIt();
    void protocolHandlerIsAskedFor();
    void scriptDialogsBlockOnlyTheirWindow();
    void pagesRunWhileAPageAsks();
    void noticesOfABrowserStayFew();
    void dialogsComeBackInTheOrderTheyOpened();
    void questionsOfAPageWaitOnceAMinute();
    void questionsWaitOnlyInSightAndAlone_data();
    void questionsWaitOnlyInSightAndAlone();
    void questionsWaitBesideDialogsThatHoldNothing_data();
    void questionsWaitBesideDialogsThatHoldNothing();
    void pageWindowsLeaveTheOfferTheKeyboard_data();
    void pageWindowsLeaveTheOfferTheKeyboard();
    void questionsHoldNoPage_data();
    void questionsHoldNoPage();
    void downloadFloodLeavesTheProgramUsable();
    void saveDialogHoldsNoPage_data();
    void saveDialogHoldsNoPage();
    void unsavedDownloadStopsAtItsBound_data();
    void unsavedDownloadStopsAtItsBound();
    void loginHoldsNoPage_data();
    void loginHoldsNoPage();
    void proxyLoginIsAnsweredAtOnce();

private:
    // The real dialogs show until the guard goes: the stand-in agent steps aside.
    auto realDialogs()
    {
        delete m_agent;
        m_agent = nullptr;
        return qScopeGuard([this] { m_agent = new ModalAgent; });
    }
    // A browser docked in `dock` (shown), as the home browser is in the home window.
    CVoBrowserWindow *dockedBrowser(QWidget &dock);
    CVoBrowserWindow *newWindow(QWebEngineProfile *profile = nullptr);
    // A browser docked in a larger window, as the home browser is, showing `title`.
    CVoBrowserWindow *dockedBrowser(QWidget *dock, QWebEngineProfile *profile, const QString &title);
    // An off-the-record profile of the test alone, deleted after its windows.
    QWebEngineProfile *newProfile();
    // Downloads `url` into `saveTo` through a window of its own and lists it in `manager`;
    // the manager's one row, or null.
    CVoDownloadWidget *downloadRow(CVoDownloadManagerWidget &manager, const QString &saveTo, const QUrl &url);

    WebFixture m_web;
    TestCertificate m_certificate;
    WebFixture m_secureWeb;
    QWebEngineProfile *m_profile = nullptr;
    BookmarkModel *m_bookmarks = nullptr;
    ModalAgent *m_agent = nullptr;
    QList<QPointer<CVoBrowserWindow>> m_windows;
    QList<QWebEngineProfile *> m_profiles;
};

void TestBrowserWindow::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Corvalent Network Systems"));
    QCoreApplication::setApplicationName(QStringLiteral("Vexto"));
    SQLDataBase::instance(qApp);
    browser::initResources();
    QVERIFY(m_web.start());
    QVERIFY(m_certificate.isValid());
    QVERIFY(m_secureWeb.useTls(m_certificate.certificateFile(), m_certificate.keyFile()));
    QVERIFY(m_secureWeb.start());
    m_profile = new QWebEngineProfile(QStringLiteral("browser-test"), this);
    m_agent = new ModalAgent;
}

void TestBrowserWindow::init()
{
    QSqlQuery clean;
    QVERIFY(clean.exec(QStringLiteral("DELETE FROM Bookmarks")));
    m_bookmarks = new BookmarkModel(this);
    m_agent->reset();
}

void TestBrowserWindow::cleanup()
{
    for (const QPointer<CVoBrowserWindow> &window : qAsConst(m_windows))
        delete window.data();
    m_windows.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qDeleteAll(m_profiles);
    m_profiles.clear();
    delete m_bookmarks;
}

void TestBrowserWindow::cleanupTestCase()
{
    delete m_agent;
}

CVoBrowserWindow *TestBrowserWindow::dockedBrowser(QWidget *dock, QWebEngineProfile *profile, const QString &title)
{
    auto *layout = new QVBoxLayout(dock);
    auto *browser = new CVoBrowserWindow(profile, m_bookmarks);
    layout->addWidget(browser);
    dock->resize(900, 700);
    dock->show();
    if (!load(browser->tabWidget()->currentWebView(), m_web.url(QStringLiteral("/page?title=") + title)))
        return nullptr;
    return browser;
}

QWebEngineProfile *TestBrowserWindow::newProfile()
{
    m_profiles.append(new QWebEngineProfile);
    return m_profiles.last();
}

CVoBrowserWindow *TestBrowserWindow::dockedBrowser(QWidget &dock)
{
    auto *layout = new QVBoxLayout(&dock);
    auto *window = new CVoBrowserWindow(m_profile, m_bookmarks);
    layout->addWidget(window);
    dock.resize(900, 700);
    dock.show();
    return window;
}

CVoBrowserWindow *TestBrowserWindow::newWindow(QWebEngineProfile *profile)
{
    auto *window = new CVoBrowserWindow(profile ? profile : m_profile, m_bookmarks);
    window->resize(900, 700);
    window->show();
    m_windows.append(window);
    return window;
}

void TestBrowserWindow::tabOperations_data()
{
    // Steps: new (foreground tab), bg (background tab), select:i, close:i,
    // others:i, next, prev, clone:i. Tabs are named t0, t1, ... as made; the
    // window's first tab is t0 and a tab made by closing the last is "fresh".
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QString>("current");

    QTest::newRow("closing the only tab opens a fresh one") << "close:0" << "fresh" << "fresh";
    QTest::newRow("closing the current tab selects the one before it")
        << "new,new,select:0,select:2,close:2" << "t0,t1" << "t0";
    QTest::newRow("close other tabs on the third of five") << "new,new,new,new,others:2" << "t2" << "t2";
    QTest::newRow("next wraps to the first") << "new,new,next" << "t0,t1,t2" << "t0";
    QTest::newRow("previous wraps to the last") << "new,new,select:0,prev" << "t0,t1,t2" << "t2";
    QTest::newRow("a background tab stays behind") << "bg" << "t0,t1" << "t0";
    QTest::newRow("clone opens a foreground copy") << "clone:0" << "t0,t1" << "t1";
}

void TestBrowserWindow::tabOperations()
{
    QFETCH(QString, steps);
    QFETCH(QString, tabs);
    QFETCH(QString, current);

    CVoBrowserWindow *window = newWindow();
    CVoTabWidget *tabWidget = window->tabWidget();
    int made = 0;
    tabWidget->widget(0)->setObjectName(QStringLiteral("t0"));
    const auto name = [&](QWidget *view) { view->setObjectName(QStringLiteral("t%1").arg(++made)); };
    for (const QString &step : steps.split(QLatin1Char(','))) {
        const QString op = step.section(QLatin1Char(':'), 0, 0);
        const int index = step.section(QLatin1Char(':'), 1, 1).toInt();
        if (op == QLatin1String("new")) {
            name(tabWidget->createTab());
        } else if (op == QLatin1String("bg")) {
            name(tabWidget->createBackgroundTab());
        } else if (op == QLatin1String("select")) {
            tabWidget->setCurrentIndex(index);
        } else if (op == QLatin1String("close")) {
            const int before = tabWidget->count();
            const QPointer<QWidget> closed = tabWidget->widget(index);
            tabWidget->closeTab(index);
            if (before == 1) {
                // Another tab than the one closed, not the old one left in place.
                QCOMPARE(tabWidget->count(), 1);
                QVERIFY(closed.isNull() || tabWidget->widget(0) != closed.data());
                tabWidget->widget(0)->setObjectName(QStringLiteral("fresh"));
            }
        } else if (op == QLatin1String("others")) {
            QVERIFY(QMetaObject::invokeMethod(tabWidget, "closeOtherTabs", Q_ARG(int, index)));
        } else if (op == QLatin1String("next")) {
            tabWidget->nextTab();
        } else if (op == QLatin1String("prev")) {
            tabWidget->previousTab();
        } else if (op == QLatin1String("clone")) {
            QVERIFY(QMetaObject::invokeMethod(tabWidget, "cloneTab", Q_ARG(int, index)));
            tabWidget->currentWidget()->setObjectName(QStringLiteral("t%1").arg(++made));
        }
    }
    QStringList names;
    for (int i = 0; i < tabWidget->count(); ++i)
        names << tabWidget->widget(i)->objectName();
    QCOMPARE(names.join(QLatin1Char(',')), tabs);
    QCOMPARE(tabWidget->currentWidget()->objectName(), current);
    if (current == QLatin1String("fresh"))
        QCOMPARE(tabWidget->currentWebView()->url().toString(), newTabPage());
}

void TestBrowserWindow::titleAddressAndProgressFollowTheCurrentTab()
{
    CVoBrowserWindow *window = newWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("Vexto RPA Browser"));
    auto *address = window->findChild<QLineEdit *>();
    QVERIFY(load(window->tabWidget()->currentWebView(), QUrl(newTabPage())));
    QCOMPARE(address->text(), QString());
    QCOMPARE(window->tabWidget()->tabText(0), QStringLiteral("New Tab"));

    QVERIFY(load(window->tabWidget()->currentWebView(), m_web.url(QStringLiteral("/page?title=Inbox"))));
    QTRY_COMPARE(window->windowTitle(), QStringLiteral("Inbox - Vexto RPA Browser"));
    QCOMPARE(address->text(), m_web.url(QStringLiteral("/page?title=Inbox")).toDisplayString());

    // A new tab brings its own (empty at first) title back to the window.
    window->tabWidget()->createTab();
    QTRY_COMPARE(window->windowTitle(), QStringLiteral("New Tab - Vexto RPA Browser"));
    QVERIFY(QMetaObject::invokeMethod(window, "handleWebViewTitleChanged", Q_ARG(QString, QString())));
    QCOMPARE(window->windowTitle(), QStringLiteral("Vexto RPA Browser"));

    auto *progress = window->findChild<QProgressBar *>();
    QAction *stopReload = toolBar(window, QStringLiteral("Navigation"))->actions().at(2);
    QVERIFY(QMetaObject::invokeMethod(window, "handleWebViewLoadProgress", Q_ARG(int, 37)));
    QCOMPARE(progress->value(), 37);
    QCOMPARE(stopReload->toolTip(), QStringLiteral("Stop loading the current page"));
    QCOMPARE(stopReload->data().toInt(), int(QWebEnginePage::Stop));
    QVERIFY(QMetaObject::invokeMethod(window, "handleWebViewLoadProgress", Q_ARG(int, 100)));
    QCOMPARE(progress->value(), 0);
    QCOMPARE(stopReload->toolTip(), QStringLiteral("Reload the current page"));

    CVoBrowserWindow *offTheRecord = newWindow(newProfile());
    QCOMPARE(offTheRecord->windowTitle(), QStringLiteral("Vexto RPA Browser (Incognito)"));
}

void TestBrowserWindow::pagesOpenTabsInTheForegroundAndWindowsInTheBackground()
{
    CVoBrowserWindow *window = newWindow();
    CVoTabWidget *tabs = window->tabWidget();
    CVoWebView *links = tabs->currentWebView();
    QVERIFY(load(links, m_web.url(QStringLiteral("/links"))));
    const QString title = window->windowTitle();

    evaluate(links, QStringLiteral("document.getElementById('popup').click()"));
    QTRY_COMPARE(tabs->count(), 2);
    QCOMPARE(tabs->currentWebView(), links);
    QCOMPARE(window->windowTitle(), title);
    auto *popup = qobject_cast<CVoWebView *>(tabs->widget(1));
    QTRY_COMPARE(popup->title(), QStringLiteral("Popup"));

    evaluate(links, QStringLiteral("document.getElementById('blank').click()"));
    QTRY_COMPARE(tabs->count(), 3);
    QVERIFY(tabs->currentWebView() != links);
    QTRY_COMPARE(window->windowTitle(), QStringLiteral("Blank - Vexto RPA Browser"));

    // A background tab opens nothing further.
    QVERIFY(load(popup, m_web.url(QStringLiteral("/links"))));
    evaluate(popup, QStringLiteral("document.getElementById('blank').click()"));
    evaluate(popup, QStringLiteral("document.getElementById('popup').click()"));
    QTest::qWait(500);
    QCOMPARE(tabs->count(), 3);
}

void TestBrowserWindow::killedRendererOffersAReload()
{
    CVoBrowserWindow *window = newWindow();
    CVoWebView *view = window->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/page?title=Victim"))));
    const qint64 pid = view->page()->renderProcessPid();
    QVERIFY(pid > 0);

    m_agent->answerWith(QMessageBox::Yes);
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->asked().size(), 1, LoadTimeoutMs);
    const ModalAgent::Asked asked = m_agent->asked().first();
    QCOMPARE(asked.title, QStringLiteral("Render process killed"));
    QVERIFY(asked.text.startsWith(QStringLiteral("Render process exited with code: ")));
    QVERIFY(asked.text.endsWith(QStringLiteral("\nDo you want to reload the page ?")));
    // Yes brings the page back in a new renderer.
    QVERIFY(finished.wait(LoadTimeoutMs));
    QTRY_COMPARE(view->title(), QStringLiteral("Victim"));
    QVERIFY(view->page()->renderProcessPid() != pid);
}

// A real renderer killed, a real question: it is asked over the page's own browser (a
// docked one, as the home browser is), which waits meanwhile, while the offer popup takes
// clicks and another browser loads a page.
void TestBrowserWindow::killedRendererAsksInItsOwnBrowserOnly()
{
    const auto restoreAgent = realDialogs();
    QWidget home;
    CVoBrowserWindow *browser = dockedBrowser(home);
    QPushButton offer(QStringLiteral("Accept"));
    offer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&home));
    QVERIFY(QTest::qWaitForWindowExposed(&offer));
    int offerClicks = 0;
    connect(&offer, &QPushButton::clicked, this, [&offerClicks] { ++offerClicks; });
    CVoWebView *otherView = newWindow()->tabWidget()->currentWebView();
    CVoWebView *view = browser->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/page?title=Victim"))));
    const qint64 pid = view->page()->renderProcessPid();
    QVERIFY(pid > 0);

    QPointer<QMessageBox> question;
    QString asked;
    bool applicationModal = true;
    bool browserWaits = false;
    bool loadedWhileAsking = false;
    QSignalSpy otherLoaded(otherView, &QWebEngineView::loadFinished);
    const QList<AgentStep> steps{
        [&] {
            question = qobject_cast<QMessageBox *>(shownDialog(QStringLiteral("Render process killed")));
            if (!question)
                return false;
            asked = question->text();
            applicationModal = QGuiApplication::modalWindow() != nullptr;
            browserWaits = !browser->isEnabled();
            // Through the window system, as the agent's click comes: a modal window blocks it.
            QTest::mouseClick(offer.windowHandle(), Qt::LeftButton, {}, offer.rect().center());
            otherView->setUrl(m_web.url(QStringLiteral("/page?title=Meanwhile")));
            return true;
        },
        [&] {
            loadedWhileAsking = !otherLoaded.isEmpty() && question;
            return loadedWhileAsking;
        },
        [&] {
            question->button(QMessageBox::Yes)->click();
            return true;
        },
    };
    QSignalSpy reloaded(view, &QWebEngineView::loadFinished);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QCOMPARE(playAgent(&home, steps, 2 * LoadTimeoutMs), steps.size());
    QVERIFY(asked.startsWith(QStringLiteral("Render process exited with code: ")));
    QVERIFY(asked.endsWith(QStringLiteral("\nDo you want to reload the page ?")));
    QVERIFY(!applicationModal);
    QVERIFY(browserWaits);
    QCOMPARE(offerClicks, 1);
    QVERIFY(loadedWhileAsking);
    // Yes brings the page back in a new renderer.
    QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty(), LoadTimeoutMs);
    QTRY_COMPARE(view->title(), QStringLiteral("Victim"));
    QVERIFY(view->page()->renderProcessPid() != pid);
    QVERIFY(browser->isEnabled());
}

void TestBrowserWindow::certificateErrorAsksAndNoStopsTheLoad()
{
    CVoBrowserWindow *window = newWindow(newProfile());
    CVoWebView *view = window->tabWidget()->currentWebView();
    const QUrl secure = m_secureWeb.url(QStringLiteral("/page?title=Secure"));

    QVERIFY(!load(view, secure));
    QCOMPARE(m_agent->asked().size(), 1);
    QCOMPARE(m_agent->asked().first().kind, browser::ModalRequest::Dialog);
    QCOMPARE(m_agent->asked().first().title, QStringLiteral("Certificate Error"));
    QVERIFY(m_secureWeb.requestsFor(QStringLiteral("/page")).isEmpty());

    m_agent->answerWith(QMessageBox::Yes);
    QVERIFY(load(view, secure));
    QTRY_COMPARE(view->title(), QStringLiteral("Secure"));
}

// A login is answered at once and a notice offers to sign in; the realm shows as text.
void TestBrowserWindow::basicAuthShowsTheRealmAsText()
{
    CVoBrowserWindow *window = newWindow(newProfile());
    CVoWebView *view = window->tabWidget()->currentWebView();
    QString shown;
    bool richText = false;
    bool passwordHidden = false;
    bool signIn = false;
    m_agent->setReply([&](const browser::ModalRequest &request) {
        if (request.kind == browser::ModalRequest::Notice)
            return browser::ModalAnswer{signIn ? QDialog::Accepted : QDialog::Rejected, QString()};
        auto *info = request.dialog->findChild<QLabel *>(QStringLiteral("m_infoLabel"));
        QTextDocument rendered;
        rendered.setHtml(info->text());
        shown = rendered.toPlainText();
        richText = info->textFormat() == Qt::RichText;
        auto *password = request.dialog->findChild<QLineEdit *>(QStringLiteral("m_passwordLineEdit"));
        passwordHidden = password->echoMode() == QLineEdit::Password;
        request.dialog->findChild<QLineEdit *>(QStringLiteral("m_userNameLineEdit"))->setText(QStringLiteral("agent"));
        password->setText(QStringLiteral("secret"));
        return browser::ModalAnswer{QDialog::Accepted, QString()};
    });

    const QUrl url = m_web.url(QStringLiteral("/auth"));
    load(view, url);
    QTRY_COMPARE(view->title(), QStringLiteral("Denied"));
    QTRY_COMPARE(m_agent->asked().size(), 1);
    QCOMPARE(m_agent->asked().first().kind, browser::ModalRequest::Notice);
    QCOMPARE(m_agent->asked().first().title, QStringLiteral("Authentication Required"));
    QCOMPARE(m_agent->asked().first().text,
             QStringLiteral("The page was shown without signing in to \"%1\" at %2. Sign in to load it again with "
                            "your username and password.")
                 .arg(QLatin1String(WebFixture::AuthRealm), url.toString()));

    signIn = true;
    load(view, url);
    QTRY_COMPARE(view->title(), QStringLiteral("Welcome"));
    QCOMPARE(m_agent->asked().size(), 3);
    QCOMPARE(m_agent->asked().last().title, QStringLiteral("Authentication Required"));
    QVERIFY(richText);
    QVERIFY(passwordHidden);
    QCOMPARE(shown,
             QStringLiteral("Enter username and password for \"%1\" at %2")
                 .arg(QLatin1String(WebFixture::AuthRealm), url.toString()));
}

// The certificate question that Yes and No answer, and where a login goes, show whole:
// the dialogs grow past their designer sizes, and a long realm wraps instead of pushing
// the address out of view.
void TestBrowserWindow::questionDialogsShowTheirWholeText()
{
    QStringList clipped;
    QString shown;
    m_agent->setReply([&](const browser::ModalRequest &request) {
        // The login's notice: sign in.
        if (request.kind == browser::ModalRequest::Notice)
            return browser::ModalAnswer{QDialog::Accepted, QString()};
        request.dialog->show();
        if (QTest::qWaitForWindowExposed(request.dialog))
            clipped = clippedLabels(request.dialog);
        else
            clipped << QStringLiteral("never shown");
        QTextDocument rendered;
        rendered.setHtml(request.dialog->findChild<QLabel *>(QStringLiteral("m_infoLabel"))->text());
        shown = rendered.toPlainText().remove(QChar(0x200B));
        return browser::ModalAnswer{QDialog::Rejected, QString()};
    });

    CVoBrowserWindow *window = newWindow(newProfile());
    CVoWebView *view = window->tabWidget()->currentWebView();
    QVERIFY(!load(view, m_secureWeb.url(QStringLiteral("/page?title=Secure"))));
    QCOMPARE(m_agent->asked().size(), 1);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
    QVERIFY(shown.contains(QStringLiteral("Do you wish to override the security check and continue ?")));

    const QString realm = QStringLiteral("Staff").repeated(40);
    const QUrl url = m_web.url(QStringLiteral("/auth?realm=") + realm);
    load(view, url);
    QTRY_COMPARE(m_agent->asked().size(), 3);
    QCOMPARE(m_agent->asked().last().kind, browser::ModalRequest::Dialog);
    QCOMPARE(m_agent->asked().last().title, QStringLiteral("Authentication Required"));
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
    QVERIFY2(shown.endsWith(QStringLiteral(" at ") + url.toString()), qPrintable(shown));
}

void TestBrowserWindow::notificationsAreDeniedWithoutAQuestion()
{
    CVoBrowserWindow *window = newWindow();
    CVoWebView *view = window->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/notify"))));
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("denied"), LoadTimeoutMs);
    QVERIFY(m_agent->asked().isEmpty());
}

void TestBrowserWindow::downloadsAreSavedCancelledAndRemoved()
{
    QTemporaryDir folder;
    QWebEngineProfile *profile = newProfile();
    CVoDownloadManagerWidget manager;
    connect(profile, &QWebEngineProfile::downloadRequested, &manager, &CVoDownloadManagerWidget::downloadRequested);
    CVoBrowserWindow *window = newWindow(profile);
    CVoWebView *view = window->tabWidget()->currentWebView();
    auto *none = manager.findChild<QLabel *>(QStringLiteral("m_zeroItemsLabel"));
    QString saveTo;
    m_agent->setReply([&](const browser::ModalRequest &request) {
        return browser::ModalAnswer{0, request.kind == browser::ModalRequest::SaveFileName ? saveTo : QString()};
    });
    const auto rows = [&manager]() { return manager.findChildren<CVoDownloadWidget *>(); };

    // Cancelled at the Save dialog: nothing listed, the manager stays hidden.
    view->setUrl(m_web.url(QStringLiteral("/download?size=10")));
    QTRY_COMPARE(m_agent->asked().size(), 1);
    QCOMPARE(m_agent->asked().first().title, QStringLiteral("Save as"));
    QVERIFY(rows().isEmpty());
    QVERIFY(manager.isHidden());

    saveTo = folder.filePath(QStringLiteral("saved.bin"));
    view->setUrl(m_web.url(QStringLiteral("/download?size=1536")));
    QTRY_COMPARE(rows().size(), 1);
    QVERIFY(manager.isVisible());
    QVERIFY(none->isHidden());
    CVoDownloadWidget *saved = rows().first();
    auto *savedBar = saved->findChild<QProgressBar *>();
    QTRY_VERIFY_WITH_TIMEOUT(savedBar->format().startsWith(QStringLiteral("completed - 1.50 KiB downloaded - ")),
                             LoadTimeoutMs);
    QCOMPARE(savedBar->value(), 100);
    QVERIFY(!savedBar->isEnabled());
    QCOMPARE(QFileInfo(saveTo).size(), 1536);
    QCOMPARE(saved->findChild<QLabel *>(QStringLiteral("m_dstName"))->text(), QStringLiteral("saved.bin"));

    saveTo = folder.filePath(QStringLiteral("slow.bin"));
    view->setUrl(m_web.url(QStringLiteral("/slow-download")));
    QTRY_COMPARE(rows().size(), 2);
    auto *layout = manager.findChild<QWidget *>(QStringLiteral("m_items"))->layout();
    auto *slow = qobject_cast<CVoDownloadWidget *>(layout->itemAt(0)->widget());
    QVERIFY(slow && slow != saved);
    auto *button = slow->findChild<QPushButton *>(QStringLiteral("m_cancelButton"));
    QTRY_COMPARE(button->toolTip(), QStringLiteral("Stop downloading"));
    auto *slowBar = slow->findChild<QProgressBar *>();
    // Some bytes arrive first ("- 0 B of" or "- 0 B downloaded" until then).
    QTRY_VERIFY(slowBar->format().contains(QStringLiteral(" downloaded"))
                && !slowBar->format().contains(QStringLiteral("- 0 B ")));
    button->click();
    // What had arrived before the cancel is still reported.
    QTRY_VERIFY(slowBar->format().startsWith(QStringLiteral("cancelled - ")));
    QVERIFY2(!slowBar->format().startsWith(QStringLiteral("cancelled - 0 B ")), qPrintable(slowBar->format()));
    QCOMPARE(button->toolTip(), QStringLiteral("Remove from list"));
    button->click();
    QTRY_COMPARE(rows().size(), 1);
    QVERIFY(none->isHidden());

    saved->findChild<QPushButton *>(QStringLiteral("m_cancelButton"))->click();
    QTRY_VERIFY(rows().isEmpty());
    QVERIFY(!none->isHidden());
}

// A link that turns out to be a download leaves its page on screen: the engine
// reports the navigation failed, the tab keeps the page's icon all the same.
void TestBrowserWindow::downloadKeepsItsPageShown()
{
    QWebEngineProfile *profile = newProfile();
    CVoDownloadManagerWidget manager;
    connect(profile, &QWebEngineProfile::downloadRequested, &manager, &CVoDownloadManagerWidget::downloadRequested);
    CVoBrowserWindow *window = newWindow(profile);
    CVoWebView *view = window->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/page?title=Order"))));
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->setUrl(m_web.url(QStringLiteral("/download?size=10")));
    QTRY_COMPARE(m_agent->asked().size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(view->title(), QStringLiteral("Order"));
    QCOMPARE(view->loadProgress(), 100);
}

// The engine suggests ~/Downloads also where there is none; the dialog then starts in
// the home folder, not in the program's working folder.
void TestBrowserWindow::saveDialogStartsInAnExistingFolder()
{
    QWebEngineProfile *profile = newProfile();
    profile->setDownloadPath(QDir::home().filePath(QStringLiteral("Downloads")));
    CVoDownloadManagerWidget manager;
    connect(profile, &QWebEngineProfile::downloadRequested, &manager, &CVoDownloadManagerWidget::downloadRequested);
    CVoBrowserWindow *window = newWindow(profile);
    CVoWebView *view = window->tabWidget()->currentWebView();
    QStringList folders;
    m_agent->setReply([&](const browser::ModalRequest &request) {
        folders << QFileInfo(request.value).absolutePath();
        return browser::ModalAnswer{0, QString()};
    });
    QList<QPointer<QWebEngineDownloadItem>> started;
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [&started](QWebEngineDownloadItem *download) { started << download; });
    QDir downloads(QDir::home().filePath(QStringLiteral("Downloads")));
    QVERIFY(downloads.removeRecursively());
    view->setUrl(m_web.url(QStringLiteral("/download?size=10")));
    QTRY_COMPARE(folders.size(), 1);
    QCOMPARE(folders.last(), QDir::homePath());

    QVERIFY(QDir::home().mkdir(QStringLiteral("Downloads")));
    view->setUrl(m_web.url(QStringLiteral("/download?size=12")));
    QTRY_COMPARE(folders.size(), 2);
    QCOMPARE(folders.last(), downloads.path());
    // The engine receives a download's first bytes into a hidden file of the profile's
    // download folder and moves or deletes it on a thread of its own once the download
    // has its place or ends: the folder is only removed once the engine is done with it.
    QTRY_VERIFY(std::all_of(started.begin(), started.end(),
                            [](const QPointer<QWebEngineDownloadItem> &download) {
                                return !download || download->isFinished();
                            }));
    QTRY_VERIFY(downloads.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(downloads.removeRecursively());
}

// "Remove from list" is told apart from its row: its glyph has a contrast of at least
// 3:1 against the row's background.
void TestBrowserWindow::removeIconStandsOutOfItsRow()
{
    QTemporaryDir folder;
    CVoDownloadManagerWidget manager;
    auto *row = downloadRow(manager, folder.filePath(QStringLiteral("done.bin")), m_web.url(QStringLiteral("/download?size=10")));
    QVERIFY(row);
    auto *button = row->findChild<QPushButton *>(QStringLiteral("m_cancelButton"));
    QTRY_COMPARE(button->toolTip(), QStringLiteral("Remove from list"));
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    const QImage glyph = button->icon().pixmap(button->iconSize()).toImage();
    const QColor background = row->grab().toImage().pixelColor(1, 1);
    qreal darkest = 1;
    for (int y = 0; y < glyph.height(); ++y) {
        for (int x = 0; x < glyph.width(); ++x) {
            const QColor pixel = glyph.pixelColor(x, y);
            if (pixel.alphaF() > 0.9)
                darkest = qMin(darkest, luminance(pixel));
        }
    }
    const qreal contrast = (luminance(background) + 0.05) / (darkest + 0.05);
    QVERIFY2(contrast >= 3, qPrintable(QString::number(contrast)));
    // And it is big enough to find: its strokes span most of a 16 px or larger icon.
    QVERIFY(button->iconSize().width() >= 16);
    QRect drawn;
    for (int y = 0; y < glyph.height(); ++y) {
        for (int x = 0; x < glyph.width(); ++x) {
            if (glyph.pixelColor(x, y).alphaF() > 0.5)
                drawn |= QRect(x, y, 1, 1);
        }
    }
    QVERIFY2(drawn.width() >= glyph.width() * 0.6 && drawn.height() >= glyph.height() * 0.6,
             qPrintable(QStringLiteral("%1x%2 of %3x%4").arg(drawn.width()).arg(drawn.height())
                            .arg(glyph.width()).arg(glyph.height())));
}

// A long source address is cut in the middle with an ellipsis, and its whole text is the tip.
void TestBrowserWindow::longSourceAddressIsElided()
{
    QTemporaryDir folder;
    CVoDownloadManagerWidget manager;
    const QUrl url = m_web.url(QStringLiteral("/download?size=10&name=") + QString(120, QLatin1Char('x')));
    CVoDownloadWidget *row = downloadRow(manager, folder.filePath(QStringLiteral("long.bin")), url);
    QVERIFY(row);
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    auto *source = row->findChild<QLabel *>(QStringLiteral("m_srcUrl"));
    QCOMPARE(source->toolTip(), url.toDisplayString());
    QTRY_VERIFY(source->text().contains(QChar(0x2026)));
    QVERIFY2(source->fontMetrics().horizontalAdvance(source->text()) <= source->width(),
             qPrintable(QStringLiteral("%1 in %2").arg(source->text()).arg(source->width())));
}

// The list at its first size with a finished download of a long address above a cancelled
// one: the address ends in the list's view, beside the scroll bar, not under it. Every row
// state's line reads at 4.5:1 or more on its bar: running, cancelled, completed, and
// completed before the agent chose where to save it, which shows its size and no rate.
void TestBrowserWindow::finishedRowsStayReadable()
{
    // The program's style sheet gives every label side margins and a large bold font.
    qApp->setStyleSheet(QStringLiteral("QLabel { margin-left: 5px; margin-right: 5px; font: bold large; }"));
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    QTemporaryDir folder;
    CVoDownloadManagerWidget manager;
    QWebEngineProfile *profile = newProfile();
    connect(profile, &QWebEngineProfile::downloadRequested, &manager, &CVoDownloadManagerWidget::downloadRequested);
    QPointer<QWebEngineDownloadItem> latest;
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [&latest](QWebEngineDownloadItem *download) { latest = download; });
    CVoWebView *view = newWindow(profile)->tabWidget()->currentWebView();
    QString saveTo = folder.filePath(QStringLiteral("slow.bin"));
    bool answerOnceArrived = false;
    m_agent->setReply([&](const browser::ModalRequest &) {
        // The agent takes a while: the download is over before the answer.
        if (answerOnceArrived && !QTest::qWaitFor([&latest] { return latest && latest->isFinished(); }, LoadTimeoutMs))
            qWarning("The download was not over before the agent's answer");
        return browser::ModalAnswer{0, saveTo};
    });
    QList<CVoDownloadWidget *> listed;
    const auto newRow = [&manager, &listed]() -> CVoDownloadWidget * {
        for (CVoDownloadWidget *row : manager.findChildren<CVoDownloadWidget *>()) {
            if (!listed.contains(row)) {
                listed << row;
                return row;
            }
        }
        return nullptr;
    };
    const auto barOf = [](CVoDownloadWidget *row) { return row->findChild<QProgressBar *>(); };
    view->setUrl(m_web.url(QStringLiteral("/slow-download")));
    QTRY_COMPARE(manager.findChildren<CVoDownloadWidget *>().size(), 1);
    CVoDownloadWidget *cancelled = newRow();
    QTRY_VERIFY(barOf(cancelled)->format().contains(QStringLiteral(" downloaded")));
    cancelled->findChild<QPushButton *>(QStringLiteral("m_cancelButton"))->click();
    QTRY_VERIFY(barOf(cancelled)->format().startsWith(QStringLiteral("cancelled - ")));

    saveTo = folder.filePath(QStringLiteral("long.bin"));
    const QUrl url = m_web.url(QStringLiteral("/download?size=10&name=") + QString(120, QLatin1Char('x')));
    view->setUrl(url);
    QTRY_COMPARE(manager.findChildren<CVoDownloadWidget *>().size(), 2);
    CVoDownloadWidget *done = newRow();
    QTRY_VERIFY_WITH_TIMEOUT(barOf(done)->format().startsWith(QStringLiteral("completed - ")), LoadTimeoutMs);

    saveTo = folder.filePath(QStringLiteral("late.bin"));
    answerOnceArrived = true;
    view->setUrl(m_web.url(QStringLiteral("/download?size=2048")));
    QTRY_COMPARE(manager.findChildren<CVoDownloadWidget *>().size(), 3);
    answerOnceArrived = false;
    CVoDownloadWidget *late = newRow();
    QTRY_COMPARE(barOf(late)->format(), QStringLiteral("completed - 2.00 KiB downloaded"));
    QCOMPARE(barOf(late)->value(), 100);

    // The agent's key: the page may start more downloads.
    QTest::keyClick(view->window(), Qt::Key_Shift);
    saveTo = folder.filePath(QStringLiteral("running.bin"));
    view->setUrl(m_web.url(QStringLiteral("/slow-download")));
    QTRY_COMPARE(manager.findChildren<CVoDownloadWidget *>().size(), 4);
    CVoDownloadWidget *running = newRow();
    QTRY_VERIFY(barOf(running)->format().contains(QStringLiteral(" downloaded")));

    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    auto *source = done->findChild<QLabel *>(QStringLiteral("m_srcUrl"));
    QWidget *viewport = manager.findChild<QScrollArea *>(QStringLiteral("m_scrollArea"))->viewport();
    QTRY_VERIFY(source->text().contains(QChar(0x2026)));
    const QRect room = source->contentsRect();
    const int textEnd = room.left() + source->fontMetrics().horizontalAdvance(source->text());
    QVERIFY2(textEnd <= room.right() + 1, qPrintable(QStringLiteral("%1 in %2").arg(textEnd).arg(room.right() + 1)));
    const int shownEnd = source->mapTo(viewport, QPoint(textEnd, 0)).x();
    QVERIFY2(shownEnd <= viewport->width(), qPrintable(QStringLiteral("%1 of %2").arg(shownEnd).arg(viewport->width())));

    // The bar's colour where no text is, against its text's strongest pixel.
    const auto contrastOf = [](QProgressBar *bar) {
        const QImage image = bar->grab().toImage();
        const qreal background = luminance(image.pixelColor(image.width() / 2, 3));
        qreal best = 1;
        for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
            for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
                const qreal pixel = luminance(image.pixelColor(x, y));
                best = qMax(best, (qMax(pixel, background) + 0.05) / (qMin(pixel, background) + 0.05));
            }
        }
        return best;
    };
    const QList<QPair<QString, CVoDownloadWidget *>> rows{
        {QStringLiteral("cancelled"), cancelled}, {QStringLiteral("completed"), done},
        {QStringLiteral("completed before saved"), late}, {QStringLiteral("running"), running}};
    for (const auto &row : rows) {
        const qreal contrast = contrastOf(barOf(row.second));
        QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(row.first).arg(contrast)));
    }
    barOf(running)->parentWidget()->findChild<QPushButton *>(QStringLiteral("m_cancelButton"))->click();
}

CVoDownloadWidget *TestBrowserWindow::downloadRow(CVoDownloadManagerWidget &manager, const QString &saveTo,
                                                  const QUrl &url)
{
    QWebEngineProfile *profile = newProfile();
    connect(profile, &QWebEngineProfile::downloadRequested, &manager, &CVoDownloadManagerWidget::downloadRequested);
    CVoBrowserWindow *window = newWindow(profile);
    m_agent->setReply([saveTo](const browser::ModalRequest &) { return browser::ModalAnswer{0, saveTo}; });
    window->tabWidget()->currentWebView()->setUrl(url);
    const auto rows = [&manager] { return manager.findChildren<CVoDownloadWidget *>(); };
    if (!QTest::qWaitFor([&] { return rows().size() == 1; }, 30000))
        return nullptr;
    return rows().first();
}

void TestBrowserWindow::sizesCarryTheirUnit_data()
{
    QTest::addColumn<qreal>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << 1023.0 << "1,023 B";
    QTest::newRow("fraction of bytes") << 12.5 << "12.5 B";
    QTest::newRow("kibibytes") << 1536.0 << "1.50 KiB";
    QTest::newRow("mebibytes") << 5.0 * 1024 * 1024 << "5.00 MiB";
    QTest::newRow("gibibytes") << 3.0 * 1024 * 1024 * 1024 << "3.00 GiB";
}

void TestBrowserWindow::sizesCarryTheirUnit()
{
    QFETCH(qreal, bytes);
    QFETCH(QString, text);
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString shown = CVoDownloadWidget::withUnit(bytes);
    QLocale::setDefault(previous);
    QCOMPARE(shown, text);
}

void TestBrowserWindow::closingWithSeveralTabsAsksFirst()
{
    QPointer<CVoBrowserWindow> single = newWindow();
    QVERIFY(single->close());
    QVERIFY(m_agent->asked().isEmpty());
    QTRY_VERIFY(single.isNull());

    QPointer<CVoBrowserWindow> several = newWindow();
    several->tabWidget()->createTab();
    several->tabWidget()->createTab();
    QVERIFY(!several->close());
    QCOMPARE(m_agent->asked().size(), 1);
    QCOMPARE(m_agent->asked().first().title, QStringLiteral("Confirm close"));
    QCOMPARE(m_agent->asked().first().text,
             QStringLiteral("Are you sure you want to close the window ?\nThere are 3 tabs open."));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(several);
    QVERIFY(several->isVisible());
    QCOMPARE(several->tabWidget()->count(), 3);

    m_agent->answerWith(QMessageBox::Yes);
    QVERIFY(several->close());
    QTRY_VERIFY(several.isNull());
}

void TestBrowserWindow::bookmarksBarFollowsTheModel()
{
    m_bookmarks->saveBookmark(QStringLiteral("Elsewhere"), QStringLiteral("Hidden"), QStringLiteral("http://127.0.0.1/"));
    CVoBrowserWindow *window = newWindow();
    CVoBrowserWindow *other = newWindow();
    QToolBar *bar = toolBar(window, QStringLiteral("Bookmark"));
    QVERIFY(bar);
    QVERIFY(bar->isHidden());
    QAction *toggle = action(window, QStringLiteral("Hide Bookmarks Bar"));
    QVERIFY(toggle);
    toggle->trigger();
    QVERIFY(bar->isVisible());
    QCOMPARE(toggle->text(), QStringLiteral("Hide Bookmarks Bar"));
    toggle->trigger();
    QVERIFY(bar->isHidden());
    QCOMPARE(toggle->text(), QStringLiteral("Show Bookmarks Bar"));

    // Add Bookmark on the current page: every window gets the button, at the end.
    CVoWebView *view = window->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/page?title=Inbox"))));
    m_bookmarks->saveBookmark(QStringLiteral("Bookmarks Bar"), QStringLiteral("Aaa"), QStringLiteral("http://127.0.0.1/a"));
    QString offeredUrl;
    m_agent->setReply([&](const browser::ModalRequest &request) {
        offeredUrl = request.dialog->findChild<QLineEdit *>(QStringLiteral("bookmarkUrl"))->text();
        request.dialog->findChild<QLineEdit *>(QStringLiteral("bookmarkName"))->setText(QStringLiteral("Inbox"));
        request.dialog->findChild<QLineEdit *>(QStringLiteral("bookmarkLocation"))->setText(QStringLiteral("Bookmarks Bar/Work"));
        return browser::ModalAnswer{QDialog::Accepted, QString()};
    });
    action(window, QStringLiteral("Add Bookmark"))->trigger();
    QCOMPARE(offeredUrl, m_web.url(QStringLiteral("/page?title=Inbox")).toString());
    for (CVoBrowserWindow *each : {window, other}) {
        QToolBar *eachBar = toolBar(each, QStringLiteral("Bookmark"));
        QStringList texts;
        for (QAction *button : eachBar->actions())
            texts << button->text();
        QCOMPARE(texts, (QStringList{QStringLiteral("Aaa"), QStringLiteral("Inbox")}));
        QVERIFY(eachBar->isVisible());
    }

    // A bar button opens its page in a new tab; deleting the bookmark removes it.
    QAction *inbox = bar->actions().last();
    inbox->trigger();
    QCOMPARE(window->tabWidget()->count(), 2);
    QCOMPARE(window->tabWidget()->currentWebView()->url(), m_web.url(QStringLiteral("/page?title=Inbox")));
    auto *button = qobject_cast<BookmarksButton *>(inbox);
    QVERIFY(button);
    m_bookmarks->deleteBookmark(button->bookmarkId);
    QTRY_COMPARE(bar->actions().size(), 1);
}

// A bookmark's tab loads the bookmark's address from the start: the new-tab page is
// neither loaded nor shown in the address bar on the way.
void TestBrowserWindow::bookmarkTabLoadsItsPageFirst()
{
    const QString address = m_web.url(QStringLiteral("/page?title=Marked")).toString();
    m_bookmarks->saveBookmark(QStringLiteral("Bookmarks Bar"), QStringLiteral("Marked"), address);
    CVoBrowserWindow *window = newWindow();
    QToolBar *bar = toolBar(window, QStringLiteral("Bookmark"));
    QVERIFY(bar);
    QCOMPARE(bar->actions().size(), 1);
    QSignalSpy addresses(window->tabWidget(), &CVoTabWidget::urlChanged);

    bar->actions().first()->trigger();
    CVoWebView *view = window->tabWidget()->currentWebView();
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Marked"), LoadTimeoutMs);
    QCOMPARE(distinctUrls(addresses), QStringList{address});
    QCOMPARE(view->history()->count(), 1);
}

void TestBrowserWindow::findAndZoomActOnTheCurrentTab()
{
    CVoBrowserWindow *window = newWindow();
    CVoWebView *view = window->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/page?title=Haystack"))));
    m_agent->setReply([](const browser::ModalRequest &) {
        return browser::ModalAnswer{QDialog::Accepted, QStringLiteral("needle")};
    });
    action(window, QStringLiteral("&Find"))->trigger();
    QTRY_COMPARE(window->statusBar()->currentMessage(), QStringLiteral("\"needle\" not found."));
    QCOMPARE(m_agent->asked().first().title, QStringLiteral("Find"));

    action(window, QStringLiteral("Zoom &In"))->trigger();
    action(window, QStringLiteral("Zoom &In"))->trigger();
    QVERIFY(qFuzzyCompare(view->zoomFactor(), 1.2));
    action(window, QStringLiteral("Reset &Zoom"))->trigger();
    QCOMPARE(view->zoomFactor(), 1.0);
}

void TestBrowserWindow::windowActionsReachTheCurrentTab()
{
    CVoBrowserWindow *window = newWindow();
    CVoTabWidget *tabs = window->tabWidget();

    // The address field loads what was typed into the current tab.
    auto *address = window->findChild<QLineEdit *>();
    QSignalSpy typed(tabs->currentWebView(), &QWebEngineView::loadFinished);
    address->setText(m_web.url(QStringLiteral("/page?title=Typed")).toString());
    emit address->returnPressed();
    QVERIFY(typed.wait(LoadTimeoutMs));
    QTRY_COMPARE(tabs->currentWebView()->title(), QStringLiteral("Typed"));

    // Open File loads the chosen file.
    QTemporaryDir folder;
    QFile local(folder.filePath(QStringLiteral("local.html")));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write("<html><head><title>Local file</title></head><body></body></html>");
    local.close();
    m_agent->setReply([&local](const browser::ModalRequest &request) {
        return browser::ModalAnswer{0, request.kind == browser::ModalRequest::OpenFileUrl
                                           ? QUrl::fromLocalFile(local.fileName()).toString()
                                           : QString()};
    });
    action(window, QStringLiteral("&Open File..."))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(tabs->currentWebView()->title(), QStringLiteral("Local file"), LoadTimeoutMs);
    QCOMPARE(m_agent->asked().last().title, QStringLiteral("Open Web Resource"));

    // The bars' toggles name what they will do next.
    QToolBar *navigation = toolBar(window, QStringLiteral("Navigation"));
    QAction *toolbarToggle = action(window, QStringLiteral("Hide Toolbar"));
    toolbarToggle->trigger();
    QVERIFY(navigation->isHidden());
    QCOMPARE(toolbarToggle->text(), QStringLiteral("Show Toolbar"));
    toolbarToggle->trigger();
    QVERIFY(navigation->isVisible());
    QCOMPARE(toolbarToggle->text(), QStringLiteral("Hide Toolbar"));
    QAction *statusToggle = action(window, QStringLiteral("Hide Status Bar"));
    statusToggle->trigger();
    QVERIFY(window->statusBar()->isHidden());
    QCOMPARE(statusToggle->text(), QStringLiteral("Show Status Bar"));

    // "Bookmark This Tab" opens the add dialog on the current tab.
    QString offeredUrl;
    m_agent->setReply([&offeredUrl](const browser::ModalRequest &request) {
        offeredUrl = request.dialog->findChild<QLineEdit *>(QStringLiteral("bookmarkUrl"))->text();
        return browser::ModalAnswer{QDialog::Rejected, QString()};
    });
    QVERIFY(QMetaObject::invokeMethod(tabs, "onAddNewBookmark"));
    QCOMPARE(offeredUrl, QUrl::fromLocalFile(local.fileName()).toString());
    QSqlQuery count(QStringLiteral("SELECT COUNT(*) FROM Bookmarks"));
    QVERIFY(count.next());
    QCOMPARE(count.value(0).toInt(), 0);
}

void TestBrowserWindow::doubleClickOnTheFreeTabBarOpensATab()
{
    CVoBrowserWindow *window = newWindow();
    QTabBar *bar = window->tabWidget()->tabBar();
    QTRY_VERIFY(bar->isVisible());
    const QPoint onTab = bar->tabRect(0).center();
    QTest::mouseDClick(bar, Qt::LeftButton, {}, onTab);
    QCOMPARE(window->tabWidget()->count(), 1);
    const QPoint free(bar->tabRect(0).right() + 40, onTab.y());
    QVERIFY(bar->tabAt(free) == -1);
    QTest::mouseDClick(bar, Qt::LeftButton, {}, free);
    QCOMPARE(window->tabWidget()->count(), 2);
    QCOMPARE(window->tabWidget()->currentIndex(), 1);
}

void TestBrowserWindow::tabContextMenu_data()
{
    QTest::addColumn<bool>("onTab");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("on a tab") << true
                              << QStringList{"New &Tab", "Clone Tab", "", "&Close Tab", "Close &Other Tabs", "",
                                             "Bookmark This Tab", "", "Reload Tab", "Reload All Tabs"};
    QTest::newRow("beside the tabs") << false << QStringList{"New &Tab", "", "Reload All Tabs"};
}

void TestBrowserWindow::tabContextMenu()
{
    QFETCH(bool, onTab);
    QFETCH(QStringList, texts);
    CVoBrowserWindow *window = newWindow();
    QTabBar *bar = window->tabWidget()->tabBar();
    QTRY_VERIFY(bar->isVisible());
    const QPoint at = onTab ? bar->tabRect(0).center() : QPoint(bar->tabRect(0).right() + 40, bar->tabRect(0).center().y());
    QStringList shown;
    // The menu runs modally: read it from inside its loop, then close it.
    QTimer reader;
    reader.setInterval(50);
    connect(&reader, &QTimer::timeout, this, [&shown, &reader]() {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        reader.stop();
        for (QAction *entry : menu->actions())
            shown << entry->text();
        menu->close();
    });
    reader.start();
    emit bar->customContextMenuRequested(at);
    QCOMPARE(shown, texts);
}

void TestBrowserWindow::loadOutcomeShowsItsIcon_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("icon");
    QTest::newRow("connection refused") << QString() << ":dialog-error.png";
    QTest::newRow("401 page") << "/auth" << ":text-html.png";
    QTest::newRow("404 page") << "/missing" << ":text-html.png";
}

// A load that failed shows the error icon; a page the server sent with an error status
// (the engine calls that load failed too) has loaded and shows the page icon.
void TestBrowserWindow::loadOutcomeShowsItsIcon()
{
    QFETCH(QString, path);
    QFETCH(QString, icon);
    CVoBrowserWindow *window = newWindow();
    CVoWebView *view = window->tabWidget()->currentWebView();
    QUrl url = m_web.url(path);
    if (path.isEmpty()) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    }
    QSignalSpy icons(view, &CVoWebView::favIconChanged);
    QVERIFY(!load(view, url));
    // The failed load's page is told apart after the load, with one more icon change.
    const int atFinish = icons.size();
    QTRY_VERIFY_WITH_TIMEOUT(icons.size() > atFinish, LoadTimeoutMs);
    const QImage expected = QIcon(icon).pixmap(16, 16).toImage();
    QCOMPARE(window->tabWidget()->tabIcon(0).pixmap(16, 16).toImage(), expected);
    QCOMPARE(view->loadProgress(), path.isEmpty() ? -1 : 100);
}

// A page's "&" is text: "Q&A" shows whole, and the tab takes no Alt+A of its own, which
// belongs to the offer popup.
void TestBrowserWindow::tabTitlesAreText()
{
    CVoBrowserWindow *window = newWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    CVoWebView *first = window->tabWidget()->currentWebView();
    QVERIFY(load(first, m_web.url(QStringLiteral("/page?title=First"))));
    CVoWebView *questions = window->tabWidget()->createTab();
    QVERIFY(load(questions, m_web.url(QStringLiteral("/page?title=Q%26A"))));
    QCOMPARE(questions->title(), QStringLiteral("Q&A"));
    window->tabWidget()->setCurrentIndex(0);
    QTabBar *bar = window->tabWidget()->tabBar();
    QCOMPARE(bar->tabToolTip(1), QStringLiteral("Q&A"));
    QTest::keyClick(window, Qt::Key_A, Qt::AltModifier);
    QCoreApplication::processEvents();
    QCOMPARE(window->tabWidget()->currentIndex(), 0);
}

// Real notices: each names the tab of the page that showed it, and a page's notices close
// with its tab while another tab's stay.
void TestBrowserWindow::noticesNameTheirTabAndGoWithIt()
{
    const auto restoreAgent = realDialogs();
    CVoBrowserWindow *window = newWindow();
    CVoWebView *closing = window->tabWidget()->currentWebView();
    QVERIFY(load(closing, m_web.url(QStringLiteral("/page?title=Order%20%26%20<b>pay</b>"))));
    CVoWebView *staying = window->tabWidget()->createTab();
    QVERIFY(load(staying, m_web.url(QStringLiteral("/page?title=Staying"))));
    const auto notices = [window] {
        QStringList shown;
        for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                shown << box->text() + QLatin1Char('|') + box->informativeText();
        }
        shown.sort();
        return shown;
    };
    evaluate(closing, QStringLiteral("alert('From the order'); true"));
    evaluate(staying, QStringLiteral("alert('From the other'); true"));
    QTRY_COMPARE(notices(), (QStringList{QStringLiteral("From the order|From the tab \"Order & <b>pay</b>\""),
                                         QStringLiteral("From the other|From the tab \"Staying\"")}));
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->text().startsWith(QLatin1String("From the tab")))
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    window->tabWidget()->closeTab(window->tabWidget()->indexOf(closing));
    QTRY_COMPARE(notices(), QStringList{QStringLiteral("From the other|From the tab \"Staying\"")});
}

void TestBrowserWindow::protocolHandlerIsAskedFor()
{
    CVoBrowserWindow *window = newWindow();
    QVERIFY(load(window->tabWidget()->currentWebView(), m_web.url(QStringLiteral("/protocol"))));
    QTRY_COMPARE_WITH_TIMEOUT(m_agent->asked().size(), 1, LoadTimeoutMs);
    QCOMPARE(m_agent->asked().first().title, QStringLiteral("Permission Request"));
    QCOMPARE(m_agent->asked().first().text, QStringLiteral("Allow 127.0.0.1 to open all web+vexto links?"));
}

// Real dialogs, as the agent meets them, from a browser docked in a larger
// window as the home browser is: the browser waits, while the rest of that
// window (a stand-in for the dial pad) and every other window (one for the
// offer popup) take clicks; a page asking again and again is answered
// without asking.
void TestBrowserWindow::scriptDialogsBlockOnlyTheirWindow()
{
    const auto restoreAgent = realDialogs();
    QWidget home;
    auto *layout = new QVBoxLayout(&home);
    auto *dialPad = new QPushButton(QStringLiteral("1"), &home);
    layout->addWidget(dialPad);
    auto *window = new CVoBrowserWindow(m_profile, m_bookmarks);
    layout->addWidget(window);
    home.resize(900, 700);
    home.show();
    QPushButton offer(QStringLiteral("Accept"));
    offer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&home));
    QVERIFY(QTest::qWaitForWindowExposed(&offer));
    int clicks = 0;
    connect(dialPad, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    connect(&offer, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    CVoWebView *view = window->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/page?title=Asking"))));

    QList<QPointer<QMessageBox>> shown;
    bool applicationModal = false;
    bool browserUsable = false;
    bool othersBlocked = false;
    QTimer agent;
    agent.setInterval(50);
    connect(&agent, &QTimer::timeout, this, [&] {
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        for (QWidget *candidate : windows) {
            auto *box = qobject_cast<QMessageBox *>(candidate);
            if (!box || !box->isVisible() || shown.contains(box))
                continue;
            shown << box;
            applicationModal |= QGuiApplication::modalWindow() != nullptr;
            browserUsable |= window->isEnabled();
            const int before = clicks;
            QTest::mouseClick(dialPad, Qt::LeftButton);
            QTest::mouseClick(&offer, Qt::LeftButton);
            othersBlocked |= clicks != before + 2;
            box->button(shown.size() == 2 ? QMessageBox::Cancel : QMessageBox::Ok)->click();
        }
    });
    agent.start();
    auto answers = QSharedPointer<QPair<bool, QVariant>>::create(false, QVariant());
    view->page()->runJavaScript(
        QStringLiteral("var r = []; for (var i = 0; i < 6; ++i) r.push(confirm('Question ' + i)); r"),
        [answers](const QVariant &value) {
            *answers = {true, value};
        });
    QTRY_VERIFY_WITH_TIMEOUT(answers->first, 60000);
    agent.stop();
    QCOMPARE(shown.size(), DialogRow::MaxInARow);
    QVERIFY(!applicationModal);
    QVERIFY(!browserUsable);
    QVERIFY(!othersBlocked);
    QCOMPARE(answers->second.toList(), (QVariantList{true, false, true, false, false, false}));
    QVERIFY(window->isEnabled());
}

// Real dialogs again: the web engine runs other pages while one page's dialog is open.
// An alert does not wait at all; a confirm nobody answers is answered Cancel after a
// while and its text stays. The pages of one window share a row of dialogs, and a docked
// browser's dialog hides while its browser is hidden.
void TestBrowserWindow::pagesRunWhileAPageAsks()
{
    const auto restoreAgent = realDialogs();
    QWidget dock;
    CVoBrowserWindow *asking = dockedBrowser(dock);
    CVoWebView *otherView = newWindow()->tabWidget()->currentWebView();
    CVoWebView *view = asking->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/page?title=Asking"))));
    const auto shownTexts = [] {
        QStringList texts;
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(candidate);
            if (box && box->isVisible())
                texts << box->text();
        }
        return texts;
    };
    const auto closeAll = [] {
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(candidate))
                box->close();
        }
    };

    QCOMPARE(evaluate(view, QStringLiteral("alert('Look here'); 'went on'")).toString(), QStringLiteral("went on"));
    QTRY_COMPARE(shownTexts(), QStringList{QStringLiteral("Look here")});
    QVERIFY(load(otherView, m_web.url(QStringLiteral("/page?title=Meanwhile"))));
    dock.hide();
    QTRY_VERIFY(shownTexts().isEmpty());
    dock.show();
    QTRY_COMPARE(shownTexts(), QStringList{QStringLiteral("Look here")});
    closeAll();

    // The confirm's wait runs inside the engine's task: only a timer acts meanwhile.
    QStringList seenWhileAsking;
    QSignalSpy otherLoaded(otherView, &QWebEngineView::loadFinished);
    QTimer agent;
    agent.setInterval(50);
    connect(&agent, &QTimer::timeout, this, [&] {
        if (!seenWhileAsking.isEmpty() || shownTexts().isEmpty())
            return;
        seenWhileAsking = shownTexts();
        otherView->setUrl(m_web.url(QStringLiteral("/page?title=Later")));
    });
    agent.start();
    auto confirmed = QSharedPointer<QPair<bool, QVariant>>::create(false, QVariant());
    view->page()->runJavaScript(QStringLiteral("confirm('Proceed?')"), [confirmed](const QVariant &value) {
        *confirmed = {true, value};
    });
    QTRY_VERIFY(confirmed->first);
    agent.stop();
    QCOMPARE(seenWhileAsking, QStringList{QStringLiteral("Proceed?")});
    QCOMPARE(confirmed->second, QVariant(false));
    QTRY_COMPARE(otherLoaded.size(), 1);
    QVERIFY(otherLoaded.first().first().toBool());
    QTRY_COMPARE(shownTexts(),
                 QStringList{QStringLiteral("Proceed?\n\nNo answer within 5 s: the page was answered Cancel.")});
    QVERIFY(asking->isEnabled());
    closeAll();

    // Another page of the window has a row of its own.
    CVoWebView *second = asking->tabWidget()->createTab();
    QVERIFY(load(second, m_web.url(QStringLiteral("/page?title=Second"))));
    QCOMPARE(evaluate(second, QStringLiteral("alert('Third'); alert('Fourth'); 'done'")).toString(),
             QStringLiteral("done"));
    QTRY_COMPARE(shownNotices(), (QStringList{QStringLiteral("Fourth"), QStringLiteral("Third")}));
    closeAll();
    // Past its row, the page's dialogs are answered without asking.
    QCOMPARE(evaluate(second, QStringLiteral("alert('Fifth'); alert('Sixth'); 'done'")).toString(),
             QStringLiteral("done"));
    QTRY_COMPARE(shownNotices(), QStringList{QStringLiteral("Fifth")});
    closeAll();
}

void TestBrowserWindow::questionsHoldNoPage_data()
{
    QTest::addColumn<bool>("certificate");
    QTest::addColumn<QString>("title");
    QTest::newRow("protocol handler") << false << QStringLiteral("Permission Request");
    QTest::newRow("certificate error") << true << QStringLiteral("Certificate Error");
}

// Real dialogs: a page's question waits for the agent without holding the web engine, so
// another browser loads a page while it is open.
void TestBrowserWindow::questionsHoldNoPage()
{
    QFETCH(bool, certificate);
    QFETCH(QString, title);
    const auto restoreAgent = realDialogs();
    // A stored profile of its own for the handler: the engine remembers one refused,
    // and one off the record asks for none.
    if (!certificate)
        m_profiles.append(new QWebEngineProfile(QStringLiteral("permission-test")));
    CVoWebView *view = newWindow(certificate ? newProfile() : m_profiles.last())->tabWidget()->currentWebView();
    CVoWebView *otherView = newWindow()->tabWidget()->currentWebView();
    QSignalSpy otherLoaded(otherView, &QWebEngineView::loadFinished);
    QPointer<QDialog> question;
    QElapsedTimer sinceAsked;
    bool loadedWhileAsking = false;
    QTimer agent;
    agent.setInterval(50);
    connect(&agent, &QTimer::timeout, this, [&] {
        if (!question) {
            question = shownDialog(title);
            if (question) {
                otherView->setUrl(m_web.url(QStringLiteral("/page?title=Meanwhile")));
                sinceAsked.start();
            }
            return;
        }
        if (otherLoaded.isEmpty() && sinceAsked.elapsed() < LoadTimeoutMs)
            return;
        loadedWhileAsking = !otherLoaded.isEmpty();
        agent.stop();
        question->reject();
    });
    agent.start();
    view->setUrl(certificate ? m_secureWeb.url(QStringLiteral("/page?title=Secure"))
                             : m_web.url(QStringLiteral("/protocol")));
    QTRY_VERIFY_WITH_TIMEOUT(sinceAsked.isValid() && !agent.isActive(), 2 * LoadTimeoutMs);
    QVERIFY(loadedWhileAsking);
}

// Notices wait for nobody: past three open over one browser the oldest closes, so a page
// telling again after every pause cannot pile up windows; another browser's stay.
void TestBrowserWindow::noticesOfABrowserStayFew()
{
    const auto restoreAgent = realDialogs();
    CVoBrowserWindow *first = newWindow();
    CVoBrowserWindow *second = newWindow();
    const auto tell = [](CVoBrowserWindow *window, const QString &text) {
        browser::ModalRequest request;
        request.parent = window;
        request.scope = window;
        request.text = text;
        browser::Modal::notice(request);
    };
    const auto shown = [](CVoBrowserWindow *window) {
        QStringList texts;
        for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                texts << box->text();
        }
        return texts;
    };
    tell(second, QStringLiteral("Other"));
    for (int i = 1; i <= 5; ++i)
        tell(first, QStringLiteral("Note %1").arg(i));
    QTRY_COMPARE(shown(first),
                 (QStringList{QStringLiteral("Note 3"), QStringLiteral("Note 4"), QStringLiteral("Note 5")}));
    QCOMPARE(shown(second), QStringList{QStringLiteral("Other")});
}

// A docked browser's dialogs hidden with it come back as they were: the one opened last
// on top (a download's stop notice over its Save dialog), also on a bare display.
void TestBrowserWindow::dialogsComeBackInTheOrderTheyOpened()
{
    const auto restoreAgent = realDialogs();
    QWidget dock;
    CVoBrowserWindow *browser = dockedBrowser(dock);
    const auto tell = [browser](const QString &text) {
        browser::ModalRequest request;
        request.parent = browser->window();
        request.scope = browser;
        request.text = text;
        browser::Modal::notice(request);
    };
    const auto box = [browser](const QString &text) -> QMessageBox * {
        for (QMessageBox *candidate : browser->window()->findChildren<QMessageBox *>()) {
            if (candidate->isVisible() && candidate->text() == text)
                return candidate;
        }
        return nullptr;
    };
    // Same size, same place: the one on top is the one at their middle.
    const auto onTop = [&box] {
        QMessageBox *first = box(QStringLiteral("Note 1"));
        return first ? QApplication::topLevelAt(first->geometry().center()) : nullptr;
    };
    tell(QStringLiteral("Note 1"));
    QTRY_VERIFY(box(QStringLiteral("Note 1")));
    tell(QStringLiteral("Note 2"));
    QTRY_VERIFY(box(QStringLiteral("Note 2")));
    QTRY_COMPARE(onTop(), box(QStringLiteral("Note 2")));
    dock.hide();
    QTRY_VERIFY(!box(QStringLiteral("Note 1")) && !box(QStringLiteral("Note 2")));
    dock.show();
    QTRY_VERIFY(box(QStringLiteral("Note 1")) && box(QStringLiteral("Note 2")));
    QTRY_COMPARE(onTop(), box(QStringLiteral("Note 2")));
}

// Real dialogs, nobody answering: a page's first confirm waits for the agent, and for a
// minute after it went unanswered the page's questions are answered Cancel at once and
// told. Another page of the same browser is still asked; a page the first one opened is not.
void TestBrowserWindow::questionsOfAPageWaitOnceAMinute()
{
    const auto restoreAgent = realDialogs();
    QWidget dock;
    CVoBrowserWindow *window = dockedBrowser(dock);
    CVoWebView *asking = window->tabWidget()->currentWebView();
    QVERIFY(load(asking, m_web.url(QStringLiteral("/page?title=Asking"))));
    CVoWebView *other = window->tabWidget()->createTab();
    QVERIFY(load(other, m_web.url(QStringLiteral("/page?title=Other"))));

    QList<QPointer<QDialog>> seen;
    QStringList waited;
    QTimer agent;
    agent.setInterval(50);
    connect(&agent, &QTimer::timeout, this, [&] {
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(candidate);
            auto *input = qobject_cast<QInputDialog *>(candidate);
            const bool waiting = (box && box->button(QMessageBox::Cancel)) || input;
            if (!waiting || !candidate->isVisible() || seen.contains(qobject_cast<QDialog *>(candidate)))
                continue;
            seen << qobject_cast<QDialog *>(candidate);
            waited << (box ? box->text() : input->labelText());
            if (waited.last() == QStringLiteral("Other page"))
                box->button(QMessageBox::Ok)->click();
        }
    });
    agent.start();

    auto answers = runScript(asking, QStringLiteral("[confirm('One'), confirm('Two'), prompt('Three', 'x')].join()"));
    QTRY_VERIFY_WITH_TIMEOUT(answers->first, 4 * CVoWebPage::ScriptDialogHoldMs);
    QCOMPARE(answers->second.toString(), QStringLiteral("false,false,"));
    QCOMPARE(waited, QStringList{QStringLiteral("One")});
    const QString again =
        QStringLiteral("\n\nAsked again within a minute of a question left unanswered: the page was answered Cancel.");
    QTRY_COMPARE(shownNotices(),
                 (QStringList{QStringLiteral("One\n\nNo answer within 5 s: the page was answered Cancel."),
                              QStringLiteral("Three") + again, QStringLiteral("Two") + again}));

    auto otherAnswer = runScript(other, QStringLiteral("confirm('Other page')"));
    QTRY_VERIFY_WITH_TIMEOUT(otherAnswer->first, 2 * CVoWebPage::ScriptDialogHoldMs);
    QCOMPARE(otherAnswer->second, QVariant(true));
    QCOMPARE(waited.last(), QStringLiteral("Other page"));

    QCOMPARE(evaluate(asking, QStringLiteral("window.open('/page?title=Opened'); true")), QVariant(true));
    QTRY_COMPARE(window->tabWidget()->count(), 3);
    auto *opened = qobject_cast<CVoWebView *>(window->tabWidget()->widget(2));
    QTRY_COMPARE_WITH_TIMEOUT(opened->title(), QStringLiteral("Opened"), LoadTimeoutMs);
    auto openedAnswer = runScript(opened, QStringLiteral("confirm('From the opened page')"));
    QTRY_VERIFY_WITH_TIMEOUT(openedAnswer->first, 2 * CVoWebPage::ScriptDialogHoldMs);
    agent.stop();
    QCOMPARE(openedAnswer->second, QVariant(false));
    QCOMPARE(waited.size(), 2);
}

void TestBrowserWindow::questionsWaitOnlyInSightAndAlone_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("note");
    QTest::newRow("browser hidden") << "hidden"
                                    << "Asked while its browser was hidden: the page was answered Cancel.";
    QTest::newRow("browser hidden while it waits")
        << "hidden while waiting" << "Its browser was hidden before it was answered: the page was answered Cancel.";
    QTest::newRow("another question of its browser open")
        << "other dialog" << "Asked while another dialog was open: the page was answered Cancel.";
}

// Real dialogs: a confirm whose browser is hidden, or that comes while another question of
// its browser waits in a loop of its own, does not wait for the agent (the web engine would wait with it); it is answered
// Cancel and its text is shown over its browser with the reason.
void TestBrowserWindow::questionsWaitOnlyInSightAndAlone()
{
    QFETCH(QString, situation);
    QFETCH(QString, note);
    const auto restoreAgent = realDialogs();
    QWidget dock;
    CVoBrowserWindow *window = dockedBrowser(dock);
    CVoWebView *asking = window->tabWidget()->currentWebView();
    QVERIFY(load(asking, m_web.url(QStringLiteral("/page?title=Asking"))));
    const bool otherDialog = situation == QLatin1String("other dialog");
    if (situation == QLatin1String("hidden"))
        dock.hide();
    if (otherDialog)
        window->tabWidget()->createTab()->setUrl(m_secureWeb.url(QStringLiteral("/page?title=Secure")));

    // The other dialog waits in a loop of its own: the agent acts from inside it.
    QPointer<QDialog> certificate;
    QSharedPointer<QPair<bool, QVariant>> confirmed;
    bool waited = false;
    QElapsedTimer sinceHidden;
    QTimer agent;
    agent.setInterval(50);
    connect(&agent, &QTimer::timeout, this, [&] {
        if (otherDialog && !certificate) {
            certificate = shownDialog(QStringLiteral("Certificate Error"));
            return;
        }
        if (!confirmed) {
            confirmed = runScript(asking, QStringLiteral("confirm('Meanwhile')"));
            return;
        }
        if (questionShown() && !waited) {
            waited = true;
            if (situation == QLatin1String("hidden while waiting")) {
                dock.hide();
                sinceHidden.start();
            }
        }
        if (!confirmed->first)
            return;
        agent.stop();
        if (certificate)
            certificate->reject();
    });
    agent.start();
    QTRY_VERIFY_WITH_TIMEOUT(confirmed && !agent.isActive(), 2 * LoadTimeoutMs);
    QCOMPARE(confirmed->second, QVariant(false));
    QCOMPARE(waited, situation == QLatin1String("hidden while waiting"));
    // Not waited out: the hold ends with the browser's hiding.
    if (sinceHidden.isValid())
        QVERIFY2(sinceHidden.elapsed() < CVoWebPage::ScriptDialogHoldMs / 2,
                 qPrintable(QString::number(sinceHidden.elapsed())));
    dock.show();
    QTRY_COMPARE(shownNotices(), QStringList{QStringLiteral("Meanwhile\n\n") + note});
}

void TestBrowserWindow::questionsWaitBesideDialogsThatHoldNothing_data()
{
    QTest::addColumn<QString>("opened");
    QTest::newRow("Save dialog") << "/download?size=10";
    QTest::newRow("Sign In password dialog") << "/auth";
}

// Real dialogs: a dialog that waits for nobody (the Save dialog, the password dialog), open
// and hidden with the home browser, holds no other browser: a session page's confirm
// waits for the agent's answer.
void TestBrowserWindow::questionsWaitBesideDialogsThatHoldNothing()
{
    QFETCH(QString, opened);
    const auto restoreAgent = realDialogs();
    QWebEngineProfile *profile = newProfile();
    CVoDownloadManagerWidget manager;
    connect(profile, &QWebEngineProfile::downloadRequested, &manager, &CVoDownloadManagerWidget::downloadRequested);
    QWidget dock;
    CVoBrowserWindow *home = dockedBrowser(&dock, profile, QStringLiteral("Home"));
    QVERIFY(home);
    CVoWebView *session = newWindow(profile)->tabWidget()->currentWebView();
    QVERIFY(load(session, m_web.url(QStringLiteral("/page?title=Session"))));

    const auto openDialog = [&dock]() -> QDialog * {
        for (QDialog *dialog : dock.findChildren<QDialog *>()) {
            if (dialog->isVisible() && (qobject_cast<QFileDialog *>(dialog)
                                        || dialog->objectName() == QLatin1String("PasswordDialog")))
                return dialog;
        }
        return nullptr;
    };
    QPointer<QDialog> held;
    QSharedPointer<QPair<bool, QVariant>> confirmed;
    QString asked;
    const QList<AgentStep> steps{
        [&] {
            // The password dialog opens from the notice that offers to sign in.
            for (QMessageBox *box : dock.findChildren<QMessageBox *>()) {
                for (QAbstractButton *button : box->buttons()) {
                    if (box->isVisible() && button->text() == QLatin1String("Sign In"))
                        button->click();
                }
            }
            held = openDialog();
            return !held.isNull();
        },
        [&] {
            dock.hide();
            confirmed = runScript(session, QStringLiteral("confirm('Save changes?')"));
            return true;
        },
        [&] {
            for (QMessageBox *box : shownBoxes()) {
                if (box->button(QMessageBox::Cancel) && box->button(QMessageBox::Ok)) {
                    asked = box->text();
                    box->button(QMessageBox::Ok)->click();
                    return true;
                }
            }
            return confirmed->first;
        },
        [&] { return confirmed->first; },
    };
    home->tabWidget()->currentWebView()->setUrl(m_web.url(opened));
    // Steps: the dialog opens in the home browser, which is hidden with it; the session
    // page asks; the agent answers.
    QCOMPARE(playAgent(&dock, steps), steps.size());
    QCOMPARE(asked, QStringLiteral("Save changes?"));
    QCOMPARE(confirmed->second, QVariant(true));
    QVERIFY(held);
    QVERIFY(held->isHidden());
    held->reject();
}

void TestBrowserWindow::pageWindowsLeaveTheOfferTheKeyboard_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("docked");
    QTest::addColumn<bool>("managed");
    QTest::newRow("alert notice") << "alert" << false << true;
    QTest::newRow("confirm") << "confirm" << false << true;
    QTest::newRow("confirm of a docked browser") << "confirm" << true << true;
    QTest::newRow("renderer question") << "renderer" << false << true;
    QTest::newRow("alert notice, no window manager") << "alert" << false << false;
    QTest::newRow("confirm of a docked browser, no window manager") << "confirm" << true << false;
}

// Real dialogs and the shell's real offer popup, which takes the keyboard from the agent's
// browser when it shows: what a page shows on its own while a call rings leaves the popup
// the active window, so Alt+A accepts the call.
void TestBrowserWindow::pageWindowsLeaveTheOfferTheKeyboard()
{
    QFETCH(QString, shown);
    QFETCH(bool, docked);
    QFETCH(bool, managed);
    const auto restoreAgent = realDialogs();
    // A window manager as on a desktop, which gives a new window the keyboard unless the
    // window asks it not to; or none, as on a bare display.
    QProcess manager;
    const auto rootProperty = [](const QStringList &arguments) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), QStringList{QStringLiteral("-root")} + arguments);
        xprop.waitForFinished(10000);
        return QString::fromLatin1(xprop.readAllStandardOutput());
    };
    const QString managerMark = QStringLiteral("_NET_SUPPORTING_WM_CHECK");
    auto stopManager = qScopeGuard([&] {
        if (!managed)
            return;
        manager.terminate();
        manager.waitForFinished(10000);
        // It leaves its mark on the root window: the next one is known by its own.
        rootProperty({QStringLiteral("-remove"), managerMark});
    });
    if (managed) {
        manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(manager.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return rootProperty({managerMark}).contains(QLatin1String("window id")); },
                                30000));
    }
    QWidget dock;
    CVoBrowserWindow *window = docked ? dockedBrowser(&dock, m_profile, QStringLiteral("Ringing"))
                                      : newWindow();
    QVERIFY(window);
    CVoWebView *view = window->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/page?title=Ringing"))));
    window->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window->window()));
    QPointer<OfferUI> popup = new OfferUI(QStringLiteral("1001"), nullptr);
    auto closePopup = qScopeGuard([&popup] { delete popup; });
    QSignalSpy accepted(popup, &OfferUI::offerAccepted);
    popup->showOffer();
    QVERIFY(QTest::qWaitForWindowActive(popup));

    const auto pageWindow = [window, &dock]() -> QDialog * {
        QWidget *top = dock.isVisible() ? &dock : window->window();
        for (QDialog *dialog : top->findChildren<QDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    };
    QPointer<QDialog> dialog;
    // The question waits in a loop of its own: the agent acts from inside it.
    const QList<AgentStep> steps{
        [&] {
            dialog = pageWindow();
            return dialog && dialog->isVisible();
        },
        [&] {
            // Whatever the window system does with the new window is done first.
            if (!QTest::qWaitForWindowExposed(dialog))
                return false;
            QTest::keyClick(popup, Qt::Key_A, Qt::AltModifier);
            return true;
        },
        [&] { return accepted.size() == 1; },
        [&] {
            dialog->reject();
            return true;
        },
    };
    QSharedPointer<QPair<bool, QVariant>> answered;
    if (shown == QLatin1String("renderer"))
        QCOMPARE(::kill(pid_t(view->page()->renderProcessPid()), SIGKILL), 0);
    else
        answered = runScript(view, shown + QStringLiteral("('While it rings')"));
    // Steps: the page's window shows; the agent presses Alt+A; the call is accepted.
    QCOMPARE(playAgent(window->window(), steps), steps.size());
    if (answered)
        QTRY_VERIFY_WITH_TIMEOUT(answered->first, LoadTimeoutMs);
}

// Real Save dialogs: one is modal to the page's browser only, so the offer popup takes
// clicks meanwhile; a page starting download after download without the agent's input
// gets a few dialogs (one at a time: the page runs on while one is open) and the rest
// are refused; the agent's input in the browser makes the next download asked again.
void TestBrowserWindow::downloadFloodLeavesTheProgramUsable()
{
    const auto restoreAgent = realDialogs();
    refusedDownloads() = 0;
    refusedWhileAsking() = 0;
    previousHandler = qInstallMessageHandler(countRefusedDownloads);
    auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(previousHandler); });
    QWebEngineProfile *profile = newProfile();
    CVoDownloadManagerWidget manager;
    connect(profile, &QWebEngineProfile::downloadRequested, &manager, &CVoDownloadManagerWidget::downloadRequested);
    CVoBrowserWindow *window = newWindow(profile);
    CVoWebView *view = window->tabWidget()->currentWebView();
    QVERIFY(load(view, m_web.url(QStringLiteral("/page?title=Flood"))));
    QPushButton offer(QStringLiteral("Accept"));
    offer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&offer));
    int offerClicks = 0;
    connect(&offer, &QPushButton::clicked, this, [&offerClicks] { ++offerClicks; });

    QList<QPointer<QFileDialog>> shown;
    QList<Qt::WindowModality> modalities;
    QTimer agent;
    agent.setInterval(50);
    connect(&agent, &QTimer::timeout, this, [&] {
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(candidate);
            if (!dialog || !dialog->isVisible() || shown.contains(dialog))
                continue;
            shown << dialog;
            modalities << dialog->windowModality();
            QTest::mouseClick(&offer, Qt::LeftButton);
            dialog->reject();
        }
    });
    agent.start();
    const QString startDownloads = QStringLiteral(
        "var n = 0; var t = setInterval(function () { var a = document.createElement('a');"
        " a.href = '/download?size=' + (100 + n); a.download = ''; document.body.appendChild(a); a.click();"
        " if (++n == %1) clearInterval(t); }, 200); true");
    evaluate(view, startDownloads.arg(8));
    QTRY_COMPARE(refusedDownloads(), 8 - CVoDownloadManagerWidget::MaxDownloadsWithoutGesture);
    QTRY_COMPARE(shown.size() + refusedWhileAsking(), CVoDownloadManagerWidget::MaxDownloadsWithoutGesture);
    QCOMPARE(offerClicks, shown.size());
    QVERIFY(!modalities.contains(Qt::ApplicationModal));

    // The last dialog answered, no Save dialog is open any more.
    QTRY_VERIFY(!findVisible<QFileDialog>());
    const int asked = shown.size();
    QTest::keyClick(window, Qt::Key_Shift);
    evaluate(view, startDownloads.arg(1));
    QTRY_COMPARE(shown.size(), asked + 1);
    agent.stop();
    QVERIFY(manager.findChildren<CVoDownloadWidget *>().isEmpty());
}

void TestBrowserWindow::saveDialogHoldsNoPage_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("arrivedFirst");
    QTest::newRow("saved once it has arrived") << true << true;
    QTest::newRow("saved while it arrives") << true << false;
    QTest::newRow("cancelled once it has arrived") << false << true;
    QTest::newRow("cancelled while it arrives") << false << false;
}

// Real Save dialogs: a download starts at once into a folder of the program's own, and
// the dialog of a hidden browser waits for the agent while every other page runs. The
// file moves where the agent chose once both are done; Cancel cancels the download and
// leaves no file anywhere.
void TestBrowserWindow::saveDialogHoldsNoPage()
{
    QFETCH(bool, save);
    QFETCH(bool, arrivedFirst);
    delete m_agent;
    m_agent = nullptr;
    auto restoreAgent = qScopeGuard([this] { m_agent = new ModalAgent; });
    constexpr int Size = 4096;
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("chosen.bin"));
    QWebEngineProfile *profile = newProfile();
    CVoDownloadManagerWidget manager;
    connect(profile, &QWebEngineProfile::downloadRequested, &manager, &CVoDownloadManagerWidget::downloadRequested);
    QList<QPointer<QWebEngineDownloadItem>> downloads;
    QString arrivedIn;
    connect(profile, &QWebEngineProfile::downloadRequested, this, [&](QWebEngineDownloadItem *download) {
        downloads << download;
        arrivedIn = download->downloadDirectory();
    });
    QWidget dock;
    CVoBrowserWindow *browser = dockedBrowser(&dock, profile, QStringLiteral("Home"));
    QVERIFY(browser);
    CVoWebView *otherView = newWindow()->tabWidget()->currentWebView();
    QSignalSpy otherLoaded(otherView, &QWebEngineView::loadFinished);
    dock.hide();

    QPointer<QFileDialog> dialog;
    const QList<AgentStep> steps{
        [&] {
            dialog = dock.findChild<QFileDialog *>();
            if (dialog)
                otherView->setUrl(m_web.url(QStringLiteral("/page?title=Meanwhile")));
            return !dialog.isNull();
        },
        [&] { return !otherLoaded.isEmpty() && dialog; },
        [&] { return !arrivedFirst || (!downloads.isEmpty() && downloads.first() && downloads.first()->isFinished()); },
        [&] {
            dock.show();
            return dialog && dialog->isVisible();
        },
        [&] {
            if (!save) {
                dialog->reject();
                return true;
            }
            dialog->selectFile(target);
            static_cast<QDialog *>(dialog.data())->accept();
            return true;
        },
    };
    const QString path = arrivedFirst ? QStringLiteral("/download?size=%1") : QStringLiteral("/held-download?size=%1");
    browser->tabWidget()->currentWebView()->setUrl(m_web.url(path.arg(Size)));
    // Steps: the dialog waits hidden, another page loads meanwhile, the download has arrived
    // (when it comes first), the dialog shows with its browser, the agent answers.
    QCOMPARE(playAgent(&dock, steps), steps.size());
    QVERIFY(otherLoaded.first().first().toBool());
    QCOMPARE(downloads.size(), 1);
    QPointer<QWebEngineDownloadItem> download = downloads.first();
    // Only the program's user may look into the folder the download arrives in.
    const QFileInfo arrivals(QFileInfo(arrivedIn).absolutePath());
    QVERIFY(!arrivedIn.startsWith(folder.path()));
    QCOMPARE(arrivals.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    m_web.releaseHeldDownloads();

    QTRY_VERIFY_WITH_TIMEOUT(download && download->isFinished(), LoadTimeoutMs);
    QTRY_VERIFY(!QFileInfo::exists(arrivedIn));
    const QStringList rows = [&manager] {
        QStringList names;
        for (CVoDownloadWidget *row : manager.findChildren<CVoDownloadWidget *>())
            names << row->findChild<QLabel *>(QStringLiteral("m_dstName"))->text();
        return names;
    }();
    if (!save) {
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(rows, QStringList());
        QVERIFY(manager.isHidden());
        return;
    }
    QCOMPARE(download->state(), QWebEngineDownloadItem::DownloadCompleted);
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("chosen.bin")});
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray(Size, arrivedFirst ? 'x' : 'h'));
    QCOMPARE(rows, QStringList{QStringLiteral("chosen.bin")});
}

void TestBrowserWindow::unsavedDownloadStopsAtItsBound_data()
{
    // A reserve of twice the free space is past at the first bytes.
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<bool>("reserveAllFree");
    QTest::addColumn<QString>("why");
    QTest::newRow("its size") << qint64(2) * 1024 * 1024 << false
                              << "no more than 2.00 MiB may arrive before you choose where to save it";
    QTest::newRow("the disk's free space") << (qint64(1) << 50) << true << "stay free for the rest of the system";
}

// Real Save dialog, left open: an endless download stops at its bound while the agent has
// not chosen where it goes, what arrived is removed and a notice says why; the agent's
// Save then starts it again straight into the chosen place, where no bound holds it.
void TestBrowserWindow::unsavedDownloadStopsAtItsBound()
{
    QFETCH(qint64, maxBytes);
    QFETCH(bool, reserveAllFree);
    QFETCH(QString, why);
    const auto restoreAgent = realDialogs();
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("kept.bin"));
    QWebEngineProfile *profile = newProfile();
    CVoDownloadManagerWidget manager;
    const qint64 free = QStorageInfo(QDir::tempPath()).bytesAvailable();
    manager.setUnsavedBounds(maxBytes, reserveAllFree ? free * 2 : 0);
    connect(profile, &QWebEngineProfile::downloadRequested, &manager, &CVoDownloadManagerWidget::downloadRequested);
    QList<QPointer<QWebEngineDownloadItem>> downloads;
    QStringList arrivedIn;
    connect(profile, &QWebEngineProfile::downloadRequested, this, [&](QWebEngineDownloadItem *download) {
        downloads << download;
        arrivedIn << download->downloadDirectory();
    });
    CVoBrowserWindow *window = newWindow(profile);
    const auto stopNotice = [] { return shownNotices().filter(QStringLiteral("The download of ")).value(0); };
    QPointer<QFileDialog> dialog;
    QString chosen;
    const QList<AgentStep> steps{
        [&] {
            dialog = findVisible<QFileDialog>();
            return !dialog.isNull();
        },
        [&] {
            return downloads.size() == 1 && downloads.first() && downloads.first()->isFinished()
                && !QFileInfo::exists(arrivedIn.first()) && !stopNotice().isEmpty() && dialog;
        },
        [&] {
            dialog->selectFile(target);
            static_cast<QDialog *>(dialog.data())->accept();
            chosen = dialog->selectedFiles().value(0);
            return true;
        },
        // Measured on disk: on a busy machine the engine's reports lag by more than a step.
        [&] {
            qint64 saved = 0;
            for (const QFileInfo &file : QDir(folder.path()).entryInfoList(QDir::Files | QDir::Hidden))
                saved += file.size();
            return downloads.size() == 2 && downloads.last()
                && downloads.last()->state() == QWebEngineDownloadItem::DownloadInProgress && saved > 4 * 1024 * 1024;
        },
    };
    const int streams = m_web.streamedBytes().size();
    window->tabWidget()->currentWebView()->setUrl(m_web.url(QStringLiteral("/endless-download")));
    // Steps: the Save dialog waits; the download stops, its file goes and the notice
    // tells why; the agent saves; the download runs again, past the bound.
    QCOMPARE(playAgent(window, steps, LoadTimeoutMs), steps.size());
    QCOMPARE(downloads.first()->state(), QWebEngineDownloadItem::DownloadCancelled);
    // The engine's own progress reports came seconds apart, hundreds of MiB late.
    const qint64 sentBeforeStop = m_web.streamedBytes().value(streams);
    QVERIFY2(sentBeforeStop < MaxStreamedPastBound, qPrintable(QString::number(sentBeforeStop)));
    QVERIFY2(stopNotice().contains(why), qPrintable(stopNotice()));
    QPointer<QWebEngineDownloadItem> again = downloads.last();
    QCOMPARE(QDir(again->downloadDirectory()).absolutePath(), QDir(folder.path()).absolutePath());
    QCOMPARE(QDir(again->downloadDirectory()).filePath(again->downloadFileName()), chosen);
    const QList<CVoDownloadWidget *> rows = manager.findChildren<CVoDownloadWidget *>();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first()->findChild<QLabel *>(QStringLiteral("m_dstName"))->text(), QFileInfo(chosen).fileName());
    // The endless answer states no length.
    QTRY_VERIFY(rows.first()->findChild<QProgressBar *>()->format().startsWith(QStringLiteral("unknown size - ")));
    again->cancel();
    QTRY_VERIFY(again->isFinished());
}

void TestBrowserWindow::loginHoldsNoPage_data()
{
    QTest::addColumn<QStringList>("passwords");
    QTest::newRow("signed in") << QStringList{QStringLiteral("secret")};
    QTest::newRow("refused, then signed in") << QStringList{QStringLiteral("Wr0ng-pa55"), QStringLiteral("secret")};
}

// Real dialogs: a login is answered at once, so the page of a hidden browser shows the
// site's refusal and every other page runs; a notice offers to sign in, and the login
// given loads the page again. A refused login is forgotten and offered again; a kept one
// answers the login when the page is loaded again. No login reaches the log.
void TestBrowserWindow::loginHoldsNoPage()
{
    QFETCH(QStringList, passwords);
    delete m_agent;
    m_agent = nullptr;
    auto restoreAgent = qScopeGuard([this] { m_agent = new ModalAgent; });
    QStringList &log = loggedMessages();
    log.clear();
    previousHandler = qInstallMessageHandler(keepMessages);
    auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(previousHandler); });
    QWidget dock;
    CVoBrowserWindow *browser = dockedBrowser(&dock, newProfile(), QStringLiteral("Home"));
    QVERIFY(browser);
    CVoWebView *view = browser->tabWidget()->currentWebView();
    CVoWebView *otherView = newWindow()->tabWidget()->currentWebView();
    QSignalSpy otherLoaded(otherView, &QWebEngineView::loadFinished);
    dock.hide();

    const auto signInButton = [&dock]() -> QAbstractButton * {
        for (QMessageBox *box : dock.findChildren<QMessageBox *>()) {
            for (QAbstractButton *button : box->buttons()) {
                if (box->isVisible() && button->text() == QLatin1String("Sign In"))
                    return button;
            }
        }
        return nullptr;
    };
    const auto signIn = [&](const QString &password) {
        auto *dialog = dock.findChild<QDialog *>(QStringLiteral("PasswordDialog"));
        if (!dialog || !dialog->isVisible())
            return false;
        dialog->findChild<QLineEdit *>(QStringLiteral("m_userNameLineEdit"))->setText(QStringLiteral("agent"));
        dialog->findChild<QLineEdit *>(QStringLiteral("m_passwordLineEdit"))->setText(password);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        return true;
    };
    QList<AgentStep> steps{
        [&] {
            if (dock.findChildren<QDialog *>().isEmpty())
                return false;
            otherView->setUrl(m_web.url(QStringLiteral("/page?title=Meanwhile")));
            return true;
        },
        [&] { return !otherLoaded.isEmpty() && view->title() == QLatin1String("Denied"); },
    };
    for (const QString &password : passwords) {
        steps << [&] {
            dock.show();
            QAbstractButton *button = signInButton();
            if (button)
                button->click();
            return button != nullptr;
        };
        steps << [&signIn, password] { return signIn(password); };
    }
    view->setUrl(m_web.url(QStringLiteral("/auth")));
    // Steps: the login is answered and waits hidden, another page loads meanwhile and the
    // page shows the refusal, then each sign-in from its notice.
    QCOMPARE(playAgent(&dock, steps), steps.size());
    QVERIFY(otherLoaded.first().first().toBool());
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Welcome"), LoadTimeoutMs);

    // Loaded again in another tab, the page is answered with the kept login.
    CVoWebView *again = browser->tabWidget()->createTab();
    QVERIFY(load(again, m_web.url(QStringLiteral("/auth?again"))));
    QTRY_COMPARE(again->title(), QStringLiteral("Welcome"));
    QVERIFY(!signInButton());
    for (const QString &password : passwords)
        QVERIFY2(log.filter(password).isEmpty(), qPrintable(log.filter(password).join(QLatin1Char('\n'))));
}

// Real dialogs: a proxy's login is answered at once too, and the login given through the
// notice loads the page again through the proxy.
void TestBrowserWindow::proxyLoginIsAnsweredAtOnce()
{
    delete m_agent;
    m_agent = nullptr;
    auto restoreAgent = qScopeGuard([this] { m_agent = new ModalAgent; });
    // A proxy of our own on loopback; the page's host is never resolved, the proxy answers
    // for it.
    WebFixture proxy;
    QVERIFY(proxy.start());
    proxy.setRoute(QStringLiteral("/page"), [](const WebFixture::Request &request) {
        if (request.headers.value("proxy-authorization") == "Basic " + QByteArray("agent:secret").toBase64())
            return WebFixture::html("<!DOCTYPE html><html><head><title>Behind</title></head><body></body></html>");
        WebFixture::Reply reply = WebFixture::html("<!DOCTYPE html><html><head><title>Stopped</title></head></html>");
        reply.status = 407;
        reply.headers.append(qMakePair(QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"Gateway\"")));
        return reply;
    });
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
    auto noProxy = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });
    CVoBrowserWindow *window = newWindow(newProfile());
    CVoWebView *view = window->tabWidget()->currentWebView();
    const QList<AgentStep> steps{
        [&] {
            auto *box = findVisible<QMessageBox>();
            if (!box || !box->text().contains(QLatin1String("proxy \"127.0.0.1\"")))
                return false;
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QLatin1String("Sign In"))
                    button->click();
            }
            return true;
        },
        [&] {
            auto *dialog = window->findChild<QDialog *>(QStringLiteral("PasswordDialog"));
            if (!dialog || !dialog->isVisible())
                return false;
            dialog->findChild<QLineEdit *>(QStringLiteral("m_userNameLineEdit"))->setText(QStringLiteral("agent"));
            dialog->findChild<QLineEdit *>(QStringLiteral("m_passwordLineEdit"))->setText(QStringLiteral("secret"));
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            return true;
        },
    };
    view->setUrl(QUrl(QStringLiteral("http://pages.vexto.test/page")));
    // Steps: the notice offers to sign in to the proxy; the agent signs in.
    QCOMPARE(playAgent(window, steps), steps.size());
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Behind"), LoadTimeoutMs);
}

VEXTO_TEST_MAIN(TestBrowserWindow)
#include "tst_browserwindow.moc"
