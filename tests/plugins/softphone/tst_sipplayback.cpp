#include "enginelog.h"
#include "pulseaudioserver.h"
#include "qvsip.h"
#include "registeredagent.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "testmain.h"
#include "wavanalysis.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString Domain = QStringLiteral("vexto.test");
constexpr int FileTone = 2000;
// The opening of the marked file: its first half second.
constexpr int StartTone = 3000;
// What the speaker's recorder keeps a second (16 kHz, mono, 16 bits), and
// what a phone keeps at most (48 kHz).
constexpr qint64 SpeakerBytesPerSecond = 32000;
constexpr qint64 MostPhoneBytesPerSecond = 96000;

// The registrar and the peer "agent2" registered there, recording what it hears.
bool startPeer(SipRegistrar &registrar, SipPeerCore &peer, const QString &heard)
{
    if (!registrar.start() || !peer.start())
        return false;
    peer.setRecordFile(heard);
    return peer.registerAt(registrar.proxy(SipRegistrar::Udp), QStringLiteral("agent2"), SipRegistrar::password(),
                           Domain)
        && peer.waitRegistered(10000);
}

// Whether `file`, `size` bytes long at the stop, has kept another 1.5 s of
// sound at `bytesPerSecond` within the tests' wait: a loaded machine records
// behind the wall clock.
bool keptAfter(const QString &file, qint64 size, qint64 bytesPerSecond)
{
    return QTest::qWaitFor([&] { return QFileInfo(file).size() >= size + 3 * bytesPerSecond / 2; }, TryWaitMs);
}

// The agent registered at `registrar` with short stack timers, or a null account.
// The peer plays no file, so it sends no RTP: the call keeps the program's own
// no-RTP rule (none), as a 5 s limit ended it mid-measurement on a slow machine.
QUuid startAgent(QvSIP *engine, SipRegistrar &registrar)
{
    engine->setStackTimers(50, 5, 0);
    return RegisteredAgent::start(engine, registrar.proxy(SipRegistrar::Udp), Domain);
}

} // namespace

// An audio file played into a call reaches the agent's speaker as well as the
// far end: the sound server's speaker is a null sink, whose monitor is recorded.
class TestSipPlayback : public QObject
{
    Q_OBJECT

private slots:
    void agentAndPeerHearTheFile();
    void wholeFileFromItsFirstSample_data();
    void wholeFileFromItsFirstSample();
};

void TestSipPlayback::agentAndPeerHearTheFile()
{
    PulseAudioServer sound;
    QVERIFY(sound.start());
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    const QString peerHeard = dir.filePath(QStringLiteral("peer.wav"));
    const QString agentHeard = dir.filePath(QStringLiteral("agent.wav"));
    QVERIFY(WavAnalysis::writeTone(tone, FileTone, 10.0, 16000));

    SipRegistrar registrar;
    SipPeerCore peer;
    QVERIFY(startPeer(registrar, peer, peerHeard));

    // Goes before the peer and the sound server, also when a check fails.
    std::unique_ptr<QvSIP> engine(QvSIP::instance(nullptr));
    const QUuid account = startAgent(engine.get(), registrar);
    QVERIFY(!account.isNull());

    QSignalSpy media(engine.get(), &QvSIP::mediaStateChanged);
    const QUuid callId = RegisteredAgent::answeredCall(engine.get(), account, &peer, QStringLiteral("agent2"), media);
    QVERIFY(!callId.isNull());

    QProcess speaker;
    speaker.start(QStringLiteral("parecord"),
                  {QStringLiteral("--server=") + sound.address(), QStringLiteral("--device=nullspk.monitor"),
                   QStringLiteral("--file-format=wav"), QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                   QStringLiteral("--format=s16le"), QStringLiteral("--latency-msec=20"), agentHeard});
    QVERIFY(speaker.waitForStarted(5000));
    // Silence, the file for about 2 s, silence after the stop. The recorder
    // asks for a short latency, else the sound server hands it the speaker's
    // sound seconds late; it has connected once its file grows.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(agentHeard).size() > 16000, 10000);
    QTest::qWait(1000);
    const CVoAccount::AudioState playing = engine->playAudioFile(callId, tone, 0);
    QVERIFY2(playing.success, qPrintable(playing.message));
    QTest::qWait(2000);
    const CVoAccount::AudioState stopped = engine->pauseAudioFile(callId);
    QVERIFY2(stopped.success, qPrintable(stopped.message));
    // Room for the silence after the stop. The phone's rate is not in its file
    // until the call ends; a lower one only waits longer.
    const qint64 speakerAtStop = QFileInfo(agentHeard).size();
    const qint64 peerAtStop = QFileInfo(peerHeard).size();
    QVERIFY(keptAfter(agentHeard, speakerAtStop, SpeakerBytesPerSecond));
    QVERIFY(keptAfter(peerHeard, peerAtStop, MostPhoneBytesPerSecond));
    speaker.terminate();
    QVERIFY(speaker.waitForFinished(5000));
    engine->hangupAllCalls();
    QTRY_VERIFY(!peer.inCall());
    engine.reset();

    // About 2 s of the file between silences; a file that went on would be
    // longer.
    for (const QString &heard : {agentHeard, peerHeard}) {
        const QString levels = WavAnalysis::pattern(WavAnalysis::toneLevels(heard, FileTone));
        QVERIFY2(WavAnalysis::matches(levels, QStringLiteral("^[QM]*Q{8,}[QM]{0,3}<loud>{12,30}[LM]{0,3}Q{5,}")),
                 qPrintable(heard + QLatin1Char(' ') + levels));
    }
}

// The call's codecs: a G.711 call runs at 8 kHz, half the file's rate.
void TestSipPlayback::wholeFileFromItsFirstSample_data()
{
    QTest::addColumn<QStringList>("codecs");
    QTest::newRow("the stack's codecs") << QStringList();
    QTest::newRow("G.711 only") << QStringList{QStringLiteral("PCMU/8000/1"), QStringLiteral("PCMA/8000/1")};
}

// Opening the call's player restarts the call's microphone; the file must not
// start before the call's audio runs in time again, else the far end misses its
// opening and the end comes early.
void TestSipPlayback::wholeFileFromItsFirstSample()
{
    QFETCH(QStringList, codecs);
    PulseAudioServer sound;
    QVERIFY(sound.start());
    QTemporaryDir dir;
    const QString marked = dir.filePath(QStringLiteral("marked.wav"));
    const QString peerHeard = dir.filePath(QStringLiteral("peer.wav"));
    QVERIFY(WavAnalysis::writeTones(marked, {{StartTone, 0.5}, {FileTone, 2.5}}, 16000));

    SipRegistrar registrar;
    SipPeerCore peer;
    QVERIFY(startPeer(registrar, peer, peerHeard));

    std::unique_ptr<QvSIP> engine(QvSIP::instance(nullptr));
    const QUuid account = startAgent(engine.get(), registrar);
    QVERIFY(!account.isNull());
    if (!codecs.isEmpty())
        engine->setCodecs(codecs);
    QSignalSpy media(engine.get(), &QvSIP::mediaStateChanged);
    const QUuid callId = RegisteredAgent::answeredCall(engine.get(), account, &peer, QStringLiteral("agent2"), media);
    QVERIFY(!callId.isNull());
    QTest::qWait(1500);

    QSignalSpy stopped(engine.get(), &QvSIP::audioFilePlayingStoped);
    QElapsedTimer clock;
    clock.start();
    const CVoAccount::AudioState playing = engine->playAudioFile(callId, marked, 0);
    QVERIFY2(playing.success, qPrintable(playing.message));
    QVERIFY(stopped.wait(20000));
    const qint64 heardFor = clock.elapsed();
    QCOMPARE(stopped.first().at(2).toString(), QStringLiteral("End of the audio file"));
    // Room for the silence after the end, as above.
    QVERIFY(keptAfter(peerHeard, QFileInfo(peerHeard).size(), MostPhoneBytesPerSecond));
    engine->hangupAllCalls();
    QTRY_VERIFY(!peer.inCall());
    engine.reset();

    // All 3 s were played, none skipped at the start.
    QVERIFY2(heardFor >= 2900, qPrintable(QString::number(heardFor)));
    const QString start = WavAnalysis::pattern(WavAnalysis::toneLevels(peerHeard, StartTone));
    const QString rest = WavAnalysis::pattern(WavAnalysis::toneLevels(peerHeard, FileTone));
    const QString both = QStringLiteral("start ") + start + QStringLiteral("\nrest  ") + rest;
    QVERIFY2(WavAnalysis::matches(start, QStringLiteral("^[QM]*Q{8,}[QM]?<loud>{4,6}[LM]?Q{20,}")), qPrintable(both));
    QVERIFY2(WavAnalysis::matches(rest, QStringLiteral("^[QM]*Q{12,}[QM]{0,3}<loud>{23,27}[LM]{0,3}Q{5,}")),
             qPrintable(both));
    // The rest follows the opening without a gap.
    const int restAfter = WavAnalysis::firstLoud(rest) - WavAnalysis::firstLoud(start);
    QVERIFY2(restAfter >= 4 && restAfter <= 6, qPrintable(both));
}

VEXTO_TEST_GUILESS_MAIN(TestSipPlayback)
#include "tst_sipplayback.moc"
