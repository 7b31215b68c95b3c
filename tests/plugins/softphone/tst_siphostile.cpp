#include "enginelog.h"
#include "freeport.h"
#include "hostileseries.h"
#include "qvsip.h"
#include "registeredagent.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>
#include <QUdpSocket>

#include <memory>

namespace {

const QString Domain = QStringLiteral("vexto.test");
// Another address than the registrar's, as a host on the agent's network.
const QHostAddress Stranger(QStringLiteral("127.0.0.2"));

} // namespace

// Hostile single packets to the agent's SIP port: whatever comes, the engine
// stays up, says what it refused, and takes the next customer's call.
class TestSipHostile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void seriesLeavesTheAgentAbleToTakeCalls_data();
    void seriesLeavesTheAgentAbleToTakeCalls();
    void longDisplayNameThroughTheRegistrar_data();
    void longDisplayNameThroughTheRegistrar();
    void inviteFloodLeavesTheCustomerRinging();
    void messageFloodDoesNotHoldCallsBack();

private:
    // Kamailio over UDP and TCP, the peer agent2 on UDP, the engine as agent1 on `transport`.
    void setUpAgents(SipRegistrar::Transport transport);
    std::unique_ptr<QAbstractSocket> strangerSocket() const;
    // Sends `packet` to the agent's port from the stranger's address.
    void sendFromStranger(const QByteArray &packet);
    // An OPTIONS from the stranger's address: the answer's head.
    QByteArray probeFromStranger();
    HostileSeries::Target strangerTarget() const;
    // agent2 calls agent1 through the registrar; the engine answers.
    void takesNormalCall();

    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::unique_ptr<SipPeerCore> m_peer;
    // The stranger's socket of the packet, open until the test ends.
    std::unique_ptr<QAbstractSocket> m_socket;
    SipRegistrar::Transport m_transport = SipRegistrar::Udp;
    quint16 m_agentPort = 0;
};

void TestSipHostile::init()
{
    m_engine = QvSIP::instance(nullptr);
    m_engine->setStackTimers(50, 0, 0);
    m_log = std::make_unique<EngineLog>(m_engine);
    m_registrar = std::make_unique<SipRegistrar>();
    m_peer = std::make_unique<SipPeerCore>();
}

void TestSipHostile::cleanup()
{
    m_socket.reset();
    delete m_engine;
    m_engine = nullptr;
    m_peer.reset();
    m_log.reset();
    m_registrar.reset();
}

void TestSipHostile::setUpAgents(SipRegistrar::Transport transport)
{
    m_transport = transport;
    QVERIFY(m_registrar->start(SipRegistrar::Udp | SipRegistrar::Tcp));
    QVERIFY(m_peer->start());
    QVERIFY(m_peer->registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent2"),
                               SipRegistrar::password(), Domain));
    QVERIFY(m_peer->waitRegistered(10000));

    m_agentPort = transport == SipRegistrar::Tcp ? FreePort::tcp() : FreePort::udp();
    m_engine->setTransport(transport == SipRegistrar::Tcp ? QvSIP::TCP : QvSIP::UDP);
    m_engine->setSipPort(m_agentPort);
    m_engine->start();
    QVERIFY(m_engine->isRunning());
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    m_engine->registerAccount(QStringLiteral("agent1"), SipRegistrar::password(), Domain, QStringLiteral("Agent One"),
                              true, m_registrar->proxy(transport), 0, 300);
    QTRY_COMPARE(reports.size(), 1);
    QVERIFY(reports.first().at(1).toBool());
}

HostileSeries::Target TestSipHostile::strangerTarget() const
{
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.host = QStringLiteral("127.0.0.1");
    target.port = m_agentPort;
    target.transport = m_transport == SipRegistrar::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    target.senderHost = Stranger.toString();
    target.senderPort = m_socket ? m_socket->localPort() : 0;
    return target;
}

// A socket of the stranger's address on the agent's transport, connected for TCP.
std::unique_ptr<QAbstractSocket> TestSipHostile::strangerSocket() const
{
    std::unique_ptr<QAbstractSocket> socket;
    if (m_transport == SipRegistrar::Tcp)
        socket = std::make_unique<QTcpSocket>();
    else
        socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(Stranger))
        return nullptr;
    if (m_transport == SipRegistrar::Tcp) {
        socket->connectToHost(QHostAddress::LocalHost, m_agentPort);
        if (!socket->waitForConnected(10000))
            return nullptr;
    }
    return socket;
}

QByteArray TestSipHostile::probeFromStranger()
{
    std::unique_ptr<QAbstractSocket> socket = strangerSocket();
    if (!socket)
        return "no socket";
    HostileSeries::Target target = strangerTarget();
    target.senderPort = socket->localPort();
    const QByteArray probe = HostileSeries::request(target, "OPTIONS", "Probe");
    auto *udp = qobject_cast<QUdpSocket *>(socket.get());
    if (udp)
        udp->writeDatagram(probe, QHostAddress::LocalHost, m_agentPort);
    else
        socket->write(probe);
    QByteArray answer;
    // An empty answer tells the caller nothing came back.
    (void)QTest::qWaitFor(
        [&] {
            while (udp && udp->hasPendingDatagrams())
                answer += udp->receiveDatagram().data();
            if (!udp)
                answer += socket->readAll();
            return answer.contains("\r\n\r\n");
        },
        30000);
    return answer;
}

void TestSipHostile::sendFromStranger(const QByteArray &packet)
{
    auto *udp = qobject_cast<QUdpSocket *>(m_socket.get());
    if (udp) {
        QCOMPARE(udp->writeDatagram(packet, QHostAddress::LocalHost, m_agentPort), qint64(packet.size()));
        return;
    }
    QCOMPARE(m_socket->write(packet), qint64(packet.size()));
    QTRY_COMPARE(m_socket->bytesToWrite(), qint64(0));
}

void TestSipHostile::takesNormalCall()
{
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    QSignalSpy progress(m_peer.get(), &SipPeerCore::callProgress);
    QVERIFY(m_peer->call(QStringLiteral("sip:agent1@") + Domain, false));
    QTRY_COMPARE(incoming.size(), 1);
    QCOMPARE(incoming.first().at(2).toString(), QStringLiteral("agent2"));
    m_engine->acceptCall(incoming.first().at(1).toUuid());
    QTRY_VERIFY(std::any_of(progress.cbegin(), progress.cend(), [](const QList<QVariant> &report) {
        return report.at(0).value<SipPeerCore::CallProgress>() == SipPeerCore::Answered;
    }));
}

// What the engine logs for each form it refuses itself; the others the stack
// answers or drops on its own.
const QHash<QString, QString> &engineRefusals()
{
    static const QHash<QString, QString> refusals = {
        {QStringLiteral("60 KB header"), QStringLiteral("dropped unread: header line longer than")},
        {QStringLiteral("1,000 Via headers"), QStringLiteral("dropped unread: more than 100 headers")},
        {QStringLiteral("invalid UTF-8 in the display name"),
         QStringLiteral("refused with 400: From display name is not UTF-8")},
        {QStringLiteral("10 KB Request-URI"), QStringLiteral("dropped unread: start line longer than")},
        {QStringLiteral("SDP with a port of 99999999999, 5,000 payload types and an empty c= address"),
         QStringLiteral("refused with 400: SDP")},
        {QStringLiteral("MESSAGE with a 60 KB body"), QStringLiteral("refused with 413: body larger than")},
        {QStringLiteral("folded header line"), QStringLiteral("dropped unread: folded header line")},
        {QStringLiteral("MESSAGE with a 10,000-character right-to-left display name"),
         QStringLiteral("dropped unread: header line longer than")},
        {QStringLiteral("INVITE with a 10,000-character display name"),
         QStringLiteral("dropped unread: header line longer than")},
        {QStringLiteral("INVITE with a 1,030-character display name"),
         QStringLiteral("refused with 400: From display name longer than 256 characters")},
        {QStringLiteral("MESSAGE with a 1,030-character display name"),
         QStringLiteral("refused with 400: From display name longer than 256 characters")},
        {QStringLiteral("MESSAGE with a 1,030-character right-to-left display name"),
         QStringLiteral("refused with 400: From display name longer than 256 characters")},
    };
    return refusals;
}

void TestSipHostile::seriesLeavesTheAgentAbleToTakeCalls_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("form");
    for (const auto transport : {SipRegistrar::Udp, SipRegistrar::Tcp}) {
        const QString prefix = transport == SipRegistrar::Tcp ? QStringLiteral("TCP, ") : QStringLiteral("UDP, ");
        for (int i = 0; i < HostileSeries::forms().size(); ++i)
            QTest::newRow(qPrintable(prefix + HostileSeries::forms().at(i).name)) << int(transport) << i;
    }
}

// Each packet alone from another address straight to the agent's port; an
// OPTIONS from there afterwards is answered, so the packet has been dealt with.
void TestSipHostile::seriesLeavesTheAgentAbleToTakeCalls()
{
    QFETCH(int, transport);
    QFETCH(int, form);
    setUpAgents(SipRegistrar::Transport(transport));
    const HostileSeries::Form &hostile = HostileSeries::forms().at(form);
    m_socket = strangerSocket();
    QVERIFY(m_socket);
    sendFromStranger(hostile.build(strangerTarget()));
    const QString refusal = engineRefusals().value(hostile.name);
    if (!refusal.isEmpty())
        QTRY_COMPARE(m_log->countContaining(QStringLiteral(" from %1:").arg(Stranger.toString())) > 0
                         && m_log->countContaining(refusal) > 0,
                     true);
    const QByteArray answer = probeFromStranger();
    QVERIFY2(answer.startsWith("SIP/2.0 200"), answer.left(200).constData());
    takesNormalCall();
}

void TestSipHostile::longDisplayNameThroughTheRegistrar_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("INVITE") << QByteArray("INVITE");
    QTest::newRow("MESSAGE") << QByteArray("MESSAGE");
}

// The registrar relays the request: the engine answers it 400 and the
// registrar stops retransmitting it.
void TestSipHostile::longDisplayNameThroughTheRegistrar()
{
    QFETCH(QByteArray, method);
    setUpAgents(SipRegistrar::Udp);
    QUdpSocket sender;
    QVERIFY(sender.bind(Stranger));
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.host = Domain;
    target.port = m_registrar->port(SipRegistrar::Udp);
    target.transport = QStringLiteral("UDP");
    target.senderHost = Stranger.toString();
    target.senderPort = sender.localPort();
    const QList<QByteArray> headers = method == "INVITE" ? QList<QByteArray>{"Content-Type: application/sdp"}
                                                         : QList<QByteArray>{"Content-Type: text/plain"};
    const QByteArray body = method == "INVITE"
        ? QByteArray("v=0\r\no=caller 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                     "m=audio 40000 RTP/AVP 0\r\n")
        : QByteArray("hello");
    QVERIFY(sender.writeDatagram(HostileSeries::request(target, method, HostileSeries::longName(1030), headers, body),
                                 QHostAddress::LocalHost, target.port)
            > 0);
    const QString refusal =
        QStringLiteral("SIP %1 from 127.0.0.1:%2 refused with 400: From display name longer than 256 characters")
            .arg(QString::fromLatin1(method))
            .arg(m_registrar->port(SipRegistrar::Udp));
    QTRY_VERIFY(m_log->countContaining(refusal) > 0);
    QByteArray answer;
    QTRY_VERIFY((answer += sender.receiveDatagram().data()).contains("SIP/2.0 400"));
    takesNormalCall();
    QCOMPARE(m_log->countContaining(refusal), 1);
}

// 30 INVITEs straight to the agent's port from another address while a
// customer's call through the registrar rings: the customer's call is never
// ended for them, and the stranger gets few calls in.
void TestSipHostile::inviteFloodLeavesTheCustomerRinging()
{
    setUpAgents(SipRegistrar::Udp);
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    QSignalSpy progress(m_peer.get(), &SipPeerCore::callProgress);
    QVERIFY(m_peer->call(QStringLiteral("sip:agent1@") + Domain, false));
    QTRY_COMPARE(incoming.size(), 1);
    const QUuid customer = incoming.first().at(1).toUuid();

    m_socket = strangerSocket();
    QVERIFY(m_socket);
    const HostileSeries::Target target = strangerTarget();
    const QByteArray sdp("v=0\r\no=caller 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                         "m=audio 40000 RTP/AVP 0\r\n");
    for (int i = 0; i < 30; ++i)
        sendFromStranger(HostileSeries::request(target, "INVITE", "Flood " + QByteArray::number(i),
                                                {"Content-Type: application/sdp"}, sdp));
    QTRY_VERIFY(
        m_log->countContaining(QStringLiteral("SIP INVITE from 127.0.0.2:%1 refused with 486").arg(target.senderPort))
        > 0);
    // Every INVITE has been dealt with once an OPTIONS sent after them is answered.
    QVERIFY(probeFromStranger().startsWith("SIP/2.0 200"));
    QVERIFY2(incoming.size() <= 1 + 5, qPrintable(QString::number(incoming.size())));
    QVERIFY(RegisteredAgent::lastOf(states, customer).isEmpty());
    m_engine->acceptCall(customer);
    QTRY_VERIFY(std::any_of(progress.cbegin(), progress.cend(), [](const QList<QVariant> &report) {
        return report.at(0).value<SipPeerCore::CallProgress>() == SipPeerCore::Answered;
    }));
}

// 1,000 MESSAGEs from distinct senders straight to the agent's port: the
// stack sees a few, the rest are dropped before it queues them, and a
// customer's call through the registrar is offered while they come.
void TestSipHostile::messageFloodDoesNotHoldCallsBack()
{
    setUpAgents(SipRegistrar::Udp);
    QSignalSpy pagers(m_engine, &QvSIP::pagerReceived);
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    m_socket = strangerSocket();
    QVERIFY(m_socket);
    const HostileSeries::Target target = strangerTarget();
    QElapsedTimer flood;
    flood.start();
    for (int i = 0; i < 1000; ++i) {
        QByteArray message = HostileSeries::request(target, "MESSAGE", "Sender", {"Content-Type: text/plain"}, "hi");
        sendFromStranger(message.replace("sip:caller@", "sip:sender" + QByteArray::number(i) + '@'));
        if (i == 500)
            QVERIFY(m_peer->call(QStringLiteral("sip:agent1@") + Domain, false));
        if (i % 10 == 9)
            QTest::qWait(100);
    }
    QTRY_COMPARE(incoming.size(), 1);
    QVERIFY(probeFromStranger().startsWith("SIP/2.0 200"));
    QVERIFY(m_log->countContaining(QStringLiteral("MESSAGEs a second not through the registrar")) > 0);
    // A burst of 20, then 5 a second.
    const qint64 allowed = 20 + 5 * (flood.elapsed() / 1000 + 1);
    QVERIFY2(pagers.size() <= allowed, qPrintable(QStringLiteral("%1 of at most %2").arg(pagers.size()).arg(allowed)));
}

VEXTO_TEST_GUILESS_MAIN(TestSipHostile)
#include "tst_siphostile.moc"
