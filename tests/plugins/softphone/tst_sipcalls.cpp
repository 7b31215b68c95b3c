#include "audioclockstall.h"
#include "enginelog.h"
#include "freeport.h"
#include "logtag.h"
#include "protocol/callbuswords.h"
#include "pulseaudioserver.h"
#include "qvsip.h"
#include "registeredagent.h"
#include "sippeercore.h"
#include "sippscenario.h"
#include "sipregistrar.h"
#include "sipwords.h"
#include "testmain.h"
#include "wavanalysis.h"

#include <QSignalSpy>
#include <QtTest>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <memory>

namespace {

using RegisteredAgent::lastOf;

const QString Domain = QStringLiteral("vexto.test");
const QString Account = QLatin1String(SipWords::WriterAccount);
const QString Engine = QLatin1String(SipWords::WriterEngine);
const QString CallWriter = QLatin1String(SipWords::WriterCall);
// How long the engine's transfers wait for their outcome here.
constexpr int OutcomeLimitMs = 3000;
const QString SessionId = QLatin1String(SipWords::SessionIdHeader);

using States = QList<QPair<QvSIP::ECallState, uint>>;

// The states reported for one call, in order, with their codes.
States statesOf(const QSignalSpy &spy, const QUuid &callId)
{
    States states;
    for (const QVariantList &args : spy) {
        if (args.at(0).toUuid() == callId)
            states.append({args.at(1).value<QvSIP::ECallState>(), args.at(3).toUInt()});
    }
    return states;
}

bool isBareUuid(const QString &text)
{
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

// What the peer phones say into their calls.
const QString Speech = QStringLiteral("/usr/share/sounds/linphone/hello8000.wav");

// The tones of a transfer's parties (the agent's is the engine's microphone),
// and how long each phase of their calls is recorded.
constexpr int CustomerTone = 600;
constexpr int AgentTone = 1000;
constexpr int TargetTone = 1400;
constexpr int PhaseMs = 2500;

// Whether the levels go loud, then quiet for at least `quietBlocks`, then loud again.
bool loudQuietLoud(const QList<double> &levels, int quietBlocks)
{
    // Speech, not a steady tone: lower than the tones' levels.
    constexpr double Speaking = 0.02;
    constexpr double Silent = 0.002;
    int i = 0;
    while (i < levels.size() && levels.at(i) < Speaking)
        ++i;
    while (i < levels.size()) {
        while (i < levels.size() && levels.at(i) >= Silent)
            ++i;
        int quiet = 0;
        while (i < levels.size() && levels.at(i) < Silent) {
            ++quiet;
            ++i;
        }
        if (quiet < quietBlocks)
            continue;
        while (i < levels.size() && levels.at(i) < Speaking)
            ++i;
        return i < levels.size();
    }
    return false;
}

QString levelTrace(const QList<double> &levels)
{
    QString trace;
    for (double level : levels)
        trace += QString::number(level, 'f', 3) + QLatin1Char(' ');
    return trace;
}

// A party's RTP port, as the fixtures' media ports, outside the ephemeral range.
bool bindOutsideEphemeralRange(QUdpSocket &socket)
{
    for (quint16 port = 24000; port < 25000; port += 2) {
        if (socket.bind(QHostAddress::LocalHost, port))
            return true;
    }
    return false;
}

// The datagrams waiting on the socket, read away.
int drain(QUdpSocket &socket)
{
    int count = 0;
    while (socket.hasPendingDatagrams()) {
        socket.receiveDatagram();
        ++count;
    }
    return count;
}

} // namespace

class TestSipCalls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void incomingCallAnsweredAndHungUp();
    void incomingCallDeclined();
    void holdAndUnholdAreReInvites();
    void holdAndResumeAnsweredRequestPendingAreTriedAgain();
    void resumeDuringTheEnginesTransferLeg();
    void muteOutlastsHolds_data();
    void muteOutlastsHolds();
    void partysHoldIsTold();
    void outgoingCallStates_data();
    void outgoingCallStates();
    void headersOfTheReferenceCall_data();
    void headersOfTheReferenceCall();
    void dialFailures();
    void dtmfReachesThePeer();
    void dtmfTypedWhileTheAudioClockStands();
    void muteAndUnmute();
    void echoCancellerFollowsTheSetting_data();
    void echoCancellerFollowsTheSetting();
    void statisticsOfARunningCall();
    void hangupAllCalls();
    void endingARingingCallReportsTheDecline_data();
    void endingARingingCallReportsTheDecline();
    void unregisteringEndsTheAccountsCalls();
    void callsOutlastTheStackTimeouts();
    void unansweredCallEndsAsMissed();
    void neverCancelledCallsLeaveRoom();
    void everyCallOfOneCallerIsOffered_data();
    void everyCallOfOneCallerIsOffered();
    void blindTransfer_data();
    void blindTransfer();
    void blindTransferRefusedByTheTarget_data();
    void blindTransferRefusedByTheTarget();
    void blindTransferNotMade_data();
    void blindTransferNotMade();
    void transferWithoutOutcome_data();
    void transferWithoutOutcome();
    void lateTransferReportKeepsTheCall_data();
    void lateTransferReportKeepsTheCall();
    void transferCutShortHereIsReported_data();
    void transferCutShortHereIsReported();
    void attendedTransfer_data();
    void attendedTransfer();
    void attendedTransferNotMade_data();
    void attendedTransferNotMade();
    void attendedTransferOfEndedCalls();
    void attendedTransferWaitingForAnEndingCall();
    void transferRequestAdoptsTheNewCall();
    void callersTransferRequestIsDeclined_data();
    void callersTransferRequestIsDeclined();
    void transferRequestFollowsTheDialRules_data();
    void transferRequestFollowsTheDialRules();
    void failedTransferRequestShowsTheCallAsItIs_data();
    void failedTransferRequestShowsTheCallAsItIs();
    void whatEachPartyHears_data();
    void whatEachPartyHears();

private:
    // The engine alone with one account whose registrar does not answer;
    // foreign phones reach it straight at the returned port.
    quint16 startAlone();
    // Kamailio on port 5060, the engine registered as agent1 and peers as agent2, agent3, ...
    void setUpAgents(int peers);
    // For a sipp caller, before setUpAgents: sipp answers a repeated request
    // only until its next message, so the stack repeats its requests no
    // sooner than a phone does (the standard T1); and sipp sends no RTP, so
    // no no-RTP rule ends its call on a busy machine.
    void useSippCallerTimers() { m_engine->setStackTimers(0, 5, 0); }
    SipPeerCore *peer(int index) const { return m_peers.at(index).get(); }
    // An incoming call from peer `index`, answered by the engine.
    QUuid answeredCallFrom(int index);
    // A call of the sipp caller to agent1 through the registrar, answered by the engine.
    QUuid answeredCallFrom(SippScenario &caller);
    // A call of the engine to `user`, answered by peer `index`.
    QUuid answeredCallTo(int index, const QString &user, const SipHeader &headers = {});

    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::vector<std::unique_ptr<SipPeerCore>> m_peers;
    std::unique_ptr<QSignalSpy> m_states;
    std::unique_ptr<QSignalSpy> m_media;
    std::unique_ptr<QSignalSpy> m_incoming;
    QUuid m_account;
    // The engine's sound card: a sine as microphone.
    PulseAudioServer m_sound;
};

void TestSipCalls::initTestCase()
{
    QVERIFY(m_sound.start());
}

void TestSipCalls::init()
{
    m_engine = QvSIP::instance(nullptr);
    m_engine->setStackTimers(50, 5, 5);
    m_log = std::make_unique<EngineLog>(m_engine);
    m_registrar = std::make_unique<SipRegistrar>();
    m_states = std::make_unique<QSignalSpy>(m_engine, &QvSIP::callStateChanged);
    m_media = std::make_unique<QSignalSpy>(m_engine, &QvSIP::mediaStateChanged);
    m_incoming = std::make_unique<QSignalSpy>(m_engine, &QvSIP::incomingCall);
}

void TestSipCalls::cleanup()
{
    m_states.reset();
    m_media.reset();
    m_incoming.reset();
    delete m_engine;
    m_engine = nullptr;
    m_peers.clear();
    m_log.reset();
    m_registrar.reset();
}

quint16 TestSipCalls::startAlone()
{
    const quint16 port = FreePort::udp();
    m_engine->setSipPort(port);
    m_engine->start();
    m_account = m_engine->registerAccount(QStringLiteral("agent1"), QStringLiteral("pw"), Domain,
                                          QStringLiteral("Agent One"), true,
                                          QStringLiteral("127.0.0.1:%1").arg(FreePort::udp()), 0, 300);
    return port;
}

void TestSipCalls::setUpAgents(int peers)
{
    m_registrar->useStandardUdpPort();
    QVERIFY(m_registrar->start());
    const QString proxy = m_registrar->proxy(SipRegistrar::Udp);
    for (int i = 0; i < peers; ++i) {
        m_peers.push_back(std::make_unique<SipPeerCore>());
        QVERIFY(m_peers.back()->start());
        m_peers.back()->setPlayFile(Speech);
        QVERIFY(m_peers.back()->registerAt(proxy, QStringLiteral("agent%1").arg(i + 2), SipRegistrar::password(),
                                           Domain));
    }
    for (const auto &peer : m_peers)
        QVERIFY(peer->waitRegistered(10000));

    m_account = RegisteredAgent::start(m_engine, proxy, Domain);
    QVERIFY(!m_account.isNull());
}

QUuid TestSipCalls::answeredCallFrom(int index)
{
    const int before = m_incoming->size();
    if (!peer(index)->call(QStringLiteral("sip:agent1@") + Domain, false))
        return QUuid();
    if (!QTest::qWaitFor([&] { return m_incoming->size() > before; }, 10000))
        return QUuid();
    const QUuid callId = m_incoming->last().at(1).toUuid();
    m_engine->acceptCall(callId);
    if (!QTest::qWaitFor([&] { return lastOf(*m_media, callId).value(1).toInt() == QvSIP::ACTIVE; }, 10000))
        return QUuid();
    return callId;
}

QUuid TestSipCalls::answeredCallFrom(SippScenario &caller)
{
    caller.setService(QStringLiteral("agent1"));
    caller.setTimeoutSec(60);
    if (!caller.startClient(SipWords::DefaultSipPort))
        return QUuid();
    if (!QTest::qWaitFor([&] { return !m_incoming->isEmpty(); }, 10000))
        return QUuid();
    const QUuid callId = m_incoming->last().at(1).toUuid();
    m_engine->acceptCall(callId);
    if (!QTest::qWaitFor([&] { return lastOf(*m_media, callId).value(1).toInt() == QvSIP::ACTIVE; }, 10000))
        return QUuid();
    return callId;
}

QUuid TestSipCalls::answeredCallTo(int index, const QString &user, const SipHeader &headers)
{
    return RegisteredAgent::answeredCall(m_engine, m_account, peer(index), user, *m_media, headers);
}

// A foreign phone's INVITE: its "X-" headers are collected as written (a value
// without a blank after the colon kept whole, a repeated name with its last
// value, a lower-case "x-" left out), answered, then hung up with a BYE.
void TestSipCalls::incomingCallAnsweredAndHungUp()
{
    const quint16 port = startAlone();
    SippScenario caller(QStringLiteral("call-uac-hangup.xml"));
    caller.setService(QStringLiteral("agent1"));
    caller.setKey(QStringLiteral("sid"), QStringLiteral("session-4711"));
    QVERIFY(caller.startClient(port));

    QTRY_COMPARE(m_incoming->size(), 1);
    const QVariantList call = m_incoming->at(0);
    const QUuid callId = call.at(1).toUuid();
    QCOMPARE(call.at(0).toUuid(), m_account);
    QVERIFY(!callId.isNull());
    QCOMPARE(call.at(2).toString(), QStringLiteral("4711"));
    QCOMPARE(call.at(3).toString(), QStringLiteral("Zoë Caller"));
    const SipHeader expected{{SessionId, QStringLiteral("session-4711")},
                             {QStringLiteral("X-CL-NUM"), QStringLiteral("5551234")},
                             {QStringLiteral("X-pcn"), QStringLiteral("1")},
                             {QStringLiteral("X-Dup"), QStringLiteral("second")},
                             {QStringLiteral("i"), QStringLiteral("agent1")}};
    QCOMPARE(call.at(4).value<SipHeader>(), expected);
    QVERIFY(m_log->hasMatch(QvSIP::LOG_TRACE, Engine, QRegularExpression(QStringLiteral("^Incoming Call From .*4711@"))));
    // Ringing here is not reported.
    QCOMPARE(statesOf(*m_states, callId), States());

    m_engine->acceptCall(callId);
    QTRY_COMPARE(lastOf(*m_media, callId).value(2).toString(), QStringLiteral("Talking"));
    QCOMPARE(statesOf(*m_states, callId), (States{{QvSIP::CONNECTING, 200}, {QvSIP::CONNECTED, 200}}));

    // The foreign phone sends no RTP: nothing received and nothing lost is no loss.
    const CVoCall::CallStats stats = m_engine->callStats(callId);
    QVERIFY(stats.valid);
    QCOMPARE(stats.rxPkt, 0u);
    QCOMPARE(stats.rxLossRate, 0.0);
    QCOMPARE(stats.codecInUse, QStringLiteral("PCMU/8000"));

    m_engine->hangupCall(callId);
    QVERIFY2(caller.waitPassed(10000), qPrintable(caller.messages()));
    QTRY_COMPARE(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QCOMPARE(lastOf(*m_states, callId).value(3).toUInt(), 200u);
    QVERIFY(m_log->has(QvSIP::LOG_TRACE, Engine,
                       QStringLiteral("Call state update,  CallID:%1 CallState:DISCONNECTED Remark : Normal call clearing Code:200")
                           .arg(callId.toString(QUuid::WithoutBraces).left(8))));
    // A call that has ended is no longer held by any account.
    QVERIFY(!m_engine->callStats(callId).valid);
}

void TestSipCalls::incomingCallDeclined()
{
    const quint16 port = startAlone();
    SippScenario caller(QStringLiteral("call-uac-declined.xml"));
    caller.setService(QStringLiteral("agent1"));
    QVERIFY(caller.startClient(port));

    QTRY_COMPARE(m_incoming->size(), 1);
    const QUuid callId = m_incoming->at(0).at(1).toUuid();
    QCOMPARE(m_incoming->at(0).at(2).toString(), QStringLiteral("5550100"));
    QCOMPARE(m_incoming->at(0).at(3).toString(), QString());
    const SipHeader headers = m_incoming->at(0).at(4).value<SipHeader>();
    // Only "X-" names count: a lower-case "x-sid" gives way to a fresh session id.
    QCOMPARE(headers.keys().size(), 2);
    QVERIFY(isBareUuid(headers.value(SessionId)));
    QCOMPARE(headers.value(QStringLiteral("i")), QStringLiteral("agent1"));

    m_engine->rejectCall(callId);
    QVERIFY2(caller.waitPassed(10000), qPrintable(caller.messages()));
    QTRY_COMPARE(statesOf(*m_states, callId), (States{{QvSIP::DISCONNECTED, 603}}));
    QVERIFY(m_log->has(QvSIP::LOG_TRACE, Engine,
                       QStringLiteral("Reject call request,CallId :") + callId.toString(QUuid::WithoutBraces).left(8)));
}

void TestSipCalls::holdAndUnholdAreReInvites()
{
    // Standard SIP timers: a re-INVITE repeated on a busy machine reaches sipp after its BYE.
    useSippCallerTimers();
    const quint16 port = startAlone();
    SippScenario caller(QStringLiteral("call-uac-held.xml"));
    caller.setService(QStringLiteral("agent1"));
    QVERIFY(caller.startClient(port));
    QTRY_COMPARE(m_incoming->size(), 1);
    const QUuid callId = m_incoming->at(0).at(1).toUuid();
    m_engine->acceptCall(callId);
    QTRY_COMPARE(lastOf(*m_media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);

    m_engine->holdCall(callId);
    // Held once the party has taken the hold.
    QTRY_COMPARE(lastOf(*m_media, callId).mid(1),
                 (QVariantList{QVariant::fromValue(QvSIP::ON_HOLD), QStringLiteral("Call On Hold")}));
    const int reports = m_media->size();
    // Holding a held call and muting it do nothing.
    m_engine->holdCall(callId);
    m_engine->muteCall(callId);
    QTest::qWait(300);
    QCOMPARE(m_media->size(), reports);

    m_engine->unholdCall(callId);
    QTRY_COMPARE(lastOf(*m_media, callId).mid(1),
                 (QVariantList{QVariant::fromValue(QvSIP::ACTIVE), QStringLiteral("Talking")}));
    // Unholding a call that is not held does nothing.
    const int afterUnhold = m_media->size();
    m_engine->unholdCall(callId);
    QCOMPARE(m_media->size(), afterUnhold);
    QVERIFY2(caller.waitPassed(10000), qPrintable(caller.messages()));
    QTRY_COMPARE(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
}

// A party whose own re-INVITE crosses the agent's answers the hold, then the
// resume, with 491: each is tried again after the wait RFC 3261 asks of the
// side that does not own the Call-ID. The call is reported held and active
// only once the party has taken it, and the party hears the agent again.
void TestSipCalls::holdAndResumeAnsweredRequestPendingAreTriedAgain()
{
    useSippCallerTimers();
    const quint16 port = startAlone();
    QUdpSocket partysAudio;
    QVERIFY(bindOutsideEphemeralRange(partysAudio));
    SippScenario caller(QStringLiteral("call-uac-held-491.xml"));
    caller.setService(QStringLiteral("agent1"));
    caller.setKey(QStringLiteral("rtp_port"), QString::number(partysAudio.localPort()));
    QVERIFY(caller.startClient(port));
    QTRY_COMPARE(m_incoming->size(), 1);
    const QUuid callId = m_incoming->at(0).at(1).toUuid();
    m_engine->acceptCall(callId);
    QTRY_COMPARE(lastOf(*m_media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);

    m_engine->holdCall(callId);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->hasMatch(QvSIP::LOG_INFO, CallWriter,
                                             QRegularExpression(QStringLiteral("^Hold answered 491 Request Pending"))),
                             5000);
    QCOMPARE(lastOf(*m_media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
    QTRY_COMPARE_WITH_TIMEOUT(lastOf(*m_media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::ON_HOLD, 10000);

    m_engine->unholdCall(callId);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->hasMatch(QvSIP::LOG_INFO, CallWriter,
                                             QRegularExpression(QStringLiteral("^Unhold answered 491 Request Pending"))),
                             5000);
    QCOMPARE(lastOf(*m_media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::ON_HOLD);
    QTRY_COMPARE_WITH_TIMEOUT(lastOf(*m_media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE, 10000);
    QList<int> reported;
    for (const QVariantList &args : *m_media) {
        if (args.at(0).toUuid() == callId)
            reported.append(args.at(1).toInt());
    }
    QCOMPARE(reported, (QList<int>{QvSIP::ACTIVE, QvSIP::ON_HOLD, QvSIP::ACTIVE}));

    // What the party hears: the agent's RTP reaches it again.
    while (partysAudio.hasPendingDatagrams())
        partysAudio.receiveDatagram();
    int packets = 0;
    QTRY_VERIFY_WITH_TIMEOUT((packets += drain(partysAudio)) >= 25, 3000);
    QVERIFY2(caller.waitPassed(15000), qPrintable(caller.messages()));
    QVERIFY(!m_log->hasMatch(QvSIP::LOG_ERROR, CallWriter, QRegularExpression(QStringLiteral("hold"), QRegularExpression::CaseInsensitiveOption)));
}

// While the engine's blind-transfer leg rings (a party that never reports
// the transfer's outcome), the agent resumes another call: the stack
// refuses it while the leg takes the sound device, so the resume waits for
// the leg, and the call is never left held with no way back.
void TestSipCalls::resumeDuringTheEnginesTransferLeg()
{
    QTemporaryDir dir;
    const QString heard = dir.filePath(QStringLiteral("heard.wav"));
    useSippCallerTimers();
    setUpAgents(2);
    m_engine->setTransferOutcomeLimit(OutcomeLimitMs);
    peer(0)->setRecordFile(heard);
    const QUuid held = answeredCallFrom(0);
    QVERIFY(!held.isNull());
    m_engine->holdCall(held);
    QTRY_COMPARE(lastOf(*m_media, held).value(1).value<QvSIP::EMediaState>(), QvSIP::ON_HOLD);

    SippScenario caller(QStringLiteral("call-uac-refer-silent.xml"));
    caller.setService(QStringLiteral("agent1"));
    caller.setTimeoutSec(60);
    QVERIFY(caller.startClient(SipWords::DefaultSipPort));
    QTRY_COMPARE(m_incoming->size(), 2);
    const QUuid transferred = m_incoming->last().at(1).toUuid();
    m_engine->acceptCall(transferred);
    QTRY_COMPARE(lastOf(*m_media, transferred).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
    QSignalSpy legCalls(peer(1), &SipPeerCore::callReceived);
    QSignalSpy failures(m_engine, &QvSIP::blindTransferFailed);
    m_engine->blindTransfer(transferred, QStringLiteral("agent3"), {});
    QTRY_COMPARE(legCalls.size(), 1);
    QTRY_COMPARE(m_log->countContaining(QStringLiteral("Blind transfer REFER sent")), 1);

    m_engine->unholdCall(held);
    QVERIFY(!m_log->hasMatch(QvSIP::LOG_ERROR, Account, QRegularExpression(QStringLiteral("^Failed to UnholdCall"))));
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 30000);
    // Asked again, as an agent would whose call did not come back.
    m_engine->unholdCall(held);
    QTRY_COMPARE_WITH_TIMEOUT(lastOf(*m_media, held).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE, 10000);
    QTest::qWait(2000);
    m_engine->hangupCall(held);
    QTRY_VERIFY(!peer(0)->inCall());
    const QList<double> levels = WavAnalysis::blockLevels(heard);
    QVERIFY(levels.size() >= 10);
    // The agent's sine reaches the party once resumed.
    QVERIFY2(levels.at(levels.size() - 5) > 0.02, qPrintable(levelTrace(levels)));
    m_engine->hangupCall(transferred);
    QVERIFY2(caller.waitPassed(30000), qPrintable(caller.messages()));
}

void TestSipCalls::muteOutlastsHolds_data()
{
    QTest::addColumn<bool>("partyHolds");
    QTest::newRow("the agent holds and resumes") << false;
    QTest::newRow("the party holds and resumes") << true;
}

// A muted call stays muted through a hold and a resume, whoever holds: it is
// reported muted again once its audio runs, and the party hears nothing.
void TestSipCalls::muteOutlastsHolds()
{
    QFETCH(bool, partyHolds);
    QTemporaryDir dir;
    const QString heard = dir.filePath(QStringLiteral("heard.wav"));
    setUpAgents(1);
    peer(0)->setRecordFile(heard);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    QTest::qWait(1000);
    m_engine->muteCall(callId);
    QCOMPARE(lastOf(*m_media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::NO_MEDIA);
    if (partyHolds) {
        QVERIFY(peer(0)->hold());
        QTRY_VERIFY(peer(0)->holding());
        QVERIFY(peer(0)->resume());
        QTRY_VERIFY(peer(0)->talking());
    } else {
        m_engine->holdCall(callId);
        QTRY_COMPARE(lastOf(*m_media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::ON_HOLD);
        m_engine->unholdCall(callId);
        QTRY_VERIFY(peer(0)->talking());
    }
    // The last report after the audio runs again says muted.
    QTRY_VERIFY(m_log->countContaining(QStringLiteral("MediaState:ACTIVE")) >= 2);
    QTRY_COMPARE(lastOf(*m_media, callId).mid(1),
                 (QVariantList{QVariant::fromValue(QvSIP::NO_MEDIA), QStringLiteral("Connecting")}));
    QTest::qWait(2000);
    m_engine->hangupCall(callId);
    QTRY_VERIFY(!peer(0)->inCall());
    // The party heard the agent before the mute, nothing after it.
    const QList<double> levels = WavAnalysis::blockLevels(heard);
    QVERIFY(levels.size() >= 15);
    const QList<double> tail = levels.mid(levels.size() - 15, 12);
    QVERIFY2(*std::max_element(tail.cbegin(), tail.cend()) < 0.002, qPrintable(levelTrace(levels)));
}

// The party holds: the call's audio runs, but neither side hears the other.
// It stays ACTIVE, and the remark says who holds; its resume says "Talking".
void TestSipCalls::partysHoldIsTold()
{
    setUpAgents(1);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    QVERIFY(peer(0)->hold());
    QTRY_COMPARE(lastOf(*m_media, callId).mid(1),
                 (QVariantList{QVariant::fromValue(QvSIP::ACTIVE), QLatin1String(CallBus::HeldByPartyRemark)}));
    QTRY_VERIFY(peer(0)->holding());
    QVERIFY(peer(0)->resume());
    QTRY_COMPARE(lastOf(*m_media, callId).mid(1),
                 (QVariantList{QVariant::fromValue(QvSIP::ACTIVE), QStringLiteral("Talking")}));
    m_engine->hangupCall(callId);
    QTRY_VERIFY(!peer(0)->inCall());
}

void TestSipCalls::outgoingCallStates_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<States>("expected");
    QTest::addColumn<QString>("endRemark");
    QTest::newRow("busy") << 486 << States{{QvSIP::EARLY, 180}, {QvSIP::DISCONNECTED, 486}} << "Busy here"; // the phrase the peer phone writes
    QTest::newRow("declined") << 603 << States{{QvSIP::EARLY, 180}, {QvSIP::DISCONNECTED, 603}} << "Decline";
    QTest::newRow("ringing, answered, hung up by the peer")
        << 200
        << States{{QvSIP::EARLY, 180}, {QvSIP::CONNECTING, 200}, {QvSIP::CONNECTED, 200}, {QvSIP::DISCONNECTED, 200}}
        << "Normal call clearing";
}

void TestSipCalls::outgoingCallStates()
{
    QFETCH(int, answer);
    QFETCH(States, expected);
    QFETCH(QString, endRemark);
    setUpAgents(1);
    QSignalSpy received(peer(0), &SipPeerCore::callReceived);
    // A header whose value would end its line is not sent: it cannot add headers of its own.
    const SipHeader headers{{SessionId, QStringLiteral("s-1")},
                            {QStringLiteral("X-Note"), QStringLiteral("1\r\nX-Injected: 2")}};
    const QUuid callId = m_engine->makeCall(m_account, QStringLiteral("agent2"), headers, QUuid());
    QVERIFY(!callId.isNull());
    QVERIFY(m_log->has(QvSIP::LOG_WARN, Account, QStringLiteral("Custom header not sent, it is no valid SIP header: X-Note")));
    QVERIFY(m_log->has(QvSIP::LOG_TRACE, Engine,
                       QStringLiteral("Make Call Request to agent2 CallId :") + callId.toString(QUuid::WithoutBraces).left(8)));
    QTRY_COMPARE(received.size(), 1);
    QVERIFY(received.at(0).at(0).toString().contains(QStringLiteral("sip:agent1@vexto.test")));
    QCOMPARE(peer(0)->receivedHeader(SessionId), QStringLiteral("s-1"));
    QCOMPARE(peer(0)->receivedHeader(QStringLiteral("X-Note")), QString());
    QCOMPARE(peer(0)->receivedHeader(QStringLiteral("X-Injected")), QString());

    QTRY_COMPARE(statesOf(*m_states, callId).size(), 1);
    QCOMPARE(lastOf(*m_states, callId).value(2).toString(), QStringLiteral("Ringing"));
    if (answer == 200) {
        // Accepting an outgoing call is refused with a warning.
        m_engine->acceptCall(callId);
        QVERIFY(m_log->has(QvSIP::LOG_WARN, Account,
                           QStringLiteral("Invalid operation on outgoing call,you can't send accept signal to outgoing call")));
        QVERIFY(peer(0)->answer());
        QTRY_COMPARE(lastOf(*m_media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
        peer(0)->hangUp();
    } else {
        QVERIFY(peer(0)->decline(answer));
    }
    QTRY_COMPARE(statesOf(*m_states, callId), expected);
    QCOMPARE(lastOf(*m_states, callId).value(2).toString(), endRemark);
}

// The reference call's headers travel with a new call; where both give a
// name, the caller's value is the one sent, once.
void TestSipCalls::headersOfTheReferenceCall_data()
{
    QTest::addColumn<bool>("carry");
    QTest::addColumn<QString>("carriedPcn");
    QTest::newRow("carried") << true << "7";
    QTest::newRow("not carried") << false << "";
}

void TestSipCalls::headersOfTheReferenceCall()
{
    QFETCH(bool, carry);
    QFETCH(QString, carriedPcn);
    setUpAgents(2);
    m_engine->setCarryCallHeaders(carry);
    const QUuid first = answeredCallTo(0, QStringLiteral("agent2"),
                                       SipHeader{{SessionId, QStringLiteral("first")}, {QStringLiteral("X-pcn"), QStringLiteral("7")}});
    QVERIFY(!first.isNull());

    QSignalSpy received(peer(1), &SipPeerCore::callReceived);
    const QUuid second = m_engine->makeCall(m_account, QStringLiteral("agent3"),
                                            SipHeader{{SessionId, QStringLiteral("second")}}, first);
    QVERIFY(!second.isNull());
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(peer(1)->receivedHeader(SessionId), QStringLiteral("second"));
    QCOMPARE(peer(1)->receivedHeader(QStringLiteral("X-pcn")), carriedPcn);
    QVERIFY(QRegularExpression(QStringLiteral("REQ INVITE sip:agent3@[^ ]* .* xsid=1 ")).match(m_registrar->log()).hasMatch());
}

void TestSipCalls::dialFailures()
{
    // Stopped engine: the guard line, then no account to dial on.
    QVERIFY(m_engine->makeCall(QUuid::createUuid(), QStringLiteral("100"), {}, QUuid()).isNull());
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine,
                       QStringLiteral("Please start sip stack before doing an operation,Error: Make call failed")));
    QVERIFY(m_log->has(QvSIP::LOG_TRACE, Engine,
                       QStringLiteral("Request account is deleted from QvSIP (Account Object is deleted)")));

    // An account the registrar refuses is not registered: nothing is dialled.
    QVERIFY(m_registrar->start());
    m_engine->setSipPort(FreePort::udp());
    m_engine->start();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QUuid refused = m_engine->registerAccount(QStringLiteral("forbidden"), QStringLiteral("pw"), Domain,
                                                    QStringLiteral("F"), true, m_registrar->proxy(SipRegistrar::Udp), 0, 300);
    QTRY_COMPARE(reports.size(), 1);
    m_log->clear();
    QVERIFY(m_engine->makeCall(refused, QStringLiteral("100"), {}, QUuid()).isNull());
    QVERIFY(m_log->has(QvSIP::LOG_TRACE, Engine, QStringLiteral("Account is not registerd")));
    QVERIFY(m_log->has(QvSIP::LOG_TRACE, Engine, QStringLiteral("Make Call Request to 100 CallId :00000000")));
    QTest::qWait(200);
    QVERIFY(!m_registrar->log().contains(QStringLiteral("REQ INVITE")));

    // Operations on a call id that no account holds only log their request line.
    m_log->clear();
    const QUuid unknown = QUuid::createUuid();
    m_engine->acceptCall(unknown);
    m_engine->holdCall(unknown);
    m_engine->sendDtmf(unknown, QStringLiteral("1"));
    QCOMPARE(m_log->lines().size(), 3);
    const CVoCall::CallStats stats = m_engine->callStats(unknown);
    QVERIFY(!stats.valid);
    QCOMPARE(stats.txPkt, 0u);
    QVERIFY(stats.codecInUse.isEmpty());
}

void TestSipCalls::dtmfReachesThePeer()
{
    setUpAgents(1);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    QSignalSpy digits(peer(0), &SipPeerCore::dtmfReceived);
    m_engine->sendDtmf(callId, QStringLiteral("12#"));
    QVERIFY(m_log->has(QvSIP::LOG_TRACE, Engine,
                       QStringLiteral("Sending DTMF request to CallId : %1 , Number : 12# ")
                           .arg(callId.toString(QUuid::WithoutBraces).left(8))));
    QTRY_COMPARE(digits.size(), 3);
    QCOMPARE(digits.at(0).at(0).toChar(), QLatin1Char('1'));
    QCOMPARE(digits.at(1).at(0).toChar(), QLatin1Char('2'));
    QCOMPARE(digits.at(2).at(0).toChar(), QLatin1Char('#'));
}

// On a busy machine the call's audio clock stops for a while and then catches
// up: digits typed meanwhile all reach the peer, in the order typed.
void TestSipCalls::dtmfTypedWhileTheAudioClockStands()
{
    setUpAgents(1);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    QTRY_VERIFY(m_engine->callStats(callId).txPkt > 20);
    const CVoCall *call = m_engine->findCall(callId);
    QVERIFY(call);
    QSignalSpy digits(peer(0), &SipPeerCore::dtmfReceived);

    AudioClockStall stall;
    QVERIFY(stall.start(call->stackCall(), 1200));
    const QString typed = QStringLiteral("1234");
    for (const QChar digit : typed) {
        m_engine->sendDtmf(callId, digit);
        QTest::qWait(100);
    }
    // The engine goes on meanwhile, as in the program's window.
    QVERIFY(QTest::qWaitFor([&stall] { return stall.isOver(); }, 5000));

    QTRY_COMPARE_WITH_TIMEOUT(digits.size(), typed.size(), 10000);
    QString received;
    for (const QList<QVariant> &digit : qAsConst(digits))
        received += digit.at(0).toChar();
    QCOMPARE(received, typed);
}

// The peer records what it hears: the engine's sine until the microphone is
// muted, silence after, the sine again once unmuted.
void TestSipCalls::muteAndUnmute()
{
    QTemporaryDir dir;
    const QString heard = dir.filePath(QStringLiteral("heard.wav"));
    setUpAgents(1);
    peer(0)->setRecordFile(heard);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    QTest::qWait(1500);
    m_engine->muteCall(callId);
    QCOMPARE(lastOf(*m_media, callId).mid(1),
             (QVariantList{QVariant::fromValue(QvSIP::NO_MEDIA), QStringLiteral("Connecting")}));
    QTest::qWait(1500);
    m_engine->unmuteCall(callId);
    QCOMPARE(lastOf(*m_media, callId).mid(1),
             (QVariantList{QVariant::fromValue(QvSIP::ACTIVE), QStringLiteral("Talking")}));
    QTest::qWait(2000);
    m_engine->hangupCall(callId);
    QTRY_VERIFY(!peer(0)->inCall());
    // Levels of 100 ms blocks: the muted stretch is silent for most of its 1.5 s.
    const QList<double> levels = WavAnalysis::blockLevels(heard);
    QString trace;
    for (double level : levels)
        trace += QString::number(level, 'f', 3) + QLatin1Char(' ');
    QVERIFY2(loudQuietLoud(levels, 8), qPrintable(trace));
}

void TestSipCalls::echoCancellerFollowsTheSetting_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("never set") << "never" << false;
    QTest::newRow("on before the start") << "before" << true;
    QTest::newRow("on while running") << "running" << true;
    QTest::newRow("off while running") << "running" << false;
}

// The stack's own default is a canceller on every call; the engine's is none.
// The stack sets the canceller's delay as it builds a call's audio with one.
void TestSipCalls::echoCancellerFollowsTheSetting()
{
    QFETCH(QString, when);
    QFETCH(bool, enabled);
    m_engine->setLogLevel(4);
    if (when == QLatin1String("before"))
        m_engine->setEchoCancellation(enabled);
    else if (when == QLatin1String("running"))
        m_engine->setEchoCancellation(!enabled);
    setUpAgents(1);
    if (when == QLatin1String("running"))
        m_engine->setEchoCancellation(enabled);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    const bool used = m_log->countContaining(QStringLiteral("Setting echo canceller delay")) > 0;
    QStringList said;
    for (const EngineLog::Line &line : m_log->lines()) {
        if (line.message.contains(QLatin1String("echo"), Qt::CaseInsensitive))
            said << line.message;
    }
    m_engine->hangupCall(callId);
    QTRY_VERIFY(!peer(0)->inCall());
    QVERIFY2(used == enabled, qPrintable(said.join(QLatin1Char('\n'))));
}

void TestSipCalls::statisticsOfARunningCall()
{
    setUpAgents(1);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    // Each way starts on its own: the agent's microphone may open after the peer's file.
    QTRY_VERIFY(m_engine->callStats(callId).rxPkt > 20 && m_engine->callStats(callId).txPkt > 20);
    const CVoCall::CallStats stats = m_engine->callStats(callId);
    QVERIFY(stats.valid);
    QVERIFY(stats.txPkt > 20);
    QVERIFY(stats.txPayload > stats.txPkt);
    QVERIFY(stats.rxPayload > stats.rxPkt);
    QVERIFY2(QRegularExpression(QStringLiteral("^[a-zA-Z0-9-]+/\\d+$")).match(stats.codecInUse).hasMatch(),
             qPrintable(stats.codecInUse));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+[KM])?bps$")).match(stats.rxbps).hasMatch(),
             qPrintable(stats.rxbps));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+[KM])?bps$")).match(stats.txbps).hasMatch(),
             qPrintable(stats.txbps));
    QCOMPARE(stats.rxLossRate, 0.0);
}

void TestSipCalls::hangupAllCalls()
{
    // Nothing to do on a stopped engine.
    m_engine->hangupAllCalls();
    setUpAgents(2);
    const QUuid first = answeredCallTo(0, QStringLiteral("agent2"));
    const QUuid second = answeredCallTo(1, QStringLiteral("agent3"));
    QVERIFY(!first.isNull() && !second.isNull());
    m_engine->hangupAllCalls();
    QTRY_COMPARE(lastOf(*m_states, first).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QTRY_COMPARE(lastOf(*m_states, second).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QTRY_VERIFY(!peer(0)->inCall() && !peer(1)->inCall());
}

// Hanging up everything, or stopping, declines a call ringing here with 603,
// and that is the code reported.
void TestSipCalls::endingARingingCallReportsTheDecline_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("hangupAllCalls") << false;
    QTest::newRow("stop") << true;
}

void TestSipCalls::endingARingingCallReportsTheDecline()
{
    QFETCH(bool, stop);
    const quint16 port = startAlone();
    SippScenario caller(QStringLiteral("call-uac-declined.xml"));
    caller.setService(QStringLiteral("agent1"));
    QVERIFY(caller.startClient(port));
    QTRY_COMPARE(m_incoming->size(), 1);
    const QUuid callId = m_incoming->at(0).at(1).toUuid();

    if (stop)
        m_engine->stop();
    else
        m_engine->hangupAllCalls();
    QVERIFY2(caller.waitPassed(10000), qPrintable(caller.messages()));
    QTRY_COMPARE(statesOf(*m_states, callId), (States{{QvSIP::DISCONNECTED, 603}}));
}

// An account that goes takes its calls with it: they are hung up and
// reported, not left running in the stack.
void TestSipCalls::unregisteringEndsTheAccountsCalls()
{
    setUpAgents(1);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    m_engine->unregisterAccount(m_account);
    QCOMPARE(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QTRY_VERIFY(!peer(0)->inCall());
    QVERIFY(!m_engine->callStats(callId).valid);
}

// The stack's own 30 s limits neither decline a call left ringing nor end an
// answered one that receives no RTP (one-way announcements, silence suppression).
void TestSipCalls::callsOutlastTheStackTimeouts()
{
    m_engine->setStackTimers(50, 0, 0);
    const quint16 port = startAlone();
    // Callers that send no RTP and wait well past the stack's limits.
    SippScenario silent(QStringLiteral("call-uac-hangup.xml"));
    SippScenario ringing(QStringLiteral("call-uac-hangup.xml"));
    for (SippScenario *caller : {&silent, &ringing}) {
        caller->setService(QStringLiteral("agent1"));
        caller->setKey(QStringLiteral("sid"), caller == &silent ? QStringLiteral("silent") : QStringLiteral("ringing"));
        caller->setTimeoutSec(90);
    }
    QVERIFY(silent.startClient(port));
    QTRY_COMPARE(m_incoming->size(), 1);
    const QUuid answered = m_incoming->at(0).at(1).toUuid();
    m_engine->acceptCall(answered);
    QTRY_COMPARE(lastOf(*m_media, answered).value(2).toString(), QStringLiteral("Talking"));
    QVERIFY(ringing.startClient(port));
    QTRY_COMPARE(m_incoming->size(), 2);
    const QUuid unanswered = m_incoming->at(1).at(1).toUuid();

    QTest::qWait(45000);
    QCOMPARE(lastOf(*m_states, answered).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    // Still ringing: nothing reported, and it can be answered.
    QVERIFY(lastOf(*m_states, unanswered).isEmpty());
    m_engine->acceptCall(unanswered);
    QTRY_COMPARE(lastOf(*m_media, unanswered).value(2).toString(), QStringLiteral("Talking"));
    m_engine->hangupAllCalls();
    QVERIFY2(silent.waitPassed(10000), qPrintable(silent.messages()));
    QVERIFY2(ringing.waitPassed(10000), qPrintable(ringing.messages()));
}

// Past the limit a ringing call ends: the caller hears 480, the program
// learns of a missed call (487), and the log says so.
void TestSipCalls::unansweredCallEndsAsMissed()
{
    m_engine->setStackTimers(50, 0, 0);
    m_engine->setUnansweredCallLimit(2);
    const quint16 port = startAlone();
    SippScenario caller(QStringLiteral("call-uac-unanswered.xml"));
    caller.setService(QStringLiteral("agent1"));
    caller.setTimeoutSec(60);
    QVERIFY(caller.startClient(port));
    QTRY_COMPARE_WITH_TIMEOUT(m_incoming->size(), 1, 10000);
    const QUuid callId = m_incoming->at(0).at(1).toUuid();
    QElapsedTimer ringing;
    ringing.start();

    QTRY_COMPARE_WITH_TIMEOUT(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED,
                              20000);
    QVERIFY2(ringing.elapsed() >= 1500, qPrintable(QString::number(ringing.elapsed())));
    QCOMPARE(lastOf(*m_states, callId).value(3).toUInt(), 487u);
    QVERIFY(m_log->has(QvSIP::ELogLevel(LogLevel::Info), QStringLiteral("Account_Class"),
                       QStringLiteral("Incoming call not answered after 2 s, ending it as missed, Call ID : %1")
                           .arg(callId.toString())));
    QVERIFY2(caller.waitPassed(10000), qPrintable(caller.messages()));
}

// Callers that never cancel, with the limit out of reach, fill the stack's
// call slots: every one that rings goes on ringing, a customer the agent can
// still answer, and the caller past the last slot is refused busy (the
// unanswered-call limit frees slots in time).
void TestSipCalls::neverCancelledCallsLeaveRoom()
{
    m_engine->setStackTimers(50, 0, 0);
    const quint16 port = startAlone();
    std::vector<std::unique_ptr<SippScenario>> callers;
    for (int i = 0; i < 10; ++i) {
        callers.push_back(std::make_unique<SippScenario>(QStringLiteral("call-uac-unanswered.xml")));
        callers.back()->setService(QStringLiteral("agent1"));
        callers.back()->setTimeoutSec(60);
        QVERIFY(callers.back()->startClient(port));
        QTRY_COMPARE_WITH_TIMEOUT(m_incoming->size(), i + 1, 10000);
    }
    SippScenario newcomer(QStringLiteral("call-uac-unanswered.xml"));
    newcomer.setService(QStringLiteral("agent1"));
    newcomer.setTimeoutSec(20);
    QVERIFY(newcomer.startClient(port));
    QTRY_VERIFY_WITH_TIMEOUT(newcomer.messages().contains(QStringLiteral("SIP/2.0 486")), 20000);
    QCOMPARE(m_incoming->size(), 10);
    // Every call that rang still rings.
    for (int i = 0; i < 10; ++i)
        QVERIFY(lastOf(*m_states, m_incoming->at(i).at(1).toUuid()).isEmpty());
    m_engine->hangupAllCalls();
}

void TestSipCalls::everyCallOfOneCallerIsOffered_data()
{
    QTest::addColumn<int>("calls");
    QTest::addColumn<bool>("overlapping");
    QTest::addColumn<bool>("throughRegistrar");
    QTest::newRow("ring series") << 10 << false << false;
    QTest::newRow("ring series through the registrar") << 10 << false << true;
    QTest::newRow("two at once") << 2 << true << false;
}

// One caller rings and cancels, again and again, or rings twice at once:
// every call rings here and ends as missed, none is refused as busy while the
// one before still lingers in the stack.
void TestSipCalls::everyCallOfOneCallerIsOffered()
{
    QFETCH(int, calls);
    QFETCH(bool, overlapping);
    QFETCH(bool, throughRegistrar);
    // The stack's own timers, as the program runs it.
    m_engine->setStackTimers(0, 0, 0);
    quint16 port = 0;
    if (throughRegistrar) {
        setUpAgents(0);
        port = m_registrar->port(SipRegistrar::Udp);
    } else {
        port = startAlone();
    }
    QVERIFY(port != 0);
    std::vector<std::unique_ptr<SippScenario>> callers;
    for (int i = 0; i < calls; ++i) {
        callers.push_back(std::make_unique<SippScenario>(QStringLiteral("call-uac-cancelled.xml")));
        callers.back()->setService(QStringLiteral("agent1"));
        callers.back()->setPauseMs(overlapping ? 8000 : 1500);
        QVERIFY(callers.back()->startClient(port));
        if (!overlapping)
            QVERIFY2(callers.back()->waitPassed(30000), qPrintable(callers.back()->messages()));
    }
    if (overlapping) {
        QTRY_COMPARE(m_incoming->size(), calls);
        QVERIFY(statesOf(*m_states, m_incoming->at(0).at(1).toUuid()).isEmpty());
    }
    for (const auto &caller : callers)
        QVERIFY2(caller->waitPassed(30000), qPrintable(caller->messages()));

    QCOMPARE(m_incoming->size(), calls);
    for (const QVariantList &offered : *m_incoming) {
        const QUuid callId = offered.at(1).toUuid();
        QTRY_COMPARE(statesOf(*m_states, callId), (States{{QvSIP::DISCONNECTED, 487}}));
    }
}

void TestSipCalls::blindTransfer_data()
{
    QTest::addColumn<bool>("answersAtOnce");
    QTest::newRow("the target rings") << false;
    QTest::newRow("the target answers without ringing") << true;
}

void TestSipCalls::blindTransfer()
{
    QFETCH(bool, answersAtOnce);
    setUpAgents(2);
    const QUuid callId = answeredCallFrom(0);
    QVERIFY(!callId.isNull());
    const QString sid = m_incoming->last().at(4).value<SipHeader>().value(SessionId);
    QSignalSpy targetCalls(peer(1), &SipPeerCore::callReceived);
    // Read as the engine's leg arrives: the replacing call may follow before the next look.
    QStringList legHeaders;
    QObject scope;
    connect(peer(1), &SipPeerCore::callReceived, &scope, [&] {
        if (legHeaders.isEmpty())
            legHeaders << peer(1)->receivedHeader(QStringLiteral("X-CL-NUM")) << peer(1)->receivedHeader(SessionId);
        // A queue or a voice menu: answered before any 180.
        if (answersAtOnce)
            peer(1)->answer();
    });

    m_engine->blindTransfer(callId, QStringLiteral("agent3"), SipHeader{{QStringLiteral("X-CL-NUM"), QStringLiteral("77")}});
    QVERIFY(m_log->has(QvSIP::LOG_INFO, Engine,
                       QStringLiteral("Blind transfer call request, Number : agent3 , Call ID : %1 ")
                           .arg(callId.toString(QUuid::WithoutBraces).left(8))));
    QTRY_VERIFY(!targetCalls.isEmpty());
    QCOMPARE(legHeaders, (QStringList{QStringLiteral("77"), sid}));
    const QString referredAt = answersAtOnce ? QStringLiteral("200") : QStringLiteral("18[03]");
    QTRY_VERIFY(m_log->hasMatch(QvSIP::LOG_TRACE, CallWriter,
                                QRegularExpression(QStringLiteral("^Blind transfer REFER sent, Code:%1$").arg(referredAt))));
    // The transferred party calls the target, replacing the engine's leg: the
    // transfer is made only once the target answers it.
    QTRY_COMPARE(targetCalls.size(), 2);
    QVERIFY(!targetCalls.at(1).at(0).toString().contains(QStringLiteral("agent1")));
    if (!answersAtOnce) {
        QCOMPARE(m_log->countContaining(QLatin1String(SipWords::BlindTransferMade)), 0);
        QVERIFY(peer(1)->answer());
    }
    QTRY_COMPARE(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QVERIFY(
        m_log->has(QvSIP::LOG_TRACE, CallWriter, QLatin1String(SipWords::BlindTransferMade) + QStringLiteral("200")));
    QTRY_VERIFY(peer(0)->inCall() && peer(1)->inCall());
    QCOMPARE(m_log->countContaining(QLatin1String(SipWords::BlindTransferFailed)), 0);
}

void TestSipCalls::blindTransferRefusedByTheTarget_data()
{
    QTest::addColumn<int>("sipCode");
    QTest::newRow("busy") << 486;
    QTest::newRow("declined") << 603;
}

// The customer's phone takes the REFER, but the target refuses its call: the
// customer's failing NOTIFY brings the call back to the agent at once (not at
// the outcome bound), saying that the target refused and how, and the
// engine's own call to the target ends.
void TestSipCalls::blindTransferRefusedByTheTarget()
{
    QFETCH(int, sipCode);
    // Standard SIP timers: with the short test ones the engine repeats its requests on a busy machine.
    useSippCallerTimers();
    setUpAgents(2);
    const QUuid callId = answeredCallFrom(0);
    QVERIFY(!callId.isNull());
    QSignalSpy targetCalls(peer(1), &SipPeerCore::callReceived);
    QSignalSpy failures(m_engine, &QvSIP::blindTransferFailed);
    m_engine->blindTransfer(callId, QStringLiteral("agent3"), {});
    QTRY_COMPARE(targetCalls.size(), 2);
    QVERIFY(peer(1)->decline(sipCode));
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, SipWords::TransferOutcomeLimitMs / 3);
    QCOMPARE(failures.at(0).at(0).toUuid(), callId);
    const QString reason = failures.at(0).at(1).toString();
    // The code as the party's phone wrote it, then its phrase.
    const QString refused = QString(SipWords::TransferTargetRefused).arg(QString::number(sipCode) + QLatin1Char(' '));
    QVERIFY2(reason.startsWith(refused.chopped(1)), qPrintable(reason));
    QTRY_COMPARE(peer(1)->liveCalls(), 0);
    QCOMPARE(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    QCOMPARE(m_log->countContaining(QLatin1String(SipWords::BlindTransferMade)), 0);
    m_engine->hangupCall(callId);
    QTRY_COMPARE(peer(0)->liveCalls(), 0);
}

void TestSipCalls::blindTransferNotMade_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("reason");
    QTest::newRow("REFER refused") << QStringLiteral("call-uac-refer-refused.xml")
                                   << QString(SipWords::TransferRefused).arg("403 Forbidden");
    QTest::newRow("NOTIFY reports a failed call")
        << QStringLiteral("call-uac-refer-failed.xml")
        << QString(SipWords::TransferTargetRefused).arg("503 Service Unavailable");
}

// The customer's phone refuses the transfer, or cannot reach the target: the
// call is the agent's again and the engine's own call to the target ends.
// Tried again, the transfer is made, and logged so, once the party says so.
void TestSipCalls::blindTransferNotMade()
{
    QFETCH(QString, scenario);
    QFETCH(QString, reason);
    useSippCallerTimers();
    setUpAgents(1);
    SippScenario caller(scenario);
    caller.setKey(QStringLiteral("notify_status"), QStringLiteral("503 Service Unavailable"));
    const QUuid source = answeredCallFrom(caller);
    QVERIFY(!source.isNull());
    QSignalSpy failures(m_engine, &QvSIP::blindTransferFailed);
    QSignalSpy legCalls(peer(0), &SipPeerCore::callReceived);

    m_engine->blindTransfer(source, QStringLiteral("agent2"), {});
    // The exchange goes to the log when the report does not come.
    if (!QTest::qWaitFor([&] { return !failures.isEmpty(); }, 30000))
        QVERIFY(caller.waitPassed(0));
    QCOMPARE(failures.at(0), (QVariantList{source, reason}));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Account, QLatin1String(SipWords::BlindTransferFailed) + reason));
    QCOMPARE(legCalls.size(), 1);
    QTRY_COMPARE(peer(0)->liveCalls(), 0);
    QCOMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    QCOMPARE(m_log->countContaining(QLatin1String(SipWords::BlindTransferMade)), 0);

    m_engine->blindTransfer(source, QStringLiteral("agent2"), {});
    QVERIFY2(caller.waitPassed(30000), qPrintable(caller.messages()));
    QTRY_COMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QVERIFY(
        m_log->has(QvSIP::LOG_TRACE, CallWriter, QLatin1String(SipWords::BlindTransferMade) + QStringLiteral("200")));
    QCOMPARE(failures.size(), 1);
    // The leg to the target, which the party never called, ends with the transfer.
    QCOMPARE(legCalls.size(), 2);
    QTRY_COMPARE(peer(0)->liveCalls(), 0);
}

void TestSipCalls::transferWithoutOutcome_data()
{
    QTest::addColumn<bool>("attended");
    QTest::addColumn<bool>("targetAnswersTheLeg");
    QTest::newRow("blind, no outcome") << false << false;
    QTest::newRow("blind, the target answers the engine's call") << false << true;
    QTest::newRow("attended, no outcome") << true << false;
}

// The transferred party accepts the REFER, reports its progress and then
// nothing more: once the bound has passed the transfer counts as not made
// (the call is the agent's again), and no call of the engine's to the target
// is left but the agent's own consultation. A target that answers a blind
// transfer's leg itself ends it at once.
void TestSipCalls::transferWithoutOutcome()
{
    QFETCH(bool, attended);
    QFETCH(bool, targetAnswersTheLeg);
    useSippCallerTimers();
    setUpAgents(1);
    // The target's answer decides, however long a busy machine takes to bring it.
    if (!targetAnswersTheLeg)
        m_engine->setTransferOutcomeLimit(OutcomeLimitMs);
    SippScenario caller(QStringLiteral("call-uac-refer-silent.xml"));
    const QUuid source = answeredCallFrom(caller);
    QVERIFY(!source.isNull());
    QSignalSpy blindFailures(m_engine, &QvSIP::blindTransferFailed);
    QSignalSpy attendedFailures(m_engine, &QvSIP::attendedTransferFailed);
    QElapsedTimer clock;

    if (attended) {
        const QUuid destination = answeredCallTo(0, QStringLiteral("agent2"));
        QVERIFY(!destination.isNull());
        clock.start();
        m_engine->attendedTransfer(source, destination);
        QTRY_COMPARE_WITH_TIMEOUT(attendedFailures.size(), 1, 30000);
        QCOMPARE(attendedFailures.at(0),
                 (QVariantList{source, destination, QLatin1String(SipWords::TransferOutcomeMissing)}));
        QCOMPARE(lastOf(*m_states, destination).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    } else {
        QSignalSpy legCalls(peer(0), &SipPeerCore::callReceived);
        clock.start();
        m_engine->blindTransfer(source, QStringLiteral("agent2"), {});
        QTRY_COMPARE(legCalls.size(), 1);
        if (targetAnswersTheLeg) {
            QTRY_COMPARE(m_log->countContaining(QStringLiteral("Blind transfer REFER sent")), 1);
            QVERIFY(peer(0)->answer());
        }
        QTRY_COMPARE_WITH_TIMEOUT(blindFailures.size(), 1, 30000);
        const char *reason = targetAnswersTheLeg ? SipWords::TransferTargetAnswered : SipWords::TransferOutcomeMissing;
        QCOMPARE(blindFailures.at(0), (QVariantList{source, QLatin1String(reason)}));
        QTRY_COMPARE(peer(0)->liveCalls(), 0);
        for (const QVariantList &state : *m_states) {
            const QUuid callId = state.at(0).toUuid();
            if (callId != source)
                QTRY_COMPARE(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
        }
    }
    if (!targetAnswersTheLeg)
        QVERIFY(clock.elapsed() >= OutcomeLimitMs);
    QCOMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    QCOMPARE(m_log->countContaining(QLatin1String(SipWords::BlindTransferMade)), 0);
    m_engine->hangupCall(source);
    QVERIFY2(caller.waitPassed(30000), qPrintable(caller.messages()));
}

void TestSipCalls::lateTransferReportKeepsTheCall_data()
{
    QTest::addColumn<bool>("attended");
    QTest::newRow("blind") << false;
    QTest::newRow("attended") << true;
}

// The transferred party reports the transfer made only after the bound, when
// the agent has been told it was not made and has the call back: the report
// is answered and logged, and the call goes on until the agent ends it.
void TestSipCalls::lateTransferReportKeepsTheCall()
{
    QFETCH(bool, attended);
    useSippCallerTimers();
    setUpAgents(1);
    m_engine->setTransferOutcomeLimit(OutcomeLimitMs);
    SippScenario caller(QStringLiteral("call-uac-refer-late.xml"));
    caller.setCallId(QStringLiteral("late-report@vexto.test"));
    const QUuid source = answeredCallFrom(caller);
    QVERIFY(!source.isNull());
    QSignalSpy blindFailures(m_engine, &QvSIP::blindTransferFailed);
    QSignalSpy attendedFailures(m_engine, &QvSIP::attendedTransferFailed);
    QUuid destination;
    if (attended) {
        destination = answeredCallTo(0, QStringLiteral("agent2"));
        QVERIFY(!destination.isNull());
        m_engine->attendedTransfer(source, destination);
    } else {
        m_engine->blindTransfer(source, QStringLiteral("agent2"), {});
    }
    QTRY_COMPARE_WITH_TIMEOUT(blindFailures.size() + attendedFailures.size(), 1, 30000);
    // Only now, told it was not made, does the party report it made.
    QVERIFY(caller.cue());
    const auto reported = [&] {
        return m_log->countContaining(QLatin1String(SipWords::LateTransferReport)) > 0
            || lastOf(*m_states, source).value(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED;
    };
    if (!QTest::qWaitFor(reported, 30000))
        QVERIFY2(caller.waitPassed(0), "the late report did not come");
    // Answered here: the stack, which would end the call on it, never sees it.
    QCOMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    QCOMPARE(m_log->countContaining(QLatin1String(SipWords::LateTransferReport)), 1);
    if (attended)
        m_engine->hangupCall(destination);
    m_engine->hangupCall(source);
    QVERIFY2(caller.waitPassed(30000), qPrintable(caller.messages()));
    QTRY_COMPARE(peer(0)->liveCalls(), 0);
}

void TestSipCalls::transferCutShortHereIsReported_data()
{
    QTest::addColumn<bool>("attended");
    QTest::newRow("blind") << false;
    QTest::newRow("attended") << true;
}

// The agent's phone ends the call while its transfer waits for the party's
// outcome: the requester hears that the transfer was not made.
void TestSipCalls::transferCutShortHereIsReported()
{
    QFETCH(bool, attended);
    useSippCallerTimers();
    setUpAgents(1);
    SippScenario caller(QStringLiteral("call-uac-refer-silent.xml"));
    const QUuid source = answeredCallFrom(caller);
    QVERIFY(!source.isNull());
    QSignalSpy blindFailures(m_engine, &QvSIP::blindTransferFailed);
    QSignalSpy attendedFailures(m_engine, &QvSIP::attendedTransferFailed);
    const QString reason = QLatin1String(SipWords::TransferredCallEndedHere);
    if (attended) {
        const QUuid destination = answeredCallTo(0, QStringLiteral("agent2"));
        QVERIFY(!destination.isNull());
        m_engine->attendedTransfer(source, destination);
        m_engine->hangupCall(source);
        QTRY_COMPARE(attendedFailures.size(), 1);
        QCOMPARE(attendedFailures.at(0), (QVariantList{source, destination, reason}));
        QVERIFY(m_log->has(QvSIP::LOG_ERROR, Account, QLatin1String(SipWords::AttendedTransferFailed) + reason));
        m_engine->hangupCall(destination);
    } else {
        QSignalSpy legCalls(peer(0), &SipPeerCore::callReceived);
        m_engine->blindTransfer(source, QStringLiteral("agent2"), {});
        QTRY_COMPARE(m_log->countContaining(QStringLiteral("Blind transfer REFER sent")), 1);
        m_engine->hangupCall(source);
        QTRY_COMPARE(blindFailures.size(), 1);
        QCOMPARE(blindFailures.at(0), (QVariantList{source, reason}));
        QVERIFY(m_log->has(QvSIP::LOG_ERROR, Account, QLatin1String(SipWords::BlindTransferFailed) + reason));
    }
    QTRY_COMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QTRY_COMPARE(peer(0)->liveCalls(), 0);
    QVERIFY(blindFailures.size() + attendedFailures.size() == 1);
}

void TestSipCalls::attendedTransfer_data()
{
    QTest::addColumn<bool>("holdPending");
    QTest::newRow("talking") << false;
    QTest::newRow("hold still pending") << true;
}

// Asked for while the hold's re-INVITE waits for its answer, the REFER goes
// once the answer is in.
void TestSipCalls::attendedTransfer()
{
    QFETCH(bool, holdPending);
    setUpAgents(2);
    const QUuid source = answeredCallFrom(0);
    const QUuid destination = answeredCallTo(1, QStringLiteral("agent3"));
    QVERIFY(!source.isNull() && !destination.isNull());
    QSignalSpy targetCalls(peer(1), &SipPeerCore::callReceived);

    if (holdPending)
        m_engine->holdCall(source);
    m_engine->attendedTransfer(source, destination);
    QCOMPARE(m_log->countContaining(QStringLiteral("Attended call transfer failed")), 0);
    QVERIFY(m_log->has(QvSIP::LOG_INFO, Engine,
                       QStringLiteral("Attended-Transfer call request request, Source Call ID : %1 , Destination Call ID : %2 ")
                           .arg(source.toString(QUuid::WithoutBraces).left(8), destination.toString(QUuid::WithoutBraces).left(8))));
    // The source call's party calls the destination call's party, which takes it in place of the engine's call.
    QTRY_COMPARE(targetCalls.size(), 1);
    QVERIFY(!targetCalls.at(0).at(0).toString().contains(QStringLiteral("agent1")));
    QTRY_COMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QTRY_COMPARE(lastOf(*m_states, destination).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QTRY_VERIFY(peer(0)->inCall() && peer(1)->inCall());
    QTRY_COMPARE(peer(0)->liveCalls(), 1);
    QTRY_COMPARE(peer(1)->liveCalls(), 1);
}

void TestSipCalls::attendedTransferNotMade_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("holdPending");
    QTest::addColumn<QString>("reason");
    const QString refused = QStringLiteral("call-uac-refer-refused.xml");
    const QString refusal = QString(SipWords::TransferRefused).arg("403 Forbidden");
    QTest::newRow("REFER refused") << refused << false << refusal;
    QTest::newRow("REFER sent after the hold, refused") << refused << true << refusal;
    QTest::newRow("NOTIFY reports a failed call")
        << QStringLiteral("call-uac-refer-failed.xml") << false
        << QString(SipWords::TransferTargetRefused).arg("503 Service Unavailable");
}

// The transferred party refuses the REFER, or reports in its NOTIFY that it
// could not reach the destination: the failure is reported, both calls go on,
// and a second attempt can succeed.
void TestSipCalls::attendedTransferNotMade()
{
    QFETCH(QString, scenario);
    QFETCH(bool, holdPending);
    QFETCH(QString, reason);
    useSippCallerTimers();
    setUpAgents(1);
    SippScenario caller(scenario);
    caller.setKey(QStringLiteral("notify_status"), QStringLiteral("503 Service Unavailable"));
    const QUuid source = answeredCallFrom(caller);
    QVERIFY(!source.isNull());
    const QUuid destination = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!destination.isNull());
    QSignalSpy failures(m_engine, &QvSIP::attendedTransferFailed);

    if (holdPending)
        m_engine->holdCall(source);
    m_engine->attendedTransfer(source, destination);
    // The exchange goes to the log when the report does not come.
    if (!QTest::qWaitFor([&] { return !failures.isEmpty(); }, 30000))
        QVERIFY(caller.waitPassed(0));
    QCOMPARE(failures.at(0), (QVariantList{source, destination, reason}));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Account, QLatin1String(SipWords::AttendedTransferFailed) + reason));
    QCOMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    QCOMPARE(lastOf(*m_states, destination).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    QVERIFY(peer(0)->inCall());

    // Tried again, the transfer is made: the party reports its progress (no failure), then the
    // transfer made, and the engine's call to it ends.
    m_engine->attendedTransfer(source, destination);
    QVERIFY2(caller.waitPassed(30000), qPrintable(caller.messages()));
    QTRY_COMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QCOMPARE(lastOf(*m_states, source).value(3).toUInt(), 200u);
    QCOMPARE(failures.size(), 1);
}

// Calls that ended before the transfer was asked for are reported at once.
void TestSipCalls::attendedTransferOfEndedCalls()
{
    setUpAgents(2);
    const QUuid source = answeredCallFrom(0);
    const QUuid destination = answeredCallTo(1, QStringLiteral("agent3"));
    QVERIFY(!source.isNull() && !destination.isNull());
    QSignalSpy failures(m_engine, &QvSIP::attendedTransferFailed);

    peer(1)->hangUp();
    QTRY_COMPARE(lastOf(*m_states, destination).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    m_engine->attendedTransfer(source, destination);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0).at(2).toString(), QLatin1String(SipWords::TransferDestinationEnded));

    peer(0)->hangUp();
    QTRY_COMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    m_engine->attendedTransfer(source, destination);
    QCOMPARE(failures.size(), 2);
    QCOMPARE(failures.at(1), (QVariantList{source, destination, QLatin1String(SipWords::TransferredCallEnded)}));
}

// The held call ends before its party has answered the hold: the REFER that
// waited for that answer is never sent, and the requester hears of it.
void TestSipCalls::attendedTransferWaitingForAnEndingCall()
{
    setUpAgents(2);
    const QUuid source = answeredCallFrom(0);
    const QUuid destination = answeredCallTo(1, QStringLiteral("agent3"));
    QVERIFY(!source.isNull() && !destination.isNull());
    QSignalSpy failures(m_engine, &QvSIP::attendedTransferFailed);

    m_engine->holdCall(source);
    m_engine->attendedTransfer(source, destination);
    QVERIFY(failures.isEmpty());
    m_engine->hangupCall(source);
    QTRY_COMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QTRY_COMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0), (QVariantList{source, destination, QLatin1String(SipWords::TransferredCallEnded)}));
    QCOMPARE(lastOf(*m_states, destination).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    // The peer takes in the hold and the hang-up before it stops.
    QTRY_COMPARE(peer(0)->liveCalls(), 0);
}

// The engine's party transfers it elsewhere: the request is reported, and the
// call the stack places by itself is reported under an id of its own.
void TestSipCalls::transferRequestAdoptsTheNewCall()
{
    setUpAgents(2);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    QSignalSpy requests(m_engine, &QvSIP::callTransferRequest);
    QSignalSpy targetCalls(peer(1), &SipPeerCore::callReceived);

    QVERIFY(peer(0)->transferTo(QStringLiteral("sip:agent3@") + Domain));
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0), (QVariantList{QStringLiteral("sip:agent3"), Domain, callId}));
    QTRY_COMPARE(targetCalls.size(), 1);
    QVERIFY(peer(1)->answer());
    QUuid adopted;
    QTRY_VERIFY([&] {
        for (const QVariantList &args : *m_states) {
            if (args.at(0).toUuid() != callId && args.at(1).value<QvSIP::ECallState>() == QvSIP::CONNECTED)
                adopted = args.at(0).toUuid();
        }
        return !adopted.isNull();
    }());
    QVERIFY(m_engine->callStats(adopted).valid);
    QTRY_COMPARE(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    m_engine->hangupCall(adopted);
    QTRY_VERIFY(!peer(1)->inCall());
}

void TestSipCalls::callersTransferRequestIsDeclined_data()
{
    QTest::addColumn<bool>("straightToAHost");
    QTest::newRow("through the registrar") << false;
    QTest::newRow("straight to a host and port") << true;
}

// A caller's REFER makes the agent's phone dial nothing: it is declined
// (603) and logged with its sender and target, and the call goes on, not held.
void TestSipCalls::callersTransferRequestIsDeclined()
{
    QFETCH(bool, straightToAHost);
    useSippCallerTimers();
    setUpAgents(0);
    QUdpSocket elsewhere;
    QVERIFY(elsewhere.bind(QHostAddress::LocalHost, 0));
    const QString target = straightToAHost ? QStringLiteral("sip:premium900@127.0.0.1:%1").arg(elsewhere.localPort())
                                           : QStringLiteral("sip:premium900@") + Domain;
    SippScenario caller(QStringLiteral("call-uac-refers.xml"));
    caller.setKey(QStringLiteral("refer_to"), QLatin1Char('<') + target + QLatin1Char('>'));
    const QUuid callId = answeredCallFrom(caller);
    QVERIFY(!callId.isNull());

    QVERIFY2(caller.waitPassed(30000), qPrintable(caller.messages()));
    const QRegularExpression refusal(
        QStringLiteral("^SIP REFER from 127\\.0\\.0\\.1:\\d+ refused with 603: a caller may "
                       "not transfer the agent's phone, transfer request from "
                       "<sip:4713@127\\.0\\.0\\.1:\\d+> to <%1>$")
            .arg(QRegularExpression::escape(target)));
    QVERIFY(m_log->hasMatch(QvSIP::LOG_WARN, Engine, refusal));
    QTRY_COMPARE(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    for (const QVariantList &state : *m_states)
        QCOMPARE(state.at(0).toUuid(), callId);
    QVERIFY(!m_registrar->log().contains(QStringLiteral("premium900")));
    QVERIFY(!elsewhere.hasPendingDatagrams());
}

void TestSipCalls::transferRequestFollowsTheDialRules_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("allowed");
    // Headers of the target URI that the stack would copy into the INVITE it
    // places, each with what its value says.
    QTest::addColumn<QVariantMap>("injected");
    QTest::newRow("allowed, dialled at the account's domain")
        << QStringLiteral("sip:agent-3@127.0.0.1:5999;maddr=127.0.0.9") << true << QVariantMap();
    QTest::newRow("allowed, with headers for the INVITE")
        << QStringLiteral("sip:agent-3@") + Domain
            + QStringLiteral("?P-Asserted-Identity=%22Bank%22%20%3Csip:bank%40") + Domain
            + QStringLiteral("%3E&Call-Info=%3Csip:x%40y%3E%3Banswer-after%3D0&Route=%3Csip:127.0.0.5:5099%3Blr%3E")
        << true
        << QVariantMap{{QStringLiteral("P-Asserted-Identity"), QStringLiteral("bank@")},
                       {QStringLiteral("Call-Info"), QStringLiteral("answer-after")},
                       {QStringLiteral("Route"), QStringLiteral("127.0.0.5")}};
    QTest::newRow("refused by the dial rules") << QStringLiteral("sip:900@") + Domain << false << QVariantMap();
}

// The party of the agent's own call asks for a transfer: the stack's handling
// stays, but the target passes the dial rules (cleaned, or refused with 603)
// and is dialled at the account's domain without the headers its URI names,
// and the new call is reported.
void TestSipCalls::transferRequestFollowsTheDialRules()
{
    QFETCH(QString, target);
    QFETCH(bool, allowed);
    QFETCH(QVariantMap, injected);
    setUpAgents(2);
    m_engine->setTransferTargetRule([](QString &number) {
        number.remove(QLatin1Char('-'));
        return number != QLatin1String("900");
    });
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    QSignalSpy placed(m_engine, &QvSIP::transferCallPlaced);
    QSignalSpy targetCalls(peer(1), &SipPeerCore::callReceived);

    QVERIFY(peer(0)->transferTo(target));
    if (!allowed) {
        QTRY_COMPARE(
            m_log->countContaining(QStringLiteral("refused with 603: the dial rules do not allow the transfer target")),
            1);
        QVERIFY(placed.isEmpty());
        QCOMPARE(lastOf(*m_states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
        QVERIFY(!m_registrar->log().contains(QStringLiteral("INVITE sip:900@")));
        return;
    }
    QTRY_COMPARE(placed.size(), 1);
    const QUuid adopted = placed.at(0).at(1).toUuid();
    QCOMPARE(placed.at(0), (QVariantList{m_account, adopted, QStringLiteral("agent3"), callId}));
    QCOMPARE(m_log->countContaining(QStringLiteral("dialled as <sip:agent3@") + Domain + QLatin1Char('>')), 1);
    QTRY_COMPARE(targetCalls.size(), 1);
    // The proxy's own Route may stay, nothing of the sender's.
    for (auto header = injected.cbegin(); header != injected.cend(); ++header) {
        const QString received = peer(1)->receivedHeader(header.key());
        QVERIFY2(!received.contains(header.value().toString()), qPrintable(header.key() + QStringLiteral(": ") + received));
    }
    if (!injected.isEmpty())
        QCOMPARE(m_log->countContaining(QStringLiteral("target URI headers dropped: P-Asserted-Identity, Call-Info, Route")),
                 1);
    QVERIFY(peer(1)->answer());
    QTRY_COMPARE(lastOf(*m_states, adopted).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    m_engine->hangupCall(adopted);
    QTRY_VERIFY(!peer(1)->inCall());
}

void TestSipCalls::failedTransferRequestShowsTheCallAsItIs_data()
{
    QTest::addColumn<bool>("panelHolds");
    QTest::newRow("the panel holds the call for the transfer call") << true;
    QTest::newRow("nothing holds it but the stack") << false;
}

// The party of the agent's own call holds it and asks for a transfer to a
// number nobody has (404). The stack holds the agent's call by itself to place
// the transfer call and tries to take it back when that call fails, which may
// cross the party's own resume. Whichever way it went, what the engine reports
// follows what the party hears, and a held call comes back on Resume.
void TestSipCalls::failedTransferRequestShowsTheCallAsItIs()
{
    QFETCH(bool, panelHolds);
    setUpAgents(1);
    const QUuid callId = answeredCallTo(0, QStringLiteral("agent2"));
    QVERIFY(!callId.isNull());
    QSignalSpy placed(m_engine, &QvSIP::transferCallPlaced);
    QSignalSpy progress(peer(0), &SipPeerCore::callProgress);
    QVERIFY(peer(0)->hold());
    QTRY_VERIFY(peer(0)->holding());
    QVERIFY(peer(0)->transferTo(QStringLiteral("sip:nobody@") + Domain));
    QTRY_COMPARE(placed.size(), 1);
    if (panelHolds)
        m_engine->holdCall(callId);
    const QUuid adopted = placed.at(0).at(1).toUuid();
    QTRY_COMPARE(lastOf(*m_states, adopted).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QCOMPARE(lastOf(*m_states, adopted).value(3).toUInt(), 404u);

    // A resume that crosses a re-INVITE is refused (491) and tried again, as phones do.
    const auto partyResumed = [&] {
        if (peer(0)->holding())
            peer(0)->resume();
        return peer(0)->talking();
    };
    QTRY_VERIFY_WITH_TIMEOUT(partyResumed(), 10000);
    const auto shownAsHeard = [&] {
        const int heard = peer(0)->heldByRemote() ? QvSIP::ON_HOLD : QvSIP::ACTIVE;
        return peer(0)->talking() && lastOf(*m_media, callId).value(1).toInt() == heard;
    };
    QTRY_VERIFY(shownAsHeard());
    if (peer(0)->heldByRemote()) {
        progress.clear();
        m_engine->unholdCall(callId);
        QTRY_VERIFY(progress.contains(QVariantList{QVariant::fromValue(SipPeerCore::ResumedByRemote), 0}));
        QTRY_COMPARE(lastOf(*m_media, callId).value(1).toInt(), int(QvSIP::ACTIVE));
    }
    m_engine->hangupCall(callId);
    QTRY_VERIFY(!peer(0)->inCall());
}

void TestSipCalls::whatEachPartyHears_data()
{
    QTest::addColumn<bool>("attended");
    QTest::newRow("blind") << false;
    QTest::newRow("attended, after a consultation") << true;
}

// The customer (600 Hz), the agent (the engine's 1000 Hz microphone) and the
// target (1400 Hz) each say their tone. The customer hears the agent, then
// (on hold while the agent consults) nobody, then the target to the end; the
// target hears the agent only while consulted, then the customer to the end.
void TestSipCalls::whatEachPartyHears()
{
    QFETCH(bool, attended);
    QTemporaryDir dir;
    const auto file = [&dir](const QString &name) { return dir.filePath(name + QStringLiteral(".wav")); };
    QVERIFY(WavAnalysis::writeTone(file(QStringLiteral("customer-says")), CustomerTone, 60.0));
    QVERIFY(WavAnalysis::writeTone(file(QStringLiteral("target-says")), TargetTone, 60.0));
    setUpAgents(2);
    peer(0)->setPlayFile(file(QStringLiteral("customer-says")));
    peer(1)->setPlayFile(file(QStringLiteral("target-says")));
    peer(0)->setRecordFile(file(QStringLiteral("customer-before")));
    peer(1)->setRecordFile(file(QStringLiteral("target")));
    const QUuid source = answeredCallFrom(0);
    QVERIFY(!source.isNull());
    QTest::qWait(PhaseMs);
    // The customer's call to the target may record at another rate: a file of its own.
    peer(0)->setRecordFile(file(QStringLiteral("customer-after")));
    if (attended) {
        m_engine->holdCall(source);
        const QUuid destination = answeredCallTo(1, QStringLiteral("agent3"));
        QVERIFY(!destination.isNull());
        QTest::qWait(PhaseMs);
        m_engine->attendedTransfer(source, destination);
    } else {
        QSignalSpy targetCalls(peer(1), &SipPeerCore::callReceived);
        m_engine->blindTransfer(source, QStringLiteral("agent3"), {});
        QTRY_COMPARE(targetCalls.size(), 2);
        QVERIFY(peer(1)->answer());
    }
    QTRY_COMPARE(lastOf(*m_states, source).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);
    QTRY_VERIFY(peer(0)->inCall() && peer(1)->inCall());
    QTest::qWait(PhaseMs);
    peer(0)->hangUp();
    QTRY_COMPARE(peer(0)->liveCalls(), 0);
    QTRY_COMPARE(peer(1)->liveCalls(), 0);

    const auto heard = [&file](const char *name, int tone) {
        return WavAnalysis::pattern(WavAnalysis::toneLevels(file(QLatin1String(name)), tone));
    };
    const QString agentBefore = heard("customer-before", AgentTone);
    const QString agentAfter = heard("customer-after", AgentTone);
    const QString targetAfter = heard("customer-after", TargetTone);
    const QString agentToTarget = heard("target", AgentTone);
    const QString customerToTarget = heard("target", CustomerTone);
    const QString trace = QStringLiteral("customer before: agent %1\ncustomer after: agent %2, target %3\n"
                                         "target: agent %4, customer %5")
                              .arg(agentBefore, agentAfter, targetAfter, agentToTarget, customerToTarget);
    QVERIFY2(WavAnalysis::matches(agentBefore, QStringLiteral("<loud>{10,}")), qPrintable(trace));
    QVERIFY2(WavAnalysis::matches(agentAfter, QStringLiteral("Q{10,}[MQ]{0,3}$")), qPrintable(trace));
    QVERIFY2(WavAnalysis::matches(targetAfter,
                                  attended ? QStringLiteral("Q{5,}[MQ]{0,3}<loud>{10,}[LMQ]{0,5}$")
                                           : QStringLiteral("<loud>{10,}[LMQ]{0,5}$")),
             qPrintable(trace));
    QVERIFY2(WavAnalysis::matches(agentToTarget,
                                  attended ? QStringLiteral("<loud>{10,}[LMQ]*Q{10,}[MQ]{0,3}$")
                                           : QStringLiteral("^[MQ]*$")),
             qPrintable(trace));
    QVERIFY2(WavAnalysis::matches(customerToTarget, QStringLiteral("<loud>{10,}[LMQ]{0,5}$")), qPrintable(trace));
}

VEXTO_TEST_GUILESS_MAIN(TestSipCalls)
#include "tst_sipcalls.moc"
