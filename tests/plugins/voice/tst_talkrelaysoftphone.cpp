#include "agentready.h"
#include "fileserverfixture.h"
#include "jsonclient.h"
#include "logfile.h"
#include "peerline.h"
#include "programhome.h"
#include "pulseaudioserver.h"
#include "testmain.h"
#include "wavanalysis.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

// Talkrelay next to the real softphone in the real program: a file that a
// local client downloads and plays goes into a real call and is heard in the
// peer's recording; mute and unmute reach the agent's microphone (a 1000 Hz
// sine of the private sound server).
namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
constexpr int FileTone = 2000;
// The file's first half second, so that the peer's recording shows its start.
constexpr int StartTone = 3000;
constexpr int MicTone = 1000;
constexpr int StartTimeoutMs = 60000;
constexpr int WaitMs = 15000;

QJsonObject message(const QString &eventClass, const QString &eventName, const QJsonObject &payload)
{
    return {{"event_class", eventClass}, {"event_name", eventName}, {"payload", payload}};
}

// The first message after `from` whose event (or replied event) has that name.
QJsonObject named(const JsonClient &client, const QString &eventName, int from)
{
    for (int i = from; i < client.received.size(); ++i) {
        const QJsonObject &m = client.received.at(i);
        if (m.value("event_name").toString() == eventName || m.value("req_event_name").toString() == eventName)
            return m;
    }
    return {};
}

// Sends a talk_relay command and returns its reply.
QJsonObject command(JsonClient &client, const QString &eventName, const QJsonObject &payload = {})
{
    const int from = client.received.size();
    client.send(message("talk_relay", eventName, payload));
    if (!QTest::qWaitFor([&] { return !named(client, eventName, from).isEmpty(); }, WaitMs))
        return {};
    return named(client, eventName, from);
}

} // namespace

class TestTalkrelaySoftphone : public QObject
{
    Q_OBJECT
private slots:
    void downloadedFileAndMuteReachThePeer();
};

void TestTalkrelaySoftphone::downloadedFileAndMuteReachThePeer()
{
    PulseAudioServer sound;
    QVERIFY(sound.start());
    QTemporaryDir dir;
    const QString peerHeard = dir.filePath("peer.wav");
    const QString tone = dir.filePath("tone.wav");
    QVERIFY(WavAnalysis::writeTones(tone, {{StartTone, 0.5}, {FileTone, 9.5}}, 16000));
    QFile toneFile(tone);
    QVERIFY(toneFile.open(QIODevice::ReadOnly));
    FileServerFixture files;
    files.setFile(toneFile.readAll());
    QVERIFY(files.start());
    PeerLine line;
    QVERIFY(line.start(WaitMs));
    SipPeerCore &peer = line.peer;
    peer.setRecordFile(peerHeard);
    ProgramHome::writeSettings({
        {"plugins/channel_plugin", ProgramHome::pluginList({"Voxdock", "Talkrelay"})},
        {"call/sip_account", line.agentAccounts()},
        {"call/sip_port", 5070},
        {"general_setting/log_level", AgentReady::ProgramLogLevel},
    });
    const QString temporary = dir.filePath("program-tmp");
    QVERIFY(QDir().mkpath(temporary));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary);
    program.setProcessEnvironment(environment);
    const QString sockets = ProgramHome::startUntilServing(program, Program, StartTimeoutMs);
    QVERIFY(!sockets.isEmpty());
    // The ASan program loads its plugins slowly on a busy machine.
    QVERIFY(!LogFile::waitForLine(ProgramHome::logFolder(), QRegularExpression("Talkrelay plugin is loaded"),
                                  StartTimeoutMs)
                 .isEmpty());
    QVERIFY(!LogFile::waitForLine(ProgramHome::logFolder(), AgentReady::line(), StartTimeoutMs).isEmpty());
    JsonClient client(QUrl(sockets + QStringLiteral("/?subscribeEvents=call,talk_relay")));
    QVERIFY(client.waitConnected());

    const QString url = files.url("/audio/tone.wav");
    client.send(message("talk_relay", "download", {{"file_url", url}, {"file_name", "tone.wav"}}));
    QTRY_VERIFY_WITH_TIMEOUT(!named(client, "download_status", 0).isEmpty(), WaitMs);
    QCOMPARE(named(client, "download_status", 0).value("payload").toObject().value("is_downloaded").toBool(), true);

    // The agent calls the peer, who answers.
    QSignalSpy ringing(&peer, &SipPeerCore::callReceived);
    client.send(message("call", "make_call", {{"destination_number", "agent2"}}));
    QTRY_COMPARE_WITH_TIMEOUT(ringing.size(), 1, WaitMs);
    QVERIFY(peer.answer());
    QTRY_VERIFY_WITH_TIMEOUT(!named(client, "media_state_changed", 0).isEmpty(), WaitMs);
    QTest::qWait(1500);

    // About 2 s of the file, then the agent's microphone muted for about 2 s.
    const QJsonObject played = command(client, "play", {{"file_name", "tone.wav"}});
    QCOMPARE(played.value("status_code").toInt(), 2000);
    QCOMPARE(played.value("payload").toObject().value("call_uuids").toArray().size(), 1);
    QTest::qWait(2000);
    QCOMPARE(command(client, "stop").value("status_code").toInt(), 2000);
    QTest::qWait(1500);
    QCOMPARE(command(client, "mute").value("status_code").toInt(), 2000);
    QTest::qWait(2000);
    QCOMPARE(command(client, "unmute").value("status_code").toInt(), 2000);
    // The far end's recording lags on a loaded machine.
    QTest::qWait(2500);
    peer.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(peer.liveCalls(), 0, WaitMs);
    QVERIFY(ProgramHome::stop(program));

    // The whole opening half second, then the rest of the file until the stop.
    const QString start = WavAnalysis::pattern(WavAnalysis::toneLevels(peerHeard, StartTone));
    const QString file = WavAnalysis::pattern(WavAnalysis::toneLevels(peerHeard, FileTone));
    const QString both = "start " + start + "\nfile  " + file;
    QVERIFY2(WavAnalysis::matches(start, "^[QM]*Q{8,}[QM]?<loud>{4,6}[LM]?Q{20,}"), qPrintable(both));
    QVERIFY2(WavAnalysis::matches(file, "^[QM]*Q{12,}[QM]{0,3}<loud>{12,30}[LM]{0,3}Q{20,}"), qPrintable(both));
    const int fileAfterStart = WavAnalysis::firstLoud(file) - WavAnalysis::firstLoud(start);
    QVERIFY2(fileAfterStart >= 4 && fileAfterStart <= 6, qPrintable(both));
    const QString mic = WavAnalysis::pattern(WavAnalysis::toneLevels(peerHeard, MicTone));
    QVERIFY2(WavAnalysis::matches(mic, "<loud>{5,}[LM]{0,3}Q{12,25}[QM]{0,3}<loud>{5,}"),
             qPrintable("microphone " + mic));
}

VEXTO_TEST_MAIN(TestTalkrelaySoftphone)
#include "tst_talkrelaysoftphone.moc"
