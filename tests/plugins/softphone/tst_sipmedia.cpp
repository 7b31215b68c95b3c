#include "enginelog.h"
#include "freeport.h"
#include "qvsip.h"
#include "registeredagent.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "sipwords.h"
#include "testmain.h"
#include "wavanalysis.h"

#include <QDir>
#include <QtEndian>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using RegisteredAgent::lastOf;

const QString Domain = QStringLiteral("vexto.test");
const QString Engine = QLatin1String(SipWords::WriterEngine);
const QString Account = QLatin1String(SipWords::WriterAccount);
const QString Guard = QLatin1String(SipWords::GuardPrefix);

// ALSA's default device as a sound card that is not there. ALSA reads its
// configuration once per process, so this comes before the first SIP core.
bool configureMissingSoundCard()
{
    QFile file(QDir::home().filePath(QStringLiteral(".asoundrc")));
    return file.open(QIODevice::WriteOnly) && file.write("pcm.!default { type hw card 99 }\n") > 0;
}

// A copy of a WAV file whose "data" chunk claims about a gigabyte, as files
// written by streaming tools do.
bool writeOversizedCopy(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = source.readAll();
    const int data = bytes.indexOf("data");
    if (data < 0)
        return false;
    qToLittleEndian<quint32>(0x7FFFE000u, bytes.data() + data + 4);
    QFile target(to);
    return target.open(QIODevice::WriteOnly) && target.write(bytes) == bytes.size();
}

QList<SipPeerCore::CallProgress> progressOf(const QSignalSpy &spy)
{
    QList<SipPeerCore::CallProgress> progress;
    for (const QVariantList &args : spy)
        progress.append(args.at(0).value<SipPeerCore::CallProgress>());
    return progress;
}

} // namespace

// Sound devices, codecs and audio files played into calls, on a machine
// without a sound card: the engine's microphone is silent and the agent's
// copy of a file played into a call has nowhere to go.
class TestSipMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void operationsOnAStoppedEngine();
    void devicesWithoutASoundCard();
    void codecList();
    void codecsOnTheWireAndAudioFiles();

private:
    void startEngine();

    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
};

void TestSipMedia::initTestCase()
{
    QVERIFY(configureMissingSoundCard());
}

void TestSipMedia::init()
{
    m_engine = QvSIP::instance(nullptr);
    m_engine->setStackTimers(50, 5, 5);
    m_log = std::make_unique<EngineLog>(m_engine);
}

void TestSipMedia::cleanup()
{
    delete m_engine;
    m_engine = nullptr;
    m_log.reset();
}

void TestSipMedia::startEngine()
{
    m_engine->setSipPort(FreePort::udp());
    m_engine->start();
    QVERIFY(m_engine->isRunning());
}

void TestSipMedia::operationsOnAStoppedEngine()
{
    QCOMPARE(m_engine->captureDevices(), QStringList());
    QCOMPARE(m_engine->playbackDevices(), QStringList());
    QVERIFY(!m_engine->setCaptureDevice(0));
    QVERIFY(!m_engine->setPlaybackDevice(0));
    m_engine->setCaptureVolume(50);
    m_engine->setPlaybackVolume(50);
    QCOMPARE(m_engine->codecs(), QStringList());
    m_engine->setCodecs({QStringLiteral("PCMU/8000/1")});
    const QStringList texts{QStringLiteral("get capure device failed"),  QStringLiteral("get playback device failed"),
                            QStringLiteral("set capture device failed"), QStringLiteral("Set playback device failed"),
                            QStringLiteral("Set capture device volume failed"),
                            QStringLiteral("Set playback device volume failed"),
                            QStringLiteral("Get codecs list failed"),    QStringLiteral("Set Codecs list failed")};
    QCOMPARE(m_log->lines().size(), texts.size());
    for (const QString &text : texts)
        QVERIFY2(m_log->has(QvSIP::LOG_ERROR, Engine, Guard + text), qPrintable(text));
}

// The stack always lists ALSA's default device; without a sound card behind
// it the stack knows nothing the device can capture, and selecting it fails cleanly.
void TestSipMedia::devicesWithoutASoundCard()
{
    startEngine();
    const QStringList devices = m_engine->captureDevices();
    QCOMPARE(devices.size(), 1);
    QVERIFY(!devices.first().isEmpty());
    QCOMPARE(m_engine->playbackDevices(), devices);
    QVERIFY(!m_engine->setCaptureDevice(0));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine,
                       QStringLiteral("Failed to set Capture Device, Error: setCaptureDev: %1 cannot capture (status=-1)")
                           .arg(devices.first())));
    QVERIFY(!m_engine->setCaptureDevice(1));
    QVERIFY(!m_engine->setPlaybackDevice(-1));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine,
                       QStringLiteral("Failed to set Capture Device, Error: setCaptureDev: no sound device at index 1 of 1 (status=-1)")));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine,
                       QStringLiteral("Failed to set PlayBack Device, Error: setPlaybackDev: no sound device at index -1 of 1 (status=-1)")));
    // Volumes with no account and no call change nothing and log nothing.
    m_log->clear();
    m_engine->setCaptureVolume(80);
    m_engine->setPlaybackVolume(0);
    QCOMPARE(m_log->lines().size(), 0);
}

void TestSipMedia::codecList()
{
    startEngine();
    const QStringList codecs = m_engine->codecs();
    QVERIFY2(codecs.contains(QStringLiteral("G722/16000/1")), qPrintable(codecs.join(QLatin1Char(' '))));
    QVERIFY(codecs.contains(QStringLiteral("PCMU/8000/1")));
    QVERIFY(codecs.contains(QStringLiteral("PCMA/8000/1")));
    QVERIFY(codecs.filter(QRegularExpression(QStringLiteral("^iLBC/"), QRegularExpression::CaseInsensitiveOption)).isEmpty());

    m_engine->setCodecs({});
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine, QStringLiteral("Codec List canot be empty")));
    QCOMPARE(m_engine->codecs(), codecs);

    // An unknown codec is logged and skipped; the list still decides the order.
    m_engine->setCodecs({QStringLiteral("G722/16000/1"), QStringLiteral("iLBC/8000/1"), QStringLiteral("PCMA/8000/1")});
    QVERIFY(m_log->hasMatch(QvSIP::LOG_ERROR, Engine,
                            QRegularExpression(QStringLiteral("^Failed to set codec:iLBC/8000/1 ,Priority2,Error."))));
    QVERIFY(m_log->has(QvSIP::LOG_INFO, Engine,
                       QStringLiteral("Codecs set order  : G722/16000/1 (Priority : 3), PCMA/8000/1 (Priority : 1), ")));
    const QStringList reordered = m_engine->codecs();
    QCOMPARE(reordered.mid(0, 2), (QStringList{QStringLiteral("G722/16000/1"), QStringLiteral("PCMA/8000/1")}));
    QCOMPARE(reordered.size(), codecs.size());
}

// One call carries the checks on the wire and in the peer's ear: the INVITE
// offers only the listed codecs, in order, and the first is used; a tone file
// played into the call is heard by the peer, silence without it.
void TestSipMedia::codecsOnTheWireAndAudioFiles()
{
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    const QString heard = dir.filePath(QStringLiteral("heard.wav"));
    QVERIFY(WavAnalysis::writeTone(tone, 1000, 3.0));
    const quint32 toneSamples = 24000;
    // The peer talks the whole call: a peer that sends no sound leaves only its
    // sparse reports to keep the engine's 5 s no-media limit from ending the call.
    const QString peerTone = dir.filePath(QStringLiteral("peer.wav"));
    QVERIFY(WavAnalysis::writeTone(peerTone, 400, 30.0));

    SipRegistrar registrar;
    QVERIFY(registrar.start());
    SipPeerCore peer;
    QVERIFY(peer.start());
    peer.setPlayFile(peerTone);
    peer.setRecordFile(heard);
    QVERIFY(peer.registerAt(registrar.proxy(SipRegistrar::Udp), QStringLiteral("agent2"), SipRegistrar::password(), Domain));
    QVERIFY(peer.waitRegistered(10000));

    const QUuid account = RegisteredAgent::start(m_engine, registrar.proxy(SipRegistrar::Udp), Domain);
    QVERIFY(!account.isNull());
    // PCMA after the peer's own first choices: the offer's order decides.
    m_engine->setCodecs({QStringLiteral("PCMA/8000/1"), QStringLiteral("PCMU/8000/1")});

    QSignalSpy media(m_engine, &QvSIP::mediaStateChanged);
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    QSignalSpy stopped(m_engine, &QvSIP::audioFilePlayingStoped);
    QSignalSpy received(&peer, &SipPeerCore::callReceived);
    QSignalSpy peerProgress(&peer, &SipPeerCore::callProgress);
    const QUuid callId = m_engine->makeCall(account, QStringLiteral("agent2"), {}, QUuid());
    QVERIFY(!callId.isNull());
    QTRY_COMPARE(received.size(), 1);
    QVERIFY(peer.answer());
    QTRY_COMPARE(lastOf(media, callId).value(1).value<QvSIP::EMediaState>(), QvSIP::ACTIVE);

    const QRegularExpression invite(QStringLiteral("REQ INVITE sip:agent2@[^\\n]* sdp=m=audio \\d+ RTP/AVP ([0-9 ]+)"));
    const QRegularExpressionMatch offer = invite.match(registrar.log());
    QVERIFY2(offer.hasMatch(), qPrintable(registrar.log()));
    // PCMA (8), PCMU (0), then only telephone events (dynamic numbers).
    const QStringList payloads = offer.captured(1).trimmed().split(QLatin1Char(' '));
    QCOMPARE(payloads.mid(0, 2), (QStringList{QStringLiteral("8"), QStringLiteral("0")}));
    for (const QString &payload : payloads.mid(2))
        QVERIFY2(payload.toInt() >= 96, qPrintable(offer.captured(0)));
    QCOMPARE(m_engine->callStats(callId).codecInUse, QStringLiteral("PCMA/8000"));

    // Silence, the tone for about 1.5 s, silence, the tone's last second.
    QTest::qWait(1000);
    CVoAccount::AudioState state = m_engine->playAudioFile(callId, tone, 0);
    QVERIFY(state.callFound);
    QVERIFY(state.success);
    QVERIFY(state.playing);
    QCOMPARE(state.message, QStringLiteral("Playing audio file"));
    QCOMPARE(state.length, toneSamples);
    QCOMPARE(state.file, tone);
    QTest::qWait(1500);
    state = m_engine->pauseAudioFile(callId);
    QVERIFY(state.success);
    QCOMPARE(state.message, QStringLiteral("Stoped"));
    QCOMPARE(state.file, tone);
    QCOMPARE(state.length, toneSamples);
    QVERIFY2(state.position >= 8000 * 1.2 && state.position <= 8000 * 2.5, qPrintable(QString::number(state.position)));
    QTest::qWait(1000);
    state = m_engine->playAudioFile(callId, tone, 2 * 8000);
    QVERIFY(state.success);
    QTRY_COMPARE(stopped.size(), 1);
    QCOMPARE(stopped.at(0), (QVariantList{callId, tone, QLatin1String(SipWords::AudioFileEnded)}));
    QVERIFY(m_log->has(QvSIP::LOG_TRACE, Engine,
                       QStringLiteral("Playing audio file is stoped,CallID:") + callId.toString(QUuid::WithoutBraces).left(8)));
    QTest::qWait(1000);

    // After its end the file is no longer playing.
    state = m_engine->pauseAudioFile(callId);
    QVERIFY(state.callFound);
    QVERIFY(!state.success);
    QCOMPARE(state.message, QStringLiteral("No playback active"));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Account, QStringLiteral("No playback active")));
    state = m_engine->playAudioFile(callId, tone, toneSamples);
    QVERIFY(!state.success);
    QCOMPARE(state.message, QStringLiteral("Invalid seek_position, Max seek position : 24000"));
    // Lengths and seek limits come from what the file holds, not its header's claim.
    const QString oversized = dir.filePath(QStringLiteral("oversized.wav"));
    QVERIFY(writeOversizedCopy(tone, oversized));
    state = m_engine->playAudioFile(callId, oversized, toneSamples);
    QCOMPARE(state.message, QStringLiteral("Invalid seek_position, Max seek position : 24000"));
    state = m_engine->playAudioFile(callId, oversized, 0);
    QVERIFY(state.success);
    QCOMPARE(state.length, toneSamples);
    QTRY_COMPARE(stopped.size(), 2);
    QCOMPARE(stopped.at(1), (QVariantList{callId, oversized, QLatin1String(SipWords::AudioFileEnded)}));
    state = m_engine->playAudioFile(callId, dir.filePath(QStringLiteral("missing.wav")), 0);
    QVERIFY(state.callFound);
    QVERIFY(!state.success);
    QVERIFY2(state.message.startsWith(QStringLiteral("Failed to play audio file , Error : ")), qPrintable(state.message));
    state = m_engine->playAudioFile(QUuid::createUuid(), tone, 0);
    QVERIFY(!state.callFound);
    QCOMPARE(state.message, QStringLiteral("Call object not exist"));
    QCOMPARE(m_engine->pauseAudioFile(QUuid::createUuid()).message, QStringLiteral("Call object not exist"));

    // A held call takes no file; a second file replaces the first without a report.
    m_log->clear();
    m_engine->holdCall(callId);
    state = m_engine->playAudioFile(callId, tone, 0);
    QCOMPARE(state.message, QStringLiteral("Failed to play audio,Error :Call is on hold"));
    // Taken off hold before the stack has finished holding it.
    m_engine->unholdCall(callId);
    QTRY_VERIFY(progressOf(peerProgress).contains(SipPeerCore::ResumedByRemote));
    QVERIFY(!m_log->hasMatch(QvSIP::LOG_ERROR, Account, QRegularExpression(QStringLiteral("hold"), QRegularExpression::CaseInsensitiveOption)));
    // The call's audio restarts once the resume is answered.
    QTRY_VERIFY(m_engine->playAudioFile(callId, tone, 0).success);
    QVERIFY(m_engine->playAudioFile(callId, tone, 0).success);
    QCOMPARE(stopped.size(), 2);

    // The peer hangs up during playback: the call ends, then the file.
    peer.hangUp();
    QTRY_COMPARE(stopped.size(), 3);
    QCOMPARE(stopped.at(2), (QVariantList{callId, tone, QLatin1String(SipWords::AudioFileCallEnded)}));
    QCOMPARE(lastOf(states, callId).value(1).value<QvSIP::ECallState>(), QvSIP::DISCONNECTED);

    const QString heardPattern = WavAnalysis::pattern(WavAnalysis::blockLevels(heard), 0.05, 0.005);
    QVERIFY2(WavAnalysis::matches(heardPattern, QStringLiteral("^[QM]*Q{6,}M?<loud>{10,}M?Q{6,}M?<loud>{6,}M?Q{6,}")),
             qPrintable(heardPattern));
}

VEXTO_TEST_GUILESS_MAIN(TestSipMedia)
#include "tst_sipmedia.moc"
