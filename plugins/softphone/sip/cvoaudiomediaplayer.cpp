#include "cvoaudiomediaplayer.h"

#include "callaudiostream.h"
#include "sipwords.h"

#include <QFile>
#include <QtEndian>

#include <linphone++/linphone.hh>

namespace {

// How often the call's clock is looked at while the file waits for it, and
// how long the file waits at most.
constexpr int ClockPollMs = 10;
constexpr int ClockWaitMs = 5000;
// The stack reports its clock as late beyond five ticks.
constexpr int LateTicks = 5;

struct WavFormat {
    quint32 samplesPerSecond = 0; // frames per second times channels
    quint32 bytesPerSample = 0;
    quint32 dataBytes = 0;
};

// The format and data size of a RIFF/WAVE file, from its "fmt " and "data" chunks.
bool readWavFormat(const QString &path, WavFormat &format, QString &reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("cannot open ") + path;
        return false;
    }
    const QByteArray riff = file.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") {
        reason = path + QStringLiteral(" is no WAV file");
        return false;
    }
    bool haveFormat = false;
    while (!file.atEnd()) {
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            break;
        const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
        if (header.startsWith("data")) {
            // Writers that stream leave a size larger than the file holds.
            format.dataBytes = quint32(qMin<qint64>(size, file.size() - file.pos()));
            if (haveFormat)
                return true;
            break;
        }
        if (header.startsWith("fmt ") && size >= 16) {
            const QByteArray fmt = file.read(size);
            if (fmt.size() < 16)
                break;
            const quint16 channels = qFromLittleEndian<quint16>(fmt.constData() + 2);
            const quint32 rate = qFromLittleEndian<quint32>(fmt.constData() + 4);
            const quint16 bits = qFromLittleEndian<quint16>(fmt.constData() + 14);
            format.samplesPerSecond = rate * channels;
            format.bytesPerSample = bits / 8;
            haveFormat = format.samplesPerSecond > 0 && format.bytesPerSample > 0;
            if (!haveFormat)
                break;
            file.seek(file.pos() + (size & 1));
            continue;
        }
        // Chunks are padded to an even size.
        if (!file.seek(file.pos() + size + (size & 1)))
            break;
    }
    reason = path + QStringLiteral(" has no audio data the player can read");
    return false;
}

int toMilliseconds(quint32 samples, quint32 samplesPerSecond)
{
    return int(quint64(samples) * 1000 / samplesPerSecond);
}

} // namespace

class CVoAudioMediaPlayer::EndListener : public linphone::PlayerListener
{
public:
    explicit EndListener(CVoAudioMediaPlayer *owner)
        : m_owner(owner)
    {
    }
    void onEofReached(const std::shared_ptr<linphone::Player> &) override { m_owner->onEof(); }

private:
    CVoAudioMediaPlayer *m_owner;
};

CVoAudioMediaPlayer::CVoAudioMediaPlayer(const QUuid &callId, const QString &file)
    : m_callId(callId)
    , m_file(file)
{
    m_startTimer.setInterval(ClockPollMs);
    QObject::connect(&m_startTimer, &QTimer::timeout, [this] { startWhenAudioOnTime(); });
}

CVoAudioMediaPlayer::~CVoAudioMediaPlayer()
{
    stop();
}

bool CVoAudioMediaPlayer::create(const std::shared_ptr<linphone::Core> &core,
                                 const std::shared_ptr<linphone::Call> &call, QString &reason)
{
    WavFormat format;
    if (!readWavFormat(m_file, format, reason))
        return false;
    m_sizeSamples = format.dataBytes / format.bytesPerSample;
    m_samplesPerSecond = format.samplesPerSecond;

    m_call = call;
    m_callPlayer = call ? call->getPlayer() : nullptr;
    if (!m_callPlayer || m_callPlayer->open(m_file.toStdString()) != 0) {
        // A failed open (while the call's audio restarts) still has to be closed to open again.
        if (m_callPlayer)
            m_callPlayer->close();
        m_callPlayer.reset();
        reason = QStringLiteral("the call's player cannot open ") + m_file;
        return false;
    }
    noteClockAtOpen();
    m_listener = std::make_shared<EndListener>(this);
    m_callPlayer->addListener(m_listener);

    // The agent hears the file through the sound device when there is one;
    // without it the far end still does.
    auto output = core ? core->getOutputAudioDevice() : nullptr;
    m_localPlayer =
        core ? core->createLocalPlayer(output ? output->getId() : std::string(), std::string(), nullptr) : nullptr;
    if (m_localPlayer && m_localPlayer->open(m_file.toStdString()) != 0)
        m_localPlayer.reset();
    return true;
}

bool CVoAudioMediaPlayer::start(quint32 position, float level, QString &reason)
{
    const int ms = toMilliseconds(position, m_samplesPerSecond);
    if (m_callPlayer->seek(ms) != 0 && position > 0) {
        reason = QStringLiteral("the call's player cannot seek to %1 ms").arg(ms);
        return false;
    }
    if (m_localPlayer)
        m_localPlayer->seek(ms);
    m_startPosition = position;
    m_level = level;
    m_waited.start();
    startWhenAudioOnTime();
    return true;
}

// Right after the open no tick has run since the graph was rebuilt, unless
// one runs now: that one reopens the sound devices.
void CVoAudioMediaPlayer::noteClockAtOpen()
{
    softphone::AudioClockReading reading;
    m_ticksKnown = softphone::readAudioClock(m_call, reading);
    m_clockAtOpen = reading.clock;
    m_ticksAtOpen = reading.ticks;
}

// Never waits on the clock: a tick holds its lock for as long as the sound
// devices take to open.
bool CVoAudioMediaPlayer::audioOnTimeAgain() const
{
    softphone::AudioClockReading now;
    const bool read = softphone::readAudioClock(m_call, now);
    // A call whose audio was restarted meanwhile has nothing left to wait for.
    if (!now.clock || now.clock != m_clockAtOpen)
        return true;
    if (!read)
        return false;
    // The first tick after the open reopens the sound devices; it is over once
    // the next one has begun. The clock then runs the ticks it missed at once,
    // and what it sends meanwhile the far end drops: the file waits until the
    // clock is no later than the stack itself tolerates.
    const bool reopened = !m_ticksKnown || now.ticks - m_ticksAtOpen >= 2;
    return reopened && now.lateMs <= LateTicks * now.intervalMs;
}

void CVoAudioMediaPlayer::startWhenAudioOnTime()
{
    if (!m_callPlayer)
        return;
    if (!audioOnTimeAgain() && m_waited.elapsed() < ClockWaitMs) {
        m_startTimer.start();
        return;
    }
    m_startTimer.stop();
    startPlayers();
}

void CVoAudioMediaPlayer::startPlayers()
{
    // The call's player has no gain of its own in this stack (setting one
    // crashes): the call's microphone level applies to what it sends.
    if (m_callPlayer->start() != 0) {
        reportStop(QStringLiteral("Failed to play audio file , Error : the call's player cannot start"));
        m_atEnd = true;
        return;
    }
    if (m_localPlayer) {
        m_localPlayer->setVolumeGain(m_level);
        m_localPlayer->start();
    }
    m_clock.start();
}

quint32 CVoAudioMediaPlayer::position() const
{
    if (m_atEnd)
        return m_sizeSamples;
    const quint64 played = m_clock.isValid() ? quint64(m_clock.elapsed()) * m_samplesPerSecond / 1000 : 0;
    return quint32(qMin<quint64>(m_startPosition + played, m_sizeSamples));
}

void CVoAudioMediaPlayer::stop()
{
    m_startTimer.stop();
    if (m_callPlayer) {
        m_callPlayer->removeListener(m_listener);
        m_callPlayer->pause();
        m_callPlayer->close();
        m_callPlayer.reset();
    }
    if (m_localPlayer) {
        m_localPlayer->pause();
        m_localPlayer->close();
        m_localPlayer.reset();
    }
}

void CVoAudioMediaPlayer::reportStop(const QString &message)
{
    if (m_atEnd)
        return;
    if (m_stopSlot)
        m_stopSlot(m_callId, m_file, message);
}

void CVoAudioMediaPlayer::onEof()
{
    if (m_atEnd)
        return;
    reportStop(QLatin1String(SipWords::AudioFileEnded));
    m_atEnd = true;
}
