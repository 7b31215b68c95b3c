/*
 * Runs AgentManager against a local ContactCentreServer fixture over a real WebSocket. It checks
 * the exact frames the manager sends, the connection states and toasts it emits, the log lines it
 * writes and the events it exchanges with plugins on the EventManager bus. initTestCase builds the
 * shared store, bus and plugin factory and stores the account credentials and a states list. init
 * creates a fresh manager and server per test and rewrites those groups so the new manager reads
 * them; cleanup deletes them again. A test reaches the server through connectTo, which writes the
 * general settings and calls provisioningStatus(0); establishSession then waits until the manager
 * reports SES_CONNECTED. cleanupTestCase scans the whole log for the password and for Qt warnings.
 */
#include "contactcentreserver.h"
#include "data/models/contactcompletionmodel.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "linkrelay.h"
#include "logfile.h"
#include "logging/logger.h"
#include "plugins/homesession.h"
#include "plugins/pluginfactory.h"
#include "presence/userstatus.h"
#include "presence/userstatusregistry.h"
#include "protocol/agentsocketwords.h"
#include "protocol/appidentity.h"
#include "protocol/buswords.h"
#include "protocol/localapiwords.h"
#include "protocol/settingskeys.h"
#include "serverlink/agentmanager.h"
#include "serverlink/servermessages.h"
#include "serverlink/stateslist.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardItemModel>

namespace {

// Writer tag for every store write in this file.
const QString Test = QStringLiteral("test");
// Agent id sent in CONNECT; presence events carrying this contact count as the agent's own state.
const QString AgentId = QStringLiteral("1001");
// Distinctive value, so cleanupTestCase can search the whole log for it.
const QString Password = QStringLiteral("pw-6d1f-secret");
// Reconnect interval in seconds. Some waits scale from it, such as the 1.5 s quiet period in
// serverDisconnectedStopsReconnecting.
constexpr int ReconnectSeconds = 1;
using ReplaceMap = QHash<QString, QString>;

// Wraps the protocol's C-string words for use as QString keys.
QString key(const char *word)
{
    return QLatin1String(word);
}

// Compact JSON has no whitespace, and QJsonObject keeps its keys sorted, so the exact frame
// comparisons in these tests are stable.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Builds a server-to-client message with an event name and a data object, which is empty by
// default.
QJsonObject serverMessage(const char *eventName, const QJsonObject &data = QJsonObject())
{
    return {{key(ServerMessages::EventName), key(eventName)}, {key(ServerMessages::Data), data}};
}

// Three states whose labels use >> separators. As the stateChangesInSession rows show, the label
// an agent picks is the trimmed part after the first >>: 'Break >> Lunch ' gives Lunch and
// 'Break>>Tea>>x' gives Tea. StatusNumber is what quick dial calls, for example *72 for Lunch.
QString statesList()
{
    const QJsonObject list{
        {QStringLiteral("1"),
         QJsonObject{{key(StatesList::StatusText), QStringLiteral("Ready")},
                     {key(StatesList::StateEnum), QStringLiteral("READY")},
                     {key(StatesList::StatusNumber), QStringLiteral("*71")}}},
        {QStringLiteral("2"),
         QJsonObject{{key(StatesList::StatusText), QStringLiteral("Break >> Lunch ")},
                     {key(StatesList::StateEnum), QStringLiteral("BRK_LUNCH")},
                     {key(StatesList::StatusNumber), QStringLiteral("*72")}}},
        {QStringLiteral("3"),
         QJsonObject{{key(StatesList::StatusText), QStringLiteral("Break>>Tea>>x")},
                     {key(StatesList::StateEnum), QStringLiteral("BRK_TEA")},
                     {key(StatesList::StatusNumber), QStringLiteral("*73")}}},
    };
    return compact(list);
}

// A bus participant that records what reaches it.
class BusPeer : public QObject {
public:
    // Registers under the given bus name with a new random address, so the manager can reach this
    // peer by name.
    BusPeer(EventManager *bus, const QString &name)
        : address(QUuid::createUuid())
    {
        EventObject *object = bus->registerObject(address, name, QString(), this);
        // If registration fails, the peer records nothing and the tests that wait on received
        // fail.
        if (object)
            connect(object, &EventObject::events, this,
                    [this](QString eventClass, QString eventName, QUuid from, QVariantMap info) {
                        received.append({eventClass, eventName, from, info});
                    });
    }
    struct Event {
        QString eventClass;
        QString eventName;
        QUuid from;
        QVariantMap info;
    };
    // Bus address; tests pass it as the sender of events they inject.
    QUuid address;
    // Every event delivered to this peer, in arrival order.
    QList<Event> received;
};

} // namespace

// Each test gets its own manager and server. The store, bus and plugin factory are shared by all
// tests in the run.
class TestAgentManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstFrameIsExactConnect();
    void dropKeepsSessionAndReconnects();
    void refusedReconnectsLogOneLoss();
    void reconnectWaitsItsInterval();
    void deadServerIsRestartedByPings();
    void serverDisconnectedStopsReconnecting();
    void unhandledFramesAreLogged_data();
    void unhandledFramesAreLogged();
    void notificationsBecomeToasts_data();
    void notificationsBecomeToasts();
    void initiateClientSessionDials();
    void sessionRequests();
    void untrustedCertificateGetsNoAuth_data();
    void untrustedCertificateGetsNoAuth();
    void provisioningWithoutServer();
    void stateChangesInSession_data();
    void stateChangesInSession();
    void stateChangesRefusedWithoutSession();
    void quickDialCallsTheStateNumber();
    void ownStateFromServer();
    void ownStateFromSoftphonePresence();
    void colleaguesPresenceFromServer();
    void presenceIgnoredFromOtherSource();
    void completionModelFromContactManager();
    void contactSyncWhenContactsReady();

private:
    void writeGeneral(const QVariantMap &overrides = QVariantMap());
    void connectTo(const QUrl &url, const QVariantMap &overrides = QVariantMap());
    bool establishSession();
    // A value outside the enumeration while nothing was reported.
    AgentManager::EConnectionState lastState() const
    {
        return m_states->isEmpty() ? static_cast<AgentManager::EConnectionState>(-1)
                                   : m_states->last().at(0).value<AgentManager::EConnectionState>();
    }
    // Re-reads the whole log file on every call. Tests take its line count as a mark and look only
    // at lines past it.
    QStringList logLines() const { return LogFile::lines(Logger::instance()->logFilePath()); }
    int countLog(const QString &text, int from = 0) const;
    bool waitForLog(const QString &text, int from = 0, int timeoutMs = 5000) const;

    // Shared store from initTestCase, parented to the application.
    DataStore *m_store = nullptr;
    EventManager *m_bus = nullptr;
    AgentManager *m_manager = nullptr;
    ContactCentreServer *m_server = nullptr;
    // Records each connectionState emission; argument 0 is the EConnectionState.
    QSignalSpy *m_states = nullptr;
    // Records each pushNotification emission: argument 0 is the toast text and argument 1 is the
    // save flag.
    QSignalSpy *m_toasts = nullptr;
};

void TestAgentManager::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    // ReplaceMap travels in the screenPop signal, so it must be registered for QSignalSpy to keep
    // that argument.
    qRegisterMetaType<ReplaceMap>();
    // Trace level, so every message the log assertions look for is written.
    Logger::instance()->setLogLevel(LogLevel::Trace);
    m_store = DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
    QVERIFY(m_store->loadCipherKeys());
    m_bus = new EventManager(this);
    // The factory is created once for this bus; later tests reach it through instance() with no
    // arguments.
    PluginFactory::instance(m_bus, this);
    m_store->writeGroupInfo(key(SettingsKeys::AccountInfoGroup),
                            {{key(SettingsKeys::AgentIdKey), AgentId},
                             {key(SettingsKeys::TenantKey), QStringLiteral("acme")},
                             {key(SettingsKeys::AgentPasswordKey), Password},
                             {key(SettingsKeys::FirstNameKey), QStringLiteral("Ada")},
                             {key(SettingsKeys::LastNameKey), QStringLiteral("Byron")},
                             {key(SettingsKeys::EmailIdKey), QStringLiteral("ada@example.com")},
                             {key(SettingsKeys::ProfileIdKey), QStringLiteral("p-7")}},
                            Test);
    // The states list is stored as compact JSON text.
    m_store->writeInfo(key(SettingsKeys::StatusGroup), key(SettingsKeys::StatesListKey), statesList(), Test);
}

void TestAgentManager::init()
{
    // Unparented, so cleanup must delete it explicitly.
    m_manager = new AgentManager(m_bus);
    m_states = new QSignalSpy(m_manager, &AgentManager::connectionState);
    m_toasts = new QSignalSpy(m_manager, &AgentManager::pushNotification);
    // The manager reads its settings when they are written, as after provisioning.
    m_store->writeGroupInfo(key(SettingsKeys::AccountInfoGroup),
                            m_store->getGroupData(key(SettingsKeys::AccountInfoGroup)), Test);
    // The status group is rewritten as well, so the new manager also reads the states list.
    m_store->writeGroupInfo(key(SettingsKeys::StatusGroup), m_store->getGroupData(key(SettingsKeys::StatusGroup)),
                            Test);
    // A new server per test, so its frames, clients and counters start empty.
    m_server = new ContactCentreServer(this);
    QVERIFY(m_server->start());
}

void TestAgentManager::cleanup()
{
    // The spies are deleted before the manager they watch.
    delete m_states;
    delete m_toasts;
    delete m_manager;
    delete m_server;
    m_manager = nullptr;
    // The completion model is global; emptying it keeps contact rows from carrying over into the
    // next test.
    contactCompletionModel()->setRowCount(0);
}

void TestAgentManager::cleanupTestCase()
{
    // Frames carry the password; the log never does.
    QVERIFY(!logLines().join(QLatin1Char('\n')).contains(Password));
    // Nothing the link does makes Qt complain (a ping on a closed socket did).
    const QStringList qtWarnings
        = logLines().filter(QRegularExpression(QStringLiteral("^ (Warn |Error) \\| .* \\| System ")));
    QVERIFY2(qtWarnings.isEmpty(), qPrintable(qtWarnings.join(QLatin1Char('\n'))));
}

void TestAgentManager::writeGeneral(const QVariantMap &overrides)
{
    // Defaults: reconnect after one second, no heartbeat pings (0), no quick dial, presence source
    // 0, SSL errors not ignored and no extra CA file.
    QVariantMap general{{key(SettingsKeys::ServerReconnectIntervalKey), ReconnectSeconds},
                        {key(SettingsKeys::WebSocketPingIntervalKey), 0},
                        {key(SettingsKeys::UseQuickDialKey), false},
                        {key(SettingsKeys::UsePresenceFromKey), 0},
                        {key(SettingsKeys::IgnoreServerSslErrorsKey), false},
                        {key(SettingsKeys::ProvisioningCaFileKey), QString()}};
    // Each override replaces the default for its key; other keys keep their defaults.
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        general.insert(it.key(), it.value());
    m_store->writeGroupInfo(key(SettingsKeys::GeneralSettingGroup), general, Test);
}

void TestAgentManager::connectTo(const QUrl &url, const QVariantMap &overrides)
{
    QVariantMap general = overrides;
    // The address under test always comes from url, even if overrides also hold one.
    general.insert(key(SettingsKeys::StateChangeUrlKey), url.toString());
    writeGeneral(general);
    // Status 0 starts a connection attempt with the stored address. Without an address it only
    // logs that the URL is empty (see provisioningWithoutServer).
    m_manager->provisioningStatus(0);
}

bool TestAgentManager::establishSession()
{
    connectTo(m_server->url());
    // A CONNECT frame alone is not enough; the session counts only once the manager reports
    // SES_CONNECTED.
    if (m_server->waitForFrame(key(ServerMessages::Connect)).isEmpty())
        return false;
    // Polls every 10 ms for up to 5 s; qWait processes events so the socket can make progress.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (lastState() == AgentManager::SES_CONNECTED)
            return true;
        QTest::qWait(10);
    }
    return false;
}

int TestAgentManager::countLog(const QString &text, int from) const
{
    // Counts lines from index from onward that contain text anywhere in the line.
    return logLines().mid(from).filter(text).size();
}

bool TestAgentManager::waitForLog(const QString &text, int from, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Checks before waiting, so text that is already logged returns at once without a delay.
    while (countLog(text, from) == 0) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// ---- The link ---------------------------------------------------------------

void TestAgentManager::firstFrameIsExactConnect()
{
    // Marks where this test's log lines begin.
    const int mark = logLines().size();
    QVERIFY(establishSession());
    // Exact text comparison: sorted keys, the password in clear inside the frame, and the single
    // AGENT_MANAGER channel.
    QCOMPARE(m_server->frameTexts().first(),
             QStringLiteral("{\"AUTH\":{\"AGENT_ID\":\"1001\",\"PASSWORD\":\"%1\",\"TENANT_ID\":\"acme\"},"
                            "\"CHANNELS\":[\"AGENT_MANAGER\"],\"EVENT_CLASS\":\"AGENT\",\"EVENT_NAME\":\"CONNECT\"}")
                 .arg(Password));
    // Exactly two states: CON_CONNECTED when the socket opens, then SES_CONNECTED for the session.
    QCOMPARE(m_states->size(), 2);
    QCOMPARE(m_states->at(0).at(0).value<AgentManager::EConnectionState>(), AgentManager::CON_CONNECTED);
    QCOMPARE(countLog(QStringLiteral("Connecting to ViRezudUroruzo"), mark), 1);
    QCOMPARE(countLog(QStringLiteral("ViRezudUroruzo server connected"), mark), 1);
    // Only the last six characters of the session id reach the log.
    QCOMPARE(countLog(QStringLiteral("ViRezudUroruzo session connected, Session_Token : xxxx456789"), mark), 1);
    // The full session id never appears in the log.
    QCOMPARE(countLog(m_server->sessionId(), mark), 0);
}

void TestAgentManager::dropKeepsSessionAndReconnects()
{
    QVERIFY(establishSession());
    // Marks the log only after the session is up, so the counts below see just the loss and the
    // reconnect.
    const int mark = logLines().size();
    // Cleared so that the first state recorded after the drop is the disconnect.
    m_states->clear();
    // The server hands out a new id on its next handshake, while the reconnect must still carry
    // the old one.
    m_server->setSessionId(QStringLiteral("second-session"));
    m_server->drop();
    const QJsonObject reconnect = m_server->waitForFrame(key(ServerMessages::Reconnect));
    QVERIFY(!reconnect.isEmpty());
    // RECONNECT repeats the first session id together with the full credentials and channels, but
    // carries no DATA.
    QCOMPARE(reconnect.value(key(ServerMessages::SessionId)).toString(), QStringLiteral("fixture-session-0123456789"));
    QCOMPARE(reconnect.value(key(ServerMessages::Auth)).toObject().value(key(ServerMessages::AuthPassword)).toString(),
             Password);
    QVERIFY(reconnect.contains(key(ServerMessages::Channels)));
    QVERIFY(!reconnect.contains(key(ServerMessages::Data)));
    QCOMPARE(m_states->first().at(0).value<AgentManager::EConnectionState>(), AgentManager::CON_DISCONNECTED);
    QCOMPARE(countLog(QStringLiteral("ViRezudUroruzo disconnected,Error String:"), mark), 1);
    QCOMPARE(countLog(QStringLiteral("Reconnecting ViRezudUroruzo server"), mark), 1);

    // The next loss is logged again, and the new session id is the one repeated.
    QTRY_COMPARE(lastState(), AgentManager::SES_CONNECTED);
    m_server->closeClients(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("maintenance"));
    // Waits for the second RECONNECT frame, which must carry the id the server handed out after
    // the first drop.
    QVERIFY(!m_server->waitForFrame(key(ServerMessages::Reconnect), 2).isEmpty());
    QCOMPARE(m_server->frames(key(ServerMessages::Reconnect)).at(1).value(key(ServerMessages::SessionId)).toString(),
             QStringLiteral("second-session"));
    QCOMPARE(countLog(QStringLiteral("ViRezudUroruzo disconnected,Error String:"), mark), 2);
    // Close code 1001 is GoingAway. Its reason text appears in the second loss line only, since
    // the first was a plain drop.
    QCOMPARE(countLog(QStringLiteral(", close reason:maintenance,Close Code :1001"), mark), 1);
}

void TestAgentManager::refusedReconnectsLogOneLoss()
{
    QVERIFY(establishSession());
    const int mark = logLines().size();
    // The server now refuses handshakes, so each reconnect attempt fails.
    m_server->setRefusing(true);
    m_server->drop();
    // At least two failed attempts have been made, yet only the first loss is logged.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->handshakesRefused() >= 2, 10000);
    QCOMPARE(countLog(QStringLiteral("ViRezudUroruzo disconnected,Error String:"), mark), 1);
    m_server->setRefusing(false);
    // Once refusals stop, a reconnect gets through within 10 s.
    QVERIFY(!m_server->waitForFrame(key(ServerMessages::Reconnect), 1, 10000).isEmpty());
}

void TestAgentManager::reconnectWaitsItsInterval()
{
    writeGeneral({{key(SettingsKeys::ServerReconnectIntervalKey), 2}});
    // connectTo rewrites the whole general group from the defaults, so the 2 s interval must be
    // passed again here.
    connectTo(m_server->url(), {{key(SettingsKeys::ServerReconnectIntervalKey), 2}});
    QVERIFY(!m_server->waitForFrame(key(ServerMessages::Connect)).isEmpty());
    QVERIFY(m_server->waitForClients(1));
    // Created after the first connection, so only the reconnect is counted.
    QSignalSpy connected(m_server, &ContactCentreServer::clientConnected);
    QElapsedTimer clock;
    clock.start();
    m_server->drop();
    QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty(), 10000);
    // The 1.9 s lower bound allows for timer slack on the 2 s interval; 6 s is the upper limit.
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
}

void TestAgentManager::deadServerIsRestartedByPings()
{
    // Relay between the manager and the server. After silence() the pings get no answers, which is
    // the condition this test waits for.
    LinkRelay relay;
    QVERIFY(relay.start(m_server->port()));
    const int mark = logLines().size();
    // Connects through the relay with heartbeat pings every second.
    connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1/agent").arg(relay.port())),
              {{key(SettingsKeys::WebSocketPingIntervalKey), 1}});
    QVERIFY(!m_server->waitForFrame(key(ServerMessages::Connect)).isEmpty());
    QVERIFY(waitForLog(QStringLiteral("Starting Vexto heart beats, Every 1 second "), mark));
    // A live server answers the pings: no restart.
    QTest::qWait(1500);
    // While the server answers, no ping failure is logged during 1.5 s of one-second pings.
    QCOMPARE(countLog(QStringLiteral("Ping request is failed"), mark), 0);

    relay.silence();
    // With the answers gone, the failed-ping restart is logged within 5 s, the heartbeats stop and
    // the link comes back with a RECONNECT.
    QVERIFY(waitForLog(QStringLiteral("Ping request is failed & Socket might be dead, Restarting socket"), mark, 5000));
    QVERIFY(waitForLog(QStringLiteral("Stoping Vexto heart beats"), mark));
    QVERIFY(!m_server->waitForFrame(key(ServerMessages::Reconnect), 1, 5000).isEmpty());
}

void TestAgentManager::serverDisconnectedStopsReconnecting()
{
    QVERIFY(establishSession());
    // The server's DISCONNECTED message closes the session, which is reported as SES_CLOSED.
    m_server->push(serverMessage(ServerMessages::Disconnected));
    QTRY_COMPARE(lastState(), AgentManager::SES_CLOSED);
    m_server->closeClients(QWebSocketProtocol::CloseCodeNormal, QString());
    QTRY_COMPARE(lastState(), AgentManager::CON_DISCONNECTED);
    QSignalSpy connected(m_server, &ContactCentreServer::clientConnected);
    // Waits 1.5 reconnect intervals; no new client must connect in that time.
    QTest::qWait(ReconnectSeconds * 1500);
    QCOMPARE(connected.count(), 0);

    // Only the agent's restart brings the link back, as a new session.
    m_manager->metaObject()->invokeMethod(m_manager, "restartSession");
    // The restart toast is not saved (flag false).
    QCOMPARE(m_toasts->last().at(0).toString(), QStringLiteral("Restarting ViRezudUroruzo session"));
    QCOMPARE(m_toasts->last().at(1).toBool(), false);
    // The second CONNECT overall; a fresh session sends neither RECONNECT nor DISCONNECT.
    QVERIFY(!m_server->waitForFrame(key(ServerMessages::Connect), 2).isEmpty());
    QCOMPARE(m_server->frames(key(ServerMessages::Reconnect)).size(), 0);
    QCOMPARE(m_server->frames(key(ServerMessages::Disconnect)).size(), 0);

    // A restart while in session says goodbye with the session id first.
    QTRY_COMPARE(lastState(), AgentManager::SES_CONNECTED);
    // A restart made while in session.
    m_manager->restartSession();
    const QJsonObject goodbye = m_server->waitForFrame(key(ServerMessages::Disconnect));
    // DISCONNECT carries the current session id and an empty DATA object, and it is sent before
    // the third CONNECT.
    QCOMPARE(compact(goodbye),
             QStringLiteral("{\"DATA\":{},\"EVENT_CLASS\":\"AGENT\",\"EVENT_NAME\":\"DISCONNECT\","
                            "\"SESSION_ID\":\"fixture-session-0123456789\"}"));
    QVERIFY(!m_server->waitForFrame(key(ServerMessages::Connect), 3).isEmpty());
}

void TestAgentManager::unhandledFramesAreLogged_data()
{
    QTest::addColumn<QString>("frame");
    // Names are matched case-sensitively, so notify is unhandled; non-JSON text and a top-level
    // array are unhandled too.
    QTest::newRow("unknown name") << QStringLiteral("{\"EVENT_NAME\":\"SURPRISE\",\"DATA\":{}}");
    QTest::newRow("lower-case name") << QStringLiteral("{\"EVENT_NAME\":\"notify\"}");
    QTest::newRow("not json") << QStringLiteral("<html>");
    QTest::newRow("array") << QStringLiteral("[{\"EVENT_NAME\":\"NOTIFY\"}]");
}

void TestAgentManager::unhandledFramesAreLogged()
{
    QFETCH(QString, frame);
    QVERIFY(establishSession());
    const int mark = logLines().size();
    m_server->pushText(frame);
    // The whole frame text is logged after the prefix.
    QVERIFY(waitForLog(QStringLiteral("| UnHandled ViRezudUroruzo message, Message : ") + frame, mark));
    // Unhandled frames are logged at Error level.
    QVERIFY(logLines().mid(mark).filter(QStringLiteral("UnHandled")).first().startsWith(QStringLiteral(" Error")));
    // No toast is shown and the session stays up.
    QCOMPARE(m_toasts->count(), 0);
    QCOMPARE(lastState(), AgentManager::SES_CONNECTED);
}

void TestAgentManager::notificationsBecomeToasts_data()
{
    QTest::addColumn<QString>("eventName");
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("save");
    // NOTIFY toasts are saved (flag true), while ALERT toasts on the next row are not.
    QTest::newRow("notify") << key(ServerMessages::Notify)
                            << QJsonObject{{key(ServerMessages::Message), QStringLiteral("Team meeting at 3")}}
                            << QStringLiteral("Team meeting at 3") << true;
    QTest::newRow("alert") << key(ServerMessages::Alert)
                           << QJsonObject{{key(ServerMessages::Message), QStringLiteral("Queue is long")}}
                           << QStringLiteral("Queue is long") << false;
    // A NOTIFY without a message still raises a toast, with empty text.
    QTest::newRow("notify without message") << key(ServerMessages::Notify) << QJsonObject() << QString() << true;
}

void TestAgentManager::notificationsBecomeToasts()
{
    QFETCH(QString, eventName);
    QFETCH(QJsonObject, data);
    QFETCH(QString, message);
    QFETCH(bool, save);
    QVERIFY(establishSession());
    m_server->push({{key(ServerMessages::EventName), eventName}, {key(ServerMessages::Data), data}});
    QTRY_COMPARE(m_toasts->count(), 1);
    QCOMPARE(m_toasts->first().at(0).toString(), message);
    QCOMPARE(m_toasts->first().at(1).toBool(), save);
}

void TestAgentManager::initiateClientSessionDials()
{
    // Registered under the call plugin's bus name before the session starts, so the manager can
    // address it.
    BusPeer phone(m_bus, key(AgentBus::CallName));
    QVERIFY(establishSession());
    const int mark = logLines().size();
    // Channel CALL becomes a MakeCall event to the phone whose only field is DestNum.
    m_server->push(serverMessage(ServerMessages::InitiateClientSession,
                                 {{key(ServerMessages::Channel), QStringLiteral("CALL")},
                                  {key(ServerMessages::To), QStringLiteral("5551234567")}}));
    QTRY_COMPARE(phone.received.size(), 1);
    QCOMPARE(phone.received.first().eventClass, key(AgentBus::CallClass));
    QCOMPARE(phone.received.first().eventName, key(AgentBus::MakeCall));
    QCOMPARE(phone.received.first().info, (QVariantMap{{key(AgentBus::DestNum), QStringLiteral("5551234567")}}));
    QCOMPARE(countLog(QStringLiteral("Sending initiate client session to Call Plugin,Call to : 5551234567"), mark), 1);

    // Lower-case call is refused: the channel comparison is case-sensitive and only a log line
    // results.
    m_server->push(serverMessage(
        ServerMessages::InitiateClientSession,
        {{key(ServerMessages::Channel), QStringLiteral("call")}, {key(ServerMessages::To), QStringLiteral("200")}}));
    QVERIFY(waitForLog(QStringLiteral("'Initiate client session' handled only for call channel"), mark));
    QCOMPARE(phone.received.size(), 1);
}

void TestAgentManager::sessionRequests()
{
    // Before any connection the request raises a toast and sends no frame.
    m_manager->sessionInitiated(QStringLiteral("CALL"), QString(), QStringLiteral("200"));
    QCOMPARE(m_toasts->last().at(0).toString(), QStringLiteral("ViRezudUroruzo is not connected"));
    QVERIFY(establishSession());
    // The request frame carries the channel, sub channel and destination under DATA, plus the
    // session id.
    m_manager->sessionInitiated(QStringLiteral("CHAT"), QStringLiteral("web"), QStringLiteral("visitor-9"));
    const QJsonObject request = m_server->waitForFrame(key(ServerMessages::InitiateSession));
    QCOMPARE(compact(request),
             QStringLiteral("{\"DATA\":{\"CHANNEL\":\"CHAT\",\"SUB_CHANNEL\":\"web\",\"TO\":\"visitor-9\"},"
                            "\"EVENT_CLASS\":\"AGENT\",\"EVENT_NAME\":\"INITIATE_SESSION\","
                            "\"SESSION_ID\":\"fixture-session-0123456789\"}"));
}

void TestAgentManager::untrustedCertificateGetsNoAuth_data()
{
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("ignoreErrors");
    QTest::addColumn<bool>("connects");
    // Self-signed certificate, no CA file and errors not ignored: the handshake must fail.
    QTest::newRow("untrusted") << false << false << false;
    // Naming the certificate itself as the CA file makes it trusted.
    QTest::newRow("trusted through the CA file") << true << false << true;
    // Ignoring SSL errors lets the link connect; each error is logged and then passed.
    QTest::newRow("errors ignored on request") << false << true << true;
}

void TestAgentManager::untrustedCertificateGetsNoAuth()
{
    QFETCH(bool, trustCa);
    QFETCH(bool, ignoreErrors);
    QFETCH(bool, connects);
    // Self-signed certificate and key written for the TLS fixture.
    const TestCertificate certificate;
    QVERIFY(certificate.isValid());
    ContactCentreServer secure;
    QVERIFY(secure.useTls(certificate.certificateFile(), certificate.keyFile()));
    QVERIFY(secure.start());
    // An empty CA file adds no extra trust.
    const QString caFile = trustCa ? certificate.certificateFile() : QString();
    const int mark = logLines().size();
    connectTo(secure.url(),
              {{key(SettingsKeys::ProvisioningCaFileKey), caFile},
               {key(SettingsKeys::IgnoreServerSslErrorsKey), ignoreErrors}});
    if (connects) {
        QVERIFY(!secure.waitForFrame(key(ServerMessages::Connect)).isEmpty());
        // SSL errors are logged only when they are ignored; a trusted CA produces none.
        QCOMPARE(countLog(QStringLiteral("SSL Error : "), mark) > 0, ignoreErrors);
        return;
    }
    QVERIFY(waitForLog(QStringLiteral("| SSL Error : The certificate is self-signed, and untrusted"), mark));
    // SSL errors are logged at Warn level.
    QVERIFY(logLines().mid(mark).filter(QStringLiteral("SSL Error : ")).first().startsWith(QStringLiteral(" Warn ")));
    // The link keeps trying, and never hands over the credentials.
    QVERIFY(waitForLog(QStringLiteral("Reconnecting ViRezudUroruzo server"), mark));
    // At least two handshakes have failed, the server has received no frame at all, and the loss
    // is logged only once.
    QTRY_VERIFY(countLog(QStringLiteral("SSL Error : "), mark) >= 2);
    QVERIFY(secure.frameTexts().isEmpty());
    QCOMPARE(countLog(QStringLiteral("ViRezudUroruzo disconnected,Error String:"), mark), 1);
}

void TestAgentManager::provisioningWithoutServer()
{
    const int mark = logLines().size();
    // This manager has not seen a general settings write yet, so it has no address to use.
    m_manager->provisioningStatus(0);
    QVERIFY(waitForLog(QStringLiteral("Aborting the ViRezudUroruzo connection,Error:URL is empty"), mark));
    // Status 3 logs the provisioning-aborted message. The two aborts together report exactly one
    // state.
    m_manager->provisioningStatus(3);
    QVERIFY(waitForLog(QStringLiteral("Aborting the ViRezudUroruzo connection,Error:Provisioning aborted"), mark));
    QCOMPARE(m_states->size(), 1);
    // An address of only spaces counts as invalid and is reported as CON_DISCONNECTED.
    m_store->writeInfo(key(SettingsKeys::GeneralSettingGroup), key(SettingsKeys::StateChangeUrlKey),
                       QStringLiteral("  "), Test);
    QVERIFY(waitForLog(QStringLiteral("ViRezudUroruzo url is invalid or empty"), mark));
    QCOMPARE(m_states->size(), 2);
    QCOMPARE(lastState(), AgentManager::CON_DISCONNECTED);

    // A restart without an address ticks with the invalid-address toast.
    m_manager->restartSession();
    // The invalid-address toast repeats on a timer; 15 s is long enough for at least two of them.
    QTRY_VERIFY_WITH_TIMEOUT(m_toasts->count() >= 2, 15000);
    QCOMPARE(m_toasts->last().at(0).toString(), QStringLiteral("Failed to connect ViRezudUroruzo,Invalid URL"));
}

// ---- Agent states -------------------------------------------------------------

void TestAgentManager::stateChangesInSession_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("frame");
    // Every outgoing request ends with the fixture's session id, so each row appends this tail.
    const QString session = QStringLiteral("\"SESSION_ID\":\"fixture-session-0123456789\"}");
    // Login and Logout are sent as their own event names with empty DATA.
    QTest::newRow("login") << QStringLiteral(
        "Login") << QStringLiteral("{\"DATA\":{},\"EVENT_CLASS\":\"AGENT\",\"EVENT_NAME\":\"LOGIN\",") + session;
    QTest::newRow("logout") << QStringLiteral(
        "Logout") << QStringLiteral("{\"DATA\":{},\"EVENT_CLASS\":\"AGENT\",\"EVENT_NAME\":\"LOGOUT\",") + session;
    QTest::newRow("plain label") << QStringLiteral("Ready")
                                 << QStringLiteral("{\"DATA\":{\"STATE\":\"READY\"},\"EVENT_CLASS\":\"AGENT\","
                                                   "\"EVENT_NAME\":\"CHANGE_AGENT_STATE\",")
            + session;
    QTest::newRow("label after >>") << QStringLiteral("Lunch")
                                    << QStringLiteral("{\"DATA\":{\"STATE\":\"BRK_LUNCH\"},\"EVENT_CLASS\":\"AGENT\","
                                                      "\"EVENT_NAME\":\"CHANGE_AGENT_STATE\",")
            + session;
    QTest::newRow("label between two >>") << QStringLiteral("Tea")
                                          << QStringLiteral("{\"DATA\":{\"STATE\":\"BRK_TEA\"},\"EVENT_CLASS\":"
                                                            "\"AGENT\",\"EVENT_NAME\":\"CHANGE_AGENT_STATE\",")
            + session;
    // A label that is not in the states list sends an empty STATE.
    QTest::newRow("unknown label") << QStringLiteral("Nap")
                                   << QStringLiteral("{\"DATA\":{\"STATE\":\"\"},\"EVENT_CLASS\":\"AGENT\","
                                                     "\"EVENT_NAME\":\"CHANGE_AGENT_STATE\",")
            + session;
}

void TestAgentManager::stateChangesInSession()
{
    QFETCH(QString, label);
    QFETCH(QString, frame);
    QVERIFY(establishSession());
    const int mark = logLines().size();
    m_manager->changeState(label);
    // Two frames: the CONNECT plus this request.
    QTRY_COMPARE(m_server->frameTexts().size(), 2);
    QCOMPARE(m_server->frameTexts().last(), frame);
    QCOMPARE(countLog(QStringLiteral("State change sent request, State label : ") + label, mark), 1);
}

void TestAgentManager::stateChangesRefusedWithoutSession()
{
    // Nothing is connected yet.
    m_manager->changeState(QStringLiteral("Ready"));
    QCOMPARE(m_toasts->last().at(0).toString(), QStringLiteral("Request failed, ViRezudUroruzo is not connected"));

    // The server will not answer CONNECT, so the socket comes up but no session starts.
    m_server->setAnswerConnect(false);
    connectTo(m_server->url());
    QTRY_COMPARE(lastState(), AgentManager::CON_CONNECTED);
    m_manager->changeState(QStringLiteral("Ready"));
    QCOMPARE(m_toasts->last().at(0).toString(),
             QStringLiteral("Request failed, ViRezudUroruzo not Ready,Please retry later "));

    // The server closes the session, which is reported as SES_CLOSED.
    m_server->push(serverMessage(ServerMessages::Disconnected));
    QTRY_COMPARE(lastState(), AgentManager::SES_CLOSED);
    m_manager->changeState(QStringLiteral("Ready"));
    QCOMPARE(m_toasts->last().at(0).toString(), QStringLiteral("Request failed, ViRezudUroruzo closed the session"));

    // After a drop, the toast names the one-second reconnect interval and is not saved.
    m_server->drop();
    QTRY_COMPARE(lastState(), AgentManager::CON_DISCONNECTED);
    m_manager->changeState(QStringLiteral("Ready"));
    QCOMPARE(m_toasts->last().at(0).toString(),
             QStringLiteral("Request failed, ViRezudUroruzo is disconnected reconnect back in 1 seconds"));
    QCOMPARE(m_toasts->last().at(1).toBool(), false);
    // Only the first CONNECT was ever sent; every refused change sent nothing.
    QCOMPARE(m_server->frames().size(), 1);
    // Counted over the whole log without a mark, so no other test in the run may write this line.
    QCOMPARE(countLog(QStringLiteral("Request failed, ViRezudUroruzo closed session,Server state : SES_CONNECTED ")),
             1);
}

void TestAgentManager::quickDialCallsTheStateNumber()
{
    const int mark = logLines().size();
    // Quick dial is on, but no call plugin is registered yet, so the change only logs a failure.
    writeGeneral({{key(SettingsKeys::UseQuickDialKey), true}});
    m_manager->changeState(QStringLiteral("Lunch"));
    QCOMPARE(countLog(QStringLiteral(" Failed to state change using call plugin : Lunch"), mark), 1);

    // With a call plugin present, the state change becomes a call instead of a frame.
    BusPeer phone(m_bus, key(AgentBus::CallName));
    m_manager->changeState(QStringLiteral("Lunch"));
    m_manager->changeState(QStringLiteral("Login"));
    QCOMPARE(phone.received.size(), 2);
    QCOMPARE(phone.received.at(0).eventClass, key(AgentBus::CallClass));
    QCOMPARE(phone.received.at(0).eventName, key(AgentBus::MakeCall));
    // Lunch dials its status number *72, with NoSession false.
    QCOMPARE(phone.received.at(0).info,
             (QVariantMap{{key(AgentBus::DestNum), QStringLiteral("*72")}, {key(AgentBus::NoSession), false}}));
    // Login has no status number in the list, so its DestNum is empty; neither change raises a
    // toast.
    QCOMPARE(phone.received.at(1).info.value(key(AgentBus::DestNum)).toString(), QString());
    QCOMPARE(m_toasts->count(), 0);
}

void TestAgentManager::ownStateFromServer()
{
    QSignalSpy ownState(m_manager, &AgentManager::userStateChanged);
    QSignalSpy socketEvents(m_manager, &AgentManager::eventToSockets);
    QSignalSpy pops(m_manager, &AgentManager::screenPop);
    QVERIFY(establishSession());
    // The change time is sent as a string of milliseconds.
    m_server->push(serverMessage(
        ServerMessages::AgentStateChanged,
        {{key(ServerMessages::StateChangeTime), QStringLiteral("1700000000123")},
         {key(ServerMessages::StateDescription), QStringLiteral("Lunch")},
         {key(ServerMessages::State), QStringLiteral("BRK_LUNCH")},
         {key(ServerMessages::StateChangeData),
          QJsonObject{{QStringLiteral("queue"), QStringLiteral("sales")}, {QStringLiteral("count"), 3}}}}));
    QTRY_COMPARE(ownState.count(), 1);
    // The string time arrives as a number.
    QCOMPARE(ownState.first().at(0).toLongLong(), 1700000000123LL);
    QCOMPARE(ownState.first().at(1).toString(), QStringLiteral("Lunch"));
    QCOMPARE(ownState.first().at(2).toString(), QStringLiteral("BRK_LUNCH"));
    // The fourth argument is an empty object even though the message carried data.
    QCOMPARE(ownState.first().at(3).toJsonObject(), QJsonObject());

    QCOMPARE(socketEvents.count(), 1);
    QCOMPARE(socketEvents.first().at(0).toString(), key(LocalApi::AgentManagerClass));
    // The local-socket event uses lower-case words and sends the time as a number.
    QCOMPARE(QString::fromUtf8(socketEvents.first().at(1).toJsonDocument().toJson(QJsonDocument::Compact)),
             QStringLiteral("{\"event_class\":\"agent_manager\",\"event_name\":\"state_changed\",\"payload\":"
                            "{\"state\":\"Lunch\",\"state_enum\":\"BRK_LUNCH\",\"time\":1700000000123}}"));

    QCOMPARE(pops.count(), 1);
    // The screen pop type is AgentStates with the state label as the second argument.
    QCOMPARE(pops.first().at(0).toString(), QStringLiteral("AgentStates"));
    QCOMPARE(pops.first().at(1).toString(), QStringLiteral("Lunch"));
    const auto replaceMap = pops.first().at(2).value<ReplaceMap>();
    // Only string values survive in the replace map: the number 3 becomes an empty string.
    QCOMPARE(replaceMap,
             (ReplaceMap{{QStringLiteral("queue"), QStringLiteral("sales")}, {QStringLiteral("count"), QString()}}));
    // The screen pop is tagged with a fixed identifier.
    QCOMPARE(pops.first().at(3).toUuid().toString(QUuid::WithoutBraces),
             QStringLiteral("c06c3718-2d8c-4088-af3b-c3c96b373c62"));
}

void TestAgentManager::ownStateFromSoftphonePresence()
{
    QSignalSpy ownState(m_manager, &AgentManager::userStateChanged);
    QSignalSpy socketEvents(m_manager, &AgentManager::eventToSockets);
    QSignalSpy pops(m_manager, &AgentManager::screenPop);
    BusPeer phone(m_bus, key(AgentBus::CallName));
    // Looks up the manager's bus address by its registered name.
    const QUuid manager = m_bus->registeredNames().value(key(AgentBus::AgentManagerName));
    const qlonglong before = QDateTime::currentMSecsSinceEpoch();
    // Sent from the phone with the agent's own id as contact, so it is the agent's own state.
    m_bus->sendEvent(manager, phone.address, key(AgentBus::AgentManagerClass), QStringLiteral("agent_state"),
                     {{key(AgentBus::PresenceStatus), QStringLiteral("Busy")},
                      {key(AgentBus::PresenceContact), AgentId},
                      {key(AgentBus::PresenceState), 4}});
    QCOMPARE(ownState.count(), 1);
    // Milliseconds, as the main window's clock reads them.
    const qlonglong time = ownState.first().at(0).toLongLong();
    QVERIFY(time >= before && time <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(ownState.first().at(1).toString(), QStringLiteral("Busy"));
    // The softphone path has no state enum, so a single space is reported.
    QCOMPARE(ownState.first().at(2).toString(), QStringLiteral(" "));
    const QJsonObject payload
        = socketEvents.first().at(1).toJsonDocument().object().value(QStringLiteral("payload")).toObject();
    QCOMPARE(payload.value(key(AgentSocket::Time)).toVariant().toLongLong(), time);
    QCOMPARE(payload.value(key(AgentSocket::StateEnum)).toString(), QStringLiteral(" "));
    // Here every field is kept as text, and the number 4 becomes "4", unlike the server path
    // above.
    QCOMPARE(pops.first().at(2).value<ReplaceMap>(),
             (ReplaceMap{{QStringLiteral("status"), QStringLiteral("Busy")},
                         {QStringLiteral("contact"), AgentId},
                         {QStringLiteral("state"), QStringLiteral("4")}}));

    // A colleague's presence is not the agent's own state.
    m_bus->sendEvent(manager, phone.address, key(AgentBus::AgentManagerClass), QStringLiteral("agent_state"),
                     {{key(AgentBus::PresenceStatus), QStringLiteral("Away")},
                      {key(AgentBus::PresenceContact), QStringLiteral("1002")}});
    QCOMPARE(ownState.count(), 1);
}

void TestAgentManager::colleaguesPresenceFromServer()
{
    // Registry entries keyed by number; the model rows below match on these numbers.
    UserStatus *colleague = userStatusRegistry()->obtain(1002, QStringLiteral("Grace"));
    UserStatus *other = userStatusRegistry()->obtain(1003, QStringLiteral("Alan"));
    QSignalSpy colour(colleague, &UserStatus::statusColorChanged);
    QSignalSpy roster(m_manager, &AgentManager::usersRoster);
    QStandardItemModel *model = contactCompletionModel();
    const QUuid manager = m_bus->registeredNames().value(key(AgentBus::AgentManagerName));
    const QVariantList contacts{
        QVariantMap{{QStringLiteral("name"), QStringLiteral("Grace")}, {QStringLiteral("call"), QStringList{"1002"}}},
        QVariantMap{{QStringLiteral("name"), QStringLiteral("Long")},
                    {QStringLiteral("call"), QStringList{"5551234567"}}},
        QVariantMap{{QStringLiteral("name"), QStringLiteral("Desk")}, {QStringLiteral("call"), QStringList{"desk"}}},
    };
    // A contact list from the bus fills the completion model with three rows, even with a null
    // sender.
    m_bus->sendEvent(manager, QUuid(), key(AgentBus::ContactUpdateClass), key(AgentBus::ContactsList),
                     {{key(AgentBus::Contacts), contacts}});
    QCOMPARE(model->rowCount(), 3);

    QVERIFY(establishSession());
    // Presence source 2 makes the server's broadcasts update colleagues.
    writeGeneral({{key(SettingsKeys::UsePresenceFromKey), 2}});
    const auto agent = [](const QString &id, const QString &text, const QString &state) {
        return QJsonObject{{key(ServerMessages::Id), id},
                           {key(ServerMessages::DisplayState), text},
                           {key(ServerMessages::State), state}};
    };
    m_server->push(serverMessage(
        ServerMessages::AgentStateBroadcast,
        {{key(ServerMessages::AgentList),
          QJsonArray{agent(QStringLiteral("1002"), QStringLiteral("On call"), QStringLiteral("150")),
                     agent(QStringLiteral("5551234567"), QStringLiteral("Ready"), QStringLiteral("3"))}}}));
    QTRY_COMPARE(colour.count(), 1);
    // Server codes 101 to 999 are stored as 101.
    QCOMPARE(colleague->state(), 101);
    QCOMPARE(colleague->getDispState(), QStringLiteral("On call"));
    // Stored state 101 shows red.
    QCOMPARE(colleague->getStatusColor(), QColor(QStringLiteral("red")));
    // A row reads name (number) display state. UserRole+3 holds the display state, UserRole+1 the
    // number and UserRole+2 the name.
    QCOMPARE(model->item(0)->text(), QStringLiteral("Grace (1002) On call"));
    QCOMPARE(model->item(0)->data(Qt::UserRole + 3).toString(), QStringLiteral("On call"));
    // A long number keeps its digits and is matched as itself, not as 0.
    QCOMPARE(model->item(1)->text(), QStringLiteral("Long (5551234567) Ready"));
    QCOMPARE(model->item(1)->data(Qt::UserRole + 1).toString(), QStringLiteral("5551234567"));
    // A contact with no matching presence ends with an empty state after the space.
    QCOMPARE(model->item(2)->text(), QStringLiteral("Desk (desk) "));

    // A roster updates presence the same way, then reports the count and list.
    const QJsonArray top{QStringLiteral("1002"), QStringLiteral("1003")};
    // The AgentList inside DATA updates presence. The top-level AgentCount and AgentList are what
    // usersRoster reports.
    QJsonObject rosterMessage
        = serverMessage(ServerMessages::Roster,
                        {{key(ServerMessages::AgentList),
                          QJsonArray{agent(QStringLiteral("1003"), QStringLiteral("Unknown"), QStringLiteral("-1"))}}});
    rosterMessage.insert(key(ServerMessages::AgentCount), 2);
    rosterMessage.insert(key(ServerMessages::AgentList), top);
    m_server->push(rosterMessage);
    QTRY_COMPARE(roster.count(), 1);
    QCOMPARE(roster.first().at(0).toInt(), 2);
    QCOMPARE(roster.first().at(1).toJsonArray(), top);
    // State -1 is stored as given and shows grey.
    QCOMPARE(other->state(), -1);
    QCOMPARE(other->getStatusColor(), QColor(QStringLiteral("grey")));
}

void TestAgentManager::presenceIgnoredFromOtherSource()
{
    UserStatus *colleague = userStatusRegistry()->obtain(1004, QStringLiteral("Edsger"));
    QSignalSpy colour(colleague, &UserStatus::statusColorChanged);
    QSignalSpy roster(m_manager, &AgentManager::usersRoster);
    QVERIFY(establishSession());
    // Presence source 1 makes the server's broadcasts and rosters be ignored.
    writeGeneral({{key(SettingsKeys::UsePresenceFromKey), 1}});
    const QJsonArray agents{QJsonObject{{key(ServerMessages::Id), QStringLiteral("1004")},
                                        {key(ServerMessages::DisplayState), QStringLiteral("Ready")},
                                        {key(ServerMessages::State), QStringLiteral("3")}}};
    m_server->push(serverMessage(ServerMessages::AgentStateBroadcast, {{key(ServerMessages::AgentList), agents}}));
    m_server->push(serverMessage(ServerMessages::Roster, {{key(ServerMessages::AgentList), agents}}));
    // Messages are handled in order, so once this toast appears the two messages before it have
    // been processed.
    m_server->push(serverMessage(ServerMessages::Notify, {{key(ServerMessages::Message), QStringLiteral("sync")}}));
    QTRY_COMPARE(m_toasts->count(), 1);
    QCOMPARE(colour.count(), 0);
    QCOMPARE(roster.count(), 0);

    // With presence from the softphone the bus updates colleagues.
    const QUuid manager = m_bus->registeredNames().value(key(AgentBus::AgentManagerName));
    // With presence source 1, the same colleague's bus event is applied: state 3 turns the colour
    // green.
    m_bus->sendEvent(manager, QUuid(), key(AgentBus::AgentManagerClass), QStringLiteral("agent_state"),
                     {{key(AgentBus::PresenceStatus), QStringLiteral("Ready")},
                      {key(AgentBus::PresenceContact), QStringLiteral("1004")},
                      {key(AgentBus::PresenceState), 3}});
    QCOMPARE(colour.count(), 1);
    QCOMPARE(colleague->getStatusColor(), QColor(QStringLiteral("green")));
}

void TestAgentManager::completionModelFromContactManager()
{
    BusPeer contacts(m_bus, key(AgentBus::ContactsName));
    const QUuid manager = m_bus->registeredNames().value(key(AgentBus::AgentManagerName));
    // Completing plugin loading makes the manager send one GetContacts request to the contacts
    // peer.
    emit PluginFactory::instance()->loadingComplete();
    QCOMPARE(contacts.received.size(), 1);
    QCOMPARE(contacts.received.first().eventClass, key(AgentBus::RolodeckClass));
    QCOMPARE(contacts.received.first().eventName, key(AgentBus::GetContacts));
    QCOMPARE(contacts.received.first().from, manager);

    // A display state set in the registry beforehand shows up in the matching row.
    userStatusRegistry()->obtain(1005, QStringLiteral("Barbara"))->setDispState(QStringLiteral("Ready"));
    const QVariantList list{
        QVariantMap{{QStringLiteral("name"), QStringLiteral("Barbara")}, {QStringLiteral("call"), QStringList{"1005"}}},
        QVariantMap{{QStringLiteral("name"), QStringLiteral("No phone")}, {QStringLiteral("call"), QStringList()}},
        QVariantMap{{QStringLiteral("name"), QStringLiteral("New")}, {QStringLiteral("call"), QStringList{"777"}}},
    };
    m_bus->sendEvent(manager, contacts.address, key(AgentBus::ContactUpdateClass), key(AgentBus::ContactsList),
                     {{key(AgentBus::Contacts), list}});
    QStandardItemModel *model = contactCompletionModel();
    // A contact with no call number gets no row, which leaves two rows.
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->item(0)->text(), QStringLiteral("Barbara (1005) Ready"));
    QCOMPARE(model->item(1)->text(), QStringLiteral("New (777) "));
    QCOMPARE(model->item(1)->data(Qt::UserRole + 2).toString(), QStringLiteral("New"));

    // Sends a single-contact change as JSON text, as the contacts plugin would.
    const auto update = [&](const QString &action, const QString &number) {
        const QJsonObject contact{
            {QStringLiteral("action"), action},
            {QStringLiteral("name"), QStringLiteral("Added")},
            {QStringLiteral("contact_data"), QJsonObject{{QStringLiteral("call"), QJsonArray{number}}}}};
        m_bus->sendEvent(manager, contacts.address, key(AgentBus::AgentManagerClass), key(AgentBus::ContactUpdate),
                         {{key(AgentBus::ContactInfo), compact(contact)}});
    };
    // An update for a number that is not in the model adds nothing.
    update(QStringLiteral("update"), QStringLiteral("888"));
    QCOMPARE(model->rowCount(), 2);
    // An add appends a row whose state text reads Unknown when no presence is known.
    update(QStringLiteral("add"), QStringLiteral("49301234567"));
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->item(2)->text(), QStringLiteral("Added (49301234567) Unknown   "));
    QCOMPARE(model->item(2)->data(Qt::UserRole + 1).toString(), QStringLiteral("49301234567"));
    // Contact info that is not valid JSON is ignored.
    m_bus->sendEvent(manager, contacts.address, key(AgentBus::AgentManagerClass), key(AgentBus::ContactUpdate),
                     {{key(AgentBus::ContactInfo), QStringLiteral("{not json")}});
    QCOMPARE(model->rowCount(), 3);
}

void TestAgentManager::contactSyncWhenContactsReady()
{
    const QUuid manager = m_bus->registeredNames().value(key(AgentBus::AgentManagerName));
    // Sent before any session exists, this sends no frame: the final count is CONNECT plus one
    // CONTACT_SYNC.
    m_bus->sendEvent(manager, QUuid(), key(AgentBus::AgentManagerClass), key(AgentBus::RolodeckUiReady), {});
    QVERIFY(establishSession());
    m_bus->sendEvent(manager, QUuid(), key(AgentBus::AgentManagerClass), key(AgentBus::RolodeckUiReady), {});
    // CONTACT_SYNC carries the session id and an empty DATA object.
    const QJsonObject sync = m_server->waitForFrame(key(ServerMessages::ContactSync));
    QCOMPARE(compact(sync),
             QStringLiteral("{\"DATA\":{},\"EVENT_CLASS\":\"AGENT\",\"EVENT_NAME\":\"CONTACT_SYNC\","
                            "\"SESSION_ID\":\"fixture-session-0123456789\"}"));
    QCOMPARE(m_server->frames().size(), 2);
}

VEXTO_TEST_GUILESS_MAIN(TestAgentManager)
#include "tst_agentmanager.moc"
