#include "digestregistration.h"
#include "enginelog.h"
#include "hostileseries.h"
#include "qvsip.h"
#include "rawsipparty.h"
#include "registeredagent.h"
#include "sipdialog.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "testmain.h"
#include "trywaits.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

#define WAIT_VERIFY(...) QVERIFY2(QTest::qWaitFor([&] { return bool(__VA_ARGS__); }, TryWaitMs), #__VA_ARGS__)

const QString Domain = QStringLiteral("vexto.test");
const QString PartyDomain = QStringLiteral("party.test");
const QHostAddress PartyHost(QStringLiteral("127.0.0.5"));

const QByteArray PartySdp("v=0\r\no=party 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
                          "m=audio 40100 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");

enum Direction { AgentCalls, PartyCalls };

// How long a party waits to send a request the phone found pending again (RFC 3261 14.1).
constexpr int RetryPendingMs = 250;

QByteArray withSdp(QByteArray message)
{
    const int end = message.indexOf("Content-Length: 0\r\n\r\n");
    return message.left(end) + "Content-Type: application/sdp\r\nContent-Length: "
        + QByteArray::number(PartySdp.size()) + "\r\n\r\n" + PartySdp;
}

bool isRequest(const QByteArray &message, const QByteArray &method)
{
    return message.startsWith(method + ' ');
}

} // namespace

// A far end's REFERs in a call with the agent, one after another: a target
// naming a method, one replacing the call's own dialog, then a plain one. The
// engine goes on either way, and a customer's call after them is offered.
class TestSipReferrals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void referralsInCall_data();
    void referralsInCall();
    void referralsPastTheCallSlots_data();
    void referralsPastTheCallSlots();

private:
    void ensureAgent(bool tcp);
    void stopAgent();
    // The party's call and its dialog's target for requests from the party.
    HostileSeries::Target agentCallsParty(bool relayed);
    HostileSeries::Target partyCallsAgent(bool relayed);
    // Answers what the engine sent the party: a re-INVITE of the call with
    // SDP, its other requests with 200, a request of another dialog (the
    // calls the REFERs place) with 404, or with ringing (m_referredCallsRing).
    void answerEngine(const QByteArray &callId);
    // True when `message` was the NOTIFY of a transfer's outcome.
    bool answerRequest(const QByteArray &message, const QByteArray &callId);
    // A call a REFER placed rings, and a CANCEL ends it: false for other requests.
    bool ringReferred(const QByteArray &message, const HostileSeries::Target &self);
    // Answers the engine until it reported the outcome of a transfer the call took.
    bool transferReported(const QByteArray &callId);
    // The final answer to a REFER to `target`, sent again after a 491 (the
    // stack's answer while its own last request of the dialog is pending).
    QByteArray refer(HostileSeries::Target &dialog, const QByteArray &target);
    void customerCallOffered();
    // The party's Contact: the agent's requests of its dialogs come over the agent's transport.
    QByteArray partyContact() const;
    // The registrar's port on the agent's transport.
    quint16 registrarPort() const;
    // Over TCP on the agent's connection, or the party's own once the registrar has one of its.
    void toAgent(const QByteArray &packet);

    SipRegistrar m_registrar;
    SipPeerCore m_customer;
    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
    std::unique_ptr<QSignalSpy> m_states;
    std::unique_ptr<RawSipParty> m_party;
    bool m_tcp = false;
    quint16 m_agentPort = 0;
    QUuid m_account;
    QUuid m_partyAccount;
    QUuid m_call;
    int m_calls = 0;
    // The dialog's packets to the agent go over a connection of the party's own.
    bool m_ownConnection = false;
    // The calls the REFERs place ring until the engine cancels them.
    bool m_referredCallsRing = false;
};

void TestSipReferrals::initTestCase()
{
    QVERIFY(m_registrar.start(SipRegistrar::Udp | SipRegistrar::Tcp));
    QVERIFY(m_customer.start());
    QVERIFY(m_customer.registerAt(m_registrar.proxy(SipRegistrar::Udp), QStringLiteral("agent2"),
                                  SipRegistrar::password(), Domain));
    QVERIFY(m_customer.waitRegistered(TryWaitMs));
}

void TestSipReferrals::cleanupTestCase()
{
    stopAgent();
}

void TestSipReferrals::stopAgent()
{
    m_states.reset();
    m_log.reset();
    delete m_engine;
    m_engine = nullptr;
    m_party.reset();
}

// The agent on `tcp`'s transport, registered at the registrar and at the party.
void TestSipReferrals::ensureAgent(bool tcp)
{
    if (m_engine && m_tcp == tcp)
        return;
    stopAgent();
    m_tcp = tcp;
    m_engine = QvSIP::instance(nullptr);
    m_log = std::make_unique<EngineLog>(m_engine);
    m_states = std::make_unique<QSignalSpy>(m_engine, &QvSIP::callStateChanged);
    m_party = std::make_unique<RawSipParty>(tcp, PartyHost);
    QVERIFY(m_party->start());
    m_account = RegisteredAgent::startOn(m_engine, tcp, m_registrar.proxy(tcp ? SipRegistrar::Tcp : SipRegistrar::Udp),
                                         Domain, m_agentPort);
    QVERIFY(!m_account.isNull());
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    m_partyAccount = m_engine->registerAccount(QStringLiteral("agent3"), SipRegistrar::password(), PartyDomain,
                                               QStringLiteral("Agent Three"), true, m_party->proxy(), 0, 300);
    const QByteArray registration =
        m_party->take([](const QByteArray &message) { return isRequest(message, "REGISTER"); }, TryWaitMs);
    QVERIFY(!registration.isEmpty());
    HostileSeries::Target self;
    self.senderHost = PartyHost.toString();
    self.senderPort = m_party->port();
    m_party->send(HostileSeries::response(registration, 200, "registrar", self,
                                          {"Contact: " + SipDialog::header(registration, "contact") + ";expires=300"}),
                  m_agentPort);
    WAIT_VERIFY(reports.size() == 1);
    QVERIFY(reports.first().at(1).toBool());
    HostileSeries::Target registrar = self;
    registrar.host = Domain;
    registrar.port = registrarPort();
    registrar.transport = tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    // Over TCP on a connection of the party's own, which the registrar answers on.
    QVERIFY(DigestRegistration::registerUser(
        QStringLiteral("callee"), Domain, registrar,
        [&](const QByteArray &packet) { m_party->send(packet, registrar.port, true); },
        [&](const QByteArray &start) {
            return m_party->take([&](const QByteArray &message) { return message.startsWith(start); }, TryWaitMs);
        }));
}

// The agent's call to the party: straight, or through the registrar, where
// the party is "callee" (the registrar records no route: only the INVITE's
// answers go back through it).
HostileSeries::Target TestSipReferrals::agentCallsParty(bool relayed)
{
    HostileSeries::Target dialog;
    m_call = relayed ? m_engine->makeCall(m_account, QStringLiteral("callee"), {}, {})
                     : m_engine->makeCall(m_partyAccount, QStringLiteral("party"), {}, {});
    const QByteArray invite =
        m_party->take([](const QByteArray &message) { return isRequest(message, "INVITE"); }, TryWaitMs);
    if (invite.isEmpty())
        return dialog;
    dialog.transport = m_tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    dialog.senderHost = PartyHost.toString();
    dialog.senderPort = m_party->port();
    dialog.user = QStringLiteral("agent3");
    dialog.host = QStringLiteral("127.0.0.1");
    dialog.callId = SipDialog::header(invite, "call-id");
    dialog.fromTag = "party" + QByteArray::number(++m_calls);
    dialog.toTag = SipDialog::tagOf(SipDialog::header(invite, "from"));
    dialog.requestUri = SipDialog::uriOf(SipDialog::header(invite, "contact"));
    dialog.cseq = 1;
    m_party->send(withSdp(HostileSeries::response(invite, 200, dialog.fromTag, dialog, {partyContact()})),
                  relayed ? registrarPort() : m_agentPort);
    // The registrar's connection to the party is now the newest: the party's own one goes to the agent.
    m_ownConnection = relayed && m_tcp;
    if (m_ownConnection)
        m_party->renewOwnConnection();
    (void)m_party->take([](const QByteArray &message) { return isRequest(message, "ACK"); }, TryWaitMs);
    return dialog;
}

HostileSeries::Target TestSipReferrals::partyCallsAgent(bool relayed)
{
    HostileSeries::Target dialog;
    dialog.transport = m_tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    dialog.senderHost = PartyHost.toString();
    dialog.senderPort = m_party->port();
    dialog.user = QStringLiteral("agent1");
    dialog.host = relayed ? Domain : QStringLiteral("127.0.0.1");
    dialog.port = relayed ? registrarPort() : m_agentPort;
    dialog.callId = "referrals" + QByteArray::number(++m_calls) + "@127.0.0.5";
    dialog.fromTag = "party" + QByteArray::number(m_calls);
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    // Through the registrar over a connection of the party's own.
    m_party->send(HostileSeries::request(dialog, "INVITE", "Party", {"Content-Type: application/sdp"}, PartySdp),
                  dialog.port, relayed);
    if (!QTest::qWaitFor([&] { return !incoming.isEmpty(); }, TryWaitMs))
        return {};
    m_call = incoming.first().at(1).toUuid();
    m_engine->acceptCall(m_call);
    const QByteArray callId = dialog.callId;
    const QByteArray ok = m_party->take(
        [&](const QByteArray &message) {
            return message.startsWith("SIP/2.0 200") && SipDialog::header(message, "call-id") == callId;
        },
        TryWaitMs);
    if (ok.isEmpty())
        return {};
    dialog.toTag = SipDialog::tagOf(SipDialog::header(ok, "to"));
    // The registrar records no route: the dialog's requests go straight to the agent.
    dialog.requestUri = SipDialog::uriOf(SipDialog::header(ok, "contact"));
    dialog.host = QStringLiteral("127.0.0.1");
    dialog.port = m_agentPort;
    toAgent(HostileSeries::request(dialog, "ACK", "Party"));
    dialog.cseq = 2;
    return dialog;
}

void TestSipReferrals::answerEngine(const QByteArray &callId)
{
    for (const QByteArray &message : m_party->takeAll())
        answerRequest(message, callId);
}

bool TestSipReferrals::answerRequest(const QByteArray &message, const QByteArray &callId)
{
    if (message.startsWith("SIP/2.0") || isRequest(message, "ACK"))
        return false;
    HostileSeries::Target self;
    self.senderHost = PartyHost.toString();
    self.senderPort = m_party->port();
    const bool ours = SipDialog::header(message, "call-id") == callId;
    if (!ours && m_referredCallsRing && ringReferred(message, self))
        return false;
    if (ours && isRequest(message, "INVITE"))
        toAgent(withSdp(HostileSeries::response(message, 200, QByteArray(), self, {partyContact()})));
    else
        toAgent(HostileSeries::response(message, ours ? 200 : 404, "party", self));
    static const QRegularExpression finalReport(QStringLiteral("\r\n\r\nSIP/2.0 [2-6]"));
    return ours && isRequest(message, "NOTIFY") && QString::fromLatin1(message).contains(finalReport);
}

bool TestSipReferrals::ringReferred(const QByteArray &message, const HostileSeries::Target &self)
{
    if (isRequest(message, "INVITE")) {
        toAgent(HostileSeries::response(message, 180, "ringing", self, {partyContact()}));
        return true;
    }
    if (!isRequest(message, "CANCEL"))
        return false;
    toAgent(HostileSeries::response(message, 200, "ringing", self));
    const QByteArray cseq = SipDialog::header(message, "cseq");
    toAgent(HostileSeries::response(QByteArray(message).replace(cseq, cseq.left(cseq.indexOf(' ')) + " INVITE"), 487,
                                    "ringing", self));
    return true;
}

bool TestSipReferrals::transferReported(const QByteArray &callId)
{
    for (;;) {
        const QByteArray message = m_party->take([](const QByteArray &) { return true; }, TryWaitMs);
        if (message.isEmpty())
            return false;
        if (answerRequest(message, callId))
            return true;
    }
}

QByteArray TestSipReferrals::refer(HostileSeries::Target &dialog, const QByteArray &target)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QByteArray cseq = "CSeq: " + QByteArray::number(dialog.cseq) + " REFER";
        toAgent(HostileSeries::request(dialog, "REFER", "Party", {"Refer-To: " + target}));
        ++dialog.cseq;
        const QByteArray answer = m_party->take(
            [&](const QByteArray &message) { return message.startsWith("SIP/2.0 ") && message.contains(cseq); },
            TryWaitMs);
        if (!answer.startsWith("SIP/2.0 491") || waited.hasExpired(TryWaitMs))
            return answer;
        answerEngine(dialog.callId);
        QTest::qWait(RetryPendingMs);
    }
}

void TestSipReferrals::toAgent(const QByteArray &packet)
{
    m_party->send(packet, m_agentPort, m_ownConnection);
}

quint16 TestSipReferrals::registrarPort() const
{
    return m_registrar.port(m_tcp ? SipRegistrar::Tcp : SipRegistrar::Udp);
}

QByteArray TestSipReferrals::partyContact() const
{
    return "Contact: <sip:party@" + PartyHost.toString().toLatin1() + ':' + QByteArray::number(m_party->port())
        + (m_tcp ? ";transport=tcp>" : ">");
}

void TestSipReferrals::customerCallOffered()
{
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    QVERIFY(m_customer.call(QStringLiteral("sip:agent1@") + Domain, false));
    WAIT_VERIFY(!incoming.isEmpty());
    QCOMPARE(incoming.first().at(2).toString(), QStringLiteral("agent2"));
    const QUuid call = incoming.first().at(1).toUuid();
    m_engine->rejectCall(call);
    WAIT_VERIFY(RegisteredAgent::lastOf(*m_states, call).value(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED);
}

void TestSipReferrals::referralsInCall_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("relayed");
    for (const bool tcp : {false, true}) {
        const QString transport = tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
        QTest::newRow(qPrintable(transport + QStringLiteral(", the agent's call, straight")))
            << tcp << int(AgentCalls) << false;
        QTest::newRow(qPrintable(transport + QStringLiteral(", the party's call, straight")))
            << tcp << int(PartyCalls) << false;
        QTest::newRow(qPrintable(transport + QStringLiteral(", the party's call, through the registrar")))
            << tcp << int(PartyCalls) << true;
        // Last of its transport: the registrar keeps its connection to the party.
        QTest::newRow(qPrintable(transport + QStringLiteral(", the agent's call, through the registrar")))
            << tcp << int(AgentCalls) << true;
    }
}

// The party's REFERs are answered (accepted in the agent's own call, refused
// in the party's), the engine's call stays its own until hung up, and a
// customer's call is offered after them.
void TestSipReferrals::referralsInCall()
{
    QFETCH(bool, tcp);
    QFETCH(int, direction);
    QFETCH(bool, relayed);
    ensureAgent(tcp);
    m_ownConnection = false;
    HostileSeries::Target dialog = direction == AgentCalls ? agentCallsParty(relayed) : partyCallsAgent(relayed);
    QVERIFY(!dialog.callId.isEmpty());
    const QByteArray ownDialog = dialog.callId + "%3Bto-tag%3D" + dialog.toTag + "%3Bfrom-tag%3D" + dialog.fromTag;
    const QList<QByteArray> targets = {
        "<sip:x@127.0.0.5;method=BYE>",
        "<sip:x@127.0.0.5?Replaces=" + ownDialog + '>',
        "<sip:y@127.0.0.5>",
    };
    for (const QByteArray &target : targets) {
        const QByteArray answer = refer(dialog, target);
        QVERIFY2(answer.startsWith(direction == AgentCalls ? "SIP/2.0 202" : "SIP/2.0 603"), answer.left(60).constData());
        // The next REFER once the last one's call ended.
        if (direction == AgentCalls)
            QVERIFY(transferReported(dialog.callId));
    }
    customerCallOffered();
    answerEngine(dialog.callId);
    m_engine->hangupCall(m_call);
    WAIT_VERIFY(RegisteredAgent::lastOf(*m_states, m_call).value(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED);
    answerEngine(dialog.callId);
}

void TestSipReferrals::referralsPastTheCallSlots_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("UDP") << false;
    QTest::newRow("TCP") << true;
}

// The party asks for one transfer after another while the calls they place
// ring: the stack places each as it accepts the REFER and ended the process
// once no call slot was left. A REFER past the slots kept for the
// registrar's calls is declined; a customer's call through it is offered.
void TestSipReferrals::referralsPastTheCallSlots()
{
    QFETCH(bool, tcp);
    ensureAgent(tcp);
    m_ownConnection = false;
    m_referredCallsRing = true;
    HostileSeries::Target dialog = agentCallsParty(false);
    QVERIFY(!dialog.callId.isEmpty());
    int declined = 0;
    // Past the stack's ten call slots.
    for (int i = 0; i < 12; ++i) {
        const QByteArray answer = refer(dialog, "<sip:ring" + QByteArray::number(i) + "@127.0.0.5>");
        QVERIFY2(answer.startsWith("SIP/2.0 202") || answer.startsWith("SIP/2.0 603"), answer.left(60).constData());
        declined += answer.startsWith("SIP/2.0 603");
        answerEngine(dialog.callId);
    }
    QVERIFY(declined > 0);
    QVERIFY(m_log->countContaining(QStringLiteral("no call slot for the call a transfer request places")) > 0);
    customerCallOffered();
    m_engine->hangupAllCalls();
    WAIT_VERIFY(RegisteredAgent::lastOf(*m_states, m_call).value(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED);
    answerEngine(dialog.callId);
    m_referredCallsRing = false;
}

VEXTO_TEST_GUILESS_MAIN(TestSipReferrals)
#include "tst_sipreferrals.moc"

