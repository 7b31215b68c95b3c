/*
 * Plays ring tones through one Qt Multimedia output and keeps the store's device and tone lists
 * current. A device scan runs on a worker thread into a shared DeviceScan; onScanFinished takes it
 * back on the player's thread, publishes the lists and, after a final provisioning state, runs
 * setUp. applySettings runs from setUp and on every multimedia-group write, and picks the tone,
 * the device and the volume. setOutputDevice owns the output, whose state changes end each play
 * and are passed on through the Reports callbacks.
 */
#include "ringtone/ringtoneplayer.h"

#include "datastore.h"
#include "protocol/provisioningstates.h"
#include "protocol/settingskeys.h"
#include "protocol/settingsschema.h"
#include "ringtone/ringdevices.h"

#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace {

const QString ToneExtension = QStringLiteral(".wav");
const QString FailedToOpen = QStringLiteral("Failed to open audio file");

// The WAV file's bytes go to the output as they are, so a tone plays right only if it is 44.1 kHz
// mono 16-bit signed little-endian PCM, and a device is used only if it accepts this format.
QAudioFormat ringFormat()
{
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

// Builds the compact JSON the settings page reads: "a","b" becomes [{"text":"a"},{"text":"b"}].
QString textList(const QStringList &names)
{
    QJsonArray list;
    for (const QString &name : names)
        list.append(QJsonObject{{QStringLiteral("text"), name}});
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

QStringList deviceNames(const QList<QAudioDeviceInfo> &devices)
{
    QStringList names;
    for (const QAudioDeviceInfo &device : devices)
        names.append(device.deviceName());
    return names;
}

// Tone names come from plugins, the settings and the "audio" route: a name is a
// file name in the tone folder, never a path.
bool isPlainFileName(const QString &fileName)
{
    // Any separator or ".." fails, so "../x.wav" and "a/b.wav" are refused, and so is a name such
    // as "a..b".
    return !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\'))
        && !fileName.contains(QStringLiteral(".."));
}

} // namespace

// Written only by the worker and read only in onScanFinished, after the thread has finished; the
// worker's lambda holds its own reference.
struct RingTonePlayer::DeviceScan {
    QList<QAudioDeviceInfo> inputs;
    QList<QAudioDeviceInfo> outputs;
    QSet<QString> libraryPlugins;
    // By device name: asking a device can take seconds (no sound server, a busy one).
    QHash<QString, bool> formatSupport;
};

// C linkage, so the loader finds it by the unmangled name in RingPlayer::CreateFunction; the
// caller owns the returned player.
extern "C" Q_DECL_EXPORT RingPlayer *vextoCreateRingPlayer(const QString &toneFolder, const LogTag &log,
                                                           const RingPlayer::Reports &reports)
{
    return new RingTonePlayer(toneFolder, log, reports);
}

RingTonePlayer::RingTonePlayer(const QString &toneFolder, const LogTag &log, const Reports &reports)
    : m_log(log)
    , m_reports(reports)
    , m_dataStore(DataStore::current())
    , m_format(ringFormat())
    , m_toneFolder(toneFolder)
{
    // Without a store the player can still play, but it never hears of settings writes; setting()
    // then yields invalid values and the defaults apply.
    if (!m_dataStore)
        return;
    connect(m_dataStore, &DataStore::keyValueChanged, this,
            [this](const QString &groupName) { onKeyValueChanged(groupName); });
    connect(m_dataStore, &DataStore::pageValueChanged, this,
            [this](const QString &groupName) { onKeyValueChanged(groupName); });
}

RingTonePlayer::~RingTonePlayer()
{
    // Disconnected first so that onScanFinished is never called on a player being destroyed; the
    // wait lets the worker end before its thread object is deleted.
    if (m_scanThread) {
        m_scanThread->disconnect(this);
        m_scanThread->wait();
        delete m_scanThread;
    }
    if (!m_output)
        return;
    // Nobody should hear of a stop that happens because the player goes away.
    m_output->disconnect(this);
    m_output->stop();
    m_toneFile.close();
}

void RingTonePlayer::changeRingState(int ringState, const QString &audioFile)
{
    if (ringState == Play)
        play(audioFile);
    else if (ringState == Stop)
        stopPlaying();
}

void RingTonePlayer::play(const QString &audioFile)
{
    // A play while a tone plays is ignored, and so is one without an output, as when no device
    // takes the ring format.
    if (m_playing || !m_output)
        return;
    // An empty name plays the configured tone, which already ends in ".wav"; otherwise ".wav" is
    // appended, so "Ring" opens "<folder>/Ring.wav". A name refused by toneFilePath gives an empty
    // path and the error below.
    const QString path = toneFilePath(audioFile.isEmpty() ? m_toneFileName : audioFile + ToneExtension);
    m_toneFile.close();
    m_toneFile.setFileName(path);
    if (path.isEmpty() || !m_toneFile.open(QIODevice::ReadOnly)) {
        m_log.error(FailedToOpen);
        return;
    }
    m_playing = true;
    m_output->start(&m_toneFile);
}

void RingTonePlayer::stopPlaying()
{
    // Ignored when nothing plays; the output's StoppedState then makes onStateChanged report Stop.
    if (!m_playing || !m_output)
        return;
    m_output->stop();
    m_toneFile.close();
    m_playing = false;
}

QString RingTonePlayer::toneFilePath(const QString &fileName) const
{
    if (!isPlainFileName(fileName))
        return {};
    // Example: with folder "/t" and "a.wav" a link to "/etc/x", the target's folder is "/etc", not
    // "/t", so the path is empty. A missing file passes this check and fails later when it is
    // opened.
    const QString path = m_toneFolder + QLatin1Char('/') + fileName;
    const QFileInfo tone(path);
    // A link in the folder must not lead out of it.
    if (tone.exists() && QFileInfo(tone.canonicalFilePath()).absolutePath() != QDir(m_toneFolder).canonicalPath())
        return {};
    return QDir::toNativeSeparators(path);
}

void RingTonePlayer::onStateChanged(QAudio::State newState)
{
    switch (newState) {
    // Reached by an explicit stop or by an error; Stop is reported in both cases.
    case QAudio::StoppedState:
        if (m_output && m_output->error() != QAudio::NoError)
            m_log.error(QStringLiteral("Error while playing the audio"));
        // Closed on every stop: a file left open would make every later play fail to open it.
        m_toneFile.close();
        report(Stop);
        break;
    // Idle means the file ran out of data, so the tone reached its end, which the report value
    // Play stands for.
    case QAudio::IdleState:
        m_output->stop();
        m_toneFile.close();
        report(Play);
        break;
    default:
        break;
    }
}

void RingTonePlayer::report(RingState state)
{
    // Each report clears m_playing, so a new play is accepted after any end or stop.
    m_playing = false;
    if (m_reports.ringStateChanged)
        m_reports.ringStateChanged(state);
}

void RingTonePlayer::rescanAudioDevices()
{
    startScan();
}

void RingTonePlayer::startScan()
{
    // A request during a scan is served by one more scan after it: the devices may have changed meanwhile.
    if (m_scanThread) {
        m_rescanWanted = true;
        return;
    }
    // A fresh DeviceScan for each run; the format is copied so the lambda touches no member of the
    // player.
    auto scan = std::make_shared<DeviceScan>();
    m_scan = scan;
    const QAudioFormat format = m_format;
    m_scanThread = QThread::create([scan, format] {
        scan->inputs = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
        scan->outputs = QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
        scan->libraryPlugins = RingDevices::pluginNames(RingDevices::dropInFolders());
        // The default device is probed too, since selectRingDevice falls back to it; a name
        // already probed is not asked twice.
        const QList<QAudioDeviceInfo> probed =
            scan->outputs + QList<QAudioDeviceInfo>{QAudioDeviceInfo::defaultOutputDevice()};
        for (const QAudioDeviceInfo &device : probed) {
            if (!device.isNull() && !scan->formatSupport.contains(device.deviceName()))
                scan->formatSupport.insert(device.deviceName(), device.isFormatSupported(format));
        }
    });
    // Queued: finished is emitted on the worker, and the results must be taken on the player's
    // thread.
    connect(m_scanThread, &QThread::finished, this, &RingTonePlayer::onScanFinished, Qt::QueuedConnection);
    m_scanThread->start(QThread::LowPriority);
}

void RingTonePlayer::onScanFinished()
{
    m_scanThread->wait();
    delete m_scanThread;
    m_scanThread = nullptr;
    m_inputDevices = m_scan->inputs;
    m_outputDevices = m_scan->outputs;
    const QSet<QString> libraryPlugins = m_scan->libraryPlugins;
    m_formatSupport = m_scan->formatSupport;
    m_scan.reset();
    // Inputs are published as listed; outputs lose the library's plugin devices.
    if (m_dataStore) {
        m_dataStore->writeInfo(SettingsKeys::MultimediaGroup, SettingsKeys::InputDevicesKey,
                               textList(deviceNames(m_inputDevices)), m_log.writtenBy());
        const QStringList outputs = RingDevices::offered(deviceNames(m_outputDevices), libraryPlugins);
        m_dataStore->writeInfo(SettingsKeys::MultimediaGroup, SettingsKeys::OutputDevicesKey, textList(outputs),
                               m_log.writtenBy());
    }
    // setUp runs on the fresh lists, so selectRingDevice can find the configured device among
    // them.
    if (m_setUpWanted) {
        m_setUpWanted = false;
        setUp();
    }
    // A request made during this scan starts a new one now, and devicesScanned is held back until
    // a scan ends with none pending.
    if (m_rescanWanted) {
        m_rescanWanted = false;
        startScan();
        return;
    }
    if (m_reports.devicesScanned)
        m_reports.devicesScanned();
}

void RingTonePlayer::scanToneFiles()
{
    const QFileInfoList files = QDir(m_toneFolder).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    QStringList tones;
    for (const QFileInfo &file : files) {
        // Only the parts around the first dot count: "Ring.wav" and "Ring.wav.bak" are offered as
        // "Ring", while "Ring.old.wav" and "Ring.WAV" are not.
        const QStringList parts = file.fileName().split(QLatin1Char('.'));
        // "Private..." tones are played by the program itself and not offered for selection.
        if (parts.size() >= 2 && parts.at(1) == QLatin1String("wav")
            && !parts.at(0).startsWith(QLatin1String("Private")))
            tones.append(parts.at(0));
    }
    if (m_dataStore)
        m_dataStore->writeInfo(SettingsKeys::MultimediaGroup, SettingsKeys::AudioFilesKey, textList(tones),
                               m_log.writtenBy());
}

QVariant RingTonePlayer::setting(const QString &key) const
{
    return m_dataStore ? m_dataStore->getData(SettingsKeys::MultimediaGroup, key) : QVariant();
}

void RingTonePlayer::loadRingTone()
{
    const QVariant tone = setting(SettingsKeys::RingToneKey);
    // The stored name has no extension; with no stored tone "Toy.wav" is used.
    m_toneFileName = tone.isValid() ? tone.toString() + ToneExtension : QStringLiteral("Toy.wav");
}

void RingTonePlayer::selectRingDevice()
{
    // The configured device is matched by exact name among the last scan's outputs; with no match,
    // or before any scan, the default output is used.
    QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    const QVariant wanted = setting(SettingsKeys::RingDeviceKey);
    if (wanted.isValid()) {
        for (const QAudioDeviceInfo &candidate : qAsConst(m_outputDevices)) {
            if (candidate.deviceName() == wanted.toString()) {
                device = candidate;
                break;
            }
        }
    }
    setOutputDevice(device);
}

void RingTonePlayer::loadRingVolume()
{
    // A value that is not an integer gives the schema default; otherwise it is clamped, so 150
    // gives 1.0, -5 gives 0.0 and 35 gives 0.35.
    bool ok = false;
    const int percent = setting(SettingsKeys::RingVolumeKey).toInt(&ok);
    if (!ok) {
        m_volume = SettingsSchema::DefaultRingVolumePercent / 100.0;
        return;
    }
    m_volume = qBound(0, percent, 100) / 100.0;
    if (m_output)
        m_output->setVolume(m_volume);
}

void RingTonePlayer::releaseOutput()
{
    if (!m_output)
        return;
    // The stop is reported like any other.
    m_output->stop();
    m_toneFile.close();
    m_output->disconnect(this);
    // Not at once: the sound backend may still be working on the stream it just set up.
    m_output->deleteLater();
    m_output = nullptr;
    // With the name cleared, the next setOutputDevice builds a new output whatever device it gets.
    m_outputDeviceName.clear();
    m_playing = false;
}

bool RingTonePlayer::playsRingFormat(const QAudioDeviceInfo &device)
{
    if (device.isNull())
        return false;
    // Answers come from the cache, which onScanFinished replaces with the worker's probes; a
    // device the worker did not probe is asked here once.
    auto known = m_formatSupport.constFind(device.deviceName());
    if (known == m_formatSupport.constEnd())
        known = m_formatSupport.insert(device.deviceName(), device.isFormatSupported(m_format));
    return known.value();
}

void RingTonePlayer::setOutputDevice(const QAudioDeviceInfo &device)
{
    // Every write to the multimedia group lands here; tearing down and setting up
    // a stream on each of them, in quick succession, is what the sound backend cannot bear.
    if (m_output && !device.isNull() && device.deviceName() == m_outputDeviceName)
        return;
    releaseOutput();
    // A null or unsuited device leaves no output, and play does nothing until a later settings
    // write or scan brings a usable one.
    if (!playsRingFormat(device)) {
        m_log.warn(QStringLiteral("Audio format not supported by audio Device (Please change audio device and "
                                  "try again)."));
        return;
    }
    m_output = new QAudioOutput(device, m_format, this);
    m_outputDeviceName = device.deviceName();
    connect(m_output, &QAudioOutput::stateChanged, this, &RingTonePlayer::onStateChanged);
    m_output->setVolume(m_volume);
}

void RingTonePlayer::applySettings()
{
    // The device is chosen before the volume is read, so loadRingVolume can set the volume on the
    // output just made.
    loadRingTone();
    selectRingDevice();
    loadRingVolume();
}

void RingTonePlayer::onKeyValueChanged(const QString &groupName)
{
    if (groupName == SettingsKeys::MultimediaGroup)
        applySettings();
}

void RingTonePlayer::provisioningStatus(int state)
{
    // Only a final state, success or abort, sets the player up, and only after a scan, so the
    // setup sees current device lists.
    if (state != Provisioning::Successful && state != Provisioning::Aborted)
        return;
    m_setUpWanted = true;
    startScan();
}

void RingTonePlayer::setUp()
{
    scanToneFiles();
    applySettings();
}
