// What the parties of a conference hear while the agent uses the conference
// panel: the agent's microphone is a 1000 Hz tone of a private sound server,
// each of three peers plays a tone of its own and records what it hears.
#include "busmember.h"
#include "callwidget.h"
#include "confcontainer.h"
#include "conferencewidget.h"
#include "datastore.h"
#include "freeport.h"
#include "intermediatewidget.h"
#include "phone.h"
#include "phonewidget.h"
#include "pulseaudioserver.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "sipwords.h"
#include "testmain.h"
#include "voxdock.h"
#include "wavanalysis.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString Domain = QStringLiteral("vexto.test");
constexpr int TalkMs = 1500;
constexpr int AgentTone = 1000;
// The caller, the party added first and the party added second. A codec's
// error on a sum of tones repeats with the sum's common period: these share
// 300 Hz, whose multiples stay clear of the agent's tone.
const int PeerTones[] = {600, 1500, 2400};
constexpr int Peers = 3;
// A quarter of full scale: the mix adds the agent and three parties, and the
// stack clips a sum past full scale, whose distortion lands on other tones.
constexpr double PeerAmplitude = 0.25;
constexpr qint64 BlockMs = 100;
// The agent is judged from this long after the room reports a joined call
// mixed: the stack has answered the call's re-INVITE and rebuilds its mix.
constexpr qint64 SettleMs = 1000;

bool saw(const QSignalSpy &progress, SipPeerCore::CallProgress wanted)
{
    return std::any_of(progress.cbegin(), progress.cend(), [wanted](const QList<QVariant> &p) {
        return p.at(0).value<SipPeerCore::CallProgress>() == wanted;
    });
}

} // namespace

class TestCallPanelAudio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void muteAllSilencesTheAgentOnly();
    void fourPartiesHearEveryoneUntilTheRoomDissolves();

private:
    // What peer `peer` heard of `tone`, one letter a block.
    QString heard(int peer, int tone) const;
    // Checks the letters of `tone` at peer `peer` (its last `lastBlocks`
    // only, when given) against `expected` (see WavAnalysis::matches); adds a
    // line to the failures otherwise.
    void expect(int peer, int tone, const QString &expected, const char *what, int lastBlocks = -1);
    // Checks that peer `peer` heard the agent in every block from `from` to
    // `to` (the test's clock), counted back from the end of its call; or, not
    // `heard`, that it heard the agent in none.
    void expectAgentThroughout(int peer, qint64 from, qint64 to, const char *what, bool heard = true);
    // When the room first reported a pair of calls mixed at or after `since`
    // (the test's clock), waiting for it; -1 when it did not.
    qint64 mixedSince(qint64 since);
    intermediatewidget *answeredConsultation(SipPeerCore *peer);
    // The caller's call answered from the panel, the agent talking to it,
    // then Conference with a consultation call to `number`.
    callwidget *conferenceFromAnsweredCall(const QString &number);
    qint64 now() const { return m_clock.elapsed(); }

    PulseAudioServer m_sound;
    QTemporaryDir m_dir;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::vector<std::unique_ptr<SipPeerCore>> m_peers;
    std::unique_ptr<EventManager> m_bus;
    std::unique_ptr<Voxdock> m_plugin;
    QStandardItemModel m_model;
    phonewidget *m_panel = nullptr;
    QElapsedTimer m_clock;
    bool m_callEnded[Peers] = {};
    qint64 m_endedAt[Peers] = {};
    QList<qint64> m_mixed;

    QStringList m_failures;
};

void TestCallPanelAudio::initTestCase()
{
    QVERIFY(m_sound.start());
    qRegisterMetaType<HomePluginInterface::ERingStatus>();
    qRegisterMetaType<HomePluginInterface::ELogLevel>();
    qRegisterMetaType<QHash<QString, QString>>();
    DataStore *store = DataStore::instance(QStringLiteral("Vexto Tests"), QStringLiteral("callpanelaudio"), qApp);
    m_registrar = std::make_unique<SipRegistrar>();
    QVERIFY(m_registrar->start());
    for (int i = 0; i < Peers; ++i) {
        const QString tone = m_dir.filePath(QStringLiteral("tone%1.wav").arg(PeerTones[i]));
        QVERIFY(WavAnalysis::writeTone(tone, PeerTones[i], 120.0, 8000, PeerAmplitude));
        m_peers.push_back(std::make_unique<SipPeerCore>());
        QVERIFY(m_peers.back()->start());
        m_peers.back()->setPlayFile(tone);
        m_peers.back()->setRecordFile(m_dir.filePath(QStringLiteral("heard%1.wav").arg(i)));
        QVERIFY(m_peers.back()->registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent%1").arg(i + 2),
                                           SipRegistrar::password(), Domain));
        QVERIFY(m_peers.back()->waitRegistered(TryWaitMs));
    }
    store->writeGroupInfo("call",
                          {{"sip_account", m_registrar->agentAccounts(Domain)},
                           {"sip_port", FreePort::udp()}},
                          QStringLiteral("ProvisioningUser_Class"));
    m_bus = std::make_unique<EventManager>();
    m_plugin = std::make_unique<Voxdock>();
    m_plugin->dataStore = store;
    m_plugin->eventManager = m_bus.get();
    connect(m_plugin.get(), &Voxdock::offerItem, this, [this](QJsonDocument offer, bool, bool, QUuid sessionId) {
        m_panel = new phonewidget(sessionId, offer, m_bus.get(), &m_model, nullptr);
    });
    connect(m_plugin.get(), &Voxdock::logMessage, this,
            [this](HomePluginInterface::ELogLevel, const QString &writtenBy, const QString &message) {
                if (m_clock.isValid() && writtenBy == QLatin1String(SipWords::WriterConferenceRoom)
                    && message.startsWith(QLatin1String("CONNECTED !!")))
                    m_mixed << now();
            });
    m_plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    QTRY_VERIFY(!m_plugin->phone()->defaultAccountId().isNull());
    // A phone writes its tones (a call's end) into the file it records to:
    // what it heard is kept as its call ends.
    for (int i = 0; i < Peers; ++i) {
        connect(m_peers.at(i).get(), &SipPeerCore::callProgress, this, [this, i](SipPeerCore::CallProgress progress) {
            if (progress != SipPeerCore::Ended)
                return;
            m_endedAt[i] = now();
            const QString kept = m_dir.filePath(QStringLiteral("call%1.wav").arg(i));
            QFile::remove(kept);
            m_callEnded[i] = QFile::copy(m_dir.filePath(QStringLiteral("heard%1.wav").arg(i)), kept);
        });
    }
}

void TestCallPanelAudio::cleanupTestCase()
{
    delete m_panel;
    m_plugin.reset();
    m_bus.reset();
    m_peers.clear();
    m_registrar.reset();
}

QString TestCallPanelAudio::heard(int peer, int tone) const
{
    return WavAnalysis::pattern(WavAnalysis::toneLevels(m_dir.filePath(QStringLiteral("call%1.wav").arg(peer)), tone));
}

void TestCallPanelAudio::expect(int peer, int tone, const QString &expected, const char *what, int lastBlocks)
{
    const QString letters = lastBlocks < 0 ? heard(peer, tone) : heard(peer, tone).right(lastBlocks);
    if (!WavAnalysis::matches(letters, expected))
        m_failures << QStringLiteral("peer %1 hears %2 Hz %3: %4 in\n%5")
                          .arg(peer)
                          .arg(tone)
                          .arg(QLatin1String(what), expected, letters);
}

void TestCallPanelAudio::expectAgentThroughout(int peer, qint64 from, qint64 to, const char *what, bool heard)
{
    const QString letters = this->heard(peer, AgentTone);
    const int first = letters.size() - int((m_endedAt[peer] - from) / BlockMs);
    const int blocks = int((to - from) / BlockMs);
    const QString judged = letters.mid(first, blocks);
    if (first < 0 || judged.size() != blocks
        || !WavAnalysis::matches(judged, heard ? QStringLiteral("^<loud>+$") : QStringLiteral("^Q+$")))
        m_failures << QStringLiteral("peer %1 %2 the agent %3 (blocks %4 to %5): %6 in\n%7")
                          .arg(peer)
                          .arg(heard ? QLatin1String("hears") : QLatin1String("does not hear"))
                          .arg(QLatin1String(what))
                          .arg(first)
                          .arg(first + blocks)
                          .arg(judged, letters);
}

qint64 TestCallPanelAudio::mixedSince(qint64 since)
{
    const auto mixedAt = [this, since] {
        const auto at = std::find_if(m_mixed.cbegin(), m_mixed.cend(), [since](qint64 t) { return t >= since; });
        return at == m_mixed.cend() ? qint64(-1) : *at;
    };
    return QTest::qWaitFor([&mixedAt] { return mixedAt() >= 0; }, TryWaitMs) ? mixedAt() : -1;
}

void TestCallPanelAudio::cleanup()
{
    for (const auto &peer : m_peers) {
        if (peer->inCall())
            peer->hangUp();
        QTRY_VERIFY(peer->liveCalls() == 0);
    }
    delete m_panel;
    m_panel = nullptr;
    std::fill(std::begin(m_callEnded), std::end(m_callEnded), false);
    m_failures.clear();
    m_mixed.clear();
}

void TestCallPanelAudio::muteAllSilencesTheAgentOnly()
{
    SipPeerCore *caller = m_peers.at(0).get();
    SipPeerCore *added = m_peers.at(1).get();
    m_clock.start();
    QVERIFY(caller->call(QStringLiteral("sip:agent1@") + Domain, false));
    callwidget *call = conferenceFromAnsweredCall(QStringLiteral("agent3"));
    QVERIFY(call);
    intermediatewidget *leg = nullptr;
    QTRY_VERIFY((leg = m_panel->findChild<intermediatewidget *>()));
    QTRY_VERIFY(added->inCall());
    QVERIFY(added->answer());
    QTRY_VERIFY(leg->findChild<QWidget *>("addButton")->isVisible());
    QTest::qWait(TalkMs);
    const qint64 clicked = now();
    leg->findChild<QPushButton *>("addButton")->click();
    confcontainer *room = m_panel->findChild<confcontainer *>();
    QVERIFY(room);
    QTRY_COMPARE(room->findChildren<conferencewidget *>().size(), 2);
    const qint64 joined = mixedSince(clicked);
    QVERIFY(joined >= 0);

    // Talk, Mute All, talk, Unmute All, talk.
    QTest::qWait(4000);
    const qint64 muted = now();
    room->findChild<QPushButton *>("muteAll")->click();
    QTest::qWait(4000);
    room->findChild<QPushButton *>("unmuteAll")->click();
    QTest::qWait(4000);
    room->findChild<QPushButton *>("end")->click();
    QTRY_VERIFY(m_callEnded[0] && m_callEnded[1]);

    for (int i = 0; i < 2; ++i) {
        const QString heard = m_dir.filePath(QStringLiteral("call%1.wav").arg(i));
        const QString agent = WavAnalysis::pattern(WavAnalysis::toneLevels(heard, AgentTone));
        const QString other = WavAnalysis::pattern(WavAnalysis::toneLevels(heard, PeerTones[1 - i]));
        const QString trace = QStringLiteral("peer %1\nagent %2\nother %3").arg(i).arg(agent, other);
        // The agent: heard, then silent for about 4 s, then heard again; the
        // held first call comes back into the mix, not alone.
        QVERIFY2(WavAnalysis::matches(agent, QStringLiteral("<loud>{20,}[MQ]{0,8}Q{25,}[MQ]{0,8}<loud>{20,}")),
                 qPrintable(trace));
        // The other party is heard throughout the mute.
        QVERIFY2(WavAnalysis::matches(other, QStringLiteral("<loud>{80,}")), qPrintable(trace));
        // The agent throughout, from the join until the mute.
        expectAgentThroughout(i, joined + SettleMs, muted, "from the join to the mute");
    }
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(QLatin1Char('\n'))));
}

callwidget *TestCallPanelAudio::conferenceFromAnsweredCall(const QString &number)
{
    if (!QTest::qWaitFor([this] { return m_panel != nullptr; }, TryWaitMs))
        return nullptr;
    callwidget *call = m_panel->findChild<callwidget *>();
    call->findChild<QPushButton *>("answer")->click();
    if (!QTest::qWaitFor([call] { return call->findChild<QLabel *>("callState")->text() == QLatin1String("Speaking"); },
                         TryWaitMs))
        return nullptr;
    // The agent talks to each party before the next step, as agents do.
    QTest::qWait(TalkMs);
    call->findChild<QPushButton *>("conference")->click();
    call->findChild<QLineEdit *>("confNumber")->setText(number);
    call->findChild<QPushButton *>("confButton")->click();
    return call;
}

// The session's consultation leg once the peer has answered it.
intermediatewidget *TestCallPanelAudio::answeredConsultation(SipPeerCore *peer)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    intermediatewidget *leg = nullptr;
    if (!QTest::qWaitFor([this, &leg] { return (leg = m_panel->findChild<intermediatewidget *>()) != nullptr; },
                         TryWaitMs)
        || !QTest::qWaitFor([peer] { return peer->inCall(); }, TryWaitMs) || !peer->answer()
        || !QTest::qWaitFor([leg] { return leg->findChild<QWidget *>("addButton")->isVisible(); }, TryWaitMs))
        return nullptr;
    return leg;
}

// The agent builds a room of four from the panel (Conference, consultation,
// Add Now, the room's Add, Add Now; the room hears nothing of the agent's
// consultation, the party consulted hears the agent), mutes and unmutes it, and the parties
// leave one by one: the fourth party is mixed with the others, every party
// hears the agent but while muted; the call the room falls to is an ordinary
// call again, held and resumed, and hears the agent.
void TestCallPanelAudio::fourPartiesHearEveryoneUntilTheRoomDissolves()
{
    SipPeerCore *caller = m_peers.at(0).get();
    SipPeerCore *first = m_peers.at(1).get();
    SipPeerCore *second = m_peers.at(2).get();
    m_clock.start();
    QSignalSpy callerProgress(caller, &SipPeerCore::callProgress);
    QVERIFY(caller->call(QStringLiteral("sip:agent1@") + Domain, false));
    callwidget *call = conferenceFromAnsweredCall(QStringLiteral("agent3"));
    QVERIFY(call);
    intermediatewidget *leg = answeredConsultation(first);
    QVERIFY(leg);
    QTest::qWait(TalkMs);
    const qint64 firstClick = now();
    leg->findChild<QPushButton *>("addButton")->click();
    QPointer<confcontainer> room = m_panel->findChild<confcontainer *>();
    QVERIFY(room);
    QTRY_COMPARE(room->findChildren<conferencewidget *>().size(), 2);
    const qint64 firstJoin = mixedSince(firstClick);
    QVERIFY(firstJoin >= 0);
    QTest::qWait(4000);

    // The room's Add: the agent briefs the fourth party alone.
    const qint64 roomAdd = now();
    room->findChild<QPushButton *>("conference")->click();
    room->findChild<QLineEdit *>("confNumber")->setText("agent4");
    room->findChild<QPushButton *>("addConference")->click();
    leg = answeredConsultation(second);
    QVERIFY(leg);
    const qint64 consulted = now();
    QTest::qWait(3 * TalkMs);
    const qint64 secondClick = now();
    leg->findChild<QPushButton *>("addButton")->click();
    QTRY_COMPARE(room->findChildren<conferencewidget *>().size(), 3);
    const qint64 secondJoin = mixedSince(secondClick);
    QVERIFY(secondJoin >= 0);
    QTest::qWait(4000);

    const qint64 muted = now();
    room->findChild<QPushButton *>("muteAll")->click();
    QTest::qWait(3000);
    const qint64 unmuted = now();
    room->findChild<QPushButton *>("unmuteAll")->click();
    QTest::qWait(3000);

    const qint64 secondLeft = now();
    second->hangUp();
    QTRY_COMPARE(room->findChildren<conferencewidget *>().size(), 2);
    QTest::qWait(3000);
    const qint64 firstLeft = now();
    first->hangUp();
    QTRY_VERIFY(room.isNull());
    QTRY_VERIFY((call = m_panel->findChild<callwidget *>()));
    QTest::qWait(3000);

    // The call the room fell to holds and resumes like any other.
    const qint64 held = now();
    call->findChild<QPushButton *>("hold")->click();
    QTRY_VERIFY(saw(callerProgress, SipPeerCore::HeldByRemote));
    QTRY_VERIFY(call->findChild<QWidget *>("unhold")->isVisible());
    QTest::qWait(1000);
    const qint64 resumed = now();
    call->findChild<QPushButton *>("unhold")->click();
    QTRY_VERIFY(saw(callerProgress, SipPeerCore::ResumedByRemote));
    QTest::qWait(3000);
    const qint64 end = now();
    caller->hangUp();
    QTRY_VERIFY(m_callEnded[0] && m_callEnded[1] && m_callEnded[2]);

    // The agent: heard by every party, silent for about 3 s while muted,
    // heard again; by the call the room fell to once it was resumed.
    for (int peer = 0; peer < Peers; ++peer)
        expect(peer, AgentTone, QStringLiteral("<loud>{20,}[MQ]{0,8}Q{25,}[MQ]{0,8}<loud>{20,}"), "around the mute");
    // The agent throughout, from each party's join until the mute, but while consulting.
    for (int peer = 0; peer < 2; ++peer) {
        expectAgentThroughout(peer, firstJoin + SettleMs, roomAdd, "from the first join to the room's Add");
        expectAgentThroughout(peer, secondJoin + SettleMs, muted, "from the fourth party's join to the mute");
    }
    expectAgentThroughout(2, secondJoin + SettleMs, muted, "from its join to the mute");
    // The consultation: the fourth party hears the agent, the room does not.
    expectAgentThroughout(2, consulted + SettleMs, secondClick, "while consulted");
    for (int peer = 0; peer < 2; ++peer)
        expectAgentThroughout(peer, roomAdd + SettleMs, secondClick, "while the agent consults", false);
    expect(0, AgentTone, QStringLiteral("<loud>{20,}"), "once resumed", int((end - resumed) / BlockMs));
    // The parties: the first two each other, the fourth party and the first two each other.
    expect(0, PeerTones[1], QStringLiteral("<loud>{40,}"), "in the room");
    expect(1, PeerTones[0], QStringLiteral("<loud>{40,}"), "in the room");
    for (int peer = 0; peer < 2; ++peer) {
        expect(peer, PeerTones[2], QStringLiteral("<loud>{20,}"), "in the room");
        expect(2, PeerTones[peer], QStringLiteral("<loud>{20,}"), "in the room");
    }
    const QString times = QStringLiteral("room's Add %1, consulted %2, Add Now %3 %4, mixed %5 %6, mute %7, "
                                         "unmute %8, leaves %9 %10, hold %11, resume %12, end %13")
                              .arg(roomAdd)
                              .arg(consulted)
                              .arg(firstClick)
                              .arg(secondClick)
                              .arg(firstJoin)
                              .arg(secondJoin)
                              .arg(muted)
                              .arg(unmuted)
                              .arg(secondLeft)
                              .arg(firstLeft)
                              .arg(held)
                              .arg(resumed)
                              .arg(end);
    QVERIFY2(m_failures.isEmpty(), qPrintable(times + QLatin1Char('\n') + m_failures.join(QLatin1Char('\n'))));
}

VEXTO_TEST_MAIN(TestCallPanelAudio)
#include "tst_callpanelaudio.moc"
