/*
 * Runs the local web socket server against real loopback clients. Each test starts a fresh
 * non-secure server on a free port with two event classes. All servers share one AllowedOrigins,
 * built from a stored state-change URL. Clients are either JsonClient, a full web socket that
 * collects the JSON it receives, or raw QTcpSockets that send a handshake by hand and then read
 * almost nothing; the raw ones model clients that stall, flood or never answer pings. The
 * program's side is observed through the clientsIsConnected and signalFromSockets signals, and is
 * driven through eventToSockets (by class) and signalToSocket (by id).
 */
#include "connectiongate.h"
#include "datastore.h"
#include "floodlog.h"
#include "freeport.h"
#include "jsonclient.h"
#include "localapi/httpserver.h"
#include "localapi/socket.h"
#include "localapi/websocketserver.h"
#include "logcapture.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "protocol/settingskeys.h"
#include "security/allowedorigins.h"
#include "socketenvelope.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <unistd.h>

namespace {

QJsonObject subscribe(const QStringList &events)
{
    // A socket-class message whose payload holds the events array. It is sent under the name
    // "any", yet socketMessageKeepsOnlyAllowedClasses expects the reply to name register_events.
    return buildSocketMessage(QLatin1String(LocalApi::SocketClass), QStringLiteral("any"),
                              {{QLatin1String(LocalApi::EventsKey), QJsonArray::fromStringList(events)}})
        .object();
}

QJsonDocument published(const QString &eventClass, const QString &name)
{
    // An event with an empty payload; tests tell events apart only by their names.
    return buildSocketMessage(eventClass, name, {});
}

// Opens a web socket by hand from `from` and then reads (almost) nothing, the
// way a client that stopped reading behaves.
QTcpSocket *openUnreadClient(quint16 port, const char *from, QObject *parent)
{
    auto *socket = new QTcpSocket(parent);
    // Binds the client's end to the given source address before connecting.
    socket->bind(QHostAddress(QLatin1String(from)));
    // A small kernel receive buffer and a one-byte Qt read buffer make the server's outgoing data
    // back up quickly once the client stops reading.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    socket->setReadBufferSize(1);
    socket->connectToHost(QHostAddress::LocalHost, port);
    // The result is not checked; the tests instead wait for clientCount to rise.
    socket->waitForConnected(5000);
    // The query subscribes to agent_manager, so broadcasts of that class are queued for this
    // client even though it never reads them.
    socket->write("GET /?subscribeEvents=agent_manager HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
    return socket;
}

// A handshake sent by hand, as a local program or a page's browser sends it.
QTcpSocket *openHandshake(quint16 port, const QByteArray &host, const QByteArray &origin, QObject *parent)
{
    auto *socket = new QTcpSocket(parent);
    socket->connectToHost(QHostAddress::LocalHost, port);
    // An empty origin sends no Origin line, as a local program's handshake does.
    const QByteArray originLine = origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n";
    socket->write("GET / HTTP/1.1\r\nHost: " + host + "\r\n" + originLine +
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
    return socket;
}

// A masked ping frame with the largest payload a control frame may carry.
QByteArray pingFrame()
{
    QByteArray frame("\x89\xfd\x01\x02\x03\x04", 6);
    for (int i = 0; i < 125; ++i)
        frame += char('p' ^ (i % 4 + 1));
    return frame;
}

// A masked text frame, as clients send them.
QByteArray maskedTextFrame(const QByteArray &text)
{
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    QByteArray frame("\x81", 1);
    // The second byte sets the mask bit and carries the length directly, so this works only for
    // text of at most 125 bytes; the JSON used in the tests is well under that.
    frame += char(0x80 | text.size());
    frame += QByteArray(mask, 4);
    // Byte i of the payload is XORed with mask[i % 4], as RFC 6455 requires for frames from
    // clients.
    for (int i = 0; i < text.size(); ++i)
        frame += char(text.at(i) ^ mask[i % 4]);
    return frame;
}

// Reads again, so that the client notices a hang-up.
bool disconnectedWithin(QTcpSocket *socket, int timeoutMs)
{
    // A read buffer of 0 means no limit, so readAll drains what is pending and the socket can
    // notice the peer's close. Called with 0 as the time-out, it checks once without waiting,
    // which is how pingAnsweringClientsOutliveAFlood polls it inside QTRY_VERIFY.
    socket->setReadBufferSize(0);
    return QTest::qWaitFor(
        [socket] {
            socket->readAll();
            return socket->state() != QAbstractSocket::ConnectedState;
        },
        timeoutMs);
}

} // namespace

class TestWebSocketServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void subscriptionsAtConnect();
    void socketMessageKeepsOnlyAllowedClasses();
    void publishingNeedsExactClass();
    void twoSubscribersAndADisconnect();
    void messagesReachTheProgram();
    void nonJsonText();
    void oversizeMessageClosesTheClient_data();
    void oversizeMessageClosesTheClient();
    void originCheck_data();
    void originCheck();
    void reboundHostIsDropped();
    void clientThatStopsReadingIsDropped();
    void pingFloodWithoutReadingIsDropped();
    void burstIsHandedOverInParts();
    void floodingClientHoldsUpNobody();
    void fullServerDropsTheClientSilentLongest();
    void pingAnsweringClientsOutliveAFlood();
    void clientsAnsweringNoPingAreDropped();
    void floodOfRefusedClientsWritesTwoLines_data();
    void floodOfRefusedClientsWritesTwoLines();
    void secureServer();
    void secureServerReadsItsFilesAtFirstClient();
    void secureServerWithoutItsFilesDoesNotStart_data();
    void secureServerWithoutItsFilesDoesNotStart();
    void portInUse();

private:
    QUrl url(const QString &query = QString()) const;

    AllowedOrigins *m_origins = nullptr;
    WebSocketServer *m_server = nullptr;
};

void TestWebSocketServer::initTestCase()
{
    // Registering Socket * lets QSignalSpy store clientsIsConnected arguments, which the tests
    // read back with value<Socket *>().
    qRegisterMetaType<Socket *>();
    DataStore *store = DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), this);
    // originCheck accepts an https origin on this URL's host; the URL is stored before
    // AllowedOrigins is built from the store.
    store->writeInfo(QLatin1String(SettingsKeys::GeneralSettingGroup), QLatin1String(SettingsKeys::StateChangeUrlKey),
                     QStringLiteral("wss://cc.corvalent.test/ws"), QStringLiteral("Test_Class"));
    m_origins = new AllowedOrigins(store, this);
}

void TestWebSocketServer::init()
{
    m_server = new WebSocketServer(this);
    m_server->setAllowedOrigins(m_origins);
    // start returns 0 on success and 1 on failure, as portInUse and
    // secureServerWithoutItsFilesDoesNotStart show; port 0 lets the system pick one.
    QCOMPARE(m_server->start(QStringLiteral("Vexto"), QWebSocketServer::NonSecureMode, QHostAddress(QHostAddress::LocalHost), 0), 0);
    // The tests subscribe to these two as "agent_manager" and "call". A class added as "Zoho" in
    // publishingNeedsExactClass is likewise accepted when subscribed as "zoho".
    m_server->addEventClass(QLatin1String(LocalApi::AgentManagerClass));
    m_server->addEventClass(QStringLiteral("Call"));
}

void TestWebSocketServer::cleanup()
{
    // Clients are closed before the server object is deleted.
    m_server->close();
    delete m_server;
}

QUrl TestWebSocketServer::url(const QString &query) const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/%2").arg(m_server->serverPort()).arg(query));
}

void TestWebSocketServer::subscriptionsAtConnect()
{
    QSignalSpy connected(m_server, &WebSocketServer::clientsIsConnected);
    JsonClient client(url(QStringLiteral("?subscribeEvents=call,agent_manager")));
    QVERIFY(client.waitConnected());
    QTRY_COMPARE(connected.size(), 1);
    // The first argument of clientsIsConnected is the server-side Socket for the new client.
    auto *socket = connected[0][0].value<Socket *>();
    // Subscriptions keep the order given in the query string.
    QCOMPARE(socket->subscriptions(), (QStringList{QStringLiteral("call"), QStringLiteral("agent_manager")}));
    m_server->eventToSockets(QStringLiteral("call"), published(QStringLiteral("call"), QStringLiteral("incoming_call")));
    m_server->eventToSockets(QStringLiteral("agent_manager"), published(QStringLiteral("agent_manager"), QStringLiteral("info")));
    // Both events arrive, in the order they were published.
    QTRY_COMPARE(client.received.size(), 2);
    QCOMPARE(client.received[0].value(QLatin1String(LocalApi::EventNameKey)).toString(), QStringLiteral("incoming_call"));
    QCOMPARE(client.received[1].value(QLatin1String(LocalApi::EventNameKey)).toString(), QStringLiteral("info"));
}

void TestWebSocketServer::socketMessageKeepsOnlyAllowedClasses()
{
    QSignalSpy fromSockets(m_server, &WebSocketServer::signalFromSockets);
    JsonClient client(url());
    QVERIFY(client.waitConnected());
    // Only "call" survives: "CALL" differs in case and "unknown" is not a registered class.
    const QJsonObject request = subscribe({QStringLiteral("call"), QStringLiteral("CALL"), QStringLiteral("unknown")});
    client.send(request);
    QTRY_COMPARE(client.received.size(), 1);
    // The program is handed the subscription message too.
    QCOMPARE(fromSockets.size(), 1);
    // The second argument of signalFromSockets is the parsed document, which here equals the
    // request.
    QCOMPARE(fromSockets[0][1].toJsonDocument().object(), request);
    QCOMPARE(client.received[0], buildSocketReply(SocketStatus::Ok, QStringLiteral("socket"), QStringLiteral("register_events"),
                                                  {{QStringLiteral("events"), QJsonArray{QStringLiteral("call")}}}, QString())
                                     .object());
    // This client subscribed to "call" only, so the agent_manager event is not delivered and the
    // count rises to 2 only through the call event.
    m_server->eventToSockets(QStringLiteral("agent_manager"), published(QStringLiteral("agent_manager"), QStringLiteral("info")));
    m_server->eventToSockets(QStringLiteral("call"), published(QStringLiteral("call"), QStringLiteral("call_state_change")));
    QTRY_COMPARE(client.received.size(), 2);
    QCOMPARE(client.received[1].value(QLatin1String(LocalApi::EventNameKey)).toString(), QStringLiteral("call_state_change"));

    // Without "payload" the subscriptions are cleared.
    client.send({{QStringLiteral("event_class"), QStringLiteral("socket")}});
    QTRY_COMPARE(client.received.size(), 3);
    QCOMPARE(client.received[2].value(QStringLiteral("payload")).toObject().value(QStringLiteral("events")).toArray(), QJsonArray());
    m_server->eventToSockets(QStringLiteral("call"), published(QStringLiteral("call"), QStringLiteral("late")));
    // The wait gives a wrongly delivered event time to arrive before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(client.received.size(), 3);
}

void TestWebSocketServer::publishingNeedsExactClass()
{
    JsonClient client(url(QStringLiteral("?subscribeEvents=Call,call,chat")));
    QVERIFY(client.waitConnected());
    // Lets the server take in the query subscriptions before anything is published.
    QTest::qWait(50);
    // "Call" is not delivered, because the published class must equal a kept subscription exactly.
    // "chat" was never registered, so it was dropped at connect.
    m_server->eventToSockets(QStringLiteral("Call"), published(QStringLiteral("Call"), QStringLiteral("upper")));
    m_server->eventToSockets(QStringLiteral("chat"), published(QStringLiteral("chat"), QStringLiteral("not allowed")));
    // A class registered after connect becomes available to a later subscription message, as the
    // "zoho" request below shows.
    m_server->addEventClass(QStringLiteral("Zoho"));
    m_server->eventToSockets(QStringLiteral("call"), published(QStringLiteral("call"), QStringLiteral("lower")));
    QTRY_COMPARE(client.received.size(), 1);
    // The wait catches any late delivery of the events that should have been dropped.
    QTest::qWait(100);
    QCOMPARE(client.received.size(), 1);
    QCOMPARE(client.received[0].value(QLatin1String(LocalApi::EventNameKey)).toString(), QStringLiteral("lower"));
    client.send(subscribe({QStringLiteral("zoho")}));
    QTRY_COMPARE(client.received.size(), 2);
    QCOMPARE(client.received[1].value(QStringLiteral("payload")).toObject().value(QStringLiteral("events")).toArray(),
             QJsonArray{QStringLiteral("zoho")});
}

void TestWebSocketServer::twoSubscribersAndADisconnect()
{
    QSignalSpy connected(m_server, &WebSocketServer::clientsIsConnected);
    JsonClient first(url(QStringLiteral("?subscribeEvents=agent_manager")));
    // Held in a unique_ptr so the second client can be destroyed in the middle of the test.
    auto second = std::make_unique<JsonClient>(url(QStringLiteral("?subscribeEvents=agent_manager")));
    QVERIFY(first.waitConnected() && second->waitConnected());
    QTRY_COMPARE(connected.size(), 2);
    // The id is read while the server-side Socket still exists, for the direct send after it is
    // gone.
    const QUuid secondId = connected[1][0].value<Socket *>()->socketId();
    m_server->eventToSockets(QStringLiteral("agent_manager"), published(QStringLiteral("agent_manager"), QStringLiteral("one")));
    QTRY_COMPARE(first.received.size(), 1);
    QTRY_COMPARE(second->received.size(), 1);

    // QPointer turns null when the server deletes its Socket for the closed client.
    QPointer<Socket> gone = connected[1][0].value<Socket *>();
    second->socket.close();
    second.reset();
    QTRY_VERIFY(!gone);
    m_server->eventToSockets(QStringLiteral("agent_manager"), published(QStringLiteral("agent_manager"), QStringLiteral("two")));
    // Neither the broadcast nor the direct send to the gone id reaches anyone else: the first
    // client's count rises only by the broadcast.
    m_server->signalToSocket(secondId, published(QStringLiteral("agent_manager"), QStringLiteral("direct")));
    QTRY_COMPARE(first.received.size(), 2);
}

void TestWebSocketServer::messagesReachTheProgram()
{
    QSignalSpy connected(m_server, &WebSocketServer::clientsIsConnected);
    QSignalSpy fromSockets(m_server, &WebSocketServer::signalFromSockets);
    JsonClient client(url());
    QVERIFY(client.waitConnected());
    const QJsonObject command = buildSocketMessage(QStringLiteral("call"), QStringLiteral("make_call"), {{QStringLiteral("n"), 1}}).object();
    client.send(command);
    QTRY_COMPARE(fromSockets.size(), 1);
    // The only client connected at this point is the first entry in the connected spy.
    const QUuid id = connected[0][0].value<Socket *>()->socketId();
    // signalFromSockets carries the sender's id first, so the program can reply to that client
    // alone.
    QCOMPARE(fromSockets[0][0].toUuid(), id);
    QCOMPARE(fromSockets[0][1].toJsonDocument().object(), command);
    // A reply goes to that client only.
    JsonClient other(url());
    QVERIFY(other.waitConnected());
    m_server->signalToSocket(id, buildSocketReply(SocketStatus::Ok, QStringLiteral("call"), QStringLiteral("make_call"), {}, QString()));
    QTRY_COMPARE(client.received.size(), 1);
    // The wait gives a misrouted reply time to reach the other client.
    QTest::qWait(50);
    QVERIFY(other.received.isEmpty());
}

void TestWebSocketServer::nonJsonText()
{
    QSignalSpy fromSockets(m_server, &WebSocketServer::signalFromSockets);
    JsonClient client(url(QStringLiteral("?subscribeEvents=call")));
    QVERIFY(client.waitConnected());
    // Text that is not valid JSON is still passed to the program, as a null document.
    client.socket.sendTextMessage(QStringLiteral("{\"event_class\":\"socket\", not json"));
    QTRY_COMPARE(fromSockets.size(), 1);
    QVERIFY(fromSockets[0][1].toJsonDocument().isNull());
    QTest::qWait(50);
    // No reply is sent for it, and the client stays subscribed, as the next event shows.
    QVERIFY(client.received.isEmpty());
    m_server->eventToSockets(QStringLiteral("call"), published(QStringLiteral("call"), QStringLiteral("still subscribed")));
    QTRY_COMPARE(client.received.size(), 1);
}

void TestWebSocketServer::oversizeMessageClosesTheClient_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("taken");
    // The warning below names 1048576 bytes as the limit: 1,000,000 is under it, while 1,048,577
    // and 8,000,000 are over it.
    QTest::newRow("a large notice") << 1000 * 1000 << true;
    QTest::newRow("just over a mebibyte") << 1024 * 1024 + 1 << false;
    QTest::newRow("eight megabytes") << 8 * 1000 * 1000 << false;
}

void TestWebSocketServer::oversizeMessageClosesTheClient()
{
    QFETCH(int, bytes);
    QFETCH(bool, taken);
    QSignalSpy fromSockets(m_server, &WebSocketServer::signalFromSockets);
    JsonClient client(url());
    QVERIFY(client.waitConnected());
    QSignalSpy disconnected(&client.socket, &QWebSocket::disconnected);
    const QString message =
        QStringLiteral(R"({"event_class":"notification","event_name":"message","payload":{"message":"%1"}})")
            .arg(QString(bytes - 78, QLatin1Char('x')));
    QCOMPARE(message.size(), bytes);
    if (taken) {
        client.socket.sendTextMessage(message);
        QTRY_COMPARE(fromSockets.size(), 1);
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
        return;
    }
    // The server logs this warning when it closes the client; ignoreMessage declares it expected.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Local web socket client closed: it sent a message over "
                                            "1048576 bytes \\(.+\\)$"));
    client.socket.sendTextMessage(message);
    QVERIFY(disconnected.wait(10000));
    // The closing frame reaches a client that is still sending only when the system has taken all it sent.
    if (!client.socket.closeReason().isEmpty())
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // An oversize message is never passed to the program.
    QVERIFY(fromSockets.isEmpty());
}

void TestWebSocketServer::originCheck_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("native client") << QByteArray() << true;
    QTest::newRow("configured server's pages") << QByteArray("https://cc.corvalent.test") << true;
    QTest::newRow("loopback page") << QByteArray("http://127.0.0.1:8000") << true;
    QTest::newRow("unknown page") << QByteArray("https://attacker.example") << false;
}

void TestWebSocketServer::originCheck()
{
    QFETCH(QByteArray, origin);
    QFETCH(bool, accepted);
    QSignalSpy connected(m_server, &WebSocketServer::clientsIsConnected);
    // The origin is sent in the handshake only when it is not empty.
    JsonClient client(url(QStringLiteral("?subscribeEvents=agent_manager")), origin);
    if (accepted) {
        QVERIFY(client.waitConnected());
        QTRY_COMPARE(connected.size(), 1);
        return;
    }
    QSignalSpy disconnected(&client.socket, &QWebSocket::disconnected);
    // A refused client is disconnected without clientsIsConnected ever being emitted.
    QVERIFY(disconnected.wait(5000));
    QVERIFY(connected.isEmpty());
}

void TestWebSocketServer::reboundHostIsDropped()
{
    QSignalSpy connected(m_server, &WebSocketServer::clientsIsConnected);
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, m_server->serverPort());
    QVERIFY(raw.waitForConnected(5000));
    // A handshake whose Host names a non-loopback name; the server must drop the TCP connection
    // rather than upgrade it.
    raw.write("GET /?subscribeEvents=agent_manager HTTP/1.1\r\nHost: attacker.example:29257\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] { return raw.state() != QAbstractSocket::ConnectedState; }, 5000));
    QVERIFY(connected.isEmpty());
}

void TestWebSocketServer::clientThatStopsReadingIsDropped()
{
    openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    QTRY_COMPARE(m_server->clientCount(), 1);
    JsonClient reader(url(QStringLiteral("?subscribeEvents=agent_manager")));
    QVERIFY(reader.waitConnected());
    QTRY_COMPARE(m_server->clientCount(), 2);
    // Each broadcast carries about 512 KiB, so at most 64 of them, about 32 MiB, are enough to
    // overflow a client that reads nothing.
    const QJsonDocument big = buildSocketMessage(QLatin1String(LocalApi::AgentManagerClass), QStringLiteral("big"),
                                                 {{QStringLiteral("pad"), QString(512 * 1024, QLatin1Char('x'))}});
    // Broadcasting stops as soon as the stalled client is dropped; qWait lets the server write
    // between rounds.
    for (int i = 0; i < 64 && m_server->clientCount() == 2; ++i) {
        m_server->eventToSockets(QLatin1String(LocalApi::AgentManagerClass), big);
        QTest::qWait(5);
    }
    // What the system already took for the slow client drains on its own.
    QTRY_COMPARE(m_server->clientCount(), 1);
    // The client that reads keeps its place.
    QCOMPARE(reader.socket.state(), QAbstractSocket::ConnectedState);
}

void TestWebSocketServer::pingFloodWithoutReadingIsDropped()
{
    // Reading stops once its pongs are over its budget; then it answers no ping of ours.
    m_server->setPingTimes(200, 2000);
    QTcpSocket *client = openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    QTRY_COMPARE(m_server->clientCount(), 1);
    // Each frame is 131 bytes (a 6-byte header plus 125 bytes of payload), so a burst of 8192 is
    // about 1 MiB of pings. Each ping owes the client a pong it will never read.
    const QByteArray burst = pingFrame().repeated(8 * 1024);
    // Pongs for far more than the budget, unless the server hangs up first.
    for (int i = 0; i < 40 && client->state() == QAbstractSocket::ConnectedState; ++i) {
        client->write(burst);
        // A burst that does not drain within two seconds means the server has stopped reading, so
        // writing stops.
        if (!QTest::qWaitFor([client] { return client->bytesToWrite() == 0; }, 2000))
            break;
    }
    QVERIFY(disconnectedWithin(client, 5000));
    QTRY_COMPARE(m_server->clientCount(), 0);
}

// Thousands of messages in one go must not hold the program's window until the last:
// the event loop runs between parts of the burst.
void TestWebSocketServer::burstIsHandedOverInParts()
{
    QTcpSocket *client = openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    QTRY_COMPARE(m_server->clientCount(), 1);
    const int total = 2000;
    const QByteArray burst = maskedTextFrame(R"({"event_class":"x","event_name":"y","payload":{}})").repeated(total);
    int handedBeforeTheLoopRan = -1;
    int handed = 0;
    // On the first message handed over, a zero timer is queued. It fires only when the event loop
    // runs, and records how many messages had been handed over by then.
    connect(m_server, &WebSocketServer::signalFromSockets, this, [&] {
        if (++handed == 1)
            QTimer::singleShot(0, this, [&] { handedBeforeTheLoopRan = handed; });
    });
    // Whole in the server's socket before the server reads any of it.
    client->write(burst);
    // The whole burst is flushed into the connection before the wait, so the server finds all 2000
    // messages at once.
    while (client->bytesToWrite() > 0 && client->waitForBytesWritten(5000)) {
    }
    // Every message is handed over in the end; none is lost to the splitting.
    QTRY_COMPARE_WITH_TIMEOUT(handed, total, 30000);
    QTRY_VERIFY(handedBeforeTheLoopRan > 0);
    // Parts are 10 ms of handling, so how many messages the first one holds follows the
    // machine's speed (544 to 861 of 2000 on a quiet core here); what matters is that
    // the loop ran before the last one, where it ran only after the whole burst before.
    QVERIFY2(handedBeforeTheLoopRan < total, qPrintable(QString::number(handedBeforeTheLoopRan)));

}

// A client that sends faster than its messages are handled is held back, not
// dropped and not kept in memory: its burst is handled a message at a time
// between everyone else's, and nothing of it is lost.
void TestWebSocketServer::floodingClientHoldsUpNobody()
{
    QTcpSocket *flooder = openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    QTRY_COMPARE(m_server->clientCount(), 1);
    JsonClient other(url());
    QVERIFY(other.waitConnected());
    QTRY_COMPARE(m_server->clientCount(), 2);
    const int total = 40000;
    int handed = 0;
    connect(m_server, &WebSocketServer::signalFromSockets, this, [&] { ++handed; });
    // 40000 frames at once, far more than can be handled before the other client's request.
    flooder->write(maskedTextFrame(R"({"event_class":"x","event_name":"y","payload":{}})").repeated(total));
    // Waits until handling of the burst has begun, so the timing below is taken during the flood.
    QTRY_VERIFY(handed > 0);

    QElapsedTimer clock;
    clock.start();
    other.send(subscribe({QLatin1String(LocalApi::AgentManagerClass)}));
    QVERIFY(other.waitForMessages(1, 10000));
    // The other client's subscription is answered within a second, long before the flood is done.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("answered after %1 ms").arg(clock.elapsed())));
    QVERIFY2(handed < total, qPrintable(QStringLiteral("answered after the whole burst of %1").arg(total)));

    // total + 1 because the other client's subscription message is also passed to the program.
    QTRY_COMPARE_WITH_TIMEOUT(handed, total + 1, 120000);
    QCOMPARE(flooder->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(m_server->clientCount(), 2);
}

void TestWebSocketServer::fullServerDropsTheClientSilentLongest()
{
    // With a limit of three, the fourth and fifth clients force the server to drop someone.
    m_server->setClientLimit(3);
    // One local process: every client has the same address.
    QTcpSocket *silentFirst = openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    QTRY_COMPARE(m_server->clientCount(), 1);
    QTcpSocket *talking = openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    QTRY_COMPARE(m_server->clientCount(), 2);
    QTcpSocket *silentSecond = openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    QTRY_COMPARE(m_server->clientCount(), 3);
    QSignalSpy messages(m_server, &WebSocketServer::signalFromSockets);
    // The one message marks "talking" as not silent, so it is not chosen when room is needed.
    talking->write(maskedTextFrame(R"({"event_class":"x","event_name":"y","payload":{}})"));
    QTRY_COMPARE(messages.size(), 1);

    // Full: newcomers get in, and the clients silent longest make room, oldest first.
    JsonClient newcomer(url(QStringLiteral("?subscribeEvents=agent_manager")));
    QVERIFY(newcomer.waitConnected());
    // The first silent client is the oldest one and makes room for the newcomer; the second one
    // goes for the next arrival.
    QVERIFY(disconnectedWithin(silentFirst, 5000));
    JsonClient another(url(QStringLiteral("?subscribeEvents=agent_manager")));
    QVERIFY(another.waitConnected());
    QVERIFY(disconnectedWithin(silentSecond, 5000));
    QTRY_COMPARE(m_server->clientCount(), 3);
    QCOMPARE(talking->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(newcomer.socket.state(), QAbstractSocket::ConnectedState);
    // The last newcomer is fully subscribed and receives broadcasts after the drops.
    m_server->eventToSockets(QLatin1String(LocalApi::AgentManagerClass),
                             published(QLatin1String(LocalApi::AgentManagerClass), QStringLiteral("info")));
    QTRY_COMPARE(another.received.size(), 1);
}

// Another local process opens connections that handshake and never read, as fast as it can.
void TestWebSocketServer::pingAnsweringClientsOutliveAFlood()
{
    m_server->setClientLimit(3);
    // A real QWebSocket client, which answers pings by itself.
    JsonClient answering(url(QStringLiteral("?subscribeEvents=agent_manager")));
    QVERIFY(answering.waitConnected());
    QTRY_COMPARE(m_server->clientCount(), 1);
    QList<QTcpSocket *> flood;
    // Twelve clients that handshake and never read, opened back to back.
    for (int i = 0; i < 12; ++i)
        flood << openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    // Taken in and dropped a newcomer at a time, or turned away: at most two keep a place.
    QTRY_VERIFY(
        std::count_if(flood.cbegin(), flood.cend(), [](QTcpSocket *socket) { return disconnectedWithin(socket, 0); })
        >= flood.size() - 2);
    QCOMPARE(answering.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(m_server->clientCount() <= 3);
    m_server->eventToSockets(QLatin1String(LocalApi::AgentManagerClass),
                             published(QLatin1String(LocalApi::AgentManagerClass), QStringLiteral("still here")));
    QTRY_COMPARE(answering.received.size(), 1);

    // Every place held by a client that answers: a newcomer waits for a place, it takes nobody's.
    JsonClient second(url());
    QVERIFY(second.waitConnected());
    JsonClient third(url());
    QVERIFY(third.waitConnected());
    QTRY_COMPARE(m_server->clientCount(), 3);
    JsonClient waiting(url(QStringLiteral("?subscribeEvents=agent_manager")));
    // Waiting MinHoldMs plus 500 ms shows the newcomer is held back rather than given someone's
    // place.
    QTest::qWait(ConnectionGate::MinHoldMs + 500);
    QCOMPARE(waiting.socket.state() == QAbstractSocket::ConnectedState, false);
    for (JsonClient *client : {&answering, &second, &third})
        QCOMPARE(client->socket.state(), QAbstractSocket::ConnectedState);
    // Freeing one place lets the waiting client in without dropping the other two.
    second.socket.close();
    QVERIFY(waiting.waitConnected());
    QCOMPARE(answering.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(third.socket.state(), QAbstractSocket::ConnectedState);
}

void TestWebSocketServer::clientsAnsweringNoPingAreDropped()
{
    // Short ping times, so a client that never answers is dropped within the ten-second wait.
    m_server->setPingTimes(100, 1000);
    // The unread client never reads the pings, so it never sends a pong.
    QTcpSocket *deaf = openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    JsonClient answering(url(QStringLiteral("?subscribeEvents=agent_manager")));
    QVERIFY(answering.waitConnected());
    QTRY_COMPARE(m_server->clientCount(), 2);
    QVERIFY(disconnectedWithin(deaf, 10000));
    QTRY_COMPARE(m_server->clientCount(), 1);
    // The client that answers stays, however long it says nothing itself.
    QTest::qWait(1500);
    QCOMPARE(m_server->clientCount(), 1);
    QCOMPARE(answering.socket.state(), QAbstractSocket::ConnectedState);
}

// The four ways a client earns a refusal in the flood test below.
enum class Refused { Origin, Host, Deaf, Unread };
// Declaring the metatype lets Refused be used as a QTest data column.
Q_DECLARE_METATYPE(Refused)

// A local program opening client after client that each earn a refusal: the
// log gets the first refusal and one line counting them all.
void TestWebSocketServer::floodOfRefusedClientsWritesTwoLines_data()
{
    QTest::addColumn<Refused>("refused");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("origin not allowed") << Refused::Origin << 30 << QStringLiteral("origin \"https://evil.test\"");
    QTest::newRow("host not loopback") << Refused::Host << 30 << QStringLiteral("is not a loopback name");
    QTest::newRow("no pong") << Refused::Deaf << 30 << QStringLiteral("no answer to pings");
    // Only six clients here, because each one must be fed large broadcasts until its buffers fill.
    QTest::newRow("nothing read") << Refused::Unread << 6 << QStringLiteral("still unread");
}

void TestWebSocketServer::floodOfRefusedClientsWritesTwoLines()
{
    QFETCH(Refused, refused);
    QFETCH(int, clients);
    QFETCH(QString, refusal);
    LogCapture log;
    // Short ping times so the deaf clients are refused within the wait; the Unread clients run
    // with the default times.
    if (refused == Refused::Deaf)
        m_server->setPingTimes(100, 1000);
    const QByteArray loopback = "127.0.0.1:" + QByteArray::number(m_server->serverPort());
    QList<QTcpSocket *> flood;
    for (int i = 0; i < clients; ++i) {
        // Origin rows use a loopback Host with a foreign origin, Host rows use a foreign Host with
        // no origin, and the other two use unread raw clients.
        if (refused == Refused::Origin)
            flood << openHandshake(m_server->serverPort(), loopback, "https://evil.test", this);
        else if (refused == Refused::Host)
            flood << openHandshake(m_server->serverPort(), "evil.test:80", QByteArray(), this);
        else
            flood << openUnreadClient(m_server->serverPort(), "127.0.0.1", this);
    }
    // Unread clients are first all admitted and then overfilled with 512 KiB broadcasts until the
    // server drops every one of them.
    if (refused == Refused::Unread) {
        QTRY_COMPARE(m_server->clientCount(), clients);
        const QJsonDocument big = buildSocketMessage(QLatin1String(LocalApi::AgentManagerClass), QStringLiteral("big"),
                                                     {{QStringLiteral("pad"), QString(512 * 1024, QLatin1Char('x'))}});
        for (int i = 0; i < 64 && m_server->clientCount() > 0; ++i) {
            m_server->eventToSockets(QLatin1String(LocalApi::AgentManagerClass), big);
            QTest::qWait(5);
        }
    }
    for (QTcpSocket *client : qAsConst(flood))
        QVERIFY(disconnectedWithin(client, 10000));
    // Only the summary and the first refusal may appear, and the summary must count every client
    // of the row.
    QTRY_COMPARE_WITH_TIMEOUT(log.linesWith(QStringLiteral("Flood over: ")), 1, FloodLog::QuietMs + 10000);
    QCOMPARE(log.linesWith(refusal), 1);
    QVERIFY2(log.linesWith(QStringLiteral(" %1 times in ").arg(clients)) == 1, qPrintable(log.text()));
    // The sockets are parented to the test object, but they are deleted here so the next row
    // starts without them.
    qDeleteAll(flood);
}

void TestWebSocketServer::secureServer()
{
    WebSocketServer secure;
    secure.setCertificateFile(QStringLiteral(VEXTO_TEST_CERTIFICATE));
    secure.setKeyFile(QStringLiteral(VEXTO_TEST_CERTIFICATE_KEY));
    // The same start call as in init, but in SecureMode with the test certificate and key.
    QCOMPARE(secure.start(QStringLiteral("Vexto"), QWebSocketServer::SecureMode, QHostAddress(QHostAddress::LocalHost), 0), 0);
    secure.addEventClass(QStringLiteral("agent_manager"));
    QFile certificateFile(QStringLiteral(VEXTO_TEST_CERTIFICATE));
    QVERIFY(certificateFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({QSslCertificate(&certificateFile, QSsl::Pem)});
    const QUrl secureUrl(QStringLiteral("wss://127.0.0.1:%1/?subscribeEvents=agent_manager").arg(secure.serverPort()));
    // The client trusts the test certificate as a CA and sends no origin.
    JsonClient client(secureUrl, QByteArray(), tls);
    QVERIFY(client.waitConnected());
    // Gives the server time to take in the query subscription before the event is published.
    QTest::qWait(50);
    secure.eventToSockets(QStringLiteral("agent_manager"), published(QStringLiteral("agent_manager"), QStringLiteral("info")));
    QTRY_COMPARE(client.received.size(), 1);

    // Clients limited to protocols older than TLS 1.2 are refused.
    tls.setProtocol(QSsl::TlsV1_1);
    JsonClient old(secureUrl, QByteArray(), tls);
    QTRY_VERIFY(!old.errors.isEmpty());
    QVERIFY(old.socket.state() != QAbstractSocket::ConnectedState);
}

// The certificate and key are read when a client first knocks, not at start-up:
// files put in place after the start still serve the first client.
void TestWebSocketServer::secureServerReadsItsFilesAtFirstClient()
{
    // Another pair at start; the trusted pair replaces it before the first client knocks.
    TestCertificate startPair;
    QVERIFY(startPair.isValid());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString certificatePath = folder.filePath(QStringLiteral("local.crt"));
    const QString keyPath = folder.filePath(QStringLiteral("local.key"));
    QVERIFY(QFile::copy(startPair.certificateFile(), certificatePath));
    QVERIFY(QFile::copy(startPair.keyFile(), keyPath));
    WebSocketServer secure;
    secure.setCertificateFile(certificatePath);
    secure.setKeyFile(keyPath);
    QCOMPARE(secure.start(QStringLiteral("Vexto"), QWebSocketServer::SecureMode, QHostAddress(QHostAddress::LocalHost), 0), 0);
    // The files are swapped after start; a successful handshake below shows they were read only
    // when the client connected.
    QVERIFY(QFile::remove(certificatePath) && QFile::remove(keyPath));
    QVERIFY(QFile::copy(QStringLiteral(VEXTO_TEST_CERTIFICATE), certificatePath));
    QVERIFY(QFile::copy(QStringLiteral(VEXTO_TEST_CERTIFICATE_KEY), keyPath));

    // The client trusts only the replacement certificate, so the start pair would fail
    // verification.
    QFile certificateFile(certificatePath);
    QVERIFY(certificateFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({QSslCertificate(&certificateFile, QSsl::Pem)});
    JsonClient client(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(secure.serverPort())), QByteArray(), tls);
    QVERIFY(client.waitConnected());
    QVERIFY(client.errors.isEmpty());
}

void TestWebSocketServer::secureServerWithoutItsFilesDoesNotStart_data()
{
    QTest::addColumn<QString>("broken"); // which file: "crt" or "key"
    QTest::addColumn<QString>("how");    // missing, folder, empty, closed (mode 0000)
    QTest::addColumn<QString>("reason"); // a pattern; $F stands for the broken file
    QTest::newRow("no key") << "key" << "missing" << "^cannot read the key $F : No such file or directory$";
    QTest::newRow("no certificate") << "crt" << "missing"
                                    << "^cannot read the certificate $F : No such file or directory$";
    QTest::newRow("a folder for a key") << "key" << "folder" << "^cannot read the key $F : .+";
    QTest::newRow("an empty key") << "key" << "empty" << "^the key $F holds no PEM text$";
    QTest::newRow("a key nobody may read") << "key" << "closed" << "^cannot read the key $F : Permission denied$";
}

// The server does not listen and says why, rather than listen and end every handshake.
void TestWebSocketServer::secureServerWithoutItsFilesDoesNotStart()
{
    QFETCH(QString, broken);
    QFETCH(QString, how);
    QFETCH(QString, reason);
    // Skipped when the effective user is root, since root can read a file with mode 0000.
    if (how == QLatin1String("closed") && ::geteuid() == 0)
        QSKIP("root reads every file: tst_install checks a key that another user's program cannot read");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString certificatePath = folder.filePath(QStringLiteral("local.crt"));
    const QString keyPath = folder.filePath(QStringLiteral("local.key"));
    // A valid pair is copied first, and then exactly one of its files is broken in the way the row
    // names.
    QVERIFY(QFile::copy(QStringLiteral(VEXTO_TEST_CERTIFICATE), certificatePath));
    QVERIFY(QFile::copy(QStringLiteral(VEXTO_TEST_CERTIFICATE_KEY), keyPath));
    const QString target = broken == QLatin1String("key") ? keyPath : certificatePath;
    QVERIFY(QFile::remove(target));
    // "empty" and "closed" both create an empty file; "closed" then removes every permission, so
    // reading fails before the empty content matters.
    if (how == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(target));
    else if (how == QLatin1String("empty") || how == QLatin1String("closed"))
        QVERIFY(QFile(target).open(QIODevice::WriteOnly));
    if (how == QLatin1String("closed"))
        QVERIFY(QFile::setPermissions(target, QFile::Permissions()));

    WebSocketServer secure;
    secure.setCertificateFile(certificatePath);
    secure.setKeyFile(keyPath);
    // Start fails with 1 and leaves no port open, instead of listening with files it cannot use.
    QCOMPARE(secure.start(QStringLiteral("Vexto"), QWebSocketServer::SecureMode, QHostAddress(QHostAddress::LocalHost), 0), 1);
    QCOMPARE(secure.serverPort(), quint16(0));
    // replace changes reason in place; the path is regex-escaped so characters in the temporary
    // path match literally.
    const QRegularExpression expected(reason.replace(QStringLiteral("$F"), QRegularExpression::escape(target)));
    QVERIFY2(expected.match(secure.errorString()).hasMatch(), qPrintable(secure.errorString()));

    // The HTTPS server refuses the same broken files and reports the same error text as the web
    // socket server.
    HttpServer https;
    https.setCertificateFile(certificatePath);
    https.setKeyFile(keyPath);
    QVERIFY(!https.listen(QHostAddress(QHostAddress::LocalHost), 0, 1));
    QCOMPARE(https.serverPort(), quint16(0));
    QCOMPARE(https.errorString(), secure.errorString());
}

void TestWebSocketServer::portInUse()
{
    WebSocketServer second;
    // Starting on a port the fixture's server holds fails with 1 and leaves this server's port at
    // 0.
    QCOMPARE(second.start(QStringLiteral("Vexto"), QWebSocketServer::NonSecureMode, QHostAddress(QHostAddress::LocalHost),
                          m_server->serverPort()),
             1);
    QCOMPARE(second.serverPort(), quint16(0));
    // The server that holds the port still accepts clients after the failed attempt.
    JsonClient client(url());
    QVERIFY(client.waitConnected());
}

VEXTO_TEST_GUILESS_MAIN(TestWebSocketServer)
#include "tst_websocketserver.moc"
