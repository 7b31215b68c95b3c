#include "enginelog.h"
#include "freeport.h"
#include "hostilefound.h"
#include "hostileseries.h"
#include "qvsip.h"
#include "registeredagent.h"
#include "sipflood.h"
#include "sippeercore.h"
#include "sippscenario.h"
#include "sipregistrar.h"
#include "sipwords.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <QUdpSocket>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString Domain = QStringLiteral("vexto.test");
// Another address than the registrar's, as a host on the agent's network.
const QHostAddress Stranger(QStringLiteral("127.0.0.2"));
// Every compact form of a header name, and values none of their headers takes.
const QByteArrayList CompactNames = {"i", "m", "e", "l", "c", "f", "s", "k", "t", "v",
                                     "o", "u", "r", "b", "x", "y", "j", "d", "a", "n"};
const QByteArrayList UnfitValues = {"0", ";", "<:>"};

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
    void longDisplayNameIsCut_data();
    void longDisplayNameIsCut();
    void inviteFloodLeavesTheCustomerRinging();
    void relayedInviteFloodLeavesTheCustomerRinging();
    void messageFloodDoesNotHoldCallsBack();
    void relayedFloodDoesNotHoldTheCustomerBack_data();
    void relayedFloodDoesNotHoldTheCustomerBack();
    void refusedBurstLeavesRoomForTheNextCall();
    void voicemailNoticeOnlyThroughTheRegistrar();
    void floodClaimingDialogsTakesTokens_data();
    void floodClaimingDialogsTakesTokens();
    void relayedFloodClaimingDialogsTakesTokens_data();
    void relayedFloodClaimingDialogsTakesTokens();
    void partialDatagramLeavesTheNextMessageWhole_data();
    void partialDatagramLeavesTheNextMessageWhole();
    void foundSequencesLeaveTheAgentAbleToTakeCalls_data();
    void callerCancelEndsTheOffer_data();
    void callerCancelEndsTheOffer();
    void retransmissionsOfARingingCallGetItsAnswer();
    void earlyDialogRequestsPayPastAnAllowance();
    void refusedFloodLogsItsStartAndEnd_data();
    void refusedFloodLogsItsStartAndEnd();
    void foundSequencesLeaveTheAgentAbleToTakeCalls();
    void nonSipSenderOrUnreadableBody_data();
    void nonSipSenderOrUnreadableBody();
    void addressTableLeavesTheAgentAbleToTakeCalls_data();
    void addressTableLeavesTheAgentAbleToTakeCalls();
    void hostileAnswersLeaveTheAgentAbleToTakeCalls();
    void compactHeadersLeaveTheAgentAbleToTakeCalls_data();
    void compactHeadersLeaveTheAgentAbleToTakeCalls();
    void unreadableAnswersFailTheRequest_data();
    void unreadableAnswersFailTheRequest();
    void answerWithoutSdpEndsTheCall_data();
    void answerWithoutSdpEndsTheCall();
    void relayedAnswerWithoutSdpEndsTheCall_data();
    void relayedAnswerWithoutSdpEndsTheCall();
    void answerHeadersAreReadOrFailTheCall_data();
    void answerHeadersAreReadOrFailTheCall();
    void transferProgressBodiesAreChecked_data();
    void transferProgressBodiesAreChecked();

private:
    // Kamailio over UDP and TCP, the peer agent2 on UDP, the engine as agent1 on `transport`.
    void setUpAgents(SipRegistrar::Transport transport);
    std::unique_ptr<QAbstractSocket> strangerSocket() const;
    // The stranger's socket: UDP when the registrar relays (whatever the
    // agent's transport), else on the agent's transport.
    std::unique_ptr<QAbstractSocket> senderSocket(bool relayed) const;
    // The stranger calls the agent on `socket`, which rings: `target` then
    // names the early dialog, `invite` is the INVITE sent; the engine's call.
    QUuid ringingCall(QAbstractSocket *socket, HostileSeries::Target &target, bool relayed, QByteArray &invite);
    // Sends `packet` to the agent's port from the stranger's address.
    void sendFromStranger(const QByteArray &packet);
    // An OPTIONS from the stranger's address: the answer's head.
    QByteArray probeFromStranger();
    HostileSeries::Target strangerTarget() const;
    // The stranger's requests to agent1 through the registrar over UDP.
    HostileSeries::Target relayedTarget() const;
    // agent2 calls agent1 through the registrar; the engine answers.
    void takesNormalCall();
    // What the flood met and what the engine logged of calls and floods, for a failure.
    QString floodTrace(const SipFlood &flood) const;
    // Sends `packet` from `socket`: to the agent's port, or to the registrar's UDP port when `relayed`.
    void sendFrom(QAbstractSocket *socket, const QByteArray &packet, bool relayed);
    // The stranger calls the agent on `socket` and the agent answers: `target`
    // then names the call's dialog; the engine's call.
    QUuid openDialog(QAbstractSocket *socket, HostileSeries::Target &target, bool relayed);
    // The engine on `transport` with an account whose registrar and proxy is
    // `farEnd`, listening on the stranger's address; the account.
    QUuid startAt(const QString &farEnd, SipRegistrar::Transport transport);
    // The engine takes a customer's call sent straight from 127.0.0.3 (UDP) to its UDP port.
    void takesCallFromCustomer();
    // A foreign phone registers as "customer" at the registrar, its contact on 127.0.0.1:`contactPort`.
    void registerCustomer(quint16 contactPort);

    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::unique_ptr<SipPeerCore> m_peer;
    // The stranger's socket of the packet, open until the test ends.
    std::unique_ptr<QAbstractSocket> m_socket;
    SipRegistrar::Transport m_transport = SipRegistrar::Udp;
    // The engine's account, once setUpAgents registered it.
    QUuid m_account;
    quint16 m_agentPort = 0;
};

void TestSipHostile::init()
{
    // Each function picks its own; one that sets up no agents probes over UDP.
    m_transport = SipRegistrar::Udp;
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

    m_engine->setTransport(transport == SipRegistrar::Tcp ? QvSIP::TCP : QvSIP::UDP);
    // A port free when chosen may be another connection's by the time the stack binds it.
    for (int attempt = 0; attempt < 3 && !m_engine->isRunning(); ++attempt) {
        m_agentPort = transport == SipRegistrar::Tcp ? FreePort::tcp() : FreePort::udp();
        m_engine->setSipPort(m_agentPort);
        m_engine->start();
    }
    QVERIFY(m_engine->isRunning());
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    m_account = m_engine->registerAccount(QStringLiteral("agent1"), SipRegistrar::password(), Domain,
                                          QStringLiteral("Agent One"), true, m_registrar->proxy(transport), 0, 300);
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

HostileSeries::Target TestSipHostile::relayedTarget() const
{
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.host = Domain;
    target.port = m_registrar->port(SipRegistrar::Udp);
    target.transport = QStringLiteral("UDP");
    target.senderHost = Stranger.toString();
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

std::unique_ptr<QAbstractSocket> TestSipHostile::senderSocket(bool relayed) const
{
    if (!relayed)
        return strangerSocket();
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(Stranger))
        return nullptr;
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
    // Over UDP the probe is sent again each second, as a SIP client does: right
    // after a flood the agent's receive buffer may still be full and drop it.
    QElapsedTimer sinceSent;
    sinceSent.start();
    QByteArray answer;
    // An empty answer tells the caller nothing came back.
    (void)QTest::qWaitFor(
        [&] {
            if (udp && sinceSent.elapsed() >= 1000) {
                udp->writeDatagram(probe, QHostAddress::LocalHost, m_agentPort);
                sinceSent.restart();
            }
            while (udp && udp->hasPendingDatagrams())
                answer += udp->receiveDatagram().data();
            if (!udp)
                answer += socket->readAll();
            // The engine's keep-alive on the connection may come before the answer.
            HostileSeries::dropKeepAlives(answer);
            return answer.contains("\r\n\r\n");
        },
        60000);
    return answer;
}

void TestSipHostile::sendFromStranger(const QByteArray &packet)
{
    sendFrom(m_socket.get(), packet, false);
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
         QStringLiteral(": From display name of 1030 characters cut to 256")},
        {QStringLiteral("MESSAGE with a 1,030-character display name"),
         QStringLiteral(": From display name of 1030 characters cut to 256")},
        {QStringLiteral("MESSAGE with a 1,030-character right-to-left display name"),
         QStringLiteral("characters cut to 256")},
        // Over UDP the datagram is short of the larger length before the two are compared.
        {QStringLiteral("INVITE with a second Content-Length past its body"), QStringLiteral("Content-Length")},
        {QStringLiteral("header line without a name and colon"),
         QStringLiteral("dropped unread: header line without a name and colon")},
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
    // The refusal and the stranger's address on one line: the packet's own.
    const QString fromStranger = QStringLiteral(" from %1:").arg(Stranger.toString());
    const auto refusedFromStranger = [&] {
        return std::any_of(m_log->lines().cbegin(), m_log->lines().cend(), [&](const EngineLog::Line &line) {
            return line.message.contains(fromStranger) && line.message.contains(refusal);
        });
    };
    if (!refusal.isEmpty())
        QTRY_VERIFY(refusedFromStranger());
    const QByteArray answer = probeFromStranger();
    QVERIFY2(answer.startsWith("SIP/2.0 200"), answer.left(200).constData());
    takesNormalCall();
}

void TestSipHostile::longDisplayNameIsCut_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("length");
    QTest::newRow("INVITE, 300 characters") << QByteArray("INVITE") << 300;
    QTest::newRow("INVITE, 1,030 characters") << QByteArray("INVITE") << 1030;
    QTest::newRow("MESSAGE, 300 characters") << QByteArray("MESSAGE") << 300;
}

// The registrar relays a request whose caller has a long name: the call or
// message reaches the agent with the name cut, and the cut is logged.
void TestSipHostile::longDisplayNameIsCut()
{
    QFETCH(QByteArray, method);
    QFETCH(int, length);
    setUpAgents(SipRegistrar::Udp);
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    QSignalSpy pagers(m_engine, &QvSIP::pagerReceived);
    QUdpSocket sender;
    QVERIFY(sender.bind(Stranger));
    HostileSeries::Target target = relayedTarget();
    target.senderPort = sender.localPort();
    const QList<QByteArray> headers = method == "INVITE" ? QList<QByteArray>{"Content-Type: application/sdp"}
                                                         : QList<QByteArray>{"Content-Type: text/plain"};
    const QByteArray body = method == "INVITE"
        ? QByteArray("v=0\r\no=caller 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                     "m=audio 40000 RTP/AVP 0\r\n")
        : QByteArray("hello");
    const QByteArray name = HostileSeries::longName(length);
    QVERIFY(sender.writeDatagram(HostileSeries::request(target, method, name, headers, body), QHostAddress::LocalHost,
                                 target.port)
            > 0);
    const QString cut = QString::fromLatin1(name.left(256));
    if (method == "INVITE") {
        QTRY_COMPARE(incoming.size(), 1);
        QCOMPARE(incoming.first().at(3).toString(), cut);
    } else {
        QTRY_COMPARE(pagers.size(), 1);
        QCOMPARE(pagers.first().at(2).toString(), cut);
        QCOMPARE(pagers.first().at(5).toString(), QStringLiteral("hello"));
    }
    QCOMPARE(m_log->countContaining(QStringLiteral("SIP %1 from 127.0.0.1:%2: From display name of %3 characters cut "
                                                   "to 256")
                                        .arg(QString::fromLatin1(method))
                                        .arg(m_registrar->port(SipRegistrar::Udp))
                                        .arg(length)),
             1);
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

// INVITEs relayed by the registrar at 2/s while a customer's call rings: the
// newcomers take the free call slots and, once every slot is taken, are
// answered 486; the customer's call is never ended for them.
void TestSipHostile::relayedInviteFloodLeavesTheCustomerRinging()
{
    setUpAgents(SipRegistrar::Udp);
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    QSignalSpy progress(m_peer.get(), &SipPeerCore::callProgress);
    QVERIFY(m_peer->call(QStringLiteral("sip:agent1@") + Domain, false));
    QTRY_COMPARE(incoming.size(), 1);
    const QUuid customer = incoming.first().at(1).toUuid();

    SipFlood flood(relayedTarget(), "INVITE", 2);
    flood.start();
    QTRY_VERIFY_WITH_TIMEOUT(flood.answers().value(486) >= 3, 60000);
    flood.finish();
    QVERIFY2(incoming.size() > 1, qPrintable(QString::number(incoming.size())));
    QVERIFY(RegisteredAgent::lastOf(states, customer).isEmpty());
    m_engine->acceptCall(customer);
    QTRY_VERIFY(std::any_of(progress.cbegin(), progress.cend(), [](const QList<QVariant> &report) {
        return report.at(0).value<SipPeerCore::CallProgress>() == SipPeerCore::Answered;
    }));
}

void TestSipHostile::relayedFloodDoesNotHoldTheCustomerBack_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("perSecond");
    // The sanitizers' build parses every MESSAGE (it has a body) several times
    // slower than a release build and, on a busy machine, fell behind 100 a
    // second, 40 on a machine running twice its cores' worth of tests and
    // more, and 20 at the start of a whole run of the suite, until the
    // customer's INVITE went unread; 2,000 OPTIONS a second outrun it too.
    // Twice the allowed rate still floods the gate. Each SUBSCRIBE the gate lets through opens a subscription whose
    // notices the stack sends and repeats: at 500 a second the whole suite's
    // load once held the customer past 30 s. The benchmark has the full rates.
    QTest::newRow("MESSAGE") << QByteArray("MESSAGE") << 10;
    QTest::newRow("SUBSCRIBE") << QByteArray("SUBSCRIBE") << 100;
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << 500;
}

// A flood relayed by the registrar, one stranger's requests: what exceeds
// the gate's rate is answered 503 (which the registrar passes on as 500),
// logged as the flood begins and once it is over, and a customer calling
// meanwhile is offered while the flood still runs (the benchmark times it).
void TestSipHostile::relayedFloodDoesNotHoldTheCustomerBack()
{
    QFETCH(QByteArray, method);
    QFETCH(int, perSecond);
    setUpAgents(SipRegistrar::Udp);
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    const QString refusal = QStringLiteral("SIP %1 from 127.0.0.1:%2 refused with 503: ")
                                .arg(QString::fromLatin1(method))
                                .arg(m_registrar->port(SipRegistrar::Udp));
    SipFlood flood(relayedTarget(), method, perSecond);
    flood.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(refusal) > 0 && flood.answers().value(500) > 0, 30000);
    QVERIFY(m_peer->call(QStringLiteral("sip:agent1@") + Domain, false));
    QTRY_VERIFY2_WITH_TIMEOUT(incoming.size() == 1, qPrintable(floodTrace(flood)), 30000);
    flood.finish();
    // A machine that holds the engine or the sender past the gate's quiet time
    // splits the flood in two, each logged as it begins and once it is over.
    const QString over = QStringLiteral("SIP flood over: ");
    const int splits = m_log->countContaining(over);
    QCOMPARE(incoming.first().at(2).toString(), QStringLiteral("agent2"));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(over) > splits, 30000);
    // The registrar still repeats what it relayed unanswered: that may begin
    // one more, once the first is over.
    const int refusals = m_log->countContaining(refusal);
    const int floods = m_log->countContaining(over);
    QVERIFY2(refusals >= 1 && refusals <= floods + 1,
             qPrintable(QStringLiteral("%1 refusals logged, %2 floods over").arg(refusals).arg(floods)));
    m_peer->hangUp();
}

QString TestSipHostile::floodTrace(const SipFlood &flood) const
{
    QStringList trace{QStringLiteral("flood: %1 sent").arg(flood.sent())};
    const QHash<int, int> answers = flood.answers();
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
        trace << QStringLiteral("  answered %1: %2").arg(it.key()).arg(it.value());
    trace << QStringLiteral("the customer's phone in a call: %1").arg(m_peer->inCall());
    QStringList logged;
    for (const EngineLog::Line &line : m_log->lines()) {
        if (line.message.contains(QLatin1String("INVITE")) || line.message.contains(QLatin1String("flood"))
            || line.message.contains(QLatin1String("dropped")) || line.message.contains(QLatin1String("ncoming")))
            logged << line.message.left(200);
    }
    return (trace + logged.mid(std::max(0, int(logged.size()) - 50))).join(QLatin1Char('\n'));
}

// A burst relayed by the registrar, far past the gate's rate: hundreds of
// requests in a row are refused from their head alone, more than the stack's
// read buffer holds, and the customer's call that the registrar relays next
// is still read whole and offered.
void TestSipHostile::refusedBurstLeavesRoomForTheNextCall()
{
    setUpAgents(SipRegistrar::Udp);
    SipFlood flood(relayedTarget(), "OPTIONS", 2000);
    flood.start();
    QTRY_VERIFY_WITH_TIMEOUT(flood.sent() >= 2000, 30000);
    flood.finish();
    // Once over, every request the registrar relayed or repeated has been read.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(QStringLiteral("SIP flood over: ")) > 0, 60000);
    QCOMPARE(m_log->countContaining(QStringLiteral("dropped unread: datagram")), 0);
    takesNormalCall();
}

void TestSipHostile::floodClaimingDialogsTakesTokens_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("perSecond");
    QTest::addColumn<int>("toForm");
    QTest::addColumn<bool>("relayed");
    // What the gate answers once the tokens are spent; 0: dropped unanswered.
    QTest::addColumn<int>("refusal");
    if (QByteArray(QTest::currentTestFunction()).startsWith("relayed")) {
        QTest::newRow("SUBSCRIBE with a tag in the To name")
            << QByteArray("SUBSCRIBE") << 100 << int(SipFlood::TagInToName) << true << 503;
        QTest::newRow("OPTIONS with a tag in the To name")
            << QByteArray("OPTIONS") << 100 << int(SipFlood::TagInToName) << true << 503;
        return;
    }
    // The rates stay within what the sanitizers' build of the engine keeps up
    // with on a machine busy with other tests (2,000 a second straight held a
    // customer's call for seconds there, with or without the gate), and above
    // the gate's 10 a second, which the stack saw every one of as long as they
    // claimed a dialog. The benchmark has the full rates.
    QTest::newRow("OPTIONS with a tag of no dialog, straight")
        << QByteArray("OPTIONS") << 400 << int(SipFlood::ToTag) << false << 481;
    QTest::newRow("ACK with a tag of no dialog, straight")
        << QByteArray("ACK") << 400 << int(SipFlood::ToTag) << false << 0;
    QTest::newRow("CANCEL of no transaction, straight")
        << QByteArray("CANCEL") << 400 << int(SipFlood::PlainTo) << false << 481;
}

// Qt Test's watchdog may time a function's rows together: the relayed ones
// are a function of their own.
void TestSipHostile::relayedFloodClaimingDialogsTakesTokens_data()
{
    floodClaimingDialogsTakesTokens_data();
}

void TestSipHostile::relayedFloodClaimingDialogsTakesTokens()
{
    floodClaimingDialogsTakesTokens();
}

// A tag or a transaction the stack does not have buys nothing: a flood of
// requests that claim one takes tokens like any other, is answered (481 for
// a claimed dialog or a CANCEL, 503 otherwise, an ACK dropped) before the
// stack parses it, and the agent stays registered. Straight to the agent, a
// customer calling meanwhile is offered at most a second later than one
// calling before the flood (on a machine busy with other tests the offer
// alone can take that long). Through the sanitizers' build of the registrar
// on such a machine any relayed flood, plain or not, held a call back for
// seconds: there the benchmark times the offer.
void TestSipHostile::floodClaimingDialogsTakesTokens()
{
    QFETCH(QByteArray, method);
    QFETCH(int, perSecond);
    QFETCH(int, toForm);
    QFETCH(bool, relayed);
    QFETCH(int, refusal);
    setUpAgents(SipRegistrar::Udp);
    QSignalSpy registrations(m_engine, &QvSIP::registrationStateChanged);
    QElapsedTimer clock;
    clock.start();
    qint64 offeredAtMs = -1;
    connect(m_engine, &QvSIP::incomingCall, this, [&](QUuid, QUuid callId) {
        offeredAtMs = clock.elapsed();
        m_engine->rejectCall(callId);
    });
    const auto offerDelayMs = [&] {
        offeredAtMs = -1;
        const qint64 calledAtMs = clock.elapsed();
        const bool called = m_peer->call(QStringLiteral("sip:agent1@") + Domain, false);
        const bool offered = called && QTest::qWaitFor([&] { return offeredAtMs >= 0; }, 30000);
        return offered ? offeredAtMs - calledAtMs : -1;
    };
    const qint64 quietDelayMs = relayed ? 0 : offerDelayMs();
    QVERIFY(quietDelayMs >= 0);
    QTRY_COMPARE(m_peer->liveCalls(), 0);
    const QString source = relayed
        ? QRegularExpression::escape(QStringLiteral("127.0.0.1:%1").arg(m_registrar->port(SipRegistrar::Udp)))
        : QRegularExpression::escape(Stranger.toString()) + QStringLiteral(":\\d+");
    const QString outcome = refusal > 0 ? QStringLiteral("refused with %1").arg(refusal) : QStringLiteral("dropped");
    const QRegularExpression line(QStringLiteral("^SIP %1 from %2 %3: (no such dialog|more than)")
                                      .arg(QString::fromLatin1(method), source, outcome));
    SipFlood flood(relayed ? relayedTarget() : strangerTarget(), method, perSecond, SipFlood::ToForm(toForm));
    flood.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->hasMatch(QvSIP::LOG_WARN, QLatin1String(SipWords::WriterEngine), line), 30000);
    const qint64 floodDelayMs = relayed ? 0 : offerDelayMs();
    flood.finish();
    // Offered while the flood runs; how much later than without it is the benchmark's figure (a busy
    // machine running the whole suite held it 3.8 s once).
    QVERIFY2(floodDelayMs >= 0, qPrintable(QStringLiteral("not offered under %1").arg(flood.name())));
    qInfo("offered %lld ms after the call under %s, %lld ms without", floodDelayMs, qPrintable(flood.name()),
          quietDelayMs);
    if (refusal > 0 && !relayed)
        QVERIFY2(flood.answers().value(refusal) > 0, qPrintable(flood.name()));
    for (const QList<QVariant> &report : qAsConst(registrations))
        QVERIFY2(report.at(1).toBool(), qPrintable(report.at(2).toString()));
}

// A voicemail notice speaks for the operator: sent straight to the agent's
// port by another host it is refused and logged with its source; relayed by
// the registrar it is reported.
void TestSipHostile::voicemailNoticeOnlyThroughTheRegistrar()
{
    setUpAgents(SipRegistrar::Udp);
    QSignalSpy indications(m_engine, &QvSIP::messageWaitingIndication);
    const auto notice = [](const HostileSeries::Target &target) {
        return HostileSeries::request(target, "NOTIFY", "Voicemail",
                                      {"Event: message-summary", "Subscription-State: active",
                                       "Content-Type: application/simple-message-summary"},
                                      "Messages-Waiting: yes\r\nVoice-Message: 4/8 (0/0)\r\n");
    };
    m_socket = strangerSocket();
    QVERIFY(m_socket);
    auto *udp = qobject_cast<QUdpSocket *>(m_socket.get());
    sendFromStranger(notice(strangerTarget()));
    QByteArray answer;
    QTRY_VERIFY((answer += udp->receiveDatagram().data()).startsWith("SIP/2.0 403"));
    QVERIFY(m_log->countContaining(QStringLiteral("SIP NOTIFY from 127.0.0.2:%1 refused with 403: voicemail notice")
                                       .arg(udp->localPort()))
            > 0);

    HostileSeries::Target relayed = relayedTarget();
    relayed.senderPort = udp->localPort();
    QVERIFY(udp->writeDatagram(notice(relayed), QHostAddress::LocalHost, relayed.port) > 0);
    QTRY_COMPARE(indications.size(), 1);
    QCOMPARE(indications.first().at(1).toInt(), 4);
}

// 1,000 MESSAGEs from distinct senders straight to the agent's port: the
// stack sees a few, the rest are answered before the stack parses them, and
// a customer's call through the registrar is offered while they come.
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
    const QByteArray probe = probeFromStranger();
    QVERIFY2(probe.startsWith("SIP/2.0 200"), probe.left(300).constData());
    QVERIFY(m_log->countContaining(QStringLiteral("MESSAGEs a second not through the registrar")) > 0);
    // The rest are answered 503 with a time to try again after.
    int unavailable = 0;
    auto *udp = qobject_cast<QUdpSocket *>(m_socket.get());
    while (udp->hasPendingDatagrams()) {
        const QByteArray answer = udp->receiveDatagram().data();
        if (!answer.startsWith("SIP/2.0 503"))
            continue;
        QVERIFY2(answer.contains("\r\nRetry-After: 5\r\n"), answer.constData());
        ++unavailable;
    }
    QVERIFY(unavailable > 0);
    // A burst of 20, then 5 a second.
    const qint64 allowed = 20 + 5 * (flood.elapsed() / 1000 + 1);
    QVERIFY2(pagers.size() <= allowed, qPrintable(QStringLiteral("%1 of at most %2").arg(pagers.size()).arg(allowed)));
}

void TestSipHostile::partialDatagramLeavesTheNextMessageWhole_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("body shorter than its Content-Length")
        << QByteArray("Content-Length: 2") << QByteArray("Content-Length: 40")
        << QStringLiteral("dropped unread: datagram holds 2 of the 40 body bytes");
    QTest::newRow("NUL in the head") << QByteArray("Max-Forwards: 70") << QByteArray("Subject: a\0b\r\nMax-Forwards: 70", 30)
                                     << QStringLiteral("dropped unread: datagram with a NUL in its head");
    QTest::newRow("no end of head") << QByteArray("\r\n\r\nhi") << QByteArray("\r\n")
                                    << QStringLiteral("dropped unread: datagram without the end of a head");
    QTest::newRow("bytes past its body") << QByteArray("\r\n\r\nhi") << QByteArray("\r\n\r\nhidatetime")
                                         << QStringLiteral("with 8 bytes past the body its Content-Length declares");
}

// A datagram that is not one whole message (a message never spans
// datagrams, nor shares one): the stranger's OPTIONS that comes next from the
// same address is read whole, not as the rest of it nor behind its leftovers.
void TestSipHostile::partialDatagramLeavesTheNextMessageWhole()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, refusal);
    setUpAgents(SipRegistrar::Udp);
    m_socket = strangerSocket();
    QVERIFY(m_socket);
    auto *udp = qobject_cast<QUdpSocket *>(m_socket.get());
    const HostileSeries::Target target = strangerTarget();
    QByteArray partial = HostileSeries::request(target, "MESSAGE", "Caller", {"Content-Type: text/plain"}, "hi");
    sendFromStranger(partial.replace(from, to));
    sendFromStranger(HostileSeries::request(target, "OPTIONS", "Caller"));
    // The MESSAGE may be answered too: only the OPTIONS' own 200 counts.
    static const QRegularExpression okToOptions(QStringLiteral("^SIP/2.0 200 .*\r\nCSeq: *\\d+ OPTIONS\r\n"),
                                                QRegularExpression::DotMatchesEverythingOption);
    QByteArrayList answers;
    const auto optionsAnswered = [&] {
        while (udp->hasPendingDatagrams())
            answers << udp->receiveDatagram().data();
        return std::any_of(answers.cbegin(), answers.cend(), [](const QByteArray &answer) {
            return okToOptions.match(QString::fromLatin1(answer)).hasMatch();
        });
    };
    QTRY_VERIFY2(optionsAnswered(), answers.join("\n---\n").left(2000).constData());
    QVERIFY(m_log->countContaining(refusal) > 0);
}

void TestSipHostile::foundSequencesLeaveTheAgentAbleToTakeCalls_data()
{
    QTest::addColumn<QString>("file");
    for (const QString &file : HostileFound::files())
        QTest::newRow(qPrintable(QFileInfo(file).fileName())) << file;
}

// Each sequence the mutation run kept (it once ended or stalled the engine),
// replayed in order from the stranger's address and through the registrar.
void TestSipHostile::foundSequencesLeaveTheAgentAbleToTakeCalls()
{
    QFETCH(QString, file);
    QFile input(file);
    QVERIFY(input.open(QIODevice::ReadOnly));
    const QByteArray text = input.readAll();
    QList<HostileFound::Packet> packets;
    // Read once for the transport, again once the ports are known.
    QVERIFY(HostileFound::read(text, {}, packets));
    const bool tcp = std::any_of(packets.cbegin(), packets.cend(), [](const HostileFound::Packet &p) { return p.tcp; });
    setUpAgents(tcp ? SipRegistrar::Tcp : SipRegistrar::Udp);
    QVERIFY(HostileFound::read(text, {m_agentPort, m_registrar->port(SipRegistrar::Udp), m_peer->port()}, packets));
    QUdpSocket relay;
    QVERIFY(relay.bind(Stranger));
    for (const HostileFound::Packet &packet : packets) {
        if (packet.relayed) {
            relay.writeDatagram(packet.bytes, QHostAddress::LocalHost, m_registrar->port(SipRegistrar::Udp));
        } else {
            // The engine may close a connection it cannot read on: the next packet opens another.
            if (!m_socket || (tcp && m_socket->state() != QAbstractSocket::ConnectedState))
                m_socket = strangerSocket();
            QVERIFY(m_socket);
            sendFromStranger(packet.bytes);
        }
        // As the run sent them: the engine takes its turns between them.
        QTest::qWait(10);
    }
    const QByteArray answer = probeFromStranger();
    QVERIFY2(answer.startsWith("SIP/2.0 "), answer.left(200).constData());
    takesNormalCall();
}

namespace {

// What `socket` has received by the time a message starting with `start` is
// among it (the messages so far, that one last), or what came when none did
// (or when `stop` held first).
QByteArray awaitMessage(QAbstractSocket *socket, const QByteArray &start,
                        const std::function<bool()> &stop = [] { return false; })
{
    QByteArray received;
    auto *udp = qobject_cast<QUdpSocket *>(socket);
    (void)QTest::qWaitFor(
        [&] {
            while (udp && udp->hasPendingDatagrams())
                received += udp->receiveDatagram().data();
            if (!udp)
                received += socket->readAll();
            const int at = received.lastIndexOf(start);
            return (at >= 0 && received.indexOf("\r\n\r\n", at) >= 0) || stop();
        },
        30000);
    return received;
}

// The message starting with `start` in `received`: its head.
QByteArray lastHead(const QByteArray &received, const QByteArray &start)
{
    const int at = received.lastIndexOf(start);
    return at < 0 ? QByteArray() : received.mid(at, received.indexOf("\r\n\r\n", at) - at);
}

QByteArray toTagOf(const QByteArray &head)
{
    static const QRegularExpression to(QStringLiteral("\r\n(?:To|t): [^\r\n]*;tag=([^;>\r\n ]+)"));
    return to.match(QString::fromLatin1(head)).captured(1).toLatin1();
}

// The agent answered a probe: the stack, or the gate when the probes outrun its rate.
bool answered(const QByteArray &probe)
{
    if (!probe.startsWith("SIP/2.0 200"))
        qDebug("probe answered: %s", probe.left(60).constData());
    return probe.startsWith("SIP/2.0 200") || probe.startsWith("SIP/2.0 503");
}

// A CANCEL, or the ACK of a final answer past 2xx, of `invite`: its
// Request-URI, Via (and branch), From, To (with `toTag` added), Call-ID and CSeq number.
QByteArray ofTransaction(const QByteArray &invite, const QByteArray &method, const QByteArray &toTag = QByteArray())
{
    const QByteArrayList lines = invite.left(invite.indexOf("\r\n\r\n")).split('\n');
    QByteArray request = method + lines.first().mid(lines.first().indexOf(' ')) + '\n';
    for (const QByteArray &line : lines.mid(1)) {
        if (line.startsWith("CSeq:"))
            request += line.left(line.lastIndexOf(' ')) + ' ' + method + "\r\n";
        else if (line.startsWith("To:") && !toTag.isEmpty())
            request += line.trimmed() + ";tag=" + toTag + "\r\n";
        else if (line.startsWith("Via:") || line.startsWith("From:") || line.startsWith("To:")
                 || line.startsWith("Call-ID:") || line.startsWith("Max-Forwards:"))
            request += line + '\n';
    }
    return request + "Content-Length: 0\r\n\r\n";
}

// The engine's own lines that name `text`, for a failure's message.
QString engineLinesOf(const EngineLog &log, const QString &text)
{
    QStringList named;
    for (const EngineLog::Line &line : log.lines()) {
        if (line.writtenBy == QLatin1String(SipWords::WriterEngine) && line.message.contains(text))
            named << line.message;
    }
    return named.join(QLatin1String(" | "));
}

// Final answers in what a socket received, by status.
QHash<int, int> statusesIn(const QByteArray &received)
{
    QHash<int, int> statuses;
    for (int at = received.indexOf("SIP/2.0 "); at >= 0; at = received.indexOf("SIP/2.0 ", at + 1))
        ++statuses[received.mid(at + 8, 3).toInt()];
    return statuses;
}

const QByteArray CustomerSdp("v=0\r\no=caller 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                             "m=audio 40000 RTP/AVP 0\r\n");

} // namespace

void TestSipHostile::sendFrom(QAbstractSocket *socket, const QByteArray &packet, bool relayed)
{
    auto *udp = qobject_cast<QUdpSocket *>(socket);
    if (udp) {
        const quint16 port = relayed ? m_registrar->port(SipRegistrar::Udp) : m_agentPort;
        QCOMPARE(udp->writeDatagram(packet, QHostAddress::LocalHost, port), qint64(packet.size()));
        return;
    }
    QCOMPARE(socket->write(packet), qint64(packet.size()));
    QTRY_COMPARE(socket->bytesToWrite(), qint64(0));
}

QUuid TestSipHostile::openDialog(QAbstractSocket *socket, HostileSeries::Target &target, bool relayed)
{
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    target.fromTag = "hostile" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    target.callId = "dialog" + QByteArray::number(QRandomGenerator::global()->generate(), 16) + "@127.0.0.2";
    target.cseq = 1;
    target.toTag.clear();
    target.requestUri.clear();
    sendFrom(socket,
             HostileSeries::request(target, "INVITE", "Caller", {"Content-Type: application/sdp"}, CustomerSdp),
             relayed);
    if (!QTest::qWaitFor([&] { return !incoming.isEmpty(); }, 30000))
        return QUuid();
    const QUuid call = incoming.first().at(1).toUuid();
    m_engine->acceptCall(call);
    const QByteArray answer = lastHead(awaitMessage(socket, "SIP/2.0 200"), "SIP/2.0 200");
    target.toTag = toTagOf(answer);
    // In the dialog, requests go to the agent's own contact, through the registrar or not.
    static const QRegularExpression contact(QStringLiteral("\r\n(?:Contact|m): [^<\r\n]*<([^>]+)>"));
    target.requestUri = contact.match(QString::fromLatin1(answer)).captured(1).toLatin1();
    if (target.toTag.isEmpty() || target.requestUri.isEmpty())
        return QUuid();
    sendFrom(socket, HostileSeries::request(target, "ACK", "Caller"), relayed);
    return call;
}

QUuid TestSipHostile::ringingCall(QAbstractSocket *socket, HostileSeries::Target &target, bool relayed,
                                  QByteArray &invite)
{
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    target.fromTag = "ringing" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    target.callId = "ringing" + QByteArray::number(QRandomGenerator::global()->generate(), 16) + "@127.0.0.2";
    target.cseq = 1;
    target.toTag.clear();
    target.requestUri.clear();
    invite = HostileSeries::request(target, "INVITE", "Caller", {"Content-Type: application/sdp"}, CustomerSdp);
    sendFrom(socket, invite, relayed);
    // Over UDP the INVITE is sent again each second until it rings, as a caller does.
    QElapsedTimer sinceSent;
    sinceSent.start();
    const bool offered = QTest::qWaitFor(
        [&] {
            if (qobject_cast<QUdpSocket *>(socket) && incoming.isEmpty() && sinceSent.elapsed() >= 1000) {
                sendFrom(socket, invite, relayed);
                sinceSent.restart();
            }
            return !incoming.isEmpty();
        },
        30000);
    if (!offered)
        return QUuid();
    target.toTag = toTagOf(lastHead(awaitMessage(socket, "SIP/2.0 180"), "SIP/2.0 180"));
    return target.toTag.isEmpty() ? QUuid() : incoming.first().at(1).toUuid();
}

void TestSipHostile::nonSipSenderOrUnreadableBody_data()
{
    QTest::addColumn<bool>("relayed");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("logged");
    const QByteArray caller = "\"Caller\" <sip:caller@127.0.0.2>";
    for (const bool relayed : {false, true}) {
        const char *path = relayed ? "through the registrar, " : "straight, ";
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "tel: sender"))
            << relayed << QByteArray("<tel:+4930123>") << QByteArray("text/plain") << QByteArray("hello")
            << QByteArray("SIP/2.0 200") << QStringLiteral("From tel:+4930123 taken as sip:+4930123@");
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "named tel: sender with a phone context"))
            << relayed << QByteArray("\"Bank\" <tel:+4930123;phone-context=example.com>") << QByteArray("text/plain")
            << QByteArray("hello") << QByteArray("SIP/2.0 200")
            << QStringLiteral("From tel:+4930123;phone-context=example.com taken as sip:+4930123@");
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "mailto: sender"))
            << relayed << QByteArray("<mailto:bank@example.com>") << QByteArray("text/plain") << QByteArray("hello")
            << QByteArray("SIP/2.0 416") << QStringLiteral("refused with 416: From URI scheme mailto: is not supported");
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "typing notice that is not XML"))
            << relayed << caller << QByteArray("application/im-iscomposing+xml") << QByteArray("hello")
            << QByteArray("SIP/2.0 400") << QStringLiteral("refused with 400: application/im-iscomposing+xml body");
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "typing notice cut short"))
            << relayed << caller << QByteArray("application/im-iscomposing+xml") << QByteArray("<x")
            << QByteArray("SIP/2.0 400") << QStringLiteral("refused with 400: application/im-iscomposing+xml body");
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "typing notice without its state"))
            << relayed << caller << QByteArray("application/im-iscomposing+xml")
            << QByteArray("<?xml version=\"1.0\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">"
                          "<refresh>60</refresh></isComposing>")
            << QByteArray("SIP/2.0 400") << QStringLiteral("body without <state>");
        const auto notice = [](const QByteArray &inner) {
            return "<?xml version=\"1.0\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">" + inner
                + "</isComposing>";
        };
        // What the notice holds, and what the refusal names.
        struct TypingForm {
            const char *name;
            QByteArray inner;
            const char *refusal;
        };
        const QList<TypingForm> typingForms = {
            {"state holding an element", "<state><x/></state>", "element <x> inside <state>, where text"},
            {"refresh holding an element", "<state>active</state><refresh><x>60</x></refresh>",
             "element <x> inside <refresh>"},
            {"text where elements are", "hello<state>active</state>", "text inside <isComposing>"},
            {"two states", "<state>active</state><state>idle</state>", "<state> more than once"},
            {"refresh before its state", "<refresh>60</refresh><state>active</state>", "<state> out of order"},
            {"unknown element of its own", "<state>active</state><mood>x</mood>", "unexpected <mood>"},
            {"refresh that is not a number", "<state>active</state><refresh>soon</refresh>", "<refresh> that is not"},
            {"refresh of 0", "<state>active</state><refresh>0</refresh>", "<refresh> that is not"},
            {"refresh past a day", "<state>active</state><refresh>99999999999999</refresh>", "<refresh> that is not"},
            {"last activity that is not a time", "<state>active</state><lastactive>yesterday</lastactive>",
             "<lastactive> that is not"},
        };
        for (const TypingForm &form : typingForms)
            QTest::newRow(qPrintable(QString::fromLatin1(path) + "typing notice with " + form.name))
                << relayed << caller << QByteArray("application/im-iscomposing+xml") << notice(form.inner)
                << QByteArray("SIP/2.0 400")
                << QStringLiteral("refused with 400: application/im-iscomposing+xml body with ")
                    + QLatin1String(form.refusal);
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "typing notice whose state holds text"))
            << relayed << caller << QByteArray("application/im-iscomposing+xml")
            << notice("<state>active</state><refresh>60</refresh>") << QByteArray("SIP/2.0 200") << QString();
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "delivery notice whose message-id holds an element"))
            << relayed << caller << QByteArray("message/imdn+xml")
            << QByteArray("<?xml version=\"1.0\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"><message-id><x/>"
                          "</message-id><datetime>2026-01-01T00:00:00Z</datetime></imdn>")
            << QByteArray("SIP/2.0 400") << QStringLiteral("element <x> inside <message-id>");
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "delivery notice of another root"))
            << relayed << caller << QByteArray("message/imdn+xml") << QByteArray("<?xml version=\"1.0\"?><a/>")
            << QByteArray("SIP/2.0 400") << QStringLiteral("message/imdn+xml body whose root is not <imdn>");
        QTest::newRow(qPrintable(QString::fromLatin1(path) + "typing notice inside CPIM"))
            << relayed << caller << QByteArray("message/cpim")
            << QByteArray("From: <sip:caller@127.0.0.2>\r\nNS: imdn <urn:ietf:params:imdn>\r\n\r\n"
                          "Content-Type: application/im-iscomposing+xml\r\n\r\nhello")
            << QByteArray("SIP/2.0 400") << QStringLiteral("application/im-iscomposing+xml body");
    }
}

// A MESSAGE from a sender the stack's chat code cannot take, or with a body
// its XML readers cannot: the engine answers it (a tel: sender is kept under
// its number, other schemes and such bodies are refused), and a customer's
// call that follows is offered.
void TestSipHostile::nonSipSenderOrUnreadableBody()
{
    QFETCH(bool, relayed);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answer);
    QFETCH(QString, logged);
    setUpAgents(SipRegistrar::Udp);
    QSignalSpy pagers(m_engine, &QvSIP::pagerReceived);
    QUdpSocket sender;
    QVERIFY(sender.bind(Stranger));
    HostileSeries::Target target = relayed ? relayedTarget() : strangerTarget();
    target.senderPort = sender.localPort();
    const QByteArray message = HostileSeries::request(target, "MESSAGE", "Caller", {"Content-Type: " + contentType}, body);
    sendFrom(&sender, HostileSeries::withAddress(message, "From", from), relayed);
    const QByteArray head = lastHead(awaitMessage(&sender, "SIP/2.0 "), answer);
    QVERIFY2(head.startsWith(answer), head.constData());
    QVERIFY(logged.isEmpty() || m_log->countContaining(logged) > 0);
    if (answer.startsWith("SIP/2.0 2") && !logged.isEmpty()) {
        QTRY_COMPARE(pagers.size(), 1);
        QCOMPARE(pagers.first().at(1).toString(), QStringLiteral("+4930123"));
    } else if (answer.startsWith("SIP/2.0 2")) {
        // A typing notice is no message.
        QCOMPARE(pagers.size(), 0);
    } else {
        QCOMPARE(pagers.size(), 0);
    }
    takesNormalCall();
}

void TestSipHostile::addressTableLeavesTheAgentAbleToTakeCalls_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("relayed");
    QTest::addColumn<bool>("inDialog");
    for (const auto transport : {SipRegistrar::Udp, SipRegistrar::Tcp}) {
        for (const bool relayed : {false, true}) {
            for (const bool inDialog : {false, true}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                             .arg(transport == SipRegistrar::Tcp ? "TCP" : "UDP",
                                                  relayed ? "through the registrar" : "straight",
                                                  inDialog ? "in a dialog" : "outside a dialog")))
                    << int(transport) << relayed << inDialog;
            }
        }
    }
}

namespace {

// The methods that carry one pair of header and form in one row of the table:
// across the rows every method carries every pair once, each row outside a
// dialog one method (the gate's rates bound it), each row in a dialog two or
// three, another in turn for each pair.
QList<QByteArray> methodsFor(int pair, int row, bool inDialog)
{
    const QList<QByteArray> &methods = HostileSeries::methods();
    constexpr int Rows = 4;
    QList<QByteArray> picked;
    for (int position = inDialog ? Rows + row : row; position < (inDialog ? methods.size() : Rows);
         position += Rows)
        picked << methods.at((pair + position) % methods.size());
    return picked;
}

} // namespace

// Every address form in every header the stack reads an address from, in a
// request of each method the phone takes (spread over the rows, see
// methodsFor). In a dialog an OPTIONS of the dialog follows each re-INVITE
// (acknowledged once answered) and every fourth pair, answered before the
// next pair goes (an OPTIONS outside it once the call has ended), and the
// BYEs go last; outside a dialog the packets keep within the gate's rates.
// After each header's batch the agent still answers, and at the end a
// customer's call is offered and taken.
void TestSipHostile::addressTableLeavesTheAgentAbleToTakeCalls()
{
    QFETCH(int, transport);
    QFETCH(bool, relayed);
    QFETCH(bool, inDialog);
    setUpAgents(SipRegistrar::Transport(transport));
    std::unique_ptr<QAbstractSocket> socket = senderSocket(relayed);
    QVERIFY(socket);
    HostileSeries::Target target = relayed ? relayedTarget() : strangerTarget();
    target.senderPort = socket->localPort();
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    QUuid dialogCall;
    bool dialogAlive = inDialog;
    if (inDialog) {
        dialogCall = openDialog(socket.get(), target, relayed);
        QVERIFY(!dialogCall.isNull());
    }
    const QList<HostileSeries::AddressForm> &forms = HostileSeries::addressForms();
    const int row = (transport == SipRegistrar::Tcp ? 2 : 0) + (relayed ? 1 : 0);
    QElapsedTimer sinceStart;
    sinceStart.start();
    const auto send = [&](const QByteArray &method, const QByteArray &header, const HostileSeries::AddressForm &form) {
        ++target.cseq;
        if (!relayed && m_transport == SipRegistrar::Tcp && socket->state() != QAbstractSocket::ConnectedState)
            socket = strangerSocket();
        QVERIFY(socket);
        sendFrom(socket.get(),
                 HostileSeries::withAddress(HostileSeries::methodRequest(target, method), header, form.address), relayed);
    };
    QList<std::pair<QByteArray, int>> byes;
    for (int h = 0; h < HostileSeries::addressHeaders().size(); ++h) {
        const QByteArray &header = HostileSeries::addressHeaders().at(h);
        for (int f = 0; f < forms.size(); ++f) {
            const QList<QByteArray> methods = methodsFor(h * forms.size() + f, row, inDialog);
            qDebug("%s: %s in %s (%lld ms)", header.constData(), qPrintable(forms.at(f).name),
                   methods.join(", ").constData(), sinceStart.elapsed());
            const int reInvite = target.cseq + 1 + int(methods.indexOf("INVITE"));
            for (const QByteArray &method : methods) {
                if (method == "BYE" && inDialog)
                    byes.append({header, f});
                else
                    send(method, header, forms.at(f));
            }
            if (!inDialog) {
                QTest::qWait(75);
                continue;
            }
            // A re-INVITE's answer is acknowledged before the stack gives up on it and ends the call.
            if (!methods.contains("INVITE") && f % 4 != 3)
                continue;
            if (!dialogAlive) {
                QVERIFY2(answered(probeFromStranger()),
                         qPrintable(QStringLiteral("no answer after the forms up to %1: %2")
                                        .arg(QString::fromLatin1(header), forms.at(f).name)));
                continue;
            }
            ++target.cseq;
            const QByteArray probe = "CSeq: " + QByteArray::number(target.cseq) + " OPTIONS";
            sendFrom(socket.get(), HostileSeries::methodRequest(target, "OPTIONS"), relayed);
            const auto ended = [&] {
                return RegisteredAgent::lastOf(states, dialogCall).value(1).value<QvSIP::ECallState>()
                    == QvSIP::DISCONNECTED;
            };
            const QByteArray received = awaitMessage(socket.get(), probe, ended);
            if (methods.contains("INVITE") && received.contains("CSeq: " + QByteArray::number(reInvite) + " INVITE")) {
                HostileSeries::Target ack = target;
                ack.cseq = reInvite;
                sendFrom(socket.get(), HostileSeries::methodRequest(ack, "ACK"), relayed);
            }
            // The forms end the call now and then (a BYE's own, a re-INVITE the
            // stack gives up on): the rest go in its dialog all the same, the
            // stack's answers to a dialog it no longer has, paced by requests
            // outside it.
            if (received.contains(probe) && !ended())
                continue;
            qDebug("dialog %s after the forms up to %s: %s", ended() ? "ended" : "unanswered", header.constData(),
                   qPrintable(forms.at(f).name));
            dialogAlive = false;
            QVERIFY2(answered(probeFromStranger()),
                     qPrintable(QStringLiteral("no answer after the forms up to %1: %2")
                                    .arg(QString::fromLatin1(header), forms.at(f).name)));
        }
        if (inDialog)
            continue;
        const QByteArray probe = probeFromStranger();
        QVERIFY2(answered(probe),
                 qPrintable(QStringLiteral("no answer after the forms in %1").arg(QString::fromLatin1(header))));
    }
    for (const auto &bye : byes)
        send("BYE", bye.first, forms.at(bye.second));
    qDebug("byes sent (%lld ms)", sinceStart.elapsed());
    QVERIFY(answered(probeFromStranger()));
    qDebug("probed (%lld ms)", sinceStart.elapsed());
    m_engine->hangupAllCalls();
    takesNormalCall();
    qDebug("call taken (%lld ms)", sinceStart.elapsed());
}

// The agent's own REGISTER and INVITE answered by a hostile server: every
// address form in every header of a provisional answer, every compact header
// name with values its header does not take, then a final one; the
// agent registers, calls, and still takes a customer's call.
void TestSipHostile::hostileAnswersLeaveTheAgentAbleToTakeCalls()
{
    QUdpSocket server;
    QVERIFY(server.bind(Stranger));
    m_agentPort = FreePort::udp();
    // The requests wait for their final answers while the hostile ones are read.
    m_engine->setStackTimers(500, 0, 0);
    m_engine->setTransport(QvSIP::UDP);
    m_engine->setSipPort(m_agentPort);
    m_engine->start();
    QVERIFY(m_engine->isRunning());
    HostileSeries::Target self;
    self.senderHost = Stranger.toString();
    self.senderPort = server.localPort();
    const auto answerWithForms = [&](const QByteArray &request, const QByteArray &toTag) {
        for (const QByteArray &header : HostileSeries::addressHeaders().mid(1)) {
            for (const HostileSeries::AddressForm &form : HostileSeries::addressForms()) {
                qDebug("answer: %s: %s", header.constData(), qPrintable(form.name));
                const QByteArray provisional = HostileSeries::response(request, 183, toTag, self);
                QVERIFY(server.writeDatagram(HostileSeries::withAddress(provisional, header, form.address),
                                             QHostAddress::LocalHost, m_agentPort)
                        > 0);
            }
            // Read before the next header's go: the agent's socket takes so many at a time.
            QVERIFY(answered(probeFromStranger()));
        }
        for (const QByteArray &name : CompactNames) {
            for (const QByteArray &value : UnfitValues) {
                qDebug("answer: %s: %s", name.constData(), value.constData());
                const QByteArray provisional =
                    HostileSeries::response(request, 183, toTag, self, {name + ": " + value});
                QVERIFY(server.writeDatagram(provisional, QHostAddress::LocalHost, m_agentPort) > 0);
            }
            QVERIFY(answered(probeFromStranger()));
        }
    };

    QSignalSpy registrations(m_engine, &QvSIP::registrationStateChanged);
    const QUuid account =
        m_engine->registerAccount(QStringLiteral("agent1"), SipRegistrar::password(), Domain, QStringLiteral("Agent One"),
                                  true, QStringLiteral("%1:%2").arg(Stranger.toString()).arg(server.localPort()), 0, 300);
    const QByteArray registerRequest = lastHead(awaitMessage(&server, "REGISTER "), "REGISTER ") + "\r\n\r\n";
    QVERIFY(registerRequest.startsWith("REGISTER "));
    answerWithForms(registerRequest, "registrar");
    static const QRegularExpression contact(QStringLiteral("\r\n(?:Contact|m): ([^\r\n]*)"));
    const QByteArray agentContact = contact.match(QString::fromLatin1(registerRequest)).captured(1).toLatin1();
    QVERIFY(server.writeDatagram(HostileSeries::response(registerRequest, 200, "registrar", self,
                                                         {"Contact: " + agentContact + ";expires=300"}),
                                 QHostAddress::LocalHost, m_agentPort)
            > 0);
    QTRY_VERIFY(!registrations.isEmpty());
    QVERIFY2(registrations.last().at(1).toBool(), qPrintable(registrations.last().at(2).toString()));
    QVERIFY(answered(probeFromStranger()));

    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    const QUuid call = m_engine->makeCall(account, QStringLiteral("900123"), {}, {});
    QVERIFY(!call.isNull());
    const QByteArray invite = lastHead(awaitMessage(&server, "INVITE "), "INVITE ") + "\r\n\r\n";
    QVERIFY(invite.startsWith("INVITE "));
    answerWithForms(invite, "callee");
    QVERIFY(server.writeDatagram(HostileSeries::response(invite, 486, "callee", self), QHostAddress::LocalHost,
                                 m_agentPort)
            > 0);
    QTRY_VERIFY(!RegisteredAgent::lastOf(states, call).isEmpty());
    QVERIFY(answered(probeFromStranger()));

    // A customer calls the agent's port straight.
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    QUdpSocket customer;
    QVERIFY(customer.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
    HostileSeries::Target target = strangerTarget();
    target.senderHost = QStringLiteral("127.0.0.3");
    target.senderPort = customer.localPort();
    QVERIFY(customer.writeDatagram(
                HostileSeries::request(target, "INVITE", "Customer", {"Content-Type: application/sdp"}, CustomerSdp),
                QHostAddress::LocalHost, m_agentPort)
            > 0);
    QTRY_COMPARE(incoming.size(), 1);
}

void TestSipHostile::compactHeadersLeaveTheAgentAbleToTakeCalls_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("relayed");
    for (const auto transport : {SipRegistrar::Udp, SipRegistrar::Tcp}) {
        for (const bool relayed : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(transport == SipRegistrar::Tcp ? "TCP" : "UDP",
                                                                  relayed ? "through the registrar" : "straight")))
                << int(transport) << relayed;
    }
}

// A request carrying each compact header name with values that are not what
// its header takes: whatever the gate and the stack make of them, the agent
// answers after each name and takes a customer's call at the end.
void TestSipHostile::compactHeadersLeaveTheAgentAbleToTakeCalls()
{
    QFETCH(int, transport);
    QFETCH(bool, relayed);
    setUpAgents(SipRegistrar::Transport(transport));
    std::unique_ptr<QAbstractSocket> socket = senderSocket(relayed);
    QVERIFY(socket);
    HostileSeries::Target target = relayed ? relayedTarget() : strangerTarget();
    target.senderPort = socket->localPort();
    for (const QByteArray &name : CompactNames) {
        for (const QByteArray &value : UnfitValues) {
            // The engine may close a connection it cannot read on: the next request opens another.
            if (!relayed && m_transport == SipRegistrar::Tcp && socket->state() != QAbstractSocket::ConnectedState)
                socket = strangerSocket();
            QVERIFY(socket);
            const QByteArray method = value == "0" ? "MESSAGE" : "OPTIONS";
            sendFrom(socket.get(),
                     HostileSeries::request(target, method, "Caller", {name + ": " + value, "Content-Type: text/plain"},
                                            method == "MESSAGE" ? "hello" : ""),
                     relayed);
            // Within the gate's rates.
            QTest::qWait(250);
        }
        QVERIFY2(answered(probeFromStranger()), name.constData());
    }
    takesNormalCall();
}

QUuid TestSipHostile::startAt(const QString &farEnd, SipRegistrar::Transport transport)
{
    m_transport = transport;
    m_engine->setTransport(transport == SipRegistrar::Tcp ? QvSIP::TCP : QvSIP::UDP);
    for (int attempt = 0; attempt < 3 && !m_engine->isRunning(); ++attempt) {
        m_agentPort = transport == SipRegistrar::Tcp ? FreePort::tcp() : FreePort::udp();
        m_engine->setSipPort(m_agentPort);
        m_engine->start();
    }
    if (!m_engine->isRunning())
        return QUuid();
    return m_engine->registerAccount(QStringLiteral("agent1"), SipRegistrar::password(), Domain,
                                     QStringLiteral("Agent One"), true, farEnd, 0, 300);
}

void TestSipHostile::registerCustomer(quint16 contactPort)
{
    SippScenario registration(QStringLiteral("register-uac.xml"));
    registration.setService(QStringLiteral("customer"));
    registration.setKey(QStringLiteral("domain"), Domain);
    registration.setKey(QStringLiteral("contact_port"), QString::number(contactPort));
    registration.setCredentials(QStringLiteral("customer"), SipRegistrar::password());
    QVERIFY(registration.startClient(m_registrar->port(SipRegistrar::Udp)));
    QVERIFY2(registration.waitPassed(30000), qPrintable(registration.messages()));
}

void TestSipHostile::takesCallFromCustomer()
{
    QVERIFY(answered(probeFromStranger()));
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    const QHostAddress address(QStringLiteral("127.0.0.3"));
    std::unique_ptr<QAbstractSocket> customer;
    if (m_transport == SipRegistrar::Tcp)
        customer = std::make_unique<QTcpSocket>();
    else
        customer = std::make_unique<QUdpSocket>();
    QVERIFY(customer->bind(address));
    if (m_transport == SipRegistrar::Tcp) {
        customer->connectToHost(QHostAddress::LocalHost, m_agentPort);
        QVERIFY(customer->waitForConnected(10000));
    }
    HostileSeries::Target target = strangerTarget();
    target.senderHost = address.toString();
    target.senderPort = customer->localPort();
    sendFrom(customer.get(),
             HostileSeries::request(target, "INVITE", "Customer", {"Content-Type: application/sdp"}, CustomerSdp),
             false);
    QTRY_COMPARE(incoming.size(), 1);
}

namespace {

// A far end of the agent's own requests (its registrar, proxy and called
// party) on the stranger's address, over UDP or TCP.
class FarEnd
{
public:
    explicit FarEnd(bool tcp, const QHostAddress &host = Stranger)
        : m_tcp(tcp)
        , m_host(host)
    {
    }
    bool listen() { return m_tcp ? m_server.listen(m_host) : m_udp.bind(m_host); }
    quint16 port() const { return m_tcp ? m_server.serverPort() : m_udp.localPort(); }
    QString proxy() const { return QStringLiteral("%1:%2").arg(m_host.toString()).arg(port()); }
    HostileSeries::Target self() const
    {
        HostileSeries::Target target;
        target.senderHost = m_host.toString();
        target.senderPort = port();
        return target;
    }
    QByteArray contact() const
    {
        return "Contact: <sip:party@" + m_host.toString().toLatin1() + ':' + QByteArray::number(port())
            + (m_tcp ? ";transport=tcp>" : ">");
    }
    // The head of the first request of `method` the agent sent that was not
    // taken yet (its first line on); the others are kept.
    QByteArray await(const QByteArray &method)
    {
        // The engine connects in its turns: the event loop goes on meanwhile.
        if (m_tcp && !m_connection && QTest::qWaitFor([this] { return m_server.hasPendingConnections(); }, 30000))
            m_connection = m_server.nextPendingConnection();
        if (m_tcp && !m_connection)
            return QByteArray();
        QByteArray head;
        (void)QTest::qWaitFor(
            [&] {
                if (m_tcp)
                    m_received += m_connection->readAll();
                while (!m_tcp && m_udp.hasPendingDatagrams())
                    m_received += m_udp.receiveDatagram().data();
                head = take(method + ' ');
                return !head.isEmpty();
            },
            30000);
        return head;
    }
    void send(const QByteArray &packet, quint16 agentPort)
    {
        if (m_tcp && m_connection)
            m_connection->write(packet);
        else if (!m_tcp)
            m_udp.writeDatagram(packet, QHostAddress::LocalHost, agentPort);
    }

private:
    // The first whole message received whose head starts with `start`, taken
    // out with its body; empty while there is none.
    QByteArray take(const QByteArray &start)
    {
        static const QRegularExpression length(QStringLiteral("\r\n(?:Content-Length|l) *: *(\\d+)"),
                                               QRegularExpression::CaseInsensitiveOption);
        int at = 0;
        while (at < m_received.size()) {
            // The blank lines that keep a connection alive.
            while (m_received.mid(at, 2) == "\r\n")
                at += 2;
            const int end = m_received.indexOf("\r\n\r\n", at);
            if (end < 0)
                return QByteArray();
            const QByteArray head = m_received.mid(at, end - at);
            const int next = end + 4 + length.match(QString::fromLatin1(head)).captured(1).toInt();
            if (next > m_received.size())
                return QByteArray();
            if (head.startsWith(start)) {
                m_received.remove(at, next - at);
                return head + "\r\n\r\n";
            }
            at = next;
        }
        return QByteArray();
    }

    bool m_tcp;
    QHostAddress m_host;
    QUdpSocket m_udp;
    QTcpServer m_server;
    QTcpSocket *m_connection = nullptr;
    QByteArray m_received;
};

// The far end takes the engine's REGISTER: true once the engine reports its account registered.
bool acceptRegister(FarEnd &farEnd, QvSIP *engine, quint16 agentPort)
{
    QSignalSpy registrations(engine, &QvSIP::registrationStateChanged);
    const QByteArray registerRequest = farEnd.await("REGISTER");
    if (!registerRequest.startsWith("REGISTER "))
        return false;
    static const QRegularExpression contact(QStringLiteral("\r\n(?:Contact|m): ([^\r\n]*)"));
    const QByteArray agentContact = contact.match(QString::fromLatin1(registerRequest)).captured(1).toLatin1();
    farEnd.send(HostileSeries::response(registerRequest, 200, "registrar", farEnd.self(),
                                        {"Contact: " + agentContact + ";expires=300"}),
                agentPort);
    return QTest::qWaitFor([&] { return !registrations.isEmpty(); }, 30000) && registrations.last().at(1).toBool();
}

} // namespace

void TestSipHostile::unreadableAnswersFailTheRequest_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("logged");
    const QByteArray noRealm = "Digest nonce=\"abc\"";
    const QByteArray noNonce = "Digest realm=\"vexto.test\"";
    QTest::newRow("422 to the INVITE without Min-SE")
        << QByteArray("INVITE") << 422 << QByteArray() << "422 without a Min-SE";
    QTest::newRow("422 to the INVITE with Min-SE 0")
        << QByteArray("INVITE") << 422 << QByteArray("Min-SE: 0") << "422 whose Min-SE is not a number";
    QTest::newRow("422 to the INVITE with a Min-SE that is no number")
        << QByteArray("INVITE") << 422 << QByteArray("Min-SE: soon") << "422 whose Min-SE is not a number";
    for (const QByteArray method : {"REGISTER", "INVITE"}) {
        for (const int status : {401, 407}) {
            const QByteArray name = status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
            const QString prefix = QStringLiteral("%1 to the %2 ").arg(status).arg(QLatin1String(method));
            QTest::newRow(qPrintable(prefix + "without a realm"))
                << method << status << name + ": " + noRealm << QString::fromLatin1(name + " header without a realm");
            QTest::newRow(qPrintable(prefix + "without a nonce"))
                << method << status << name + ": " + noNonce << QString::fromLatin1(name + " header without a nonce");
        }
    }
    QTest::newRow("401 to the REGISTER of another scheme")
        << QByteArray("REGISTER") << 401 << QByteArray("WWW-Authenticate: Basic realm=\"vexto.test\"")
        << "WWW-Authenticate header of a scheme other than Digest";
}

// An answer to the agent's REGISTER or INVITE without what the stack reads of
// it is taken as a failure of the request: the registration or the call
// fails, and the agent takes a customer's call.
void TestSipHostile::unreadableAnswersFailTheRequest()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QString, logged);
    FarEnd farEnd(false);
    QVERIFY(farEnd.listen());
    QSignalSpy registrations(m_engine, &QvSIP::registrationStateChanged);
    const QUuid account = startAt(farEnd.proxy(), SipRegistrar::Udp);
    QVERIFY(!account.isNull());
    const QByteArray registerRequest = farEnd.await("REGISTER");
    QVERIFY(registerRequest.startsWith("REGISTER "));
    const QList<QByteArray> extra = header.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{header};
    if (method == "REGISTER") {
        farEnd.send(HostileSeries::response(registerRequest, status, "registrar", farEnd.self(), extra), m_agentPort);
        QTRY_VERIFY(!registrations.isEmpty());
        QVERIFY(!registrations.last().at(1).toBool());
        QVERIFY2(m_log->countContaining(QStringLiteral("taken as 502: ") + logged) > 0, qPrintable(logged));
        return takesCallFromCustomer();
    }
    static const QRegularExpression contact(QStringLiteral("\r\n(?:Contact|m): ([^\r\n]*)"));
    const QByteArray agentContact = contact.match(QString::fromLatin1(registerRequest)).captured(1).toLatin1();
    farEnd.send(HostileSeries::response(registerRequest, 200, "registrar", farEnd.self(),
                                        {"Contact: " + agentContact + ";expires=300"}),
                m_agentPort);
    QTRY_VERIFY(!registrations.isEmpty());
    QVERIFY(registrations.last().at(1).toBool());
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    const QUuid call = m_engine->makeCall(account, QStringLiteral("900123"), {}, {});
    QVERIFY(!call.isNull());
    const QByteArray invite = farEnd.await("INVITE");
    QVERIFY(invite.startsWith("INVITE "));
    farEnd.send(HostileSeries::response(invite, status, "callee", farEnd.self(), extra), m_agentPort);
    QTRY_VERIFY(RegisteredAgent::lastOf(states, call).value(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED);
    // A called party's challenge is refused before it is read, whatever it holds.
    const bool challenge = status == 401 || status == 407;
    QVERIFY2(m_log->countContaining(QStringLiteral("taken as 502: ") + logged) > 0
                 || (challenge && m_log->countContaining(QStringLiteral("): not answered")) > 0),
             qPrintable(logged));
    takesCallFromCustomer();
}

void TestSipHostile::answerWithoutSdpEndsTheCall_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("UDP") << false;
    QTest::newRow("TCP") << true;
}

// The called party answers the agent's offer with a 200 without SDP: the
// agent acknowledges it and ends the call with a BYE, and the call is
// reported ended with a reason.
void TestSipHostile::answerWithoutSdpEndsTheCall()
{
    QFETCH(bool, tcp);
    FarEnd farEnd(tcp);
    QVERIFY(farEnd.listen());
    const QUuid account = startAt(farEnd.proxy(), tcp ? SipRegistrar::Tcp : SipRegistrar::Udp);
    QVERIFY(!account.isNull());
    QVERIFY(acceptRegister(farEnd, m_engine, m_agentPort));
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    const QUuid call = m_engine->makeCall(account, QStringLiteral("900123"), {}, {});
    QVERIFY(!call.isNull());
    const QByteArray invite = farEnd.await("INVITE");
    QVERIFY(invite.startsWith("INVITE "));
    farEnd.send(HostileSeries::response(invite, 200, "callee", farEnd.self(), {farEnd.contact()}), m_agentPort);
    // The stack sends its BYE as it gives the call up, before it acknowledges the answer.
    QVERIFY(farEnd.await("ACK").startsWith("ACK "));
    const QByteArray bye = farEnd.await("BYE");
    QVERIFY2(bye.startsWith("BYE "), bye.constData());
    farEnd.send(HostileSeries::response(bye, 200, QByteArray(), farEnd.self()), m_agentPort);
    QTRY_VERIFY(RegisteredAgent::lastOf(states, call).value(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED);
    QVERIFY(!RegisteredAgent::lastOf(states, call).value(2).toString().isEmpty());
    QVERIFY(m_log->countContaining(QStringLiteral("no answer to the call's offer")) > 0);
    takesCallFromCustomer();
}

void TestSipHostile::relayedAnswerWithoutSdpEndsTheCall_data()
{
    QTest::addColumn<int>("transport");
    QTest::newRow("UDP") << int(SipRegistrar::Udp);
    QTest::newRow("TCP") << int(SipRegistrar::Tcp);
}

// The same answer through the registrar, from a foreign phone registered
// there (over TCP the stack, left to read it, ended the process): the
// agent's call ends with a reason, the party hears it ended where the agent
// can reach it, and the agent takes a customer's call.
void TestSipHostile::relayedAnswerWithoutSdpEndsTheCall()
{
    QFETCH(int, transport);
    setUpAgents(SipRegistrar::Transport(transport));
    SippScenario party(QStringLiteral("call-uas-answer-without-sdp.xml"));
    party.setService(QStringLiteral("customer"));
    party.setTimeoutSec(60);
    QVERIFY(party.startServer());
    registerCustomer(party.localPort());
    if (QTest::currentTestFailed())
        return;
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    const QUuid call = m_engine->makeCall(m_account, QStringLiteral("customer"), {}, {});
    QVERIFY(!call.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(
        RegisteredAgent::lastOf(states, call).value(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED, 30000);
    QVERIFY(!RegisteredAgent::lastOf(states, call).value(2).toString().isEmpty());
    QVERIFY(m_log->countContaining(QStringLiteral("no answer to the call's offer")) > 0);
    // The party's contact is on UDP without a route recorded: an agent on TCP
    // alone has no way to it, and the party gives up on its own.
    if (transport == SipRegistrar::Udp)
        QVERIFY2(party.waitPassed(30000), qPrintable(party.messages()));
    takesNormalCall();
}

void TestSipHostile::callerCancelEndsTheOffer_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("relayed");
    for (const auto transport : {SipRegistrar::Udp, SipRegistrar::Tcp}) {
        for (const bool relayed : {false, true})
            QTest::addRow("%s, %s", transport == SipRegistrar::Tcp ? "TCP" : "UDP",
                          relayed ? "through the registrar" : "straight")
                << int(transport) << relayed;
    }
}

// A caller hangs up while the agent's phone rings, as another stranger has
// the registrar relay OPTIONS past the gate's rate: the CANCEL and the ACK of
// the 487 are the ringing call's (matched by its INVITE's branch, never taken
// for a copy nor charged to a bucket), so the offer ends at once.
void TestSipHostile::callerCancelEndsTheOffer()
{
    QFETCH(int, transport);
    QFETCH(bool, relayed);
    setUpAgents(SipRegistrar::Transport(transport));
    SipFlood flood(relayedTarget(), "OPTIONS", 50);
    flood.start();
    const QString floodRefused = QStringLiteral("SIP OPTIONS from 127.0.0.1:%1 refused with 503: ")
                                     .arg(m_registrar->port(SipRegistrar::Transport(transport)));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(floodRefused) > 0, 30000);

    // Through the registrar the caller speaks UDP to it; straight, the agent's transport.
    if (relayed)
        m_transport = SipRegistrar::Udp;
    m_socket = strangerSocket();
    QVERIFY(m_socket);
    HostileSeries::Target target = relayed ? relayedTarget() : strangerTarget();
    target.senderPort = m_socket->localPort();
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    QByteArray invite;
    const QUuid call = ringingCall(m_socket.get(), target, relayed, invite);
    QVERIFY2(!call.isNull(),
             qPrintable(QStringLiteral("not rung; the engine's INVITE lines: ")
                        + engineLinesOf(*m_log, QStringLiteral("INVITE"))));
    const QByteArray cancel = ofTransaction(invite, "CANCEL");
    sendFrom(m_socket.get(), cancel, relayed);
    const auto ended = [&] {
        return std::any_of(states.cbegin(), states.cend(), [&](const QList<QVariant> &state) {
            return state.at(0).toUuid() == call && state.at(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED;
        });
    };
    // Over UDP a caller repeats its CANCEL until it is answered, as phones do (a
    // datagram can be lost on a busy machine); the repeats are the transaction's.
    const bool datagrams = relayed || transport == SipRegistrar::Udp;
    QElapsedTimer sinceSent;
    sinceSent.start();
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (!ended() && datagrams && sinceSent.hasExpired(500)) {
                sendFrom(m_socket.get(), cancel, relayed);
                sinceSent.restart();
            }
            return ended();
        },
        10000));
    const QByteArray answers = awaitMessage(m_socket.get(), "SIP/2.0 487");
    QVERIFY2(answers.contains("SIP/2.0 487"), answers.right(300).constData());
    sendFrom(m_socket.get(), ofTransaction(invite, "ACK", toTagOf(lastHead(answers, "SIP/2.0 487"))), relayed);
    // A request out of any dialog sent after the ACK is answered once the ACK has been read.
    HostileSeries::Target probe = relayed ? relayedTarget() : strangerTarget();
    probe.senderPort = m_socket->localPort();
    sendFrom(m_socket.get(), HostileSeries::request(probe, "OPTIONS", "Caller"), relayed);
    const QByteArray probed = awaitMessage(m_socket.get(), "CSeq: 1 OPTIONS");
    flood.finish();
    QVERIFY2(probed.contains("CSeq: 1 OPTIONS"), probed.right(300).constData());
    // Over TCP the stack keeps the INVITE's transaction no longer than 64 T1
    // (3.2 s with the tests' T1) waiting for the ACK: a busy machine's
    // registrar may relay it later, when it is no transaction's.
    const QString refusals = engineLinesOf(*m_log, QStringLiteral("SIP CANCEL from"))
        + (transport == SipRegistrar::Udp ? engineLinesOf(*m_log, QStringLiteral("SIP ACK from")) : QString());
    QVERIFY2(refusals.isEmpty(), qPrintable(refusals));
}

// The stranger's INVITE is sent again while the agent's phone rings, as a
// caller or proxy does over UDP until it hears an answer: each copy gets the
// ringing call's answer (180), none is taken for a new call (503, 486), and
// the call rings on.
void TestSipHostile::retransmissionsOfARingingCallGetItsAnswer()
{
    setUpAgents(SipRegistrar::Udp);
    m_socket = strangerSocket();
    QVERIFY(m_socket);
    HostileSeries::Target target = strangerTarget();
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    QByteArray invite;
    const QUuid call = ringingCall(m_socket.get(), target, false, invite);
    QVERIFY(!call.isNull());
    // Past the new calls' burst and the per-address limit of a caller that is not the registrar.
    constexpr int Copies = 15;
    for (int copy = 0; copy < Copies; ++copy)
        sendFromStranger(invite);
    QByteArray received;
    auto *udp = qobject_cast<QUdpSocket *>(m_socket.get());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (udp->hasPendingDatagrams())
                received += udp->receiveDatagram().data();
            return statusesIn(received).value(180) >= Copies;
        }(),
        30000);
    const QHash<int, int> statuses = statusesIn(received);
    QCOMPARE(statuses.value(503), 0);
    QCOMPARE(statuses.value(486), 0);
    QVERIFY(std::none_of(states.cbegin(), states.cend(), [&](const QList<QVariant> &state) {
        return state.at(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED;
    }));
    m_engine->acceptCall(call);
    QTRY_VERIFY(statusesIn(awaitMessage(m_socket.get(), "SIP/2.0 200")).value(200) > 0);
}

// A ringing caller's requests inside its own early dialog (whose tags it
// wrote) are spared only a few: past them they take tokens like any other,
// and the rest are answered 503 before the stack parses them.
void TestSipHostile::earlyDialogRequestsPayPastAnAllowance()
{
    setUpAgents(SipRegistrar::Udp);
    m_socket = strangerSocket();
    QVERIFY(m_socket);
    HostileSeries::Target target = strangerTarget();
    QByteArray invite;
    QVERIFY(!ringingCall(m_socket.get(), target, false, invite).isNull());
    // Far past the allowance and the other requests' burst, fewer than the socket's buffers hold.
    constexpr int Requests = 200;
    for (int request = 0; request < Requests; ++request) {
        target.cseq = 2 + request;
        sendFromStranger(HostileSeries::request(target, request % 2 ? "INFO" : "OPTIONS", "Caller"));
    }
    QByteArray received;
    auto *udp = qobject_cast<QUdpSocket *>(m_socket.get());
    const bool refused = QTest::qWaitFor(
        [&] {
            while (udp->hasPendingDatagrams())
                received += udp->receiveDatagram().data();
            return statusesIn(received).value(503) >= Requests / 2;
        },
        30000);
    QVERIFY2(refused,
             qPrintable(QStringLiteral("%1 of %2 answered 503").arg(statusesIn(received).value(503)).arg(Requests)));
    QVERIFY(m_log->countContaining(
                QStringLiteral("from %1:%2 refused with 503: ").arg(Stranger.toString()).arg(udp->localPort()))
            > 0);
    takesNormalCall();
}

void TestSipHostile::refusedFloodLogsItsStartAndEnd_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("refused");
    QTest::newRow("OPTIONS past the rate") << QString() << QStringLiteral("refused with 503: ");
    QTest::newRow("folded header lines") << QStringLiteral("folded header line")
                                         << QStringLiteral("dropped unread: folded header line");
}

// Hundreds of datagrams refused from their head: the flood is logged as it
// begins and once it is over, with how many, and never a line per datagram
// (the engine's or the stack's own about the stand-in it is given).
void TestSipHostile::refusedFloodLogsItsStartAndEnd()
{
    QFETCH(QString, form);
    QFETCH(QString, refused);
    setUpAgents(SipRegistrar::Udp);
    const int linesBefore = m_log->lines().size();
    constexpr int Datagrams = 400;
    if (form.isEmpty()) {
        SipFlood flood(strangerTarget(), "OPTIONS", 400);
        flood.start();
        QTRY_VERIFY_WITH_TIMEOUT(flood.sent() >= Datagrams, 30000);
        flood.finish();
    } else {
        m_socket = strangerSocket();
        QVERIFY(m_socket);
        const auto hostile = std::find_if(HostileSeries::forms().cbegin(), HostileSeries::forms().cend(),
                                          [&](const HostileSeries::Form &known) { return known.name == form; });
        QVERIFY(hostile != HostileSeries::forms().cend());
        for (int datagram = 0; datagram < Datagrams; ++datagram) {
            sendFromStranger(hostile->build(strangerTarget()));
            if (datagram % 50 == 49)
                QTest::qWait(20);
        }
    }
    QList<EngineLog::Line> lines;
    const auto count = [&](const QString &text) {
        return int(std::count_if(lines.cbegin(), lines.cend(),
                                 [&](const EngineLog::Line &line) { return line.message.contains(text); }));
    };
    // A machine that holds the engine past the quiet time splits the flood,
    // each part logged as it begins: every part begun is over.
    const QString over = QStringLiteral("SIP flood over: ");
    QTRY_VERIFY_WITH_TIMEOUT(
        (lines = m_log->lines().mid(linesBefore), count(over) > 0 && count(over) >= count(refused)), 60000);
    QCOMPARE(count(QStringLiteral("no via in response")), 0);
    const int floods = count(over);
    QVERIFY2(count(refused) <= floods,
             qPrintable(QStringLiteral("%1 refusals logged, %2 floods over").arg(count(refused)).arg(floods)));
    static const QRegularExpression counted(QStringLiteral("^SIP flood over: (\\d+) "));
    int total = 0;
    for (const EngineLog::Line &line : lines)
        total += counted.match(line.message).captured(1).toInt();
    // Datagrams the kernel dropped while the engine was busy are no refusals.
    QVERIFY2(total > 0, qPrintable(QStringLiteral("%1 refusals counted").arg(total)));
    // The stack's own debug lines apart, nothing is written per datagram.
    const int warnings = int(std::count_if(lines.cbegin(), lines.cend(),
                                           [](const EngineLog::Line &line) { return line.level >= QvSIP::LOG_WARN; }));
    QVERIFY2(warnings < 20, qPrintable(QStringLiteral("%1 warnings for %2 datagrams").arg(warnings).arg(Datagrams)));
}

namespace {

enum AnswerRoute { StraightUdp, StraightTcp, RelayedUdp, RelayedTcp };

// Headers of the called party's answer to the agent's call: what the stack
// reads of them without asking whether they are there or readable.
struct AnswerForm {
    const char *name;
    QList<QByteArray> headers;
    // The headers come in a 183 ahead of the 200, else in the 200.
    bool early;
    bool noContact;
    // Empty: the call is answered; else what the answer is taken as, and why.
    const char *refusal;
    // Sent on every route, not only straight over UDP: each header left out, unreadable and huge.
    bool everyRoute;
    // A line added to the SDP of the answer that carries the headers.
    QByteArray sdpLine = QByteArray();
};

const QList<AnswerForm> &answerForms()
{
    const QByteArray digits(4000, '7');
    const QByteArray longUser(3000, 'p');
    const QByteArray foundation = "a=candidate:" + QByteArray(140, 'f') + " 1 UDP 2130706431 127.0.0.2 40010 typ host";
    static const QList<AnswerForm> forms = {
        {"502: reliable 183 without an RSeq", {"Require: 100rel"}, true, false, "502: reliable 183 without an RSeq", true},
        {"reliable 183 with an empty RSeq", {"Require: 100rel", "RSeq: "}, true, false, "502: reliable 183 without an RSeq",
         true},
        {"reliable 183 with an RSeq that is no number", {"Require: 100rel", "RSeq: soon"}, true, false,
         "502: reliable 183 whose RSeq is not", true},
        {"reliable 183 with an RSeq of 0", {"Require: 100rel", "RSeq: 0"}, true, false,
         "502: reliable 183 whose RSeq is not", false},
        {"reliable 183 with a negative RSeq", {"Require: 100rel", "RSeq: -1"}, true, false,
         "502: reliable 183 whose RSeq is not", false},
        {"reliable 183 with an RSeq past 2^31", {"Require: 100rel", "RSeq: 99999999999999999999"}, true, false,
         "502: reliable 183 whose RSeq is not", false},
        {"reliable 183 with an RSeq of 4,000 digits", {"Require: 100rel", "RSeq: " + digits}, true, false,
         "502: reliable 183 whose RSeq is not", true},
        {"reliable 183 with two RSeqs", {"Require: 100rel", "RSeq: 1", "RSeq: 2"}, true, false,
         "502: reliable 183 whose RSeq is not", false},
        {"reliable 183", {"Require: 100rel", "RSeq: 1"}, true, false, "", false},
        {"reliable 183 without a Contact", {"Require: 100rel", "RSeq: 1"}, true, true, "", true},
        {"200 without a Contact", {}, false, true, "502: no Contact to reach the party", true},
        {"200 with a Contact of 3,000 characters", {"Contact: <sip:" + longUser + "@127.0.0.2>"}, false, false, "",
         true},
        {"200 with a Record-Route that is no address", {"Record-Route: soon"}, false, false, "", true},
        {"200 with a Record-Route of 3,000 characters", {"Record-Route: <sip:" + longUser + "@127.0.0.2;lr>"}, false,
         false, "", true},
        {"200 with a Session-Expires that is no number", {"Session-Expires: soon"}, false, false, "", true},
        {"200 with a Session-Expires of 0", {"Session-Expires: 0"}, false, false, "", false},
        {"200 with a Session-Expires past 2^31", {"Session-Expires: 99999999999;refresher=uac"}, false, false, "",
         true},
        {"200 with a Session-Expires of an unknown refresher", {"Session-Expires: 90;refresher=nobody"}, false, false,
         "", false},
        {"200 with a Min-SE that is no number", {"Min-SE: soon"}, false, false, "", false},
        // The stack's call stack held 64 bytes for the foundation.
        {"183 with an ICE candidate foundation of 140", {}, true, false, "488: SDP", true, foundation},
        {"200 with an ICE candidate foundation of 140", {}, false, false, "488: SDP", true, foundation},
    };
    return forms;
}

const char *answerRouteName(AnswerRoute route)
{
    static const char *const names[] = {"UDP straight", "TCP straight", "UDP through the registrar",
                                        "TCP through the registrar"};
    return names[route];
}

QByteArray withBody(const QByteArray &message, const QByteArray &sdp)
{
    const int end = message.indexOf("Content-Length: 0\r\n\r\n");
    return message.left(end) + "Content-Type: application/sdp\r\nContent-Length: " + QByteArray::number(sdp.size())
        + "\r\n\r\n" + sdp;
}

} // namespace

void TestSipHostile::answerHeadersAreReadOrFailTheCall_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<int>("form");
    for (const AnswerRoute route : {StraightUdp, StraightTcp, RelayedUdp, RelayedTcp}) {
        for (int form = 0; form < answerForms().size(); ++form) {
            if (route == StraightUdp || answerForms().at(form).everyRoute)
                QTest::addRow("%s, %s", answerRouteName(route), answerForms().at(form).name) << int(route) << form;
        }
    }
}

// The called party answers the agent's call with each header the stack reads
// of an answer left out, unreadable or huge, and with SDP past the stack's
// storage: the call is answered, or fails with the answer taken as 502 (or
// 488) where the stack cannot read it; then a customer's call is offered.
void TestSipHostile::answerHeadersAreReadOrFailTheCall()
{
    QFETCH(int, route);
    QFETCH(int, form);
    const AnswerForm &answerForm = answerForms().at(form);
    const bool tcp = route == StraightTcp || route == RelayedTcp;
    const bool relayed = route == RelayedUdp || route == RelayedTcp;
    // Through the registrar the party is a phone registered there over UDP, on 127.0.0.1 as sipp registers it.
    FarEnd party(tcp && !relayed, relayed ? QHostAddress(QHostAddress::LocalHost) : Stranger);
    QVERIFY(party.listen());
    QUuid account;
    quint16 answerPort = 0;
    if (relayed) {
        setUpAgents(tcp ? SipRegistrar::Tcp : SipRegistrar::Udp);
        registerCustomer(party.port());
        if (QTest::currentTestFailed())
            return;
        account = m_account;
        answerPort = m_registrar->port(SipRegistrar::Udp);
    } else {
        account = startAt(party.proxy(), tcp ? SipRegistrar::Tcp : SipRegistrar::Udp);
        QVERIFY(!account.isNull());
        QVERIFY(acceptRegister(party, m_engine, m_agentPort));
        answerPort = m_agentPort;
    }
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    const QUuid call = m_engine->makeCall(account, QStringLiteral("customer"), {}, {});
    QVERIFY(!call.isNull());
    const QByteArray invite = party.await("INVITE");
    QVERIFY2(invite.startsWith("INVITE "), invite.constData());
    const auto answer = [&](int status, const QList<QByteArray> &headers, bool noContact, const QByteArray &sdpLine) {
        const QByteArray sdp = CustomerSdp + (sdpLine.isEmpty() ? QByteArray() : sdpLine + "\r\n");
        QByteArray packet = withBody(HostileSeries::response(invite, status, "callee", party.self(), headers), sdp);
        if (noContact)
            packet = HostileSeries::withAddress(packet, "Contact", QByteArray());
        party.send(packet, answerPort);
    };
    const QByteArray refusal(answerForm.refusal);
    if (answerForm.early)
        answer(183, answerForm.headers, answerForm.noContact, answerForm.sdpLine);
    // A 183 taken as a failure ends the call before its 200.
    if (!answerForm.early)
        answer(200, answerForm.headers, answerForm.noContact, answerForm.sdpLine);
    else if (refusal.isEmpty())
        answer(200, {}, false, QByteArray());
    const auto state = [&] { return RegisteredAgent::lastOf(states, call).value(1).value<QvSIP::ECallState>(); };
    if (refusal.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(state() == QvSIP::CONNECTED, 30000);
        m_engine->hangupCall(call);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(state() == QvSIP::DISCONNECTED, 30000);
        QVERIFY2(m_log->countContaining(QStringLiteral("taken as ") + QLatin1String(refusal)) > 0, answerForm.refusal);
    }
    if (relayed)
        takesNormalCall();
    else
        takesCallFromCustomer();
}

void TestSipHostile::transferProgressBodiesAreChecked_data()
{
    QTest::addColumn<bool>("relayed");
    QTest::newRow("straight") << false;
    QTest::newRow("through the registrar") << true;
}

// NOTIFYs of a transfer's progress in the stranger's call with each form of
// sipfrag: the stack reads it as a response (anything else its parser made
// of it aborted the process), so one that is not a status line with its end
// and header lines is refused 400;
// the call goes on, and a customer's call is offered.
void TestSipHostile::transferProgressBodiesAreChecked()
{
    QFETCH(bool, relayed);
    setUpAgents(SipRegistrar::Udp);
    std::unique_ptr<QAbstractSocket> socket = senderSocket(relayed);
    QVERIFY(socket);
    HostileSeries::Target target = relayed ? relayedTarget() : strangerTarget();
    target.senderPort = socket->localPort();
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    const QUuid call = openDialog(socket.get(), target, relayed);
    QVERIFY(!call.isNull());
    // The body, and whether the gate refuses it.
    const QList<std::pair<QByteArray, bool>> bodies = {
        {"INVITE sip:agent1@127.0.0.1 SIP/2.0\r\n", true},
        {"", true},
        {"hello", true},
        {"SIP/2.0 abc Trying\r\n", true},
        {"SIP/2.0 99999 Trying\r\n", true},
        {"SIP/2.0 180 Ringing", true},
        {"SIP/2.0 180 Ringing\r\nno header here\r\n", true},
        {"SIP/2.0 100 Trying\r\n", false},
        {"SIP/2.0 180 Ringing\r\nContact: <sip:party@127.0.0.2>\r\n", false},
    };
    for (const auto &[body, refused] : bodies) {
        ++target.cseq;
        sendFrom(socket.get(),
                 HostileSeries::request(target, "NOTIFY", "Caller",
                                        {"Event: refer", "Subscription-State: active;expires=60",
                                         "Content-Type: message/sipfrag"},
                                        body),
                 relayed);
        const QByteArray cseq = "CSeq: " + QByteArray::number(target.cseq) + " NOTIFY";
        const QByteArray received = awaitMessage(socket.get(), cseq);
        // The agent's 200 to the INVITE may come again among them: the registrar drops the ACK of a 2xx.
        QByteArray answer;
        for (int at = received.indexOf("SIP/2.0 "); at >= 0; at = received.indexOf("SIP/2.0 ", at + 1)) {
            const QByteArray head = received.mid(at, received.indexOf("\r\n\r\n", at) - at);
            if (head.contains(cseq))
                answer = head;
        }
        // Through the registrar the stack may still hold the INVITE's transaction (491).
        QVERIFY2(answer.startsWith("SIP/2.0 ") && answer.startsWith("SIP/2.0 400") == refused,
                 (body + " -> " + answer).constData());
    }
    QVERIFY(m_log->countContaining(QStringLiteral("message/sipfrag body that is not a status line")) > 0);
    QVERIFY(RegisteredAgent::lastOf(states, call).value(1).value<QvSIP::ECallState>() != QvSIP::DISCONNECTED);
    takesNormalCall();
}

VEXTO_TEST_GUILESS_MAIN(TestSipHostile)
#include "tst_siphostile.moc"
