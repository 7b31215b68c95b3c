#include "digestregistration.h"
#include "enginelog.h"
#include "hostileseries.h"
#include "qvsip.h"
#include "registeredagent.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <QUdpSocket>

#include <memory>

namespace {

// As QTRY_VERIFY, looking every few milliseconds rather than every 50: the rows are many.
#define WAIT_VERIFY(...) QVERIFY2(QTest::qWaitFor([&] { return bool(__VA_ARGS__); }, TryWaitMs), #__VA_ARGS__)

const QString Domain = QStringLiteral("vexto.test");
// The far end of the agent's own calls: its registrar on one account, and
// registered at Kamailio as "callee" for the other.
const QHostAddress CalleeHost(QStringLiteral("127.0.0.5"));
// The gate takes 5 new calls a second per kind of origin: each row keeps below.
constexpr qint64 NewCallSpacingMs = 220;

enum Route { UdpStraight, UdpRelayed, TcpStraight, TcpRelayed };
enum Context { Invite, ReInvite, Update, Provisional, Final, MultipartInvite, LateAnswer, Prack };

const char *routeName(Route route)
{
    static const char *const names[] = {"UDP straight", "UDP through the registrar", "TCP straight",
                                        "TCP through the registrar"};
    return names[route];
}

const char *contextName(Context context)
{
    static const char *const names[] = {"INVITE",          "re-INVITE",          "UPDATE",          "183 answer",
                                        "200 answer",      "multipart INVITE",   "ACK of a late offer", "PRACK"};
    return names[context];
}

bool isTcp(Route route)
{
    return route == TcpStraight || route == TcpRelayed;
}

bool isRelayed(Route route)
{
    return route == UdpRelayed || route == TcpRelayed;
}

// An SDP line the stack reads, with one value (`%1`) lengthened along the
// ladder: its normal length, the gate's limit, one past it, 100 times the
// normal length. Values the stack keeps in storage of its own size (a
// limit of 0) have no limit of their own short of the body's.
struct LineKind {
    const char *name;
    enum Where { Session, Media, Origin, SessionName } where;
    const char *line;
    int normal;
    int limit;
    bool ice;
};

const QList<LineKind> &lineKinds()
{
    static const QList<LineKind> kinds = {
        {"ICE candidate foundation", LineKind::Media, "a=candidate:%1 1 UDP 2130706431 127.0.0.2 40010 typ host", 8, 32,
         true},
        {"ICE candidate address", LineKind::Media, "a=candidate:1 1 UDP 2130706431 %1 40010 typ host", 9, 63, true},
        {"ICE candidate type", LineKind::Media, "a=candidate:1 1 UDP 2130706431 127.0.0.2 40010 typ %1", 4, 63, true},
        {"ICE related address", LineKind::Media,
         "a=candidate:2 1 UDP 1694498815 127.0.0.2 40010 typ srflx raddr %1 rport 40012", 9, 63, true},
        {"ICE remote candidates", LineKind::Media, "a=remote-candidates:1 %1 40010", 9, 63, true},
        {"zrtp-hash", LineKind::Media, "a=zrtp-hash:1.10 %1", 64, 122, false},
        {"zrtp-hash capability", LineKind::Media, "a=tcap:1 RTP/AVP\r\na=acap:1 zrtp-hash:1.10 %1\r\na=pcfg:1 t=1 a=1",
         64, 122, false},
        {"origin user", LineKind::Origin, "o=%1 1 1 IN IP4 127.0.0.2", 6, 0, false},
        {"session name", LineKind::SessionName, "s=%1", 4, 0, false},
        {"ICE user fragment", LineKind::Session, "a=ice-ufrag:%1", 8, 0, false},
        {"ICE password", LineKind::Session, "a=ice-pwd:%1", 24, 0, false},
        {"rtpmap encoding", LineKind::Media, "a=rtpmap:96 %1/8000", 4, 0, false},
        {"fmtp", LineKind::Media, "a=fmtp:96 %1", 8, 0, false},
        {"rtcp address", LineKind::Media, "a=rtcp:40001 IN IP4 %1", 9, 0, false},
        {"crypto key", LineKind::Media, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:%1", 40, 0, false},
        {"extmap", LineKind::Media, "a=extmap:1 %1", 35, 0, false},
        {"ssrc cname", LineKind::Media, "a=ssrc:1 cname:%1", 16, 0, false},
        {"mid", LineKind::Media, "a=mid:%1", 5, 0, false},
        {"rtcp-fb", LineKind::Media, "a=rtcp-fb:0 %1", 4, 0, false},
        {"fingerprint", LineKind::Media, "a=fingerprint:sha-256 %1", 95, 0, false},
    };
    return kinds;
}

// The lengths a kind is sent at; the foundation also at the length that
// broke the stack's call stack through a registrar.
QList<int> ladder(const LineKind &kind)
{
    QList<int> lengths = {kind.normal};
    if (kind.limit > 0)
        lengths << kind.limit << kind.limit + 1;
    lengths << 100 * kind.normal;
    if (QByteArray(kind.name) == "ICE candidate foundation")
        lengths << 140;
    return lengths;
}

QByteArray sdpWith(const LineKind &kind, int length)
{
    const QByteArray line = QString::fromLatin1(kind.line).arg(QString(length, QLatin1Char('f'))).toLatin1() + "\r\n";
    QByteArray sdp = "v=0\r\n";
    sdp += kind.where == LineKind::Origin ? line : QByteArray("o=caller 1 1 IN IP4 127.0.0.2\r\n");
    sdp += kind.where == LineKind::SessionName ? line : QByteArray("s=-\r\n");
    sdp += "c=IN IP4 127.0.0.2\r\nt=0 0\r\n";
    if (kind.where == LineKind::Session)
        sdp += line;
    sdp += "m=audio 40000 RTP/AVP 0 96\r\na=rtpmap:0 PCMU/8000\r\n";
    if (kind.ice)
        sdp += "a=ice-ufrag:8hhY\r\na=ice-pwd:asd88fgpdd777uzjYhagZg\r\n";
    if (kind.where == LineKind::Media)
        sdp += line;
    return sdp;
}

const QByteArray PlainSdp("v=0\r\no=caller 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                          "m=audio 40000 RTP/AVP 0\r\n");

const QByteArray MixedBoundary("ladder-boundary");
const QByteArray MixedType("multipart/mixed;boundary=" + MixedBoundary);

// `sdp` as the first part of a multipart/mixed body, a text part after it.
QByteArray mixedBody(const QByteArray &sdp)
{
    return "--" + MixedBoundary + "\r\nContent-Type: application/sdp\r\n\r\n" + sdp + "\r\n--" + MixedBoundary
        + "\r\nContent-Type: text/plain\r\n\r\nhello\r\n--" + MixedBoundary + "--\r\n";
}

QByteArray withSdp(QByteArray message, const QByteArray &sdp)
{
    const int end = message.indexOf("Content-Length: 0\r\n\r\n");
    return message.left(end) + "Content-Type: application/sdp\r\nContent-Length: " + QByteArray::number(sdp.size())
        + "\r\n\r\n" + sdp;
}

QByteArray headerOf(const QByteArray &head, const QByteArray &name)
{
    const QRegularExpression header(QStringLiteral("\r\n%1: ([^\r\n]*)").arg(QString::fromLatin1(name)),
                                    QRegularExpression::CaseInsensitiveOption);
    return header.match(QString::fromLatin1(head)).captured(1).toLatin1();
}

// The agent's own contact in its answer: where requests of the dialog go.
QByteArray contactUriOf(const QByteArray &head)
{
    static const QRegularExpression contact(QStringLiteral("\r\n(?:Contact|m): [^<\r\n]*<([^>]+)>"));
    return contact.match(QString::fromLatin1(head)).captured(1).toLatin1();
}

QByteArray toTagOf(const QByteArray &head)
{
    static const QRegularExpression tag(QStringLiteral(";tag=([^;>\r\n ]+)"));
    return tag.match(QString::fromLatin1(headerOf(head, "To"))).captured(1).toLatin1();
}

// The ACK of a final answer other than 2xx: in the INVITE's transaction (its
// Via and Request-URI), with the answer's To.
QByteArray ackOf(const QByteArray &invite, const QByteArray &answer)
{
    const QByteArray requestUri = invite.mid(7, invite.indexOf(" SIP/2.0") - 7);
    QByteArray ack = "ACK " + requestUri + " SIP/2.0\r\n";
    ack += "Via: " + headerOf(invite, "Via") + "\r\nMax-Forwards: 70\r\n";
    ack += "From: " + headerOf(invite, "From") + "\r\nTo: " + headerOf(answer, "To") + "\r\n";
    ack += "Call-ID: " + headerOf(invite, "Call-ID") + "\r\n";
    ack += "CSeq: " + headerOf(invite, "CSeq").split(' ').value(0) + " ACK\r\nContent-Length: 0\r\n\r\n";
    return ack;
}

// Reads what its sockets receive, message by message (a head and its body).
class Inbox
{
public:
    explicit Inbox(QAbstractSocket *socket) { add(socket); }

    void add(QAbstractSocket *socket) { m_sources.append({socket, QByteArray()}); }

    // The first message received from now on that starts with `start` and
    // holds `line` in its head: the whole message, or an empty one after 30 s.
    QByteArray await(const QByteArray &start, const QByteArray &line = QByteArray())
    {
        QByteArray found;
        (void)QTest::qWaitFor(
            [&] {
                for (Source &source : m_sources)
                    read(source);
                while (!m_messages.isEmpty() && found.isEmpty()) {
                    const auto [socket, message] = m_messages.takeFirst();
                    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
                    if (message.startsWith(start) && head.contains(line)) {
                        found = message;
                        m_lastSource = socket;
                    }
                }
                return !found.isEmpty();
            },
            30000);
        return found;
    }

    // The socket the message `await` returned last came by: where its answer goes.
    QAbstractSocket *lastSource() const { return m_lastSource; }

    // Drops what was received so far.
    void clear()
    {
        for (Source &source : m_sources)
            read(source);
        m_messages.clear();
    }

private:
    struct Source {
        QAbstractSocket *socket;
        QByteArray stream;
    };

    void read(Source &source)
    {
        auto *udp = qobject_cast<QUdpSocket *>(source.socket);
        while (udp && udp->hasPendingDatagrams())
            m_messages.append({udp, udp->receiveDatagram().data()});
        if (udp)
            return;
        source.stream += source.socket->readAll();
        for (;;) {
            HostileSeries::dropKeepAlives(source.stream);
            const int end = source.stream.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const int length = headerOf(source.stream.left(end), "(?:Content-Length|l)").toInt();
            if (source.stream.size() < end + 4 + length)
                return;
            m_messages.append({source.socket, source.stream.left(end + 4 + length)});
            source.stream.remove(0, end + 4 + length);
        }
    }

    QList<Source> m_sources;
    QList<QPair<QAbstractSocket *, QByteArray>> m_messages;
    QAbstractSocket *m_lastSource = nullptr;
};

// The final answer with `line` in its head, past the provisional ones.
QByteArray finalAnswer(Inbox &inbox, const QByteArray &line)
{
    QByteArray answer = inbox.await("SIP/2.0 ", line);
    while (answer.startsWith("SIP/2.0 1"))
        answer = inbox.await("SIP/2.0 ", line);
    return answer;
}

} // namespace

// Every SDP line kind and attribute the stack reads, at its normal length,
// at the gate's limit, one past it and 100 times its normal length, in the
// offers that reach the agent (straight and through the registrar, over UDP
// and TCP) and in the answers to the agent's own calls (straight and through
// the registrar, over UDP, and over TCP about each limit). An offer past a limit is
// refused 488, an answer past one fails the agent's call with 488; anything
// else goes on as usual; after each row a customer's call is offered. One
// engine serves all the rows of a transport.
class TestSipSdpLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void offerLadder_data();
    void offerLadder();
    void answerLadder_data();
    void answerLadder();
    void contentTypeLadder_data();
    void contentTypeLadder();
    void multipartFraming_data();
    void multipartFraming();

private:
    void ensureAgent(bool tcp);
    void stopAgent();
    void pace(QElapsedTimer &last);
    std::unique_ptr<QAbstractSocket> straightSocket();
    HostileSeries::Target targetFor(Route route, QAbstractSocket *socket) const;
    void send(QAbstractSocket *socket, const QByteArray &packet, bool relayed);
    void endCall(const QUuid &call);
    void customerCallOffered();
    // A stranger's new call with `body`: refused with `refusal` (a status), or offered when that is 0.
    void offerNewCall(Route route, const QByteArray &contentType, const QByteArray &body, int refusal);
    // The stranger calls without an offer, the agent answers with one and
    // the stranger's ACK carries its answer `sdp`: past a limit the ACK is
    // dropped (the call would end unacknowledged).
    void answerInAck(Route route, const QByteArray &sdp, bool refused);
    // A PRACK with `sdp` in a ringing call's early dialog: refused 488 when past a limit.
    void offerInPrack(Route route, const QByteArray &sdp, bool refused);
    // A socket of its own for a straight new call, paced, and its target under fresh tags named after `kind`.
    std::unique_ptr<QAbstractSocket> newCallFrom(Route route, const QByteArray &kind, HostileSeries::Target &target);
    // The ACK of a 2xx in the stranger's dialog goes straight to the agent:
    // a TCP agent's over a connection of its own when the dialog is relayed.
    void acknowledge();
    // The registrar records no route and drops an ACK of a 2xx it cannot
    // match: in a dialog through it the ACKs go straight to the agent.
    void ensureDialog(Route route);
    void offerInDialog(Route route, Context context, const QByteArray &sdp, bool refused);
    void ensureCallee();
    QUuid calleeAccount(Route route);

    SipRegistrar m_registrar;
    SipPeerCore m_customer;
    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
    std::unique_ptr<QSignalSpy> m_states;
    bool m_tcp = false;
    quint16 m_agentPort = 0;
    QUuid m_account;
    // The stranger's straight offers each come from another address of its
    // own (the gate takes five calls in 10 s from one).
    int m_nextStranger = 0;
    std::unique_ptr<QUdpSocket> m_relaySocket;
    QElapsedTimer m_registrarCalls;
    QElapsedTimer m_straightCalls;
    // The call a re-INVITE or UPDATE goes in, and the route it came by.
    Route m_dialogRoute = UdpStraight;
    std::unique_ptr<QAbstractSocket> m_dialogSocket;
    std::unique_ptr<QAbstractSocket> m_ackSocket;
    std::unique_ptr<Inbox> m_dialogInbox;
    HostileSeries::Target m_dialog;
    QUuid m_dialogCall;
    int m_dialogs = 0;
    // The far end of the agent's own calls.
    std::unique_ptr<QUdpSocket> m_callee;
    // A TCP agent's requests in the callee's dialogs, at the same port.
    std::unique_ptr<QTcpServer> m_calleeServer;
    std::unique_ptr<Inbox> m_calleeInbox;
    bool m_calleeAtRegistrar = false;
    QSet<QByteArray> m_answeredInvites;
    QUuid m_straightAccount;
};

void TestSipSdpLimits::initTestCase()
{
    QVERIFY(m_registrar.start(SipRegistrar::Udp | SipRegistrar::Tcp));
    QVERIFY(m_customer.start());
    QVERIFY(m_customer.registerAt(m_registrar.proxy(SipRegistrar::Udp), QStringLiteral("agent2"),
                                  SipRegistrar::password(), Domain));
    QVERIFY(m_customer.waitRegistered(10000));
    m_registrarCalls.start();
    m_straightCalls.start();
}

void TestSipSdpLimits::cleanupTestCase()
{
    stopAgent();
}

void TestSipSdpLimits::stopAgent()
{
    m_dialogInbox.reset();
    m_dialogSocket.reset();
    m_ackSocket.reset();
    m_dialogCall = QUuid();
    m_straightAccount = QUuid();
    m_relaySocket.reset();
    m_states.reset();
    m_log.reset();
    delete m_engine;
    m_engine = nullptr;
    // The callee outlives the agent (a new registration would be a second
    // contact the registrar forks to), but not what the agent sent it.
    if (m_calleeInbox)
        m_calleeInbox->clear();
}

void TestSipSdpLimits::ensureAgent(bool tcp)
{
    if (m_engine && m_tcp == tcp)
        return;
    stopAgent();
    m_tcp = tcp;
    m_engine = QvSIP::instance(nullptr);
    m_log = std::make_unique<EngineLog>(m_engine);
    m_states = std::make_unique<QSignalSpy>(m_engine, &QvSIP::callStateChanged);
    m_account = RegisteredAgent::startOn(m_engine, tcp, m_registrar.proxy(tcp ? SipRegistrar::Tcp : SipRegistrar::Udp),
                                         Domain, m_agentPort);
    QVERIFY(!m_account.isNull());
    m_relaySocket = std::make_unique<QUdpSocket>();
    QVERIFY(m_relaySocket->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
}

// New calls keep below the gate's rate for their origin.
void TestSipSdpLimits::pace(QElapsedTimer &last)
{
    const qint64 wait = NewCallSpacingMs - last.elapsed();
    if (wait > 0)
        QTest::qWait(int(wait));
    last.restart();
}

std::unique_ptr<QAbstractSocket> TestSipSdpLimits::straightSocket()
{
    const QHostAddress address(QStringLiteral("127.0.1.%1").arg(1 + m_nextStranger++ % 250));
    std::unique_ptr<QAbstractSocket> socket;
    if (m_tcp)
        socket = std::make_unique<QTcpSocket>();
    else
        socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(address))
        return nullptr;
    if (m_tcp) {
        socket->connectToHost(QHostAddress::LocalHost, m_agentPort);
        if (!socket->waitForConnected(10000))
            return nullptr;
    }
    return socket;
}

HostileSeries::Target TestSipSdpLimits::targetFor(Route route, QAbstractSocket *socket) const
{
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.senderHost = socket->localAddress().toString();
    target.senderPort = socket->localPort();
    if (isRelayed(route)) {
        target.host = Domain;
        target.port = m_registrar.port(SipRegistrar::Udp);
        target.transport = QStringLiteral("UDP");
    } else {
        target.host = QStringLiteral("127.0.0.1");
        target.port = m_agentPort;
        target.transport = isTcp(route) ? QStringLiteral("TCP") : QStringLiteral("UDP");
    }
    return target;
}

void TestSipSdpLimits::send(QAbstractSocket *socket, const QByteArray &packet, bool relayed)
{
    auto *udp = qobject_cast<QUdpSocket *>(socket);
    if (udp) {
        const quint16 port = relayed ? m_registrar.port(SipRegistrar::Udp) : m_agentPort;
        QCOMPARE(udp->writeDatagram(packet, QHostAddress::LocalHost, port), qint64(packet.size()));
        return;
    }
    QCOMPARE(socket->write(packet), qint64(packet.size()));
    WAIT_VERIFY(socket->bytesToWrite() == 0);
}

void TestSipSdpLimits::endCall(const QUuid &call)
{
    const auto state = [&] { return RegisteredAgent::lastOf(*m_states, call).value(1).value<QvSIP::ECallState>(); };
    if (RegisteredAgent::lastOf(*m_states, call).isEmpty() || state() != QvSIP::DISCONNECTED)
        m_engine->hangupCall(call);
    WAIT_VERIFY(state() == QvSIP::DISCONNECTED);
}

void TestSipSdpLimits::customerCallOffered()
{
    pace(m_registrarCalls);
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    QSignalSpy progress(&m_customer, &SipPeerCore::callProgress);
    QVERIFY(m_customer.call(QStringLiteral("sip:agent1@") + Domain, false));
    WAIT_VERIFY(!incoming.isEmpty());
    QCOMPARE(incoming.first().at(2).toString(), QStringLiteral("agent2"));
    m_engine->rejectCall(incoming.first().at(1).toUuid());
    WAIT_VERIFY(std::any_of(progress.cbegin(), progress.cend(), [](const QList<QVariant> &report) {
        const auto step = report.at(0).value<SipPeerCore::CallProgress>();
        return step == SipPeerCore::Failed || step == SipPeerCore::Ended;
    }));
    WAIT_VERIFY(RegisteredAgent::lastOf(*m_states, incoming.first().at(1).toUuid()).value(1).value<QvSIP::ECallState>()
                == QvSIP::DISCONNECTED);
}

void TestSipSdpLimits::offerLadder_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<int>("context");
    QTest::addColumn<QByteArray>("sdp");
    QTest::addColumn<bool>("refused");
    for (const Route route : {UdpStraight, UdpRelayed, TcpStraight, TcpRelayed}) {
        for (const Context context : {Invite, ReInvite, Update, MultipartInvite, LateAnswer, Prack}) {
            for (const LineKind &kind : lineKinds()) {
                // The kinds the stack holds in storage of a fixed size go every way, the others straight over UDP.
                if (kind.limit == 0 && route != UdpStraight)
                    continue;
                // An UPDATE through the registrar to a TCP agent is a re-INVITE's way again.
                if (context == Update && route == TcpRelayed)
                    continue;
                // Offers beside a new call's INVITE: the limited kinds, straight (an ACK over each transport).
                if ((context == MultipartInvite || context == Prack) && (kind.limit == 0 || route != UdpStraight))
                    continue;
                if (context == LateAnswer && (kind.limit == 0 || isRelayed(route)))
                    continue;
                for (const int length : ladder(kind)) {
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3 of %4")
                                                 .arg(QLatin1String(routeName(route)),
                                                      QLatin1String(contextName(context)), QLatin1String(kind.name))
                                                 .arg(length)))
                        << int(route) << int(context) << sdpWith(kind, length)
                        << (kind.limit > 0 && length > kind.limit);
                }
            }
        }
    }
}

void TestSipSdpLimits::offerLadder()
{
    QFETCH(int, route);
    QFETCH(int, context);
    QFETCH(QByteArray, sdp);
    QFETCH(bool, refused);
    ensureAgent(isTcp(Route(route)));
    m_log->clear();
    if (context == Invite)
        offerNewCall(Route(route), "application/sdp", sdp, refused ? 488 : 0);
    else if (context == MultipartInvite)
        offerNewCall(Route(route), MixedType, mixedBody(sdp), refused ? 488 : 0);
    else if (context == LateAnswer)
        answerInAck(Route(route), sdp, refused);
    else if (context == Prack)
        offerInPrack(Route(route), sdp, refused);
    else
        offerInDialog(Route(route), Context(context), sdp, refused);
    if (QTest::currentTestFailed())
        return;
    customerCallOffered();
}

void TestSipSdpLimits::offerNewCall(Route route, const QByteArray &contentType, const QByteArray &body, int refusal)
{
    const bool relayed = isRelayed(route);
    std::unique_ptr<QAbstractSocket> own;
    QAbstractSocket *socket = m_relaySocket.get();
    if (!relayed) {
        own = straightSocket();
        QVERIFY(own);
        socket = own.get();
    }
    Inbox inbox(socket);
    const HostileSeries::Target target = targetFor(route, socket);
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    pace(relayed ? m_registrarCalls : m_straightCalls);
    const QByteArray invite = HostileSeries::request(target, "INVITE", "Caller", {"Content-Type: " + contentType}, body);
    const QByteArray callId = headerOf(invite, "Call-ID");
    send(socket, invite, relayed);
    if (refusal != 0) {
        const QByteArray answer = finalAnswer(inbox, "Call-ID: " + callId);
        QVERIFY2(answer.startsWith("SIP/2.0 " + QByteArray::number(refusal)), answer.left(80).constData());
        QVERIFY(m_log->countContaining(QStringLiteral("refused with %1: ").arg(refusal)) > 0);
        QCOMPARE(incoming.size(), 0);
        return;
    }
    WAIT_VERIFY(!incoming.isEmpty());
    QCOMPARE(incoming.first().at(2).toString(), QStringLiteral("caller"));
    m_engine->rejectCall(incoming.first().at(1).toUuid());
    const QByteArray answer = finalAnswer(inbox, "Call-ID: " + callId);
    QVERIFY2(!answer.isEmpty(), "no final answer to the offered call");
    send(socket, ackOf(invite, answer), relayed);
    endCall(incoming.first().at(1).toUuid());
}

// A call from the stranger by `route`, taken by the agent, for the re-INVITEs
// and UPDATEs of the rows that follow.
void TestSipSdpLimits::ensureDialog(Route route)
{
    const bool alive = !m_dialogCall.isNull()
        && RegisteredAgent::lastOf(*m_states, m_dialogCall).value(1).value<QvSIP::ECallState>() != QvSIP::DISCONNECTED;
    if (alive && m_dialogRoute == route)
        return;
    if (alive)
        endCall(m_dialogCall);
    m_dialogRoute = route;
    m_dialogCall = QUuid();
    m_dialogInbox.reset();
    if (isRelayed(route)) {
        m_dialogSocket = std::make_unique<QUdpSocket>();
        QVERIFY(m_dialogSocket->bind(QHostAddress(QStringLiteral("127.0.0.3"))));
    } else {
        m_dialogSocket = straightSocket();
        QVERIFY(m_dialogSocket);
    }
    m_dialogInbox = std::make_unique<Inbox>(m_dialogSocket.get());
    m_dialog = targetFor(route, m_dialogSocket.get());
    ++m_dialogs;
    m_dialog.fromTag = "ladder" + QByteArray::number(m_dialogs);
    m_dialog.callId = "ladder" + QByteArray::number(m_dialogs) + "@127.0.0.3";
    m_dialog.cseq = 1;
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    pace(isRelayed(route) ? m_registrarCalls : m_straightCalls);
    send(m_dialogSocket.get(),
         HostileSeries::request(m_dialog, "INVITE", "Caller", {"Content-Type: application/sdp"}, PlainSdp),
         isRelayed(route));
    WAIT_VERIFY(!incoming.isEmpty());
    const QUuid call = incoming.first().at(1).toUuid();
    m_engine->acceptCall(call);
    const QByteArray answer = m_dialogInbox->await("SIP/2.0 200", "CSeq: 1 INVITE");
    QVERIFY(!answer.isEmpty());
    m_dialog.toTag = toTagOf(answer);
    // In the dialog, requests go to the agent's own contact, through the registrar or not.
    m_dialog.requestUri = contactUriOf(answer);
    QVERIFY(!m_dialog.toTag.isEmpty() && !m_dialog.requestUri.isEmpty());
    acknowledge();
    m_dialogCall = call;
}

// A re-INVITE or UPDATE with `sdp` in the stranger's call: refused 488 when
// past a limit (the call goes on), else answered 200.
void TestSipSdpLimits::offerInDialog(Route route, Context context, const QByteArray &sdp, bool refused)
{
    ensureDialog(route);
    if (QTest::currentTestFailed())
        return;
    const QByteArray method = context == ReInvite ? "INVITE" : "UPDATE";
    ++m_dialog.cseq;
    const QByteArray cseq = "CSeq: " + QByteArray::number(m_dialog.cseq) + ' ' + method;
    send(m_dialogSocket.get(),
         HostileSeries::request(m_dialog, method, "Caller", {"Content-Type: application/sdp"}, sdp), isRelayed(route));
    const QByteArray status = finalAnswer(*m_dialogInbox, cseq);
    if (method == "INVITE" && status.startsWith("SIP/2.0 2"))
        acknowledge();
    QVERIFY2(status.startsWith(refused ? "SIP/2.0 488" : "SIP/2.0 200"), status.left(80).constData());
    if (refused)
        QVERIFY(m_log->countContaining(QStringLiteral("refused with 488: SDP ")) > 0);
    QVERIFY(RegisteredAgent::lastOf(*m_states, m_dialogCall).value(1).value<QvSIP::ECallState>()
            != QvSIP::DISCONNECTED);
}

void TestSipSdpLimits::acknowledge()
{
    if (!m_tcp || !isRelayed(m_dialogRoute)) {
        send(m_dialogSocket.get(), HostileSeries::request(m_dialog, "ACK", "Caller"), false);
        return;
    }
    if (!m_ackSocket)
        m_ackSocket = straightSocket();
    QVERIFY(m_ackSocket);
    HostileSeries::Target straight = m_dialog;
    straight.transport = QStringLiteral("TCP");
    straight.senderHost = m_ackSocket->localAddress().toString();
    straight.senderPort = m_ackSocket->localPort();
    send(m_ackSocket.get(), HostileSeries::request(straight, "ACK", "Caller"), false);
}

std::unique_ptr<QAbstractSocket> TestSipSdpLimits::newCallFrom(Route route, const QByteArray &kind,
                                                               HostileSeries::Target &target)
{
    std::unique_ptr<QAbstractSocket> socket = straightSocket();
    if (!socket)
        return nullptr;
    target = targetFor(route, socket.get());
    ++m_dialogs;
    target.fromTag = kind + QByteArray::number(m_dialogs);
    target.callId = kind + QByteArray::number(m_dialogs) + "@127.0.0.3";
    pace(m_straightCalls);
    return socket;
}

void TestSipSdpLimits::answerInAck(Route route, const QByteArray &sdp, bool refused)
{
    HostileSeries::Target target;
    std::unique_ptr<QAbstractSocket> socket = newCallFrom(route, "late", target);
    QVERIFY(socket);
    Inbox inbox(socket.get());
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    send(socket.get(), HostileSeries::request(target, "INVITE", "Caller"), false);
    WAIT_VERIFY(!incoming.isEmpty());
    const QUuid call = incoming.first().at(1).toUuid();
    m_engine->acceptCall(call);
    const QByteArray answer = inbox.await("SIP/2.0 200", "CSeq: 1 INVITE");
    QVERIFY2(answer.contains("\r\n\r\nv=0"), "no offer in the agent's answer");
    target.toTag = toTagOf(answer);
    target.requestUri = contactUriOf(answer);
    send(socket.get(), HostileSeries::request(target, "ACK", "Caller", {"Content-Type: application/sdp"}, sdp), false);
    const auto state = [&] { return RegisteredAgent::lastOf(*m_states, call).value(1).value<QvSIP::ECallState>(); };
    // Unacknowledged, the call would end on the stack's time-out: the agent hangs up once the ACK is dropped.
    if (refused)
        WAIT_VERIFY(m_log->countContaining(
                        QStringLiteral("ACK from %1:%2 dropped: SDP ").arg(target.senderHost).arg(target.senderPort))
                    > 0);
    else
        WAIT_VERIFY(state() == QvSIP::CONNECTED);
    endCall(call);
}

void TestSipSdpLimits::offerInPrack(Route route, const QByteArray &sdp, bool refused)
{
    HostileSeries::Target target;
    std::unique_ptr<QAbstractSocket> socket = newCallFrom(route, "prack", target);
    QVERIFY(socket);
    Inbox inbox(socket.get());
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    const QByteArray invite =
        HostileSeries::request(target, "INVITE", "Caller", {"Content-Type: application/sdp"}, PlainSdp);
    send(socket.get(), invite, false);
    WAIT_VERIFY(!incoming.isEmpty());
    const QByteArray ringing = inbox.await("SIP/2.0 180", "CSeq: 1 INVITE");
    target.toTag = toTagOf(ringing);
    target.requestUri = contactUriOf(ringing);
    target.cseq = 2;
    send(socket.get(),
         HostileSeries::request(target, "PRACK", "Caller", {"RAck: 1 1 INVITE", "Content-Type: application/sdp"}, sdp),
         false);
    const QByteArray status = finalAnswer(inbox, "CSeq: 2 PRACK");
    QVERIFY2(status.startsWith("SIP/2.0 ") && status.startsWith("SIP/2.0 488") == refused,
             status.left(80).constData());
    const QUuid call = incoming.first().at(1).toUuid();
    m_engine->rejectCall(call);
    send(socket.get(), ackOf(invite, finalAnswer(inbox, "CSeq: 1 INVITE")), false);
    endCall(call);
}

void TestSipSdpLimits::answerLadder_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<int>("context");
    QTest::addColumn<QByteArray>("sdp");
    QTest::addColumn<bool>("refused");
    for (const Route route : {UdpStraight, UdpRelayed, TcpStraight, TcpRelayed}) {
        for (const Context context : {Provisional, Final}) {
            for (const LineKind &kind : lineKinds()) {
                if (kind.limit == 0 && route != UdpStraight)
                    continue;
                // Over TCP the limited kinds at and just past their limit (and far past it: a long answer).
                const QList<int> lengths =
                    isTcp(route) ? QList<int>{kind.limit, kind.limit + 1, 100 * kind.normal} : ladder(kind);
                for (const int length : lengths) {
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3 of %4")
                                                 .arg(QLatin1String(routeName(route)),
                                                      QLatin1String(contextName(context)), QLatin1String(kind.name))
                                                 .arg(length)))
                        << int(route) << int(context) << sdpWith(kind, length)
                        << (kind.limit > 0 && length > kind.limit);
                }
            }
        }
    }
}

void TestSipSdpLimits::ensureCallee()
{
    if (m_callee)
        return;
    m_callee = std::make_unique<QUdpSocket>();
    QVERIFY(m_callee->bind(CalleeHost));
    m_calleeInbox = std::make_unique<Inbox>(m_callee.get());
    m_calleeServer = std::make_unique<QTcpServer>();
    QVERIFY(m_calleeServer->listen(CalleeHost, m_callee->localPort()));
    connect(m_calleeServer.get(), &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *connection = m_calleeServer->nextPendingConnection())
            m_calleeInbox->add(connection);
    });
}

// The account whose calls reach the callee by `route`: one registered at the
// callee itself (straight), or the agent's own at Kamailio, where the callee
// registered as "callee".
QUuid TestSipSdpLimits::calleeAccount(Route route)
{
    ensureCallee();
    HostileSeries::Target self;
    self.senderHost = CalleeHost.toString();
    self.senderPort = m_callee->localPort();
    if (!isRelayed(route)) {
        if (!m_straightAccount.isNull())
            return m_straightAccount;
        QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
        const QUuid account = m_engine->registerAccount(
            QStringLiteral("agent3"), SipRegistrar::password(), Domain, QStringLiteral("Agent Three"), true,
            QStringLiteral("%1:%2").arg(CalleeHost.toString()).arg(m_callee->localPort()), 0, 300);
        const QByteArray request = m_calleeInbox->await("REGISTER ");
        if (request.isEmpty())
            return QUuid();
        const QByteArray contact = headerOf(request, "(?:Contact|m)");
        send(m_calleeInbox->lastSource(),
             HostileSeries::response(request, 200, "registrar", self, {"Contact: " + contact + ";expires=300"}), false);
        if (!QTest::qWaitFor([&] { return !reports.isEmpty(); }, 30000) || !reports.last().at(1).toBool())
            return QUuid();
        m_straightAccount = account;
        return account;
    }
    if (m_calleeAtRegistrar)
        return m_account;
    HostileSeries::Target registrar = self;
    registrar.host = Domain;
    registrar.port = m_registrar.port(SipRegistrar::Udp);
    registrar.transport = QStringLiteral("UDP");
    const bool registered = DigestRegistration::registerUser(
        QStringLiteral("callee"), Domain, registrar,
        [&](const QByteArray &packet) { m_callee->writeDatagram(packet, QHostAddress::LocalHost, registrar.port); },
        [&](const QByteArray &start) { return m_calleeInbox->await(start, "REGISTER"); });
    if (!registered)
        return QUuid();
    m_calleeAtRegistrar = true;
    return m_account;
}

// The agent calls the callee, which answers with `sdp` in a 183 (then 486)
// or in a 200 (after a 180): an answer past a limit fails the call with 488,
// any other goes on as usual.
void TestSipSdpLimits::answerLadder()
{
    QFETCH(int, route);
    QFETCH(int, context);
    QFETCH(QByteArray, sdp);
    QFETCH(bool, refused);
    ensureAgent(isTcp(Route(route)));
    const QUuid account = calleeAccount(Route(route));
    QVERIFY(!account.isNull());
    m_log->clear();
    HostileSeries::Target self;
    self.senderHost = CalleeHost.toString();
    self.senderPort = m_callee->localPort();
    // A TCP agent sends the requests of the callee's dialog straight to it over TCP.
    QList<QByteArray> contact;
    if (m_tcp)
        contact << "Contact: <sip:callee@" + self.senderHost.toLatin1() + ':' + QByteArray::number(self.senderPort)
                + ";transport=tcp>";
    // Each answer goes back the way its request came.
    QAbstractSocket *source = nullptr;
    const auto answer = [&](const QByteArray &packet) { send(source, packet, isRelayed(Route(route))); };
    const QUuid call = m_engine->makeCall(account, QStringLiteral("callee"), {}, {});
    QVERIFY(!call.isNull());
    // The INVITE of this call, not a late copy of an earlier one's.
    QByteArray invite;
    do
        invite = m_calleeInbox->await("INVITE ");
    while (!invite.isEmpty() && m_answeredInvites.contains(headerOf(invite, "Call-ID")));
    QVERIFY(!invite.isEmpty());
    source = m_calleeInbox->lastSource();
    m_answeredInvites.insert(headerOf(invite, "Call-ID"));
    const auto status = [&] { return RegisteredAgent::lastOf(*m_states, call).value(3).toUInt(); };
    const auto state = [&] { return RegisteredAgent::lastOf(*m_states, call).value(1).value<QvSIP::ECallState>(); };
    if (context == Provisional) {
        answer(withSdp(HostileSeries::response(invite, 183, "callee", self, contact), sdp));
        if (!refused) {
            // The 183 read, the call goes on to its final answer.
            answer(HostileSeries::response(invite, 486, "callee", self, contact));
        }
        WAIT_VERIFY(state() == QvSIP::DISCONNECTED);
        QCOMPARE(status(), refused ? 488u : 486u);
    } else {
        answer(HostileSeries::response(invite, 180, "callee", self, contact));
        answer(withSdp(HostileSeries::response(invite, 200, "callee", self, contact), sdp));
        if (refused) {
            WAIT_VERIFY(state() == QvSIP::DISCONNECTED);
            QCOMPARE(status(), 488u);
        } else {
            WAIT_VERIFY(state() == QvSIP::CONNECTED);
            m_engine->hangupCall(call);
            const QByteArray bye = m_calleeInbox->await("BYE ");
            QVERIFY(!bye.isEmpty());
            source = m_calleeInbox->lastSource();
            answer(HostileSeries::response(bye, 200, QByteArray(), self, contact));
            WAIT_VERIFY(state() == QvSIP::DISCONNECTED);
        }
    }
    if (refused)
        QVERIFY(m_log->countContaining(QStringLiteral("taken as 488: SDP ")) > 0);
    customerCallOffered();
}

void TestSipSdpLimits::contentTypeLadder_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("refused");
    // The parameters as the stack writes them (";p=" and the value) within 1,000 characters.
    constexpr int Normal = 5;
    constexpr int Limit = 1000 - 3;
    for (const Route route : {UdpStraight, UdpRelayed, TcpStraight, TcpRelayed}) {
        for (const int length : {Normal, Limit, Limit + 1, 100 * Normal}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, MESSAGE Content-Type parameter of %2")
                                         .arg(QLatin1String(routeName(route)))
                                         .arg(length)))
                << int(route) << length << (length > Limit);
        }
    }
}

// The stack's text reader copies a MESSAGE's Content-Type parameters into
// storage of its own size: past the gate's limit the MESSAGE is refused 400,
// else taken; a customer's call follows.
void TestSipSdpLimits::contentTypeLadder()
{
    QFETCH(int, route);
    QFETCH(int, length);
    QFETCH(bool, refused);
    ensureAgent(isTcp(Route(route)));
    m_log->clear();
    const bool relayed = isRelayed(Route(route));
    std::unique_ptr<QAbstractSocket> own;
    QAbstractSocket *socket = m_relaySocket.get();
    if (!relayed) {
        own = straightSocket();
        QVERIFY(own);
        socket = own.get();
    }
    Inbox inbox(socket);
    QSignalSpy pagers(m_engine, &QvSIP::pagerReceived);
    const QByteArray message =
        HostileSeries::request(targetFor(Route(route), socket), "MESSAGE", "Caller",
                               {"Content-Type: text/plain;p=" + QByteArray(length, 'f')}, "hello");
    send(socket, message, relayed);
    const QByteArray answer = finalAnswer(inbox, "Call-ID: " + headerOf(message, "Call-ID"));
    QVERIFY2(answer.startsWith(refused ? "SIP/2.0 400" : "SIP/2.0 200"), answer.left(80).constData());
    if (refused) {
        QVERIFY(m_log->countContaining(QStringLiteral("refused with 400: Content-Type parameters longer than")) > 0);
        QCOMPARE(pagers.size(), 0);
    } else {
        WAIT_VERIFY(pagers.size() == 1);
    }
    customerCallOffered();
}

void TestSipSdpLimits::multipartFraming_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("refusal");
    const QByteArray mixed = mixedBody(PlainSdp);
    QByteArray textFirst = mixed;
    textFirst.replace("text/plain", "application/sdp-first");
    textFirst.replace("application/sdp", "text/plain");
    textFirst.replace("text/plain-first", "application/sdp");
    QByteArray tightHeader = mixed;
    tightHeader.replace("Content-Type: application/sdp", "Content-Type:application/sdp");
    const QList<std::tuple<const char *, QByteArray, int>> forms = {
        {"an SDP part and a text part", mixed, 0},
        {"a text part and an SDP part", textFirst, 0},
        {"a preamble before the first part", "preamble\r\n" + mixed, 400},
        {"a part header without a space", tightHeader, 400},
        {"no closing delimiter", mixed.left(mixed.lastIndexOf("--" + MixedBoundary + "--")), 400},
        {"an empty part", QByteArray(mixed).replace("hello", ""), 400},
    };
    for (const Route route : {UdpStraight, TcpStraight}) {
        for (const auto &[name, body, refusal] : forms)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(routeName(route)), QLatin1String(name))))
                << int(route) << body << refusal;
    }
}

// The stack writes a multipart body out again from its parts before its call
// code reads as many bytes as Content-Length says: an INVITE whose parts give
// back the body received is offered, one they would not is refused 400.
void TestSipSdpLimits::multipartFraming()
{
    QFETCH(int, route);
    QFETCH(QByteArray, body);
    QFETCH(int, refusal);
    ensureAgent(isTcp(Route(route)));
    m_log->clear();
    offerNewCall(Route(route), MixedType, body, refusal);
    if (QTest::currentTestFailed())
        return;
    customerCallOffered();
}

VEXTO_TEST_GUILESS_MAIN(TestSipSdpLimits)
#include "tst_sipsdplimits.moc"
