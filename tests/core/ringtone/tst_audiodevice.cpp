/*
 * Tests AudioDevice, the ring player, against a test output from TestAudioOutput::install that
 * writes what is played into a file under the test home; comparing that file with a tone file
 * shows what rang and whether it played to the end. One player made in initTestCase serves most
 * tests, and init resets the ring device, volume and tone and removes the played file before each.
 * A provisioning report of 0 or 3, or a rescan, makes the player scan and publish the input
 * devices, output devices and tone names into the multimedia settings group as JSON arrays of
 * {"text": name}, then emit devicesScanned. Rings are asked for with changeRingState and answered
 * on ringStateChanged, where a ring played in full reports RING_STOP then RING_PLAY. The last test
 * checks how RingDevices filters plugin names out of the offered devices.
 */
#include "datastore.h"
#include "logfile.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "protocol/appidentity.h"
#include "protocol/settingskeys.h"
#include "ringtone/audiodevice.h"
#include "ringtone/ringdevices.h"
#include "testaudiooutput.h"
#include "testmain.h"

#include <QAudioDeviceInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

#include <cmath>


namespace {

// The tones shipped with the program, in a "ringtone" folder next to the executable, as name.wav.
QString programTone(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ringtone/") + name + QStringLiteral(".wav");
}

QByteArray fileBytes(const QString &path)
{
    // The open result is not checked: a missing file reads as empty bytes, which tests take to
    // mean nothing was played.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QList<int> reports(const QSignalSpy &spy)
{
    // The first argument of each ringStateChanged, as its ERingState value, in order of emission.
    QList<int> states;
    for (const QList<QVariant> &call : spy)
        states.append(call.at(0).value<AudioDevice::ERingState>());
    return states;
}

QJsonArray jsonSetting(const QString &key)
{
    // The setting is stored as JSON text; a missing key or text that is not an array gives an
    // empty array.
    return QJsonDocument::fromJson(DataStore::current()->getData(SettingsKeys::MultimediaGroup, key).toString().toUtf8()).array();
}

QJsonArray textList(const QStringList &names)
{
    // The shape the player publishes: one object per name under the key "text".
    QJsonArray list;
    for (const QString &name : names)
        list.append(QJsonObject{{QStringLiteral("text"), name}});
    return list;
}

// Provisioning's report sets the player up once its device scan is back.
bool setUp(AudioDevice &player, int state)
{
    // The spy exists before the call, so a report that arrives during or soon after it is caught;
    // false means no report within TryWaitMs.
    QSignalSpy scanned(&player, &AudioDevice::devicesScanned);
    player.provisioningStatus(state);
    return scanned.wait(TryWaitMs);
}

} // namespace

class TestAudioDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void publishesDevicesAndTones();
    void scanOffTheCallersPath();
    void firstUseLoadsThePlayer_data();
    void firstUseLoadsThePlayer();
    void toneListSkipsPrivateAndOddNames();
    void playsToTheEnd_data();
    void playsToTheEnd();
    void secondPlayWhilePlayingIsIgnored();
    void stopReportsStoppedOnly();
    void volumeScalesTheSamples();
    void hostileToneNamesAreRefused_data();
    void hostileToneNamesAreRefused();
    void linkOutOfTheFolderIsRefused();
    void groupWritesDuringRingKeepTheRing();
    void missingDeviceFallsBackToDefault();
    void ringDevicesLeaveOutLibraryPlugins_data();
    void ringDevicesLeaveOutLibraryPlugins();

private:
    QString played() const { return m_playedPath; }
    QStringList logLines() const { return LogFile::lines(Logger::instance()->logFilePath()); }
    bool logged(const QString &text, int from) const;
    void write(const QString &key, const QVariant &value);

    // Path of the file the test output writes, returned by install.
    QString m_playedPath;
    // One player for the whole run: opening the test device to probe it is slow under the sanitizers.
    std::unique_ptr<AudioDevice> m_player;
};

void TestAudioDevice::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    Logger::instance()->setLogLevel(LogLevel::Trace);
    DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);

    // install sets up the test output under the test home and returns where played sound lands; an
    // empty path means it failed.
    m_playedPath = TestAudioOutput::install(TestHome::current()->path());
    QVERIFY(!m_playedPath.isEmpty());
    QVERIFY(QFile::exists(programTone(QStringLiteral("Toy"))));
    m_player = std::make_unique<AudioDevice>();
    // Status 0 loads the shared player before any test rings on it.
    QVERIFY(setUp(*m_player, 0));
}

void TestAudioDevice::init()
{
    // Each test starts on the test output at full volume with no configured tone.
    write(SettingsKeys::RingDeviceKey, TestAudioOutput::DeviceName);
    write(SettingsKeys::RingVolumeKey, 100);
    write(SettingsKeys::RingToneKey, QVariant());
    // Removing the played file leaves each test only its own playback to compare.
    QFile::remove(m_playedPath);
}

bool TestAudioDevice::logged(const QString &text, int from) const
{
    const QStringList lines = logLines().mid(from);
    for (const QString &line : lines) {
        // The writer tag is padded to 25 characters between "| " separators, and the text must
        // follow the separator after it.
        if (line.contains(QStringLiteral("| %1 | %2 ").arg(QString::fromLatin1(WriterTags::AudioDevice).leftJustified(25), text)))
            return true;
    }
    return false;
}

void TestAudioDevice::write(const QString &key, const QVariant &value)
{
    DataStore::current()->writeInfo(SettingsKeys::MultimediaGroup, key, value, QStringLiteral("tst_audiodevice"));
}

void TestAudioDevice::publishesDevicesAndTones()
{
    AudioDevice &player = *m_player;
    QSignalSpy writes(DataStore::current(), &DataStore::keyValueChanged);
    // Status 3 publishes too; the three write checks below cover this scan.
    QVERIFY(setUp(player, 3));

    QStringList outputs;
    for (const QAudioDeviceInfo &device : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput))
        outputs.append(device.deviceName());
    QStringList inputs;
    for (const QAudioDeviceInfo &device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput))
        inputs.append(device.deviceName());
    QVERIFY(outputs.contains(TestAudioOutput::DeviceName));
    // Outputs are published filtered by RingDevices::offered against the plugin names of the
    // drop-in folders, and inputs are published as the system lists them.
    QCOMPARE(jsonSetting(SettingsKeys::OutputDevicesKey),
             textList(RingDevices::offered(outputs, RingDevices::pluginNames(RingDevices::dropInFolders()))));
    QCOMPARE(jsonSetting(SettingsKeys::InputDevicesKey), textList(inputs));
    // Private_Notification is left out of the list though it ships as a tone (playsToTheEnd still
    // rings it).
    QCOMPARE(jsonSetting(SettingsKeys::AudioFilesKey), textList({QStringLiteral("Beep Beep"), QStringLiteral("Toy")}));

    // Exactly three writes, in the order inputs, outputs, tones, each with WriterTags::AudioDevice
    // as its writer; argument 1 is the key and argument 2 the writer.
    QCOMPARE(writes.size(), 3);
    const QStringList order{SettingsKeys::InputDevicesKey, SettingsKeys::OutputDevicesKey, SettingsKeys::AudioFilesKey};
    for (int i = 0; i < writes.size(); ++i) {
        QCOMPARE(writes.at(i).at(1).toString(), order.at(i));
        QCOMPARE(writes.at(i).at(2).toString(), WriterTags::AudioDevice);
    }

    // Progress reports of provisioning publish nothing.
    writes.clear();
    QSignalSpy scanned(&player, &AudioDevice::devicesScanned);
    player.provisioningStatus(1);
    // Status 1 starts no scan: no report within 200 ms and no writes.
    QVERIFY(!scanned.wait(200));
    QCOMPARE(writes.size(), 0);
}

void TestAudioDevice::scanOffTheCallersPath()
{
    QSignalSpy writes(DataStore::current(), &DataStore::keyValueChanged);
    {
        // A player that goes away while its scan runs publishes nothing and leaves nothing behind.
        AudioDevice gone;
        // The scan started here is still running when the player is destroyed at the end of the
        // block, and the 50 ms wait after it shows nothing published late.
        gone.provisioningStatus(0);
        QCOMPARE(writes.size(), 0);
    }
    QTest::qWait(50);
    QCOMPARE(writes.size(), 0);

    // Requests during a scan end in one more scan, and one report once the lists are current.
    AudioDevice &player = *m_player;
    QSignalSpy scanned(&player, &AudioDevice::devicesScanned);
    // Three rescans in a row; the test expects one devicesScanned and four settings writes from
    // them.
    player.rescanAudioDevices();
    player.rescanAudioDevices();
    player.rescanAudioDevices();
    QVERIFY(scanned.wait(TryWaitMs));
    // The extra 100 ms after the first report shows that no second report follows.
    QTest::qWait(100);
    QCOMPARE(scanned.size(), 1);
    QCOMPARE(writes.size(), 4);
}

void TestAudioDevice::firstUseLoadsThePlayer_data()
{
    QTest::addColumn<QString>("use");
    QTest::newRow("provisioning done") << QStringLiteral("provisioning 0");
    QTest::newRow("provisioning skipped") << QStringLiteral("provisioning 3");
    QTest::newRow("rescan") << QStringLiteral("rescan");
    QTest::newRow("ring device chosen") << QStringLiteral("ring device");
}

void TestAudioDevice::firstUseLoadsThePlayer()
{
    QFETCH(QString, use);
    // Its own tones, so that the scan's report of this player is told apart.
    QTemporaryDir folder;
    // A tone under a name that only this folder has, so that a tone list naming it can only come
    // from this player's scan.
    QVERIFY(QFile::copy(programTone(QStringLiteral("Beep Beep")), folder.path() + QStringLiteral("/Late.wav")));
    write(SettingsKeys::RingToneKey, QStringLiteral("Late"));
    // Built on the temporary folder rather than the program's tones, so "Late" is its only tone.
    AudioDevice player(folder.path(), nullptr);
    QSignalSpy scanned(&player, &AudioDevice::devicesScanned);
    QSignalSpy rings(&player, &AudioDevice::ringStateChanged);

    // Progress reports and rings before any use load nothing: there is nothing to ring on yet.
    player.provisioningStatus(1);
    // A ring asked for before the player is loaded reports nothing and is not kept for later: only
    // the ring asked for later is reported.
    player.changeRingState(AudioDevice::RING_PLAY);
    QTest::qWait(100);
    QVERIFY(!player.playerLoaded());
    QCOMPARE(rings.size(), 0);

    if (use.startsWith(QStringLiteral("provisioning"))) {
        // The word after the space picks status 0 or 3.
        player.provisioningStatus(use.section(QLatin1Char(' '), 1).toInt());
        QVERIFY(scanned.wait(TryWaitMs));
        QCOMPARE(jsonSetting(SettingsKeys::AudioFilesKey), textList({QStringLiteral("Late")}));
    } else if (use == QStringLiteral("rescan")) {
        player.rescanAudioDevices();
        QVERIFY(scanned.wait(TryWaitMs));
    } else {
        // Choosing a ring device through the setting also loads the player, with no scan waited
        // for.
        write(SettingsKeys::RingDeviceKey, QStringLiteral("vexto_ring_again"));
    }
    // A generous 10 s, as opening the test device can be slow.
    QTRY_VERIFY_WITH_TIMEOUT(player.playerLoaded(), 10000);
    // Only the provisioning rows go on to ring; the others end once the player is loaded.
    if (!use.startsWith(QStringLiteral("provisioning")))
        return;
    player.changeRingState(AudioDevice::RING_PLAY);
    QTRY_COMPARE(reports(rings), (QList<int>{AudioDevice::RING_STOP, AudioDevice::RING_PLAY}));
    // The configured tone "Late" plays; being a copy of Beep Beep, its bytes match that file.
    QCOMPARE(fileBytes(played()), fileBytes(programTone(QStringLiteral("Beep Beep"))));
}

void TestAudioDevice::toneListSkipsPrivateAndOddNames()
{
    QTemporaryDir folder;
    // Empty files suffice, since only names are listed: the private name, the name with no
    // extension, the name with two dots, the mp3 and the folder named like a tone are all left
    // out.
    for (const QString &name : {QStringLiteral("Toy.wav"), QStringLiteral("Private_Notification.wav"),
                                QStringLiteral("noextension"), QStringLiteral("two.dots.wav"),
                                QStringLiteral("Song.mp3")}) {
        QFile file(folder.path() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QDir(folder.path()).mkdir(QStringLiteral("Folder.wav"));
    AudioDevice player(folder.path(), nullptr);
    QVERIFY(setUp(player, 0));
    QCOMPARE(jsonSetting(SettingsKeys::AudioFilesKey), textList({QStringLiteral("Toy")}));
}

void TestAudioDevice::playsToTheEnd_data()
{
    QTest::addColumn<QVariant>("configured");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("expectedTone");
    // With nothing configured or asked for, "Toy" rings; an asked-for name or a configured one is
    // played instead, and a private tone plays when asked for by name.
    QTest::newRow("default tone") << QVariant() << QString() << QStringLiteral("Toy");
    QTest::newRow("named tone") << QVariant() << QStringLiteral("Beep Beep") << QStringLiteral("Beep Beep");
    QTest::newRow("configured tone") << QVariant(QStringLiteral("Beep Beep")) << QString()
                                     << QStringLiteral("Beep Beep");
    QTest::newRow("private tone") << QVariant() << QStringLiteral("Private_Notification")
                                  << QStringLiteral("Private_Notification");
}

void TestAudioDevice::playsToTheEnd()
{
    QFETCH(QVariant, configured);
    QFETCH(QString, requested);
    QFETCH(QString, expectedTone);
    write(SettingsKeys::RingToneKey, configured);

    AudioDevice &player = *m_player;
    QSignalSpy spy(&player, &AudioDevice::ringStateChanged);
    player.changeRingState(AudioDevice::RING_PLAY, requested);
    QTRY_COMPARE(reports(spy), (QList<int>{AudioDevice::RING_STOP, AudioDevice::RING_PLAY}));
    QCOMPARE(fileBytes(played()), fileBytes(programTone(expectedTone)));
}

void TestAudioDevice::secondPlayWhilePlayingIsIgnored()
{
    AudioDevice &player = *m_player;
    QSignalSpy spy(&player, &AudioDevice::ringStateChanged);
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Toy"));
    // Asked for while the first ring still plays, this one is dropped: one report pair and the
    // bytes of Toy.
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Beep Beep"));
    QTRY_COMPARE(reports(spy), (QList<int>{AudioDevice::RING_STOP, AudioDevice::RING_PLAY}));
    QCOMPARE(fileBytes(played()), fileBytes(programTone(QStringLiteral("Toy"))));
}

void TestAudioDevice::stopReportsStoppedOnly()
{
    AudioDevice &player = *m_player;
    QSignalSpy spy(&player, &AudioDevice::ringStateChanged);
    // A stop with nothing playing reports nothing.
    player.changeRingState(AudioDevice::RING_STOP);
    QCOMPARE(spy.size(), 0);

    player.changeRingState(AudioDevice::RING_PLAY);
    // A stop right after a play reports only RING_STOP, and 200 ms later still no RING_PLAY has
    // come.
    player.changeRingState(AudioDevice::RING_STOP);
    QCOMPARE(reports(spy), QList<int>{AudioDevice::RING_STOP});
    QTest::qWait(200);
    QCOMPARE(reports(spy), QList<int>{AudioDevice::RING_STOP});
    // Cut short, the played file is smaller than the tone.
    QVERIFY(fileBytes(played()).size() < fileBytes(programTone(QStringLiteral("Toy"))).size());

    // After a stop the next ring plays in full.
    spy.clear();
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Beep Beep"));
    QTRY_COMPARE(reports(spy), (QList<int>{AudioDevice::RING_STOP, AudioDevice::RING_PLAY}));
    QCOMPARE(fileBytes(played()), fileBytes(programTone(QStringLiteral("Beep Beep"))));
}

void TestAudioDevice::volumeScalesTheSamples()
{
    // The volume is given as the string "35", as a settings file gives it back.
    write(SettingsKeys::RingVolumeKey, QStringLiteral("35"));
    AudioDevice &player = *m_player;
    QSignalSpy spy(&player, &AudioDevice::ringStateChanged);
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Beep Beep"));
    QTRY_COMPARE(spy.size(), 2);

    const QByteArray original = fileBytes(programTone(QStringLiteral("Beep Beep")));
    const QByteArray scaled = fileBytes(played());
    QCOMPARE(scaled.size(), original.size());
    const auto *in = reinterpret_cast<const qint16 *>(original.constData());
    const auto *out = reinterpret_cast<const qint16 *>(scaled.constData());
    int loudest = 0;
    // Past the header, which is played as samples too.
    for (int i = 22; i < original.size() / 2; ++i) {
        const int sample = qFromLittleEndian(in[i]);
        loudest = qMax(loudest, std::abs(sample));
        // Each output sample is within 1 of the input times 0.35, e.g. 20000 becomes 7000.
        QVERIFY2(std::abs(qFromLittleEndian(out[i]) - sample * 0.35) <= 1.0, qPrintable(QString::number(i)));
    }
    // A loud tone makes the check above meaningful: near-silent samples would pass it however they
    // were scaled.
    QVERIFY(loudest > 10000);
}

void TestAudioDevice::hostileToneNamesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folder") << QStringLiteral("../ringtone/Toy");
    QTest::newRow("dots") << QStringLiteral("..");
    // The tone path made absolute, with ".wav" cut off as the player adds it.
    QTest::newRow("absolute") << programTone(QStringLiteral("Toy")).chopped(4);
    QTest::newRow("back slash") << QStringLiteral("..\\Toy");
    QTest::newRow("missing") << QStringLiteral("NoSuchTone");
}

void TestAudioDevice::hostileToneNamesAreRefused()
{
    QFETCH(QString, name);
    AudioDevice &player = *m_player;
    QSignalSpy spy(&player, &AudioDevice::ringStateChanged);
    const int from = logLines().size();
    player.changeRingState(AudioDevice::RING_PLAY, name);
    // Every name in the data, whether it leaves the folder, is absolute, uses a backslash or does
    // not exist, fails to open and is logged.
    QVERIFY(logged(QStringLiteral("Failed to open audio file"), from));
    QTest::qWait(100);
    QCOMPARE(spy.size(), 0);
    // The played file was removed in init and nothing has written it again.
    QVERIFY(fileBytes(played()).isEmpty());

    // Nothing is left playing: the next ring plays.
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Beep Beep"));
    QTRY_COMPARE(spy.size(), 2);
}

void TestAudioDevice::linkOutOfTheFolderIsRefused()
{
    QTemporaryDir folder;
    // A link inside the folder that points at a tone outside it is refused, while a plain copy
    // inside the folder plays.
    QVERIFY(QFile::link(programTone(QStringLiteral("Toy")), folder.path() + QStringLiteral("/Linked.wav")));
    QVERIFY(QFile::copy(programTone(QStringLiteral("Beep Beep")), folder.path() + QStringLiteral("/Inside.wav")));
    AudioDevice player(folder.path(), nullptr);
    QVERIFY(setUp(player, 0));
    QSignalSpy spy(&player, &AudioDevice::ringStateChanged);
    const int from = logLines().size();
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Linked"));
    QVERIFY(logged(QStringLiteral("Failed to open audio file"), from));
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Inside"));
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(fileBytes(played()), fileBytes(programTone(QStringLiteral("Beep Beep"))));
}

void TestAudioDevice::groupWritesDuringRingKeepTheRing()
{
    AudioDevice &player = *m_player;
    QSignalSpy spy(&player, &AudioDevice::ringStateChanged);
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Beep Beep"));
    // Other parts write into the group while it rings (the device lists, the softphone's
    // names); the ring device stays, so its output and the ring stay too.
    write(SettingsKeys::OutputDevicesKey, QStringLiteral("[]"));
    write(SettingsKeys::InputDevicesKey, QStringLiteral("[]"));
    write(SettingsKeys::RingVolumeKey, 90);
    // Right after the writes no report has arrived yet; the full pair and a full-size file follow.
    QCOMPARE(reports(spy), QList<int>());
    QTRY_COMPARE(reports(spy), (QList<int>{AudioDevice::RING_STOP, AudioDevice::RING_PLAY}));
    QCOMPARE(fileBytes(played()).size(), fileBytes(programTone(QStringLiteral("Beep Beep"))).size());

    const int from = logLines().size();
    spy.clear();
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Toy"));
    QTRY_COMPARE(reports(spy), (QList<int>{AudioDevice::RING_STOP, AudioDevice::RING_PLAY}));
    // The ring after those writes still opens its tone.
    QVERIFY(!logged(QStringLiteral("Failed to open audio file"), from));
}

void TestAudioDevice::missingDeviceFallsBackToDefault()
{
    // With no sound server and no card here, the default output is none at all.
    QVERIFY(QAudioDeviceInfo::defaultOutputDevice().isNull());
    AudioDevice &player = *m_player;
    QSignalSpy spy(&player, &AudioDevice::ringStateChanged);
    const int from = logLines().size();
    // A device that is not present is logged as an unsupported format, after which rings report
    // nothing and no played file is made.
    write(SettingsKeys::RingDeviceKey, QStringLiteral("unplugged headset"));
    QVERIFY(logged(QStringLiteral("Audio format not supported by audio Device (Please change audio device and try "
                                  "again)."),
                   from));
    player.changeRingState(AudioDevice::RING_PLAY);
    player.changeRingState(AudioDevice::RING_STOP);
    QTest::qWait(100);
    QCOMPARE(spy.size(), 0);
    QVERIFY(!QFile::exists(played()));

    // Choosing a present device again brings the ring back.
    write(SettingsKeys::RingDeviceKey, TestAudioOutput::DeviceName);
    player.changeRingState(AudioDevice::RING_PLAY, QStringLiteral("Beep Beep"));
    QTRY_COMPARE(spy.size(), 2);
}

// Definitions as the sound library's plugin packages drop them in: a converter, a link
// to another sound server, a comment and a card-bound override.
void TestAudioDevice::ringDevicesLeaveOutLibraryPlugins_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("plugins among devices")
        << QStringList{"default", "lavrate", "sysdefault:CARD=PCH", "jack", "front:CARD=PCH,DEV=0", "speex"}
        << QStringList{"default", "sysdefault:CARD=PCH", "front:CARD=PCH,DEV=0"};
    QTest::newRow("own definitions stay") << QStringList{"vexto_ring", "jack", "headset"}
                                          << QStringList{"vexto_ring", "headset"};
    QTest::newRow("commented out is no definition") << QStringList{"fake"} << QStringList{"fake"};
    QTest::newRow("default stays though a plugin defines it") << QStringList{"default"} << QStringList{"default"};
    QTest::newRow("nothing listed") << QStringList{} << QStringList{};
}

void TestAudioDevice::ringDevicesLeaveOutLibraryPlugins()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, offered);
    QTemporaryDir shared;
    QTemporaryDir local;
    QVERIFY(shared.isValid() && local.isValid());
    // Returns true only if the file opened and every byte was written.
    const auto writeConf = [](const QString &path, const QByteArray &text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    // The shared folder defines two plugins, lavrate and speex, in one file.
    QVERIFY(writeConf(shared.filePath("10-rate-lav.conf"),
                      "pcm.lavrate {\n\ttype rate\n\thint { description \"Rate\" }\n}\npcm.speex {\n\ttype speex\n}\n"));
    // An indented definition still counts (jack), a commented-out one does not (fake), and the
    // override of default is not taken as a plugin.
    QVERIFY(writeConf(local.filePath("50-jack.conf"),
                      "  pcm.jack {\n\ttype jack\n}\n# pcm.fake { type null }\npcm.!default { type pulse }\n"));
    // Not a ".conf" file, so headset is read as no plugin.
    QVERIFY(writeConf(local.filePath("notes.txt"), "pcm.headset { type hw }\n"));
    const QSet<QString> plugins = RingDevices::pluginNames({shared.path(), local.path()});
    QCOMPARE(plugins, (QSet<QString>{"lavrate", "speex", "jack"}));
    // offered keeps the listed order and removes only the names found among the plugins.
    QCOMPARE(RingDevices::offered(listed, plugins), offered);
}

VEXTO_TEST_GUILESS_MAIN(TestAudioDevice)
#include "tst_audiodevice.moc"
