#include "chatserver.h"
#include "chatwords.h"
#include "connectionmanager.h"
#include "floodlog.h"
#include "linkrelay.h"
#include "linksecurity.h"
#include "logcapture.h"
#include "silentendpoint.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QWebSocket>

// The chat link against the chat server fixture.
namespace {

const QString Password = QStringLiteral("marker-password-5521");

QString word(const char *text)
{
    return QLatin1String(text);
}

void openMain(ConnectionManager &link, const QUrl &url, int reconnectSeconds = 1)
{
    link.createMainConnection(QStringLiteral("4004"), Password, QStringLiteral("acme"), url, reconnectSeconds);
}

QList<int> states(const QSignalSpy &spy)
{
    QList<int> seen;
    for (const QList<QVariant> &arguments : spy)
        seen << arguments.at(0).toInt();
    return seen;
}

} // namespace

class TestConnectionManager : public QObject {
    Q_OBJECT
private slots:
    void init();
    void mainLinkAuthenticatesAndSends();
    void sessionLinkAuthenticatesWithTheReference();
    void reconnectResumesTheSession();
    void disconnectedEndsTheLinkForGood();
    void closeSessionSendsDisconnectOnlyWhenEstablished();
    void silentServerIsClosedAndRetried();
    void unansweredOpeningIsGivenUpAndRetried_data();
    void unansweredOpeningIsGivenUpAndRetried();
    void trackedFrameIsReportedOnceTheServerHasIt();
    void serverCertificateIsVerified();
    void textThatIsNoJsonReachesUsersEmpty();
    void hugeFrameIsRefusedAndTheLinkGoesOn();
    void floodOfLinkEventsWritesTwoLinesEach();
    void logRules_data();
    void logRules();
};

void TestConnectionManager::init()
{
    chat::LinkSecurity::setCaFile(QString());
}

void TestConnectionManager::mainLinkAuthenticatesAndSends()
{
    LogCapture log;
    ChatServer server;
    QVERIFY(server.start());
    ConnectionManager link;
    QSignalSpy order(&link, &ConnectionManager::message);
    QSignalSpy state(&link, &ConnectionManager::connetionStateChange);
    QVERIFY(!link.sendMessage(QStringLiteral("EARLY"), word(ChatWords::AgentClass), QJsonObject()));
    openMain(link, server.mainUrl());

    const QJsonObject connect = server.waitForFrame(ChatServer::mainPath(), word(ChatWords::Connect));
    QCOMPARE(connect,
             (QJsonObject{{word(ChatWords::EventName), word(ChatWords::Connect)},
                          {word(ChatWords::EventClass), word(ChatWords::AgentClass)},
                          {word(ChatWords::Auth), QJsonObject{{word(ChatWords::AuthAgentId), QStringLiteral("4004")},
                                                               {word(ChatWords::AuthTenantId), QStringLiteral("acme")},
                                                               {word(ChatWords::AuthPassword), Password}}}}));
    QTRY_COMPARE(states(state), (QList<int>{ConnectionManager::Connected, ConnectionManager::SessionConnect}));
    QCOMPARE(order.first().at(0).toString(), word(ChatWords::Connected));
    QCOMPARE(link.getSessionToken(), server.mainSessionId());

    QVERIFY(link.sendMessage(word(ChatWords::ChatAccepted), word(ChatWords::AgentClass),
                             QJsonObject{{word(ChatWords::ChatId), QStringLiteral("c-1")}}));
    const QJsonObject sent = server.waitForFrame(ChatServer::mainPath(), word(ChatWords::ChatAccepted));
    QCOMPARE(sent.value(word(ChatWords::SessionId)).toString(), server.mainSessionId());
    QCOMPARE(sent.value(word(ChatWords::Data)).toObject().value(word(ChatWords::ChatId)).toString(), QStringLiteral("c-1"));
    QCOMPARE(server.frames(QString(), QStringLiteral("EARLY")).size(), 0);
    // Neither the password nor the whole session id reaches the log.
    QVERIFY(!log.contains(Password));
    QVERIFY(!log.contains(server.mainSessionId()));
}

void TestConnectionManager::sessionLinkAuthenticatesWithTheReference()
{
    ChatServer server;
    QVERIFY(server.start());
    ConnectionManager link;
    link.createSessionConnection(QStringLiteral("main-token-1"), server.sessionUrl().toString(), 1);
    const QJsonObject connect = server.waitForFrame(ChatServer::sessionPath(), word(ChatWords::Connect));
    QCOMPARE(connect.value(word(ChatWords::EventClass)).toString(), word(ChatWords::SessionClass));
    QCOMPARE(connect.value(word(ChatWords::Auth)).toObject(),
             (QJsonObject{{word(ChatWords::AuthReferenceSessionId), QStringLiteral("main-token-1")}}));
    QTRY_VERIFY(!link.getSessionToken().isEmpty());
    QVERIFY(link.sendMessage(word(ChatWords::JoinChat), word(ChatWords::SessionClass), QJsonObject()));
    QCOMPARE(server.waitForFrame(ChatServer::sessionPath(), word(ChatWords::JoinChat))
                 .value(word(ChatWords::EventClass))
                 .toString(),
             word(ChatWords::SessionClass));
}

void TestConnectionManager::reconnectResumesTheSession()
{
    ChatServer server;
    QVERIFY(server.start());
    ConnectionManager link;
    QSignalSpy state(&link, &ConnectionManager::connetionStateChange);
    openMain(link, server.mainUrl());
    QTRY_COMPARE(link.getSessionToken(), server.mainSessionId());

    server.drop();
    const QJsonObject again = server.waitForFrame(ChatServer::mainPath(), word(ChatWords::Reconnect), 1, 8000);
    QCOMPARE(again.value(word(ChatWords::SessionId)).toString(), server.mainSessionId());
    QCOMPARE(again.value(word(ChatWords::Auth)).toObject().value(word(ChatWords::AuthPassword)).toString(), Password);
    QTRY_COMPARE(states(state).count(ConnectionManager::SessionConnect), 2);
    QVERIFY(states(state).contains(ConnectionManager::Disconnected));
    // A frame sent while the link is down is reported as not sent.
    server.drop();
    QTRY_COMPARE(states(state).last(), int(ConnectionManager::Disconnected));
    QVERIFY(!link.sendMessage(word(ChatWords::ChatAccepted), word(ChatWords::AgentClass), QJsonObject()));
}

void TestConnectionManager::disconnectedEndsTheLinkForGood()
{
    ChatServer server;
    QVERIFY(server.start());
    ConnectionManager link;
    QSignalSpy state(&link, &ConnectionManager::connetionStateChange);
    QSignalSpy messages(&link, &ConnectionManager::message);
    openMain(link, server.mainUrl());
    QTRY_COMPARE(server.openConnections(ChatServer::mainPath()), 1);
    QTRY_VERIFY(!link.getSessionToken().isEmpty());

    server.push(ChatServer::mainPath(), ChatServer::frame(word(ChatWords::Disconnected)));
    QTRY_COMPARE(states(state).mid(2),
                 (QList<int>{ConnectionManager::SessionDisconnected, ConnectionManager::Disconnected}));
    QTest::qWait(1600);
    QCOMPARE(server.connections().size(), 1);
    QCOMPARE(messages.size(), 1); // "CONNECTED" only
}

void TestConnectionManager::closeSessionSendsDisconnectOnlyWhenEstablished()
{
    ChatServer server;
    server.setAnswerConnect(false);
    QVERIFY(server.start());
    ConnectionManager link;
    link.createSessionConnection(QStringLiteral("ref"), server.sessionUrl().toString(), 1);
    QVERIFY(!server.waitForFrame(ChatServer::sessionPath(), word(ChatWords::Connect)).isEmpty());
    link.closeSession();
    QTest::qWait(200);
    QCOMPARE(server.frames(QString(), word(ChatWords::Disconnect)).size(), 0);

    server.push(ChatServer::sessionPath(),
                {{word(ChatWords::EventName), word(ChatWords::Connected)}, {word(ChatWords::SessionId), QStringLiteral("s-9")}});
    QTRY_COMPARE(link.getSessionToken(), QStringLiteral("s-9"));
    link.closeSession();
    QCOMPARE(server.waitForFrame(ChatServer::sessionPath(), word(ChatWords::Disconnect)),
             (QJsonObject{{word(ChatWords::EventName), word(ChatWords::Disconnect)},
                          {word(ChatWords::EventClass), word(ChatWords::SessionClass)},
                          {word(ChatWords::SessionId), QStringLiteral("s-9")},
                          {word(ChatWords::Data), QJsonObject()}}));
}

void TestConnectionManager::silentServerIsClosedAndRetried()
{
    SilentEndpoint silent;
    QVERIFY(silent.start());
    ConnectionManager link;
    link.setPingInterval(300);
    QSignalSpy state(&link, &ConnectionManager::connetionStateChange);
    openMain(link, silent.url());
    QTRY_VERIFY(states(state).contains(ConnectionManager::Connected));
    // No pong by the next tick: the link closes and opens a new connection.
    QTRY_VERIFY_WITH_TIMEOUT(states(state).contains(ConnectionManager::Disconnected), 5000);
    QVERIFY(silent.waitForConnections(2, 5000));
}

void TestConnectionManager::unansweredOpeningIsGivenUpAndRetried_data()
{
    QTest::addColumn<bool>("mainLink");
    QTest::newRow("main link") << true;
    QTest::newRow("session link") << false;
}

// The server takes the TCP connection and never answers the upgrade.
void TestConnectionManager::unansweredOpeningIsGivenUpAndRetried()
{
    QFETCH(bool, mainLink);
    SilentEndpoint silent;
    silent.setAnswerUpgrade(false);
    QVERIFY(silent.start());
    LogCapture log;
    ConnectionManager link;
    link.setOpenTimeout(300);
    QSignalSpy state(&link, &ConnectionManager::connetionStateChange);
    if (mainLink)
        openMain(link, silent.url());
    else
        link.createSessionConnection(QStringLiteral("main-token"), silent.url().toString(), 1);
    QVERIFY(silent.waitForConnections(1, 5000));
    QTRY_VERIFY(states(state).contains(ConnectionManager::Disconnected));
    QVERIFY(!states(state).contains(ConnectionManager::Connected));
    QVERIFY(log.contains(QStringLiteral("did not complete the opening")));
    // The usual reconnect follows, and the connection given up is gone.
    QVERIFY(silent.waitForConnections(2, 10000));
    QTRY_VERIFY(silent.openConnections() <= 1);
}

// Over a slow way to the server the frame's mark is reported only after the
// server has the frame; over a dead one, never.
void TestConnectionManager::trackedFrameIsReportedOnceTheServerHasIt()
{
    ChatServer server;
    QVERIFY(server.start());
    LinkRelay relay;
    QVERIFY(relay.start(server.port()));
    ConnectionManager link;
    QSignalSpy state(&link, &ConnectionManager::connetionStateChange);
    QSignalSpy delivered(&link, &ConnectionManager::delivered);
    openMain(link, relay.url(server.mainUrl()));
    QTRY_VERIFY(states(state).contains(ConnectionManager::SessionConnect));

    relay.setDelay(500);
    const QJsonObject data{{word(ChatWords::ChatId), QStringLiteral("c-1")}};
    const qint64 mark = link.sendTracked(word(ChatWords::ChatAccepted), word(ChatWords::AgentClass), data);
    QVERIFY(mark > 0);
    int framesAtReport = -1;
    connect(&link, &ConnectionManager::delivered, this, [&](qint64 reported) {
        if (reported >= mark && framesAtReport < 0)
            framesAtReport = server.frames(ChatServer::mainPath(), word(ChatWords::ChatAccepted)).size();
    });
    QTRY_VERIFY(framesAtReport >= 0);
    QCOMPARE(framesAtReport, 1);

    relay.silence();
    delivered.clear();
    const qint64 lost = link.sendTracked(word(ChatWords::ChatRejected), word(ChatWords::AgentClass), data);
    QVERIFY(lost > mark);
    QTest::qWait(1000);
    for (const QList<QVariant> &reported : qAsConst(delivered))
        QVERIFY(reported.at(0).toLongLong() < lost);
}

void TestConnectionManager::serverCertificateIsVerified()
{
    LogCapture log;
    TestCertificate certificate;
    QVERIFY(certificate.isValid());
    ChatServer server;
    QVERIFY(server.useTls(certificate.certificateFile(), certificate.keyFile()));
    QVERIFY(server.start());

    {
        ConnectionManager untrusting;
        QSignalSpy state(&untrusting, &ConnectionManager::connetionStateChange);
        openMain(untrusting, server.mainUrl());
        QTRY_VERIFY_WITH_TIMEOUT(states(state).contains(ConnectionManager::Disconnected), 5000);
        QVERIFY(!states(state).contains(ConnectionManager::Connected));
        QTest::qWait(300);
        QCOMPARE(server.frames(QString(), word(ChatWords::Connect)).size(), 0);
        QVERIFY(log.contains(QStringLiteral("ConnectionManager : ")));
    }

    chat::LinkSecurity::setCaFile(certificate.certificateFile());
    ConnectionManager trusting;
    openMain(trusting, server.mainUrl());
    QVERIFY(!server.waitForFrame(ChatServer::mainPath(), word(ChatWords::Connect)).isEmpty());
    QVERIFY(!log.contains(Password));
}

void TestConnectionManager::textThatIsNoJsonReachesUsersEmpty()
{
    ChatServer server;
    QVERIFY(server.start());
    ConnectionManager link;
    QSignalSpy messages(&link, &ConnectionManager::message);
    openMain(link, server.mainUrl());
    QTRY_COMPARE(messages.size(), 1);
    server.pushText(ChatServer::mainPath(), QStringLiteral("this is { not json"));
    server.pushText(ChatServer::mainPath(), QStringLiteral("[1,2]"));
    QTRY_COMPARE(messages.size(), 3);
    for (int i = 1; i < 3; ++i)
        QCOMPARE(messages.at(i), (QList<QVariant>{QString(), QString(), QVariant::fromValue(QJsonObject())}));
}

void TestConnectionManager::hugeFrameIsRefusedAndTheLinkGoesOn()
{
    LogCapture log;
    ChatServer server;
    QVERIFY(server.start());
    ConnectionManager link;
    QSignalSpy messages(&link, &ConnectionManager::message);
    QSignalSpy state(&link, &ConnectionManager::connetionStateChange);
    openMain(link, server.mainUrl());
    QTRY_COMPARE(messages.size(), 1);
    // A message of a megabyte is a message; a frame past the limit is not.
    const QString megabyte(1024 * 1024, QLatin1Char('m'));
    server.pushText(ChatServer::mainPath(), megabyte);
    QTRY_COMPARE(messages.size(), 2);
    server.pushText(ChatServer::mainPath(),
                    QString(int(ConnectionManager::MaxIncomingFrameBytes) + 1, QLatin1Char('x')));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("bytes was refused")), 20000);
    QVERIFY(!server.waitForFrame(ChatServer::mainPath(), word(ChatWords::Reconnect), 1, 20000).isEmpty());
    QTRY_COMPARE(states(state).count(ConnectionManager::SessionConnect), 2);
    server.push(ChatServer::mainPath(), ChatServer::frame(word(ChatWords::ChatOffered)));
    QTRY_COMPARE(messages.size(), 4);
    QCOMPARE(messages.at(3).at(0).toString(), word(ChatWords::ChatOffered));
}

// A chat server that floods the link with "connected" frames and then drops it
// as soon as it is up again: each of the link's lines comes once, and once the
// server is quiet one line counts each flood.
void TestConnectionManager::floodOfLinkEventsWritesTwoLinesEach()
{
    constexpr int Frames = 100;
    constexpr int Drops = 3;
    LogCapture log;
    ChatServer server;
    QVERIFY(server.start());
    ConnectionManager link;
    QSignalSpy state(&link, &ConnectionManager::connetionStateChange);
    openMain(link, server.mainUrl());
    QTRY_COMPARE(states(state).count(ConnectionManager::SessionConnect), 1);
    for (int i = 0; i < Frames; ++i)
        server.push(ChatServer::mainPath(), ChatServer::frame(word(ChatWords::Connected)));
    QTRY_COMPARE(states(state).count(ConnectionManager::SessionConnect), 1 + Frames);
    for (int i = 0; i < Drops; ++i) {
        server.drop();
        QTRY_COMPARE_WITH_TIMEOUT(states(state).count(ConnectionManager::SessionConnect), 2 + Frames + i, 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.linesWith(QStringLiteral("Flood over: ")), 4, FloodLog::QuietMs + 10000);
    QCOMPARE(log.linesWith(QStringLiteral("chat session connected")), 1);
    QCOMPARE(log.linesWith(QStringLiteral("Starting chat server heart beats")), 1);
    QCOMPARE(log.linesWith(QStringLiteral("Stoping the Chat Server Heart beat")), 1);
    QCOMPARE(log.linesWith(QStringLiteral("\"Chat session connected\" %1 times").arg(1 + Frames + Drops)), 1);
    QCOMPARE(log.linesWith(QStringLiteral("\"Chat link heart beats stopped\" %1 times").arg(Drops)), 1);
}

void TestConnectionManager::logRules_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("warned");
    // Names under .invalid never resolve: nothing here is contacted.
    QTest::newRow("ws elsewhere") << "ws://user:secret-pw@chat.invalid/agent" << true;
    QTest::newRow("http elsewhere") << "http://user:secret-pw@media.invalid/up" << true;
    QTest::newRow("wss elsewhere") << "wss://user:secret-pw@chat.invalid/agent" << false;
    QTest::newRow("https elsewhere") << "https://user:secret-pw@media.invalid/up" << false;
    QTest::newRow("ws loopback") << "ws://user:secret-pw@127.0.0.1:9/agent" << false;
    QTest::newRow("ws localhost") << "ws://user:secret-pw@LocalHost:9/agent" << false;
    QTest::newRow("ws loopback v6") << "ws://user:secret-pw@[::1]:9/agent" << false;
}

void TestConnectionManager::logRules()
{
    QFETCH(QString, url);
    QFETCH(bool, warned);
    LogCapture log;
    chat::LinkSecurity::warnIfPlainRemote(QUrl(url), QStringLiteral("Probe"));
    QCOMPARE(log.contains(QStringLiteral("Probe : unencrypted connection to another host")), warned);
    QVERIFY(!log.contains(QStringLiteral("secret-pw")));
    QVERIFY(!chat::LinkSecurity::loggable(QUrl(url)).contains(QStringLiteral("secret-pw")));
    QCOMPARE(chat::LinkSecurity::masked(QStringLiteral("session-0123456789")), QStringLiteral("xxxx456789"));
}

VEXTO_TEST_GUILESS_MAIN(TestConnectionManager)
#include "tst_connectionmanager.moc"
