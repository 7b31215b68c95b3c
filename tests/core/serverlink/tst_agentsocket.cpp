/*
 * Tests the agent manager's local websocket API end to end: a WebSocketServer on localhost is
 * wired to a fresh AgentManager as at start-up, and the manager links to a ContactCentreServer
 * whose frames the tests push and wait for. JsonClient connects to the local server and collects
 * each JSON message it receives, the first of which is the manager's greeting. init builds a new
 * manager, local server and contact centre server for every test and cleanup deletes them, while
 * the DataStore and EventManager live for the whole run. provision writes the settings,
 * bringLinkTo drives the link to a chosen state, and each test then checks greetings, command
 * replies or broadcasts.
 */
#include "aescbc.h"
#include "contactcentreserver.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "jsonclient.h"
#include "localapi/socket.h"
#include "localapi/websocketserver.h"
#include "logging/logger.h"
#include "plugins/pluginfactory.h"
#include "protocol/agentsocketwords.h"
#include "protocol/appidentity.h"
#include "protocol/buswords.h"
#include "protocol/localapiwords.h"
#include "protocol/settingskeys.h"
#include "serverlink/agentmanager.h"
#include "serverlink/servermessages.h"
#include "socketenvelope.h"
#include "testmain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSignalSpy>
#include <QWebSocket>

namespace {

// Source tag passed as the last argument of every settings write in this test.
const QString Test = QStringLiteral("test");
// States list stored under StatesListKey by provision; its status_number is what the quick dial
// row expects to reach the Phone when changing to Lunch.
const QString StatesText = QStringLiteral("{\"1\":{\"status_text\":\"Break >> Lunch\",\"state_enum\":\"BRK_LUNCH\","
                                          "\"status_number\":\"*72\"}}");

// Turns a protocol word constant into a QString through QLatin1String, so the words are read as
// Latin-1.
QString key(const char *word)
{
    return QLatin1String(word);
}

// Builds a frame in the shape the contact centre server pushes: event name plus a data object,
// which is left empty for events such as Disconnected.
QJsonObject serverMessage(const char *eventName, const QJsonObject &data = QJsonObject())
{
    return {{key(ServerMessages::EventName), key(eventName)}, {key(ServerMessages::Data), data}};
}

// The bus end point of a softphone: counts its calls.
class Phone : public QObject {
public:
    // Registers on the bus under the call name with a fresh uuid; if registerObject returns null
    // nothing is connected and numbers stays empty.
    explicit Phone(EventManager *bus)
    {
        if (EventObject *object = bus->registerObject(QUuid::createUuid(), key(AgentBus::CallName), QString(), this))
            connect(object, &EventObject::events, this, [this](QString, QString, QUuid, QVariantMap info) {
                // Each event the bus delivers appends its destination number, so the list records
                // dials in arrival order.
                numbers.append(info.value(key(AgentBus::DestNum)).toString());
            });
    }
    QStringList numbers;
};

// Target of bringLinkTo: Connected stops at CON_CONNECTED with the connect left unanswered,
// Session reaches SES_CONNECTED, and Closed ends the session with a server Disconnected.
enum class Link { Disconnected, Connected, Session, Closed };

} // namespace

// Needed so Link can be a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(Link)

class TestAgentSocket : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt runs these slots in declaration order; this one must come first because the store
    // outlives each test and it expects nothing to have been provisioned yet in the run.
    void greetingBeforeProvisioning();
    void greetingCarriesAgentAndToken();
    void identityReloadTakesTheStatesList();
    void commandReplies_data();
    void commandReplies();
    void otherClassesGetNoReply();
    void stateChangesReachSubscribers();

private:
    void provision();
    void bringLinkTo(Link link);
    QUrl localUrl(const QString &query = QString()) const;
    QString decryptToken(const QString &token) const;

    DataStore *m_store = nullptr;
    EventManager *m_bus = nullptr;
    AgentManager *m_manager = nullptr;
    WebSocketServer *m_local = nullptr;
    ContactCentreServer *m_server = nullptr;
};

// Organization and application names are set before DataStore::instance, which receives the same
// names. Cipher keys must load because decryptToken decrypts with the store's key and iv.
void TestAgentSocket::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    // Lets Socket pointers travel through queued connections and signal spies.
    qRegisterMetaType<Socket *>();
    m_store = DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
    QVERIFY(m_store->loadCipherKeys());
    m_bus = new EventManager(this);
    PluginFactory::instance(m_bus, this);
}

// Port 0 lets the OS choose a free port; localUrl reads it back through serverPort. start is
// expected to return 0, and the agent manager class is registered so messages of that class reach
// the manager.
void TestAgentSocket::init()
{
    m_manager = new AgentManager(m_bus);
    m_local = new WebSocketServer(this);
    QCOMPARE(m_local->start(QStringLiteral("Vexto"), QWebSocketServer::NonSecureMode,
                            QHostAddress(QHostAddress::LocalHost), 0),
             0);
    m_local->addEventClass(key(LocalApi::AgentManagerClass));
    // As start-up wires them.
    connect(m_local, &WebSocketServer::signalFromSockets, m_manager, &AgentManager::signalFromSockets);
    connect(m_local, &WebSocketServer::clientsIsConnected, m_manager, &AgentManager::socketClientsIsConnected);
    connect(m_manager, &AgentManager::signalToSocket, m_local, &WebSocketServer::signalToSocket);
    connect(m_manager, &AgentManager::eventToSockets, m_local, &WebSocketServer::eventToSockets);
    m_server = new ContactCentreServer(this);
    QVERIFY(m_server->start());
}

// Only the per-test objects are torn down; settings written into the store carry over to later
// tests.
void TestAgentSocket::cleanup()
{
    delete m_manager;
    m_local->close();
    delete m_local;
    delete m_server;
}

// Writes account, status and general settings, pointing the state change URL at this test's
// contact centre server. Reconnect interval 1 and ping interval 0 are written, and quick dial is
// off unless a test overrides it afterwards. The password is stored so the greeting test can check
// it is not exposed.
void TestAgentSocket::provision()
{
    m_store->writeGroupInfo(key(SettingsKeys::AccountInfoGroup),
                            {{key(SettingsKeys::AgentIdKey), QStringLiteral("1001")},
                             {key(SettingsKeys::TenantKey), QStringLiteral("acme")},
                             {key(SettingsKeys::AgentPasswordKey), QStringLiteral("pw")},
                             {key(SettingsKeys::FirstNameKey), QStringLiteral("Ada")},
                             {key(SettingsKeys::LastNameKey), QStringLiteral("Byron")},
                             {key(SettingsKeys::EmailIdKey), QStringLiteral("ada@example.com")},
                             {key(SettingsKeys::ProfileIdKey), QStringLiteral("p-7")}},
                            Test);
    m_store->writeGroupInfo(key(SettingsKeys::StatusGroup), {{key(SettingsKeys::StatesListKey), StatesText}}, Test);
    m_store->writeGroupInfo(key(SettingsKeys::GeneralSettingGroup),
                            {{key(SettingsKeys::StateChangeUrlKey), m_server->url().toString()},
                             {key(SettingsKeys::ServerReconnectIntervalKey), 1},
                             {key(SettingsKeys::WebSocketPingIntervalKey), 0},
                             {key(SettingsKeys::UseQuickDialKey), false}},
                            Test);
}

// The spy is created before provisioningStatus so no state emission is missed. reached waits up to
// 5000 ms until the last recorded state equals the target, ignoring any states passed on the way.
void TestAgentSocket::bringLinkTo(Link link)
{
    QSignalSpy states(m_manager, &AgentManager::connectionState);
    const auto reached = [&states](AgentManager::EConnectionState state) {
        return QTest::qWaitFor(
            [&] { return !states.isEmpty() && states.last().at(0).value<AgentManager::EConnectionState>() == state; },
            5000);
    };
    // Disconnected means the manager is never told provisioning finished.
    if (link == Link::Disconnected)
        return;
    // With the connect unanswered the manager stays at CON_CONNECTED; answering it opens a
    // session.
    m_server->setAnswerConnect(link != Link::Connected);
    m_manager->provisioningStatus(0);
    QVERIFY(reached(link == Link::Connected ? AgentManager::CON_CONNECTED : AgentManager::SES_CONNECTED));
    // Both Connected and Session require that a Connect frame reached the server.
    QVERIFY(!m_server->waitForFrame(key(ServerMessages::Connect)).isEmpty());
    if (link != Link::Closed)
        return;
    // Closed goes through a live session first, then the server's Disconnected must bring
    // SES_CLOSED.
    m_server->push(serverMessage(ServerMessages::Disconnected));
    QVERIFY(reached(AgentManager::SES_CLOSED));
}

QUrl TestAgentSocket::localUrl(const QString &query) const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/%2").arg(m_local->serverPort()).arg(query));
}

// The token is base64 of AES-CBC ciphertext under the store's key and iv; failure yields an empty
// string, so the checks on its content then fail.
QString TestAgentSocket::decryptToken(const QString &token) const
{
    bool ok = false;
    const QByteArray plain
        = AesCbc::decrypt(QByteArray::fromBase64(token.toLatin1()), m_store->key(), m_store->iv(), &ok);
    return ok ? QString::fromUtf8(plain) : QString();
}

// Without provisioning the greeting still has the agent manager class and Info event, but every
// identity field is an empty string. The token decrypts to text starting with the separator, so
// its agent id part is empty. State is Offline, status is an empty object, and the only channel is
// the agent manager.
void TestAgentSocket::greetingBeforeProvisioning()
{
    JsonClient client(localUrl());
    QVERIFY(client.waitForMessages(1));
    const QJsonObject info = client.received.first();
    QCOMPARE(info.value(key(LocalApi::EventClassKey)).toString(), key(LocalApi::AgentManagerClass));
    QCOMPARE(info.value(key(LocalApi::EventNameKey)).toString(), key(AgentSocket::Info));
    const QJsonObject payload = info.value(key(LocalApi::PayloadKey)).toObject();
    const QJsonObject agent = payload.value(key(AgentSocket::AgentInfo)).toObject();
    for (const char *name : {AgentSocket::AgentId, AgentSocket::FirstName, AgentSocket::LastName, AgentSocket::EmailId,
                             AgentSocket::Tenant, AgentSocket::ProfileId})
        QCOMPARE(agent.value(key(name)), QJsonValue(QString()));
    QVERIFY(decryptToken(agent.value(key(AgentSocket::SecretToken)).toString()).startsWith(QLatin1Char('|')));
    QCOMPARE(payload.value(key(AgentSocket::AgentState)).toString(), QStringLiteral("Offline"));
    QCOMPARE(payload.value(key(AgentSocket::Status)).toObject(), QJsonObject());
    QCOMPARE(payload.value(key(AgentSocket::Channels)).toArray(), QJsonArray{key(AgentBus::AgentManagerName)});
}

// Signals are blocked while the new states list is written, so the manager learns of it only when
// the unblocked FirstName write makes it reload the identity; the greeting then must show both the
// new name and the new list.
void TestAgentSocket::identityReloadTakesTheStatesList()
{
    provision();
    const QString later = QStringLiteral(R"({"9":{"status_text":"Training","state_enum":"TRN"}})");
    // Stored without a change notice: only the identity's reload can bring it in.
    m_store->blockSignals(true);
    m_store->writeInfo(key(SettingsKeys::StatusGroup), key(SettingsKeys::StatesListKey), later, QStringLiteral("test"));
    m_store->blockSignals(false);
    m_store->writeInfo(key(SettingsKeys::AccountInfoGroup), key(SettingsKeys::FirstNameKey), QStringLiteral("Ida"),
                       QStringLiteral("test"));
    JsonClient client(localUrl());
    QVERIFY(client.waitForMessages(1));
    const QJsonObject payload = client.received.first().value(key(LocalApi::PayloadKey)).toObject();
    QCOMPARE(payload.value(key(AgentSocket::AgentInfo)).toObject().value(key(AgentSocket::FirstName)).toString(),
             QStringLiteral("Ida"));
    QCOMPARE(payload.value(key(AgentSocket::Status)).toObject(), QJsonDocument::fromJson(later.toUtf8()).object());
}

// After a session opens, the server's state change gives the greeting its agent state from the
// state description, here Lunch. The token decrypts to agent id and milliseconds joined by one
// separator, with the time bracketed by readings taken before and after the client connected. The
// password key must not appear in the agent info.
void TestAgentSocket::greetingCarriesAgentAndToken()
{
    provision();
    bringLinkTo(Link::Session);
    m_server->push(serverMessage(ServerMessages::AgentStateChanged,
                                 {{key(ServerMessages::StateChangeTime), QStringLiteral("1700000000000")},
                                  {key(ServerMessages::StateDescription), QStringLiteral("Lunch")},
                                  {key(ServerMessages::State), QStringLiteral("BRK_LUNCH")}}));
    QSignalSpy ownState(m_manager, &AgentManager::userStateChanged);
    QVERIFY(ownState.wait(5000));

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    JsonClient client(localUrl());
    QVERIFY(client.waitForMessages(1));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QJsonObject payload = client.received.first().value(key(LocalApi::PayloadKey)).toObject();
    const QJsonObject agent = payload.value(key(AgentSocket::AgentInfo)).toObject();
    QCOMPARE(agent.value(key(AgentSocket::AgentId)).toString(), QStringLiteral("1001"));
    QCOMPARE(agent.value(key(AgentSocket::FirstName)).toString(), QStringLiteral("Ada"));
    QCOMPARE(agent.value(key(AgentSocket::LastName)).toString(), QStringLiteral("Byron"));
    QCOMPARE(agent.value(key(AgentSocket::EmailId)).toString(), QStringLiteral("ada@example.com"));
    QCOMPARE(agent.value(key(AgentSocket::Tenant)).toString(), QStringLiteral("acme"));
    QCOMPARE(agent.value(key(AgentSocket::ProfileId)).toString(), QStringLiteral("p-7"));
    QVERIFY(!agent.contains(QStringLiteral("agent_password")));
    const QStringList token
        = decryptToken(agent.value(key(AgentSocket::SecretToken)).toString()).split(QLatin1Char('|'));
    QCOMPARE(token.size(), 2);
    QCOMPARE(token.first(), QStringLiteral("1001"));
    QVERIFY(token.last().toLongLong() >= before && token.last().toLongLong() <= after);
    QCOMPARE(payload.value(key(AgentSocket::AgentState)).toString(), QStringLiteral("Lunch"));
    QCOMPARE(payload.value(key(AgentSocket::Status)).toObject(), QJsonDocument::fromJson(StatesText.toUtf8()).object());

    // A client that comes back later gets a token of its own time.
    QTest::qWait(5);
    JsonClient again(localUrl());
    QVERIFY(again.waitForMessages(1));
    const QString secondToken = again.received.first()
                                    .value(key(LocalApi::PayloadKey))
                                    .toObject()
                                    .value(key(AgentSocket::AgentInfo))
                                    .toObject()
                                    .value(key(AgentSocket::SecretToken))
                                    .toString();
    QVERIFY(decryptToken(secondToken).section(QLatin1Char('|'), 1).toLongLong() > token.last().toLongLong());
}

// code is the reply code expected: rows that send something expect 2000, a missing target or
// unknown command 4000, and a link in the wrong state 5000. sent is the server event expected;
// empty means no new frame, and "dial X" means the Phone must receive number X instead.
void TestAgentSocket::commandReplies_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<bool>("quickDial");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("sent");

    const QString none;
    const QString notConnected = key(AgentSocket::NotConnected);
    const QJsonObject call{{key(AgentSocket::Channel), QStringLiteral("CALL")},
                           {key(AgentSocket::SubChannel), QStringLiteral("pstn")},
                           {key(AgentSocket::To), QStringLiteral("200")}};
    const QJsonObject onlyTo{{key(AgentSocket::To), QStringLiteral("200")}};
    const QString initiate = key(AgentSocket::InitiateSession);
    const QString login = key(AgentSocket::Login);
    const QString change = key(AgentSocket::ChangeAgentState);
    QTest::newRow("initiate in session") << Link::Session << false << initiate << call << 2000 << none
                                         << key(ServerMessages::InitiateSession);
    QTest::newRow("initiate with only to")
        << Link::Session << false << initiate << onlyTo << 2000 << none << key(ServerMessages::InitiateSession);
    QTest::newRow("initiate without target")
        << Link::Session << false << initiate << QJsonObject() << 4000 << key(AgentSocket::MissingTarget) << none;
    QTest::newRow("initiate before session")
        << Link::Connected << false << initiate << call << 5000 << notConnected << none;
    QTest::newRow("initiate after session")
        << Link::Closed << false << initiate << call << 5000 << notConnected << none;
    // Quick dial does not let a call start without a session; it still answers not connected.
    QTest::newRow("initiate in quick dial")
        << Link::Disconnected << true << initiate << call << 5000 << notConnected << none;
    QTest::newRow("login in session") << Link::Session << false << login << QJsonObject() << 2000 << none
                                      << key(ServerMessages::Login);
    QTest::newRow("logout in session") << Link::Session << false << key(AgentSocket::Logout) << QJsonObject() << 2000
                                       << none << key(ServerMessages::Logout);
    QTest::newRow("change state") << Link::Session << false << change
                                  << QJsonObject{{key(AgentSocket::StateName), QStringLiteral("Lunch")}} << 2000 << none
                                  << key(ServerMessages::ChangeAgentState);
    // A state change with no state name is still forwarded to the server.
    QTest::newRow("change state without name")
        << Link::Session << false << change << QJsonObject() << 2000 << none << key(ServerMessages::ChangeAgentState);
    QTest::newRow("unknown in session") << Link::Session << false << QStringLiteral("dance") << QJsonObject() << 4000
                                        << key(AgentSocket::UnknownCommand) << none;
    QTest::newRow("login before session")
        << Link::Connected << false << login << QJsonObject() << 5000 << key(AgentSocket::NotReady) << none;
    QTest::newRow("login after session") << Link::Closed << false << login << QJsonObject() << 5000
                                         << key(AgentSocket::SessionClosed) << none;
    QTest::newRow("login disconnected") << Link::Disconnected << false << login << QJsonObject() << 5000 << notConnected
                                        << none;
    QTest::newRow("unknown disconnected")
        << Link::Disconnected << false << QStringLiteral("dance") << QJsonObject() << 5000 << notConnected << none;
    // With quick dial on and no link, a change to Lunch dials the state's number rather than
    // messaging the server.
    QTest::newRow("quick dial state change disconnected")
        << Link::Disconnected << true << change << QJsonObject{{key(AgentSocket::StateName), QStringLiteral("Lunch")}}
        << 2000 << none << QStringLiteral("dial *72");
    QTest::newRow("quick dial unknown") << Link::Disconnected << true << QStringLiteral("dance") << QJsonObject()
                                        << 4000 << key(AgentSocket::UnknownCommand) << none;
}

// The Phone is created before anything can dial, and quick dial is written after provision so it
// overrides provision's false. The frame count is taken after bringLinkTo so its Connect frames
// are not counted as sent by the command. The reply is the client's second message, the greeting
// being the first, and carries an empty data object.
void TestAgentSocket::commandReplies()
{
    QFETCH(Link, link);
    QFETCH(bool, quickDial);
    QFETCH(QString, command);
    QFETCH(QJsonObject, payload);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(QString, sent);
    Phone phone(m_bus);
    provision();
    m_store->writeInfo(key(SettingsKeys::GeneralSettingGroup), key(SettingsKeys::UseQuickDialKey), quickDial, Test);
    bringLinkTo(link);
    const int framesBefore = m_server->frames().size();

    JsonClient client(localUrl());
    QVERIFY(client.waitForMessages(1));
    client.send(buildSocketMessage(key(LocalApi::AgentManagerClass), command, payload).object());
    QVERIFY(client.waitForMessages(2));
    QCOMPARE(client.received.at(1),
             buildSocketReply(code, key(LocalApi::AgentManagerClass), command, QJsonObject(), error).object());

    if (sent.startsWith(QStringLiteral("dial "))) {
        QCOMPARE(phone.numbers, QStringList{sent.mid(5)});
        return;
    }
    QCOMPARE(phone.numbers, QStringList());
    // The 50 ms wait gives a stray frame time to arrive; the check is only as strong as that wait.
    if (sent.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(m_server->frames().size(), framesBefore);
        return;
    }
    QCOMPARE(m_server->waitForFrame(sent).value(key(ServerMessages::EventName)).toString(), sent);
}

// Runs with a fresh, never linked manager. A message of another class and a non-JSON text come
// first on the same socket; the agent manager login sent after them must produce the client's
// second message, identified by req_event_name. A single emission of signalToSocket shows the two
// earlier messages got no reply.
void TestAgentSocket::otherClassesGetNoReply()
{
    QSignalSpy replies(m_manager, &AgentManager::signalToSocket);
    JsonClient client(localUrl());
    QVERIFY(client.waitForMessages(1));
    client.send(buildSocketMessage(QStringLiteral("call"), key(AgentSocket::Login), QJsonObject()).object());
    client.socket.sendTextMessage(QStringLiteral("not json"));
    // A message of our class after them shows they were passed by.
    client.send(buildSocketMessage(key(LocalApi::AgentManagerClass), key(AgentSocket::Login), QJsonObject()).object());
    QVERIFY(client.waitForMessages(2));
    QCOMPARE(client.received.at(1).value(QStringLiteral("req_event_name")).toString(), key(AgentSocket::Login));
    QCOMPARE(replies.count(), 1);
}

// Only the client whose URL subscribes to agent_manager events gets the broadcast. The state
// change's description, enum and time appear in it, with the time string turned into a number. The
// other client must hold only its greeting 50 ms later.
void TestAgentSocket::stateChangesReachSubscribers()
{
    provision();
    bringLinkTo(Link::Session);
    JsonClient subscriber(localUrl(QStringLiteral("?subscribeEvents=agent_manager")));
    JsonClient other(localUrl());
    QVERIFY(subscriber.waitForMessages(1));
    QVERIFY(other.waitForMessages(1));
    m_server->push(serverMessage(ServerMessages::AgentStateChanged,
                                 {{key(ServerMessages::StateChangeTime), QStringLiteral("1700000000000")},
                                  {key(ServerMessages::StateDescription), QStringLiteral("Ready")},
                                  {key(ServerMessages::State), QStringLiteral("READY")}}));
    QVERIFY(subscriber.waitForMessages(2));
    QCOMPARE(subscriber.received.at(1),
             buildSocketMessage(key(LocalApi::AgentManagerClass), key(AgentSocket::StateChanged),
                                {{key(AgentSocket::State), QStringLiteral("Ready")},
                                 {key(AgentSocket::StateEnum), QStringLiteral("READY")},
                                 {key(AgentSocket::Time), 1700000000000LL}})
                 .object());
    QTest::qWait(50);
    QCOMPARE(other.received.size(), 1);
}

VEXTO_TEST_GUILESS_MAIN(TestAgentSocket)
#include "tst_agentsocket.moc"
