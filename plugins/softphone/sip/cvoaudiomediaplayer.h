#ifndef CVOAUDIOMEDIAPLAYER_H
#define CVOAUDIOMEDIAPLAYER_H

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>

namespace linphone {
class Call;
class Core;
class Player;
class PlayerListener;
} // namespace linphone

// A WAV file played into one call: the call's own player sends it to the far
// end, a local player on the sound device lets the agent hear it too.
// Positions and lengths are in samples, as the file counts them; the stack's
// players report neither reliably, so the position is kept from the file's
// header and a clock.
//
// Opening the call's player rebuilds the call's audio: the stack closes the
// sound devices and opens them again in the next tick of the call's audio
// clock, nothing goes out while they open (half a second on a busy machine),
// and the clock then runs the ticks it missed at once, which the far end drops.
// A file started meanwhile lost its opening and ended early, so the file
// starts once that tick has run and the clock is on time again.
class CVoAudioMediaPlayer
{
public:
    using StopSlot = std::function<void(const QUuid &callId, const QString &file, const QString &message)>;

    CVoAudioMediaPlayer(const QUuid &callId, const QString &file);
    // Closes both players without a report.
    ~CVoAudioMediaPlayer();
    CVoAudioMediaPlayer(const CVoAudioMediaPlayer &) = delete;
    CVoAudioMediaPlayer &operator=(const CVoAudioMediaPlayer &) = delete;

    // Reads the file's header and opens it on the call's player and on a local
    // player of `core`; false (with `reason`) when the file cannot be played.
    bool create(const std::shared_ptr<linphone::Core> &core, const std::shared_ptr<linphone::Call> &call,
                QString &reason);
    quint32 sizeSamples() const { return m_sizeSamples; }
    // Seeks to `position` (samples) and starts there at the given level (1.0
    // unchanged) as soon as the call's audio runs on time again; a failed
    // start then is reported through the stop slot.
    bool start(quint32 position, float level, QString &reason);
    // Where the file has got to, in samples.
    quint32 position() const;
    // Stops both players; they cannot be started again.
    void stop();
    bool atEnd() const { return m_atEnd; }
    QUuid callId() const { return m_callId; }
    QString file() const { return m_file; }
    void setStopSlot(StopSlot slot) { m_stopSlot = std::move(slot); }
    // Reports the end of playback with `message` unless the file had ended already.
    void reportStop(const QString &message);

private:
    class EndListener;
    void onEof();
    void noteClockAtOpen();
    bool audioOnTimeAgain() const;
    void startWhenAudioOnTime();
    void startPlayers();

    QUuid m_callId;
    QString m_file;
    bool m_atEnd = false;
    StopSlot m_stopSlot;
    std::shared_ptr<linphone::Call> m_call;
    std::shared_ptr<linphone::Player> m_callPlayer;
    std::shared_ptr<linphone::Player> m_localPlayer;
    std::shared_ptr<EndListener> m_listener;
    quint32 m_sizeSamples = 0;
    quint32 m_samplesPerSecond = 0;
    quint32 m_startPosition = 0;
    float m_level = 1.0f;
    QElapsedTimer m_clock;
    // The call's audio clock when the player was opened, and its tick count
    // then (unknown when a tick was running).
    const void *m_clockAtOpen = nullptr;
    quint32 m_ticksAtOpen = 0;
    bool m_ticksKnown = false;
    QTimer m_startTimer;
    QElapsedTimer m_waited;
};

#endif // CVOAUDIOMEDIAPLAYER_H
