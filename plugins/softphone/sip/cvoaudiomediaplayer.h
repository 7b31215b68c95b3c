#ifndef CVOAUDIOMEDIAPLAYER_H
#define CVOAUDIOMEDIAPLAYER_H

#include <QElapsedTimer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace linphone {
class Call;
class Core;
class Player;
class PlayerListener;
}

// A WAV file played into one call: the call's own player sends it to the far
// end, a local player on the sound device lets the agent hear it too.
// Positions and lengths are in samples, as the file counts them; the stack's
// players report neither reliably, so the position is kept from the file's
// header and a clock.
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
    // Starts at `position` (samples) at the given level (1.0 unchanged).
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

    QUuid m_callId;
    QString m_file;
    bool m_atEnd = false;
    StopSlot m_stopSlot;
    std::shared_ptr<linphone::Player> m_callPlayer;
    std::shared_ptr<linphone::Player> m_localPlayer;
    std::shared_ptr<EndListener> m_listener;
    quint32 m_sizeSamples = 0;
    quint32 m_samplesPerSecond = 0;
    quint32 m_startPosition = 0;
    QElapsedTimer m_clock;
};

#endif // CVOAUDIOMEDIAPLAYER_H
