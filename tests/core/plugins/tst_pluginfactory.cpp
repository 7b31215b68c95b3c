/*
 * Drives the PluginFactory singleton through several loadPlugins rounds that share its state, so
 * the slots rely on running in declaration order. The first round enables only entries whose
 * enabled value is JSON true. The second loads a full list, and the next slot reads the statuses
 * and log lines it left behind. A third round checks that loaded plugins are skipped, and the last
 * slot feeds in malformed lists. The home and event lists are stored as JSON text in the data
 * store's plugins group before each round. Load order is recorded through the factory's three
 * loaded signals, and each kit plugin exposes a callLog property listing the calls the factory
 * made on it.
 */
#include "datastore.h"
#include "eventmanager.h"
#include "logfile.h"
#include "logging/logger.h"
#include "plugins/pluginfactory.h"
#include "protocol/appidentity.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlDatabase>

namespace {

// Each pair becomes an object with enabled and file_name keys; for example {{"KitHome", true}}
// gives [{"enabled":true,"file_name":"KitHome"}]. Passing the string "true" instead of a bool lets
// a test check that the type matters.
QString enabledList(const QList<QPair<QString, QJsonValue>> &entries)
{
    QJsonArray array;
    for (const auto &entry : entries)
        array.append(QJsonObject{{QStringLiteral("enabled"), entry.second}, {QStringLiteral("file_name"), entry.first}});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A null plugin gives an empty list, so a failed lookup makes the comparison fail instead of
// crashing.
QStringList callLog(QObject *plugin)
{
    return plugin ? plugin->property("callLog").toStringList() : QStringList();
}

} // namespace

class TestPluginFactory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void onlyJsonTrueEnables();
    void fullRoundOrderAndStatuses();
    void failedFilesAreReported();
    void secondRoundSkipsLoadedPlugins();
    void sessionPluginLookup();
    void malformedListsLoadNothing();

private:
    // Reads the whole log file each time, so checks also see lines written by earlier slots and
    // rounds.
    QStringList logText() const { return LogFile::lines(m_logger->logFilePath()); }
    bool logHas(const QString &text) const { return logText().join(QLatin1Char('\n')).contains(text); }
    // The home list is stored under the channel_plugin key and the event list under event_plugin.
    void setLists(const QString &home, const QString &event);

    Logger *m_logger = nullptr;
    DataStore *m_store = nullptr;
    EventManager *m_bus = nullptr;
    PluginFactory *m_factory = nullptr;
    // Filled by the loaded-signal lambdas with "kind:name" entries in emission order; slots clear
    // it before any round whose order they check.
    QStringList m_loadOrder;
};

void TestPluginFactory::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    m_logger = Logger::instance();
    m_logger->setLogLevel(0);
    m_store = DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
    m_bus = new EventManager(this);
    // The first call creates the singleton with the event bus; the argument-free call on the next
    // line must return the same object.
    m_factory = PluginFactory::instance(m_bus, nullptr);
    QCOMPARE(PluginFactory::instance(), m_factory);
    // Using this as the context object disconnects the lambdas when the test object is destroyed.
    connect(m_factory, &PluginFactory::homePluginLoaded, this,
            [this](HomePluginInterface *p) { m_loadOrder << QStringLiteral("home:") + p->pluginName(); });
    connect(m_factory, &PluginFactory::sessionPluginLoaded, this,
            [this](SessionPluginInterface *p) { m_loadOrder << QStringLiteral("session:") + p->pluginName(); });
    connect(m_factory, &PluginFactory::eventPluginLoaded, this,
            [this](EventPluginInterface *p) { m_loadOrder << QStringLiteral("event:") + p->pluginName(); });
}

void TestPluginFactory::cleanupTestCase()
{
    delete m_factory;
    QCOMPARE(PluginFactory::instance(nullptr), PluginFactory::instance(nullptr));
}

void TestPluginFactory::setLists(const QString &home, const QString &event)
{
    m_store->writeInfo(QStringLiteral("plugins"), QStringLiteral("channel_plugin"), home, QStringLiteral("test"));
    m_store->writeInfo(QStringLiteral("plugins"), QStringLiteral("event_plugin"), event, QStringLiteral("test"));
}

void TestPluginFactory::onlyJsonTrueEnables()
{
    // KitOrphan's enabled value is the string "true" and kitAlone's is false, so KitHome is the
    // only enabled entry; the event list is empty.
    setLists(enabledList({{QStringLiteral("KitHome"), true}, {QStringLiteral("KitOrphan"), QStringLiteral("true")},
                          {QStringLiteral("kitAlone"), false}}),
             QString());
    QSignalSpy joined(m_factory, &PluginFactory::newPluginJoined);
    QSignalSpy complete(m_factory, &PluginFactory::loadingComplete);
    // The process's database opens with the first plugin, which may use it from its constructor on.
    QVERIFY(!QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).isOpen());
    QVERIFY(m_factory->loadPlugins());
    QVERIFY(QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).isOpen());
    // The loader's own handler runs first and loads the session plugin inside it.
    QCOMPARE(m_loadOrder, (QStringList{QStringLiteral("session:KitSession"), QStringLiteral("home:KitHome")}));
    // The session plugin that KitHome pulled in is not counted; only the listed home plugin emits
    // newPluginJoined.
    QCOMPARE(joined.count(), 1);
    QCOMPARE(joined.at(0).at(0).toString(), QStringLiteral("KitHome"));
    // loadingComplete fires once per round.
    QCOMPARE(complete.count(), 1);
    QCOMPARE(m_factory->homePlugins().size(), 1);
}

void TestPluginFactory::fullRoundOrderAndStatuses()
{
    m_loadOrder.clear();
    setLists(enabledList({{QStringLiteral("KitOrphan"), true}, {QStringLiteral("KitHome"), true},
                          {QStringLiteral("kitAlone"), true}, {QStringLiteral("KitWrongKind"), true},
                          {QStringLiteral("Broken"), true}}),
             enabledList({{QStringLiteral("KitEvent"), true}}));
    // Sorted without case, this round's list is Broken, kitAlone, KitHome, KitOrphan,
    // KitWrongKind. KitHome is already loaded and Broken and KitWrongKind fail, so two home
    // entries are recorded, followed by the event plugin. Neither new home plugin gets a session
    // plugin.
    QVERIFY(m_factory->loadPlugins());

    // File names in order ignoring case; a home plugin's session plugin right after it.
    QCOMPARE(m_loadOrder, (QStringList{QStringLiteral("home:kitAlone"), QStringLiteral("home:KitOrphan"),
                                       QStringLiteral("event:KitEvent")}));
    // homePlugins keeps load order across rounds, so KitHome from the first round stays at index
    // 0.
    const QList<HomePluginInterface *> homes = m_factory->homePlugins();
    QCOMPARE(homes.size(), 3);
    QObject *kitHome = homes.at(0);
    QObject *alone = homes.at(1);
    QObject *orphan = homes.at(2);
    QCOMPARE(homes.at(0)->pluginName(), QStringLiteral("KitHome"));

    // KitHome logged its load status 1 and then session statuses 2 and 1 as KitSession loaded. It
    // has one pluginLoadingComplete for each of the two rounds so far.
    QCOMPARE(callLog(kitHome), (QStringList{QStringLiteral("homePluginLoadStatus(1)"),
                                            QStringLiteral("sessionPluginLoadStatus(2)"),
                                            QStringLiteral("sessionPluginLoadStatus(1)"),
                                            QStringLiteral("pluginLoadingComplete"),
                                            QStringLiteral("pluginLoadingComplete")}));
    // The two home plugins added this round share this sequence; it ends in session status 3 and
    // has a single completion because they joined this round.
    const QStringList failedSession{QStringLiteral("homePluginLoadStatus(1)"),
                                    QStringLiteral("sessionPluginLoadStatus(2)"),
                                    QStringLiteral("sessionPluginLoadStatus(3)"),
                                    QStringLiteral("pluginLoadingComplete")};
    QCOMPARE(callLog(alone), failedSession);
    QCOMPARE(callLog(orphan), failedSession);
    // One of them names the session file MissingSession, and the factory logs that it does not
    // exist. The next check shows an empty file name is never reported that way.
    QVERIFY(logHas(QStringLiteral("Requested Plugin file not exist, File MissingSession")));
    QVERIFY(!logHas(QStringLiteral("Requested Plugin file not exist, File  ")));

    // Only KitSession was loaded, once, in the first round, so it logged only its own status.
    const QList<SessionPluginInterface *> sessions = m_factory->sessionPlugins();
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(callLog(sessions.first()), QStringList{QStringLiteral("sessionPluginLoadStatus(0)")});
    const QList<EventPluginInterface *> events = m_factory->eventPlugins();
    QCOMPARE(events.size(), 1);
    QCOMPARE(callLog(events.first()), (QStringList{QStringLiteral("eventPluginLoadStatus(1)"),
                                                   QStringLiteral("pluginLoadingComplete")}));
    // The factory passes each event plugin the bus given to instance() and the DataStore singleton
    // through these public members.
    QCOMPARE(events.first()->eventManager, m_bus);
    QCOMPARE(events.first()->dataStore, m_store);

    // A plugin's log line reaches the log with its own tag.
    QVERIFY(logHas(QStringLiteral("| kitAlone_Class            | kit plugin started ")));
    QVERIFY(logHas(QStringLiteral("Home plugin 'KitOrphan' is loaded")));
    QVERIFY(logHas(QStringLiteral("Event plugin 'KitEvent' is loaded")));
}

// Relies on the log and statuses left by fullRoundOrderAndStatuses; run on its own it would fail.
void TestPluginFactory::failedFilesAreReported()
{
    // The error code text after this prefix varies by platform, so only the prefix is matched.
    QVERIFY(logHas(QStringLiteral("Home plugin : Failed to load : Broken , Error Code: ")));
    QVERIFY(logHas(QStringLiteral("Home plugin : Failed to cast plugin : KitWrongKind")));
    // A file that loads but casts to no home interface is marked "Invalid plugin"; a file that
    // fails to load gets some other non-empty status.
    QCOMPARE(m_factory->homePluginStatus(QStringLiteral("KitWrongKind")), QStringLiteral("Invalid plugin"));
    QVERIFY(!m_factory->homePluginStatus(QStringLiteral("Broken")).isEmpty());
    QVERIFY(m_factory->homePluginStatus(QStringLiteral("Broken")) != QLatin1String("Plugin Loaded"));
    QCOMPARE(m_factory->homePluginStatus(QStringLiteral("KitHome")), QStringLiteral("Plugin Loaded"));
}

void TestPluginFactory::secondRoundSkipsLoadedPlugins()
{
    m_loadOrder.clear();
    QSignalSpy complete(m_factory, &PluginFactory::loadingComplete);
    QVERIFY(m_factory->loadPlugins());
    // This third round uses the same lists as the second; nothing new loads, yet loadingComplete
    // still fires once.
    QCOMPARE(m_loadOrder, QStringList());
    QCOMPARE(complete.count(), 1);
    QVERIFY(logHas(QStringLiteral("Plugin is already loaded you canot load it again,File: KitHome")));
    QVERIFY(logHas(QStringLiteral("Plugin is already loaded you canot load it again,File: KitEvent")));
    // A file that failed earlier is not treated as loaded: its old object is removed instead of
    // being skipped.
    QVERIFY(logHas(QStringLiteral("Removing old plugin object,File: Broken")));
    // Loaded plugins get pluginLoadingComplete every round. KitEvent, loaded in the second round,
    // now has 2 and KitHome, loaded in the first, has 3.
    QCOMPARE(callLog(m_factory->eventPlugins().first()).count(QStringLiteral("pluginLoadingComplete")), 2);
    QCOMPARE(callLog(m_factory->homePlugins().first()).count(QStringLiteral("pluginLoadingComplete")), 3);
}

void TestPluginFactory::sessionPluginLookup()
{
    // KitSession was loaded as KitHome's session plugin in the first round.
    QVERIFY(m_factory->getSessionPlugin(QStringLiteral("KitSession")));
    QVERIFY(!m_factory->getSessionPlugin(QString()));
    QVERIFY(!m_factory->getSessionPlugin(QStringLiteral("Unknown")));
    // The miss for "Unknown" is the last thing written to the log and ends with this text.
    QVERIFY(logText().last().endsWith(QStringLiteral("| Unknown Plugin is not loaded ")));
}

// The home list is not JSON at all, and the event list is a single JSON object rather than an
// array.
void TestPluginFactory::malformedListsLoadNothing()
{
    setLists(QStringLiteral("not json"), QStringLiteral("{\"enabled\": true, \"file_name\": \"KitEvent\"}"));
    QSignalSpy complete(m_factory, &PluginFactory::loadingComplete);
    // Records the current line count so that only lines written by this round are searched.
    const int before = logText().size();
    QVERIFY(m_factory->loadPlugins());
    QCOMPARE(complete.count(), 1);
    // If the lone event object had been read as an entry, the already-loaded KitEvent would have
    // logged "already loaded".
    QVERIFY(!logText().mid(before).join(QLatin1Char('\n')).contains(QStringLiteral("already loaded")));
}

VEXTO_TEST_GUILESS_MAIN(TestPluginFactory)
#include "tst_pluginfactory.moc"
