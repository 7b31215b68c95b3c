#include "conferenceroom.h"
#include "enginelog.h"
#include "pulseaudioserver.h"
#include "qvsip.h"
#include "registeredagent.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "sipwords.h"
#include "testmain.h"
#include "wavanalysis.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using RegisteredAgent::lastOf;

const QString Domain = QStringLiteral("vexto.test");
const QString Room = QLatin1String(SipWords::WriterConferenceRoom);
// The agent's microphone (the sound server's sine) and the peers' voices.
constexpr int AgentTone = 1000;
const int PeerTones[] = {600, 1400};

QString shortId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).left(8);
}

// Log lines a room emits.
class RoomLog : public QObject
{
public:
    explicit RoomLog(ConferenceRoom *room)
    {
        connect(room, &ConferenceRoom::logMessage, this,
                [this](QvSIP::ELogLevel level, const QString &writtenBy, const QString &message) {
                    if (writtenBy == Room)
                        m_lines.append({level, message});
                });
    }
    bool has(QvSIP::ELogLevel level, const QString &message) const
    {
        return m_lines.contains({level, message});
    }
    bool hasMatch(QvSIP::ELogLevel level, const QRegularExpression &pattern) const
    {
        return std::any_of(m_lines.begin(), m_lines.end(), [&](const auto &line) {
            return line.first == level && pattern.match(line.second).hasMatch();
        });
    }
    int countStarting(const QString &prefix) const
    {
        return int(std::count_if(m_lines.begin(), m_lines.end(),
                                 [&prefix](const auto &line) { return line.second.startsWith(prefix); }));
    }
    // The room has connected its calls at least once.
    bool mixing() const { return countStarting(QStringLiteral("CONNECTED !!, ")) > 0; }
    QString dump() const
    {
        QString text;
        for (const auto &line : m_lines)
            text += line.second + QLatin1Char('\n');
        return text;
    }

private:
    QList<QPair<QvSIP::ELogLevel, QString>> m_lines;
};

// The room's parties must hear each other without a cut longer than this
// while the agent steps out of the mix and back; a steady mix shows cuts of
// 20-60 ms here. A phone records nothing once it has nothing left to conceal,
// so a longer cut shows shorter than it was.
constexpr int MaxCutMs = 150;
constexpr int CutBlockMs = 20;

// When the first peers' calls ended, on a clock started with it: a moment of
// the test is found in a peer's recording counted back from its end.
class CallEnds : public QObject
{
public:
    CallEnds(const std::vector<std::unique_ptr<SipPeerCore>> &peers, int count)
        : m_endedAt(size_t(count), -1)
    {
        m_clock.start();
        for (int i = 0; i < count; ++i) {
            connect(peers.at(size_t(i)).get(), &SipPeerCore::callProgress, this,
                    [this, i](SipPeerCore::CallProgress progress) {
                        if (progress == SipPeerCore::Ended)
                            m_endedAt[size_t(i)] = now();
                    });
        }
    }
    qint64 now() const { return m_clock.elapsed(); }
    bool ended(int peer) const { return m_endedAt.at(size_t(peer)) >= 0; }
    // The block of `blockMs` that `at` fell in, in peer `peer`'s recording of `blocks` blocks.
    int blockAt(int peer, qint64 at, int blocks, int blockMs) const
    {
        return blocks - int((m_endedAt.at(size_t(peer)) - at) / blockMs);
    }

private:
    QElapsedTimer m_clock;
    std::vector<qint64> m_endedAt;
};

} // namespace

// Conference rooms of the engine with two peer phones and the agent: every
// party hears the others, measured in what the peers record.
class TestSipConference : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyoneHearsTheOthersUntilTheAgentMutes();
    void membersComeAndGo();
    void heldCallComesBackIntoTheMix();
    void heldRoomLetsTheAgentConsultPrivately_data();
    void heldRoomLetsTheAgentConsultPrivately();
    void partiesHearEachOtherAsTheAgentStepsOutAndBack_data();
    void partiesHearEachOtherAsTheAgentStepsOutAndBack();
    void laterCallHasTheAgentAfterTheLastCallLeftHeld();
    void roomHeldAndTakenBackAtOnce();
    void roomHasOneMicrophone_data();
    void roomHasOneMicrophone();
    void oneRoomMixesAtATime();
    void fileIntoAMixedCallIsRefused();
    void callAddressedToAnotherHost_data();
    void callAddressedToAnotherHost();

private:
    void setUpAgents(int peers);
    SipPeerCore *peer(int index) const { return m_peers.at(index).get(); }
    QUuid answeredCallTo(int index);
    // What peer `index` recorded, one letter per block: the other peer's tone and the agent's.
    struct Heard
    {
        QString other;
        QString agent;
        QString trace() const { return QStringLiteral("other %1\nagent %2").arg(other, agent); }
    };
    Heard heardBy(int index) const;
    // A call of peer `index` to `uri`, answered by the engine.
    QUuid answeredCallFrom(int index, const QString &uri);
    // The first two peers' calls, answered and mixed in a room.
    struct MixedPair {
        QUuid first;
        QUuid second;
        std::unique_ptr<ConferenceRoom> room;
        std::unique_ptr<RoomLog> log;
    };
    bool mixPair(MixedPair &pair);

    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::vector<std::unique_ptr<SipPeerCore>> m_peers;
    std::unique_ptr<QSignalSpy> m_states;
    std::unique_ptr<QSignalSpy> m_media;
    QUuid m_account;
    QTemporaryDir m_dir;
    PulseAudioServer m_sound;
};

void TestSipConference::initTestCase()
{
    QVERIFY(m_sound.start());
    for (int tone : PeerTones)
        QVERIFY(WavAnalysis::writeTone(m_dir.filePath(QStringLiteral("tone%1.wav").arg(tone)), tone, 30.0));
}

void TestSipConference::init()
{
    m_engine = QvSIP::instance(nullptr);
    m_engine->setStackTimers(50, 5, 5);
    m_log = std::make_unique<EngineLog>(m_engine);
    m_registrar = std::make_unique<SipRegistrar>();
    m_states = std::make_unique<QSignalSpy>(m_engine, &QvSIP::callStateChanged);
    m_media = std::make_unique<QSignalSpy>(m_engine, &QvSIP::mediaStateChanged);
}

void TestSipConference::cleanup()
{
    m_states.reset();
    m_media.reset();
    delete m_engine;
    m_engine = nullptr;
    m_peers.clear();
    m_log.reset();
    m_registrar.reset();
}

void TestSipConference::setUpAgents(int peers)
{
    QVERIFY(m_registrar->start());
    const QString proxy = m_registrar->proxy(SipRegistrar::Udp);
    for (int i = 0; i < peers; ++i) {
        m_peers.push_back(std::make_unique<SipPeerCore>());
        QVERIFY(m_peers.back()->start());
        m_peers.back()->setPlayFile(m_dir.filePath(QStringLiteral("tone%1.wav").arg(PeerTones[i % 2])));
        m_peers.back()->setRecordFile(m_dir.filePath(QStringLiteral("heard%1.wav").arg(i)));
        QVERIFY(m_peers.back()->registerAt(proxy, QStringLiteral("agent%1").arg(i + 2), SipRegistrar::password(), Domain));
    }
    for (const auto &peer : m_peers)
        QVERIFY(peer->waitRegistered(10000));
    m_account = RegisteredAgent::start(m_engine, proxy, Domain);
    QVERIFY(!m_account.isNull());
}

QUuid TestSipConference::answeredCallTo(int index)
{
    return RegisteredAgent::answeredCall(m_engine, m_account, peer(index), QStringLiteral("agent%1").arg(index + 2),
                                         *m_media);
}

TestSipConference::Heard TestSipConference::heardBy(int index) const
{
    const QString heard = m_dir.filePath(QStringLiteral("heard%1.wav").arg(index));
    return {WavAnalysis::pattern(WavAnalysis::toneLevels(heard, PeerTones[1 - index])),
            WavAnalysis::pattern(WavAnalysis::toneLevels(heard, AgentTone))};
}

QUuid TestSipConference::answeredCallFrom(int index, const QString &uri)
{
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    if (!peer(index)->call(uri, false) || !QTest::qWaitFor([&] { return !incoming.isEmpty(); }, 10000))
        return QUuid();
    const QUuid callId = incoming.first().at(1).toUuid();
    m_engine->acceptCall(callId);
    if (!QTest::qWaitFor([&] { return lastOf(*m_media, callId).value(1).toInt() == QvSIP::ACTIVE; }, 10000))
        return QUuid();
    return callId;
}

bool TestSipConference::mixPair(MixedPair &pair)
{
    pair.first = answeredCallTo(0);
    pair.second = answeredCallTo(1);
    if (pair.first.isNull() || pair.second.isNull())
        return false;
    pair.room.reset(m_engine->conferenceCall({pair.first, pair.second}, this));
    pair.log = std::make_unique<RoomLog>(pair.room.get());
    // The mix starts once the members have answered its re-INVITEs, later on a loaded machine.
    if (QTest::qWaitFor([&pair] { return pair.log->mixing(); }, TryWaitMs))
        return true;
    qWarning().noquote() << pair.log->dump();
    return false;
}

// Two peers and the agent in one room: each peer hears the other and the
// agent; once the agent mutes, the peers still hear each other, not the agent.
void TestSipConference::everyoneHearsTheOthersUntilTheAgentMutes()
{
    setUpAgents(2);
    const QUuid first = answeredCallTo(0);
    const QUuid second = answeredCallTo(1);
    QVERIFY(!first.isNull() && !second.isNull());

    ConferenceRoom *room = m_engine->conferenceCall({first, second});
    QVERIFY(room);
    QCOMPARE(room->parent(), m_engine);
    QVERIFY(m_log->has(QvSIP::LOG_INFO, QLatin1String(SipWords::WriterEngine),
                       QStringLiteral("Creating Confrence Room with RoomID : %1, Calls : %2, %3, ")
                           .arg(shortId(room->roomId()), shortId(first), shortId(second))));
    // The mix starts once the members have answered its re-INVITEs, later on a loaded machine.
    RoomLog log(room);
    QTRY_VERIFY2(log.mixing(), qPrintable(log.dump()));
    QTest::qWait(3000);
    room->muteMySelf(true);
    QCOMPARE(lastOf(*m_media, first).value(1).value<QvSIP::EMediaState>(), QvSIP::NO_MEDIA);
    QCOMPARE(lastOf(*m_media, second).value(1).value<QvSIP::EMediaState>(), QvSIP::NO_MEDIA);
    QTest::qWait(3000);
    m_engine->hangupAllCalls();
    QTRY_VERIFY(!peer(0)->inCall() && !peer(1)->inCall());

    for (int i = 0; i < 2; ++i) {
        const Heard heard = heardBy(i);
        const QString trace = QStringLiteral("peer %1\n").arg(i) + heard.trace();
        // The other peer while mixed (about 6 s, of which a loaded machine's
        // recording may lose the first second), the agent before the mute, not after.
        QVERIFY2(WavAnalysis::matches(heard.other, QStringLiteral("<loud>{30,}[MQ]{0,5}$")), qPrintable(trace));
        QVERIFY2(WavAnalysis::matches(heard.agent, QStringLiteral("<loud>{10,}[MQ]{0,5}Q{20,}[MQ]{0,5}$")), qPrintable(trace));
    }
}

// A held call joins when it is taken off hold; a removed call goes back to
// the agent alone; a member that hangs up leaves; deleting the room closes it.
void TestSipConference::membersComeAndGo()
{
    setUpAgents(2);
    const QUuid first = answeredCallTo(0);
    const QUuid second = answeredCallTo(1);
    QVERIFY(!first.isNull() && !second.isNull());
    QSignalSpy held(peer(1), &SipPeerCore::callProgress);
    QSignalSpy firstHeld(peer(0), &SipPeerCore::callProgress);
    m_engine->holdCall(second);
    QTRY_VERIFY(!held.isEmpty());

    ConferenceRoom *room = m_engine->conferenceCall({first}, this);
    RoomLog log(room);
    QCOMPARE(room->parent(), this);
    QVERIFY(!room->addCall(second));
    QVERIFY2(log.hasMatch(QvSIP::LOG_TRACE,
                          QRegularExpression(QStringLiteral("^Source call is not ACTIVE or maybe on hold, failed connect ,   "
                                                            "Source call ID : %1 \\( sip:agent3@\\S+ \\) Room ID: %2$")
                                                 .arg(shortId(second), shortId(room->roomId())))),
             qPrintable(log.dump()));
    room->holdAll();
    QVERIFY(log.has(QvSIP::LOG_DEBUG, QStringLiteral("Call %1 already on hold,No action required  Room ID:%2").arg(shortId(second), shortId(room->roomId()))));
    QVERIFY(log.has(QvSIP::LOG_DEBUG, QStringLiteral("Putting call %1 on hold , Room ID:%2").arg(shortId(first), shortId(room->roomId()))));
    QTRY_VERIFY(!firstHeld.isEmpty());
    room->unholdAll();
    QVERIFY(log.has(QvSIP::LOG_DEBUG, QStringLiteral("Removing call %1 from hold , Room ID:%2").arg(shortId(second), shortId(room->roomId()))));
    // Both calls active again: the room connects them.
    QTRY_VERIFY2(log.mixing(), qPrintable(log.dump()));

    room->muteMySelf(false);
    QVERIFY(log.has(QvSIP::LOG_DEBUG, QStringLiteral("Failed to unmute call in conference room, Call ID:") + shortId(first)));

    m_media->clear();
    QVERIFY(room->removeCall(second));
    QTRY_VERIFY2(log.countStarting(QStringLiteral("Disconnected !!, ")) > 0, qPrintable(log.dump()));
    // Out of the mix the removed call goes back to the agent; the call left
    // alone is held (the stack mixes no single call), to be taken back.
    QTRY_COMPARE(lastOf(*m_media, first).value(1).value<QvSIP::EMediaState>(), QvSIP::ON_HOLD);
    QTRY_COMPARE(lastOf(*m_media, second).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
    QTest::qWait(2500);
    const Heard heard = heardBy(1);
    // Out of the mix: quiet, but for a lone half-loud block when the held call's streams change.
    QVERIFY2(WavAnalysis::matches(heard.other, QStringLiteral("Q{10,}(?:MQ{3,})?[MQ]{0,5}$")), qPrintable(heard.trace()));
    QVERIFY2(WavAnalysis::matches(heard.agent, QStringLiteral("<loud>{15,}[LM]{0,5}$")), qPrintable(heard.trace()));
    m_engine->unholdCall(first);

    peer(0)->hangUp();
    QTRY_VERIFY(log.has(QvSIP::LOG_TRACE, QStringLiteral("call is removed from conference duto call disconnected, Room ID:%1 CallID's : %2")
                                              .arg(shortId(room->roomId()), shortId(first))));
    const QUuid roomId = room->roomId();
    delete room;
    QVERIFY(log.has(QvSIP::LOG_TRACE, QStringLiteral("Closing conference room, Room ID:") + shortId(roomId)));
    QVERIFY(peer(1)->inCall());
}

// The agent holds a call, talks to another party, puts both in a room and
// takes the first off hold: it comes back into the mix, without the stack
// holding the other call for it, and everyone hears everyone.
void TestSipConference::heldCallComesBackIntoTheMix()
{
    setUpAgents(2);
    const QUuid first = answeredCallTo(0);
    QVERIFY(!first.isNull());
    QSignalSpy firstHeld(peer(0), &SipPeerCore::callProgress);
    m_engine->holdCall(first);
    QTRY_VERIFY(!firstHeld.isEmpty());
    const QUuid second = answeredCallTo(1);
    QVERIFY(!second.isNull());

    std::unique_ptr<ConferenceRoom> room(m_engine->conferenceCall({first}, this));
    RoomLog log(room.get());
    room->addCall(second);
    m_engine->unholdCall(first);
    QTRY_VERIFY2(log.mixing(), qPrintable(log.dump()));
    QTest::qWait(5000);
    QVERIFY2(!log.hasMatch(QvSIP::LOG_ERROR, QRegularExpression(QStringLiteral("."))), qPrintable(log.dump()));
    QVERIFY(lastOf(*m_media, second).value(1).value<QvSIP::EMediaState>() == QvSIP::ACTIVE);
    m_engine->hangupAllCalls();
    QTRY_VERIFY(!peer(0)->inCall() && !peer(1)->inCall());

    for (int i = 0; i < 2; ++i) {
        const Heard heard = heardBy(i);
        const QString trace = QStringLiteral("peer %1\n").arg(i) + heard.trace() + QLatin1Char('\n') + log.dump();
        // To the end of the call (about 5 s): the other party at once, the
        // agent once the mix has opened the sound device (under a second).
        QVERIFY2(WavAnalysis::matches(heard.other, QStringLiteral("<loud>{30,}[MQ]{0,5}$")), qPrintable(trace));
        QVERIFY2(WavAnalysis::matches(heard.agent, QStringLiteral("<loud>{25,}[MQ]{0,5}$")), qPrintable(trace));
    }
}

// The panel's Add holds every leg of a room: the stack holds no call inside
// its conference, so the agent leaves the mix instead and talks to the party
// being consulted alone, while the room's parties hear each other but not the
// agent. Added and taken off hold, everyone is mixed again, the agent too;
// the consultation ended instead, the agent is back in the room.
void TestSipConference::heldRoomLetsTheAgentConsultPrivately_data()
{
    QTest::addColumn<bool>("addNow");
    QTest::newRow("Add Now") << true;
    QTest::newRow("Cancel") << false;
}

void TestSipConference::heldRoomLetsTheAgentConsultPrivately()
{
    QFETCH(bool, addNow);
    setUpAgents(3);
    MixedPair pair;
    QVERIFY(mixPair(pair));
    const QUuid &first = pair.first;
    const QUuid &second = pair.second;
    ConferenceRoom *room = pair.room.get();
    const RoomLog &log = *pair.log;
    QTest::qWait(2000);

    m_engine->holdCall(first);
    m_engine->holdCall(second);
    QCOMPARE(lastOf(*m_media, first).value(1).value<QvSIP::EMediaState>(), QvSIP::ON_HOLD);
    QCOMPARE(lastOf(*m_media, second).value(1).value<QvSIP::EMediaState>(), QvSIP::ON_HOLD);
    const QUuid third = answeredCallTo(2);
    QVERIFY(!third.isNull());
    QTest::qWait(4000);

    if (addNow) {
        room->addCall(third);
        room->unholdAll();
        QTRY_VERIFY2(log.hasMatch(QvSIP::LOG_TRACE,
                                  QRegularExpression(QStringLiteral("^CONNECTED !!,  Connecting calls : .*%1")
                                                         .arg(shortId(third)))),
                     qPrintable(log.dump()));
    } else {
        m_engine->hangupCall(third);
        QTRY_VERIFY(!peer(2)->inCall());
        m_engine->unholdCall(first);
        m_engine->unholdCall(second);
    }
    QCOMPARE(lastOf(*m_media, first).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
    QCOMPARE(lastOf(*m_media, second).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
    QTest::qWait(3000);
    QVERIFY2(!m_log->hasMatch(QvSIP::LOG_ERROR, QLatin1String(SipWords::WriterAccount), QRegularExpression(QStringLiteral("."))),
             qPrintable(log.dump()));
    m_engine->hangupAllCalls();
    QTRY_VERIFY(!peer(0)->inCall() && !peer(1)->inCall() && !peer(2)->inCall());

    for (int i = 0; i < 2; ++i) {
        const Heard heard = heardBy(i);
        const QString trace = QStringLiteral("peer %1\n").arg(i) + heard.trace() + QLatin1Char('\n') + log.dump();
        // The other party from the moment the agent leaves (the stack rebuilds
        // the mix then, a gap of under a second) to the end; the agent but while
        // consulting (about 5 s), give or take the tail of what was on its way
        // as the agent left, up to a second later on a busy machine.
        QVERIFY2(WavAnalysis::matches(heard.other, QStringLiteral("<loud>{50,}[MQ]{0,5}$")), qPrintable(trace));
        QVERIFY2(WavAnalysis::matches(heard.agent, QStringLiteral("<loud>{10,}[MQ]{0,12}Q{30,}[MQ]{0,8}<loud>{15,}[MQ]{0,5}$")),
                 qPrintable(trace));
    }
    // The consulted party hears the agent from its answer to its end.
    const QString consulted = WavAnalysis::pattern(
        WavAnalysis::toneLevels(m_dir.filePath(QStringLiteral("heard2.wav")), AgentTone));
    QVERIFY2(WavAnalysis::matches(consulted, QStringLiteral("<loud>{%1,}[MQ]{0,5}$").arg(addNow ? 60 : 35)),
             qPrintable(consulted + QLatin1Char('\n') + log.dump()));
}

// The agent steps out of a room's mix (its calls held, as the panel's Add
// does) and back: the room's parties hear each other throughout, measured in
// 20 ms blocks of what each records. The stack takes the agent out by closing
// the sound device on the thread that runs the mix and brings it back by
// opening the device there, so the mix stops for as long as the device takes:
// a sound server slow to answer, as a loaded desktop's is, cuts the parties
// off from each other. The stack gives no sound device to a call outside its
// conference while the agent is in it, so a consultation needs the agent out.
void TestSipConference::partiesHearEachOtherAsTheAgentStepsOutAndBack_data()
{
    QTest::addColumn<int>("deviceDelayMs");
    QTest::newRow("device answering at once") << 0;
    QTest::newRow("device slow to answer") << 600;
}

void TestSipConference::partiesHearEachOtherAsTheAgentStepsOutAndBack()
{
    QFETCH(int, deviceDelayMs);
    setUpAgents(2);
    CallEnds ends(m_peers, 2);
    MixedPair pair;
    QVERIFY(mixPair(pair));
    const qint64 mixed = ends.now();
    const RoomLog &log = *pair.log;
    QTest::qWait(2000);

    const auto slowDevice = [this, deviceDelayMs] {
        if (deviceDelayMs > 0)
            m_sound.stall(deviceDelayMs);
    };
    slowDevice();
    m_engine->holdCall(pair.first);
    m_engine->holdCall(pair.second);
    QCOMPARE(lastOf(*m_media, pair.second).value(1).value<QvSIP::EMediaState>(), QvSIP::ON_HOLD);
    QTest::qWait(2000);
    slowDevice();
    m_engine->unholdCall(pair.first);
    m_engine->unholdCall(pair.second);
    QTRY_VERIFY2(log.countStarting(QStringLiteral("CONNECTED !!, ")) > 1, qPrintable(log.dump()));
    QTest::qWait(2000);
    const qint64 hungUp = ends.now();
    m_engine->hangupAllCalls();
    QTRY_VERIFY(ends.ended(0) && ends.ended(1));

    int longestCutMs = 0;
    QString trace;
    for (int i = 0; i < 2; ++i) {
        const QList<double> levels =
            WavAnalysis::toneLevels(m_dir.filePath(QStringLiteral("heard%1.wav").arg(i)), PeerTones[1 - i], CutBlockMs);
        // From a second after the mix started to just before the hang-up.
        const int from = ends.blockAt(i, mixed + 1000, levels.size(), CutBlockMs);
        const int to = ends.blockAt(i, hungUp - 100, levels.size(), CutBlockMs);
        QVERIFY2(from > 0 && to > from,
                 qPrintable(QStringLiteral("peer %1 recorded %2 blocks").arg(i).arg(levels.size())));
        const int cutMs = WavAnalysis::longestRunBelow(levels, WavAnalysis::Loud, from, to) * CutBlockMs;
        longestCutMs = std::max(longestCutMs, cutMs);
        trace += QStringLiteral("peer %1 lost the other party for up to %2 ms: %3\n")
                     .arg(i)
                     .arg(cutMs)
                     .arg(WavAnalysis::pattern(levels.mid(from, to - from)));
    }
    QEXPECT_FAIL("device slow to answer",
                 "the stack closes and opens the agent's sound device on the thread that runs the mix", Continue);
    QVERIFY2(longestCutMs <= MaxCutMs, qPrintable(trace + log.dump()));
}

// The room's last call leaves the mix while its party holds it: the stack
// keeps its conference then, empty but with the agent's sound device in it,
// and a later call would go without the agent while shown talking.
void TestSipConference::laterCallHasTheAgentAfterTheLastCallLeftHeld()
{
    setUpAgents(3);
    MixedPair pair;
    QVERIFY(mixPair(pair));
    const RoomLog &log = *pair.log;
    QVERIFY(peer(1)->hold());
    QTRY_VERIFY(peer(1)->holding());
    peer(0)->hangUp();
    QTRY_VERIFY2(log.countStarting(QStringLiteral("One call left in the mix, ")) > 0, qPrintable(log.dump()));
    peer(1)->hangUp();
    QTRY_VERIFY(!peer(0)->inCall() && !peer(1)->inCall());
    pair.room.reset();

    const QUuid later = answeredCallTo(2);
    QVERIFY(!later.isNull());
    // Three seconds of the call, heard at the party's end.
    QTest::qWait(3000);
    QCOMPARE(lastOf(*m_media, later).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
    QCOMPARE(lastOf(*m_states, later).value(1).value<QvSIP::ECallState>(), QvSIP::CONNECTED);
    m_engine->hangupAllCalls();
    QTRY_VERIFY(!peer(2)->inCall());
    // From the answer (under a second on a loaded machine) to the end.
    const QString heard = WavAnalysis::pattern(
        WavAnalysis::toneLevels(m_dir.filePath(QStringLiteral("heard2.wav")), AgentTone));
    QVERIFY2(WavAnalysis::matches(heard, QStringLiteral("<loud>{10,}[MQ]{0,5}$")),
             qPrintable(heard + QLatin1Char('\n') + log.dump()));
}

// The panel's Add holds every call of a room and its Cancel takes them back
// at once, before the stack has finished holding them: the room mixes again
// with the agent in it.
void TestSipConference::roomHeldAndTakenBackAtOnce()
{
    setUpAgents(2);
    MixedPair pair;
    QVERIFY(mixPair(pair));
    const RoomLog &log = *pair.log;
    const int mixes = log.countStarting(QStringLiteral("CONNECTED !!, "));
    for (const QUuid &call : {pair.first, pair.second})
        m_engine->holdCall(call);
    for (const QUuid &call : {pair.first, pair.second})
        m_engine->unholdCall(call);
    QTRY_VERIFY2(log.countStarting(QStringLiteral("CONNECTED !!, ")) > mixes, qPrintable(log.dump()));
    for (int i = 0; i < 2; ++i) {
        const QUuid call = i == 0 ? pair.first : pair.second;
        QTRY_COMPARE(lastOf(*m_media, call).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
        QTRY_VERIFY2(peer(i)->talking() && !peer(i)->heldByRemote() && peer(i)->heardLevel() > -25.f,
                     qPrintable(QStringLiteral("peer %1 hears %2 dB, held %3\n")
                                    .arg(i)
                                    .arg(double(peer(i)->heardLevel()))
                                    .arg(peer(i)->heldByRemote())
                                + log.dump()));
    }
    // Still so once every re-INVITE is through.
    QTest::qWait(2000);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(lastOf(*m_media, i == 0 ? pair.first : pair.second).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
        QVERIFY2(!peer(i)->heldByRemote() && peer(i)->heardLevel() > -25.f, qPrintable(log.dump()));
    }
}

void TestSipConference::roomHasOneMicrophone_data()
{
    QTest::addColumn<bool>("mutedBeforeJoining");
    QTest::newRow("a call muted before it joins") << true;
    QTest::newRow("a call muted in the room") << false;
}

// The agent's voice reaches a room's calls through one mix: muting one of
// them mutes the agent for all, each is shown muted, and its parties still
// hear each other; unmuting any of them brings the agent back to all.
void TestSipConference::roomHasOneMicrophone()
{
    QFETCH(bool, mutedBeforeJoining);
    setUpAgents(2);
    const QUuid first = answeredCallTo(0);
    const QUuid second = answeredCallTo(1);
    QVERIFY(!first.isNull() && !second.isNull());
    if (mutedBeforeJoining)
        m_engine->muteCall(first);
    std::unique_ptr<ConferenceRoom> room(m_engine->conferenceCall({first, second}, this));
    RoomLog log(room.get());
    QTRY_VERIFY2(log.mixing(), qPrintable(log.dump()));
    if (!mutedBeforeJoining) {
        QTest::qWait(2000);
        m_engine->muteCall(first);
    }
    for (const QUuid &call : {first, second})
        QTRY_COMPARE(lastOf(*m_media, call).value(1).value<QvSIP::EMediaState>(), QvSIP::NO_MEDIA);
    // The panel's Add then Cancel: the agent steps out of the mix and back, still muted.
    const int mixes = log.countStarting(QStringLiteral("CONNECTED !!, "));
    for (const QUuid &call : {first, second})
        m_engine->holdCall(call);
    QTest::qWait(1000);
    for (const QUuid &call : {first, second})
        m_engine->unholdCall(call);
    QTRY_VERIFY2(log.countStarting(QStringLiteral("CONNECTED !!, ")) > mixes, qPrintable(log.dump()));
    for (const QUuid &call : {first, second})
        QTRY_COMPARE(lastOf(*m_media, call).value(1).value<QvSIP::EMediaState>(), QvSIP::NO_MEDIA);
    QTest::qWait(3000);
    m_engine->unmuteCall(second);
    for (const QUuid &call : {first, second})
        QTRY_COMPARE(lastOf(*m_media, call).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);
    QTest::qWait(3000);
    m_engine->hangupAllCalls();
    QTRY_VERIFY(!peer(0)->inCall() && !peer(1)->inCall());

    for (int i = 0; i < 2; ++i) {
        const Heard heard = heardBy(i);
        const QString trace = QStringLiteral("peer %1\n").arg(i) + heard.trace() + QLatin1Char('\n') + log.dump();
        QVERIFY2(WavAnalysis::matches(heard.other, QStringLiteral("<loud>{50,}[MQ]{0,5}$")), qPrintable(trace));
        QVERIFY2(WavAnalysis::matches(heard.agent, QStringLiteral("Q{20,}[MQ]{0,8}<loud>{20,}[MQ]{0,5}$")),
                 qPrintable(trace));
    }
}

// The agent's voice is in one mix only: a second room's pair is refused with
// an error line while the first room mixes, and its calls stay with the agent.
void TestSipConference::oneRoomMixesAtATime()
{
    setUpAgents(4);
    QList<QUuid> calls;
    for (int i = 0; i < 4; ++i) {
        calls.append(answeredCallTo(i));
        QVERIFY(!calls.last().isNull());
    }
    std::unique_ptr<ConferenceRoom> mixing(m_engine->conferenceCall({calls[0], calls[1]}, this));
    std::unique_ptr<ConferenceRoom> waiting(m_engine->conferenceCall({calls[2]}, this));
    RoomLog log(waiting.get());
    QVERIFY(waiting->addCall(calls[3]));
    QVERIFY2(log.hasMatch(QvSIP::LOG_ERROR,
                          QRegularExpression(QStringLiteral("^Error in connecting calls !!, error catch  Connecting calls : %1 .* , "
                                                            "err.reason : another conference room is mixing its calls; one room mixes at a time$")
                                                 .arg(shortId(calls[3])))),
             qPrintable(log.dump()));
    QCOMPARE(log.countStarting(QStringLiteral("CONNECTED !!, ")), 0);
    QVERIFY(peer(2)->inCall() && peer(3)->inCall());
}

// The stack cannot play a file into a call whose sound is in the mix: the
// engine refuses, and the room goes on mixing.
void TestSipConference::fileIntoAMixedCallIsRefused()
{
    setUpAgents(2);
    const QUuid first = answeredCallTo(0);
    const QUuid second = answeredCallTo(1);
    QVERIFY(!first.isNull() && !second.isNull());
    std::unique_ptr<ConferenceRoom> room(m_engine->conferenceCall({first, second}, this));
    RoomLog log(room.get());
    QTRY_VERIFY2(log.mixing(), qPrintable(log.dump()));

    const QString file = m_dir.filePath(QStringLiteral("tone%1.wav").arg(PeerTones[0]));
    const CVoAccount::AudioState state = m_engine->playAudioFile(first, file, 0);
    QVERIFY(state.callFound);
    QVERIFY(!state.success);
    QCOMPARE(state.message, QStringLiteral("Failed to play audio file , Error : the call is mixed in a conference room"));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, QLatin1String(SipWords::WriterAccount), state.message));
    QTest::qWait(1000);
    QVERIFY(peer(0)->inCall() && peer(1)->inCall());
    QVERIFY(room->removeCall(second));
    QTRY_VERIFY2(log.countStarting(QStringLiteral("Disconnected !!, ")) > 0, qPrintable(log.dump()));
}

// An incoming call addressed to the account's domain is mixed and leaves the
// mix again; one addressed to the registrar's host (a PBX that writes the
// contact's host) is refused with the room's error line, and stays with the agent.
void TestSipConference::callAddressedToAnotherHost_data()
{
    QTest::addColumn<bool>("toDomain");
    QTest::newRow("to the domain") << true;
    QTest::newRow("to the host") << false;
}

void TestSipConference::callAddressedToAnotherHost()
{
    QFETCH(bool, toDomain);
    setUpAgents(2);
    const QUuid outgoing = answeredCallTo(0);
    const QString host = m_registrar->proxy(SipRegistrar::Udp);
    const QUuid incoming = answeredCallFrom(1, QStringLiteral("sip:agent1@") + (toDomain ? Domain : host));
    QVERIFY(!outgoing.isNull() && !incoming.isNull());

    std::unique_ptr<ConferenceRoom> room(m_engine->conferenceCall({outgoing}, this));
    RoomLog log(room.get());
    // The room keeps a refused call as a member; the error line tells.
    QVERIFY(room->addCall(incoming));
    if (toDomain) {
        QTRY_VERIFY2(log.mixing(), qPrintable(log.dump()));
    } else {
        QVERIFY2(log.hasMatch(QvSIP::LOG_ERROR,
                              QRegularExpression(QStringLiteral("^Error in connecting calls !!, .*err.reason : the call was "
                                                                "addressed to 127.0.0.1, not to the account's domain %1; "
                                                                "it cannot be mixed$")
                                                     .arg(QRegularExpression::escape(Domain)))),
                 qPrintable(log.dump()));
        QCOMPARE(log.countStarting(QStringLiteral("CONNECTED !!, ")), 0);
    }
    // Members answer the mix's re-INVITEs; then the call leaves the room.
    QTest::qWait(2000);
    QVERIFY2(room->removeCall(incoming), qPrintable(log.dump()));
    QTest::qWait(1500);
    QVERIFY(peer(0)->inCall() && peer(1)->inCall());
    room.reset();
    m_engine->hangupAllCalls();
    QTRY_VERIFY(!peer(0)->inCall() && !peer(1)->inCall());
}

VEXTO_TEST_GUILESS_MAIN(TestSipConference)
#include "tst_sipconference.moc"
