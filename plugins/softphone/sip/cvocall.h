#ifndef CVOCALL_H
#define CVOCALL_H

#include "callaudiostream.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

class CVoAudioMediaPlayer;

namespace linphone {
class Call;
class CallStats;
}

// Custom SIP headers of a call (names beginning "X-"), by name.
using SipHeader = QHash<QString, QString>;

// Adds the entries of `from` whose names `headers` lacks: a name keeps the
// value it has, so one value per name goes on the wire.
inline void addMissingHeaders(SipHeader &headers, const SipHeader &from)
{
    for (auto it = from.cbegin(); it != from.cend(); ++it) {
        if (!headers.contains(it.key()))
            headers.insert(it.key(), it.value());
    }
}

// One call of an account: the stack's call with the engine's id for it, what
// the program did to it (hold, transfer) and the status it last saw. It turns
// the stack's state changes into the invite states, status codes and media
// states that the engine reports, through slots its account installs.
class CVoCall
{
public:
    enum Direction { Incoming = 0, Outgoing = 1, TransferLeg = 2 };
    // Invite-session states as the engine numbers them.
    enum InviteState { Null = 0, Calling = 1, IncomingState = 2, Early = 3, Connecting = 4, Confirmed = 5, Disconnected = 6 };

    struct CallStats
    {
        bool valid = false;
        QString txbps;
        QString rxbps;
        quint32 txPkt = 0;
        quint32 rxPkt = 0;
        quint32 txPayload = 0;
        quint32 rxPayload = 0;
        double txLossRate = 0;
        double rxLossRate = 0;
        quint32 txJitterMean = 0;
        quint32 rxJitterMean = 0;
        quint32 rttMean = 0;
        QString codecInUse;
    };

    using CallStateSlot = std::function<void(const QUuid &callId, int inviteState, const QString &reason, uint code)>;
    // `heldByParty`: the party holds the call (its audio runs, neither side
    // hears the other); `why`: what made a request fail, for MEDIA_ERROR.
    using MediaStateSlot =
        std::function<void(const QUuid &callId, int mediaState, bool heldByParty, const QString &why)>;
    using LogSlot = std::function<void(int level, const QString &writtenBy, const QString &message)>;
    using TransferRequestSlot = std::function<void(const QString &number, const QString &proxy, const QUuid &callId)>;
    // Takes a held call back into its conference room's mix; false when it
    // has none to go back to.
    using MixResume = std::function<bool(CVoCall *call)>;

    // `transferred` is the call a transfer leg transfers; null otherwise.
    CVoCall(const QUuid &callId, Direction direction, const std::shared_ptr<linphone::Call> &transferred = nullptr);
    // A file still playing into the call reports "Call disconnected".
    ~CVoCall();
    CVoCall(const CVoCall &) = delete;
    CVoCall &operator=(const CVoCall &) = delete;

    // The stack's call, once it exists. An incoming call rings (180) from the start.
    void attach(const std::shared_ptr<linphone::Call> &call);
    const std::shared_ptr<linphone::Call> &stackCall() const { return m_call; }
    bool is(const std::shared_ptr<linphone::Call> &call) const;

    QUuid id() const { return m_id; }
    Direction direction() const { return m_direction; }
    bool isAlive() const { return m_alive; }
    // An incoming call the program has let ring (180) and not answered.
    bool isRingingHere() const;
    bool isOnHold() const { return m_onHold; }
    // The stack has paused the call (its re-INVITE answered).
    bool isPausedByStack() const;
    // The media state last reported (an EMediaState value).
    int mediaState() const { return m_mediaState; }
    QString remoteUri() const;
    int inviteState() const { return m_inviteState; }
    SipHeader headers() const { return m_headers; }
    void setHeaders(const SipHeader &headers) { m_headers = headers; }
    // The call has connected audio that hold, mute and unmute can act on.
    bool hasAudioMedia() const { return m_alive && !m_onHold && m_audioConnected; }
    // The call's audio has run at some time (whatever holds it now).
    bool audioConnected() const { return m_audioConnected; }
    // The stack waits for the answer to a re-INVITE of the call (it sends no
    // other meanwhile); the call's audio is reported again once answered.
    bool isReinviting() const;
    // The call's sound is in a conference room's mix (the stack's conference).
    bool isMixed() const;

    void setCallStateSlot(CallStateSlot slot) { m_callStateSlot = std::move(slot); }
    void setMediaStateSlot(MediaStateSlot slot) { m_mediaStateSlot = std::move(slot); }
    void setLogSlot(LogSlot slot) { m_logSlot = std::move(slot); }
    void setTransferRequestSlot(TransferRequestSlot slot) { m_transferRequestSlot = std::move(slot); }

    // Levels (1.0 unchanged, 0 silent) of what the call sends from the
    // microphone and of what the agent hears from it. Applied whenever the
    // call's audio runs; false (with `reason`) when it has none to apply to now.
    void setLevels(float capture, float playback);
    float captureLevel() const { return m_captureLevel; }
    bool setCaptureLevel(float level, QString &reason);
    bool setPlaybackLevel(float level, QString &reason);

    // The audio file playing into the call, if any, and the file last started.
    CVoAudioMediaPlayer *player() const { return m_player.get(); }
    void setPlayer(std::unique_ptr<CVoAudioMediaPlayer> player);
    // Stops and deletes the player without a report.
    void dropPlayer();
    QString file() const { return m_file; }
    void setFile(const QString &file) { m_file = file; }

    // Operations; false (with `reason`) when the stack refused.
    bool answer(QString &reason);
    // Declines a ringing incoming call (603), else ends it (CANCEL or BYE).
    bool hangup(QString &reason);
    // How long an incoming call has rung here unanswered; -1 when it does not ring.
    qint64 ringingMs() const;
    // Ends a call left ringing (480 to the caller); it reports 487 as a missed call does.
    bool endUnanswered(QString &reason);
    bool hold(QString &reason);
    // Resumes the call, into the mix when `resumeInMix` takes it.
    bool unhold(QString &reason, MixResume resumeInMix = {});
    // The stack holds no call inside its conference: holding a mixed call
    // takes the agent out of the mix instead (the room's other parties go on
    // hearing each other), and the agent's sound goes to calls outside it.
    void holdInMix();
    void unholdInMix() { m_onHold = false; }
    // Takes the agent back into the call's mix.
    void enterMix();
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }
    // The mix the call is in has the agent muted.
    bool isMixMuted() const;
    // Follows the mute of the mix the call is in, reported as the agent's own mute is.
    void followMixMute(bool muted);
    // Follows the agent out of the call's mix or back in, reported as the
    // agent's own hold and resume are.
    void followMixHold(bool held);
    // A hold or resume the party answered 491 (or that waits for the sound
    // device) is tried again once its wait is over.
    void retryReinvite();
    // Drops a resume that waits to be tried again: the agent holds the call.
    void keepHeld();
    // The stack pauses the call by itself: shown held once the party has
    // taken the hold, and resumed as the agent's own hold is.
    void followStackPause();
    // Whether the stack was asked to resume the call since the last look
    // (out of any room: the stack then pauses its current call).
    bool takeStackResume();
    // The stack is pausing the call and the agent has not held it.
    bool isPausingUnasked() const;
    // The stack holds a call it takes out of a conference room's mix: unless
    // the agent holds it, it comes back to the agent once the stack has held it.
    void returnFromMix();
    // Queues the digits behind those still being sent and sends what the
    // stack takes now; false (with `reason`) when the stack refused them.
    bool sendDtmf(const QString &digits, QString &reason);
    bool hasQueuedDtmf() const { return !m_queuedDtmf.isEmpty(); }
    // Hands the next queued digit to the stack once it has sent the one before.
    bool sendQueuedDtmf(QString &reason);
    // REFER with Replaces to this call's party, naming `destination`; it
    // waits while a re-INVITE of this call waits for its answer.
    bool transferTo(const CVoCall &destination, QString &reason);
    // Sends a REFER that waited once the re-INVITE is done; false (with
    // `reason`) when the stack refused it.
    bool sendWaitingRefer(QString &reason);
    bool referWaits() const { return m_referWaits; }
    // The call an attended transfer of this call names, from the request
    // until its outcome is known; null otherwise.
    QUuid transferDestination() const { return m_transferDestination; }
    void endTransfer();
    // How long the attended transfer has waited for its outcome; -1 when none waits.
    qint64 transferWaitMs() const;
    // A transfer leg has sent its REFER to the transferred call's party.
    bool transferSent() const { return m_transferSent; }
    // The program ended the call (hang-up, decline, unanswered), not its party.
    bool endedHere() const { return m_endedHere; }
    QString lastReason() const { return m_lastReason; }
    uint lastCode() const { return m_lastCode; }
    // The Call-ID of the call's dialog.
    QString sipCallId() const;
    // Reports a media state (an EMediaState value), and for MEDIA_ERROR why.
    void reportMedia(int mediaState, const QString &why = QString());
    CallStats stats() const;

    // Stack reports: a state change (a linphone::Call::State value), statistics.
    void onCallState(int stackState);
    // The status the call is to end with, whatever the stack saw: a redirect
    // or a challenge the engine did not let the stack act on.
    void setEndStatus(uint code, const QString &reason);
    // The stack sent the call's INVITE again, under `sipCallId`, to the
    // target of its party's redirect: the agent is told (`code`, `reason`).
    void redirected(uint code, const QString &reason, const QString &sipCallId);
    void onStatsUpdated(const std::shared_ptr<const linphone::CallStats> &stats);

private:
    void setStatus(uint code, const QString &reason);
    void endStatus();
    void reportState(int inviteState);
    void onCallMediaState();
    void onCallTransferRequest();
    void sendTransferLegRefer();
    void log(int level, const QString &message) const;
    void runPendingHold(int stackState);
    void followReinviteOutcome(int previousState, int stackState);
    void holdNotMade(const QString &reason);
    void resumeNotMade(const QString &reason);
    bool scheduleRetry(bool hold);
    void restartStreams();
    bool soundDeviceTaken() const;
    bool holdForSoundDevice();
    void followReferralHold(int stackState);
    bool inInviteTransaction() const;
    bool sendRefer(const std::shared_ptr<linphone::Call> &destination, QString &reason);
    bool resumeCall();
    bool applyCaptureLevel(QString &reason);
    bool applyPlaybackLevel(QString &reason);
    bool lastDigitSent();

    std::shared_ptr<linphone::Call> m_call;
    QUuid m_id;
    Direction m_direction;
    bool m_alive = true;
    // The agent holds the call (asked for, whether or not the stack has paused it yet).
    bool m_onHold = false;
    // A hold or unhold that waits for the stack to finish the one before.
    enum class Pending { None, Hold, Resume } m_pending = Pending::None;
    // A hold or resume to try again (after a 491, or once no other call of
    // the stack takes the sound device), when `m_retryClock` reaches `m_retryDelayMs`.
    enum class Retry { None, Hold, Resume } m_retry = Retry::None;
    QElapsedTimer m_retryClock;
    qint64 m_retryDelayMs = 0;
    int m_retries = 0;
    // A hold asked for, to be reported once the stack has paused the call.
    bool m_holdAwaited = false;
    // The stack state last seen.
    int m_stackState = 0;
    bool m_muted = false;
    MixResume m_resumeInMix;
    bool m_transferSent = false;
    // The stack may hold and resume the call by itself for its party's transfer request.
    bool m_referralHold = false;
    // The call an attended transfer names, while the REFER waits.
    std::weak_ptr<linphone::Call> m_referTarget;
    bool m_referWaits = false;
    QUuid m_transferDestination;
    QElapsedTimer m_transferClock;
    bool m_endedHere = false;
    bool m_declined = false;
    uint m_endCode = 0;
    QString m_endReason;
    bool m_unanswered = false;
    QElapsedTimer m_ringClock;
    bool m_connected = false;
    bool m_audioConnected = false;
    bool m_stackResumed = false;
    // The party held the call when last seen (its resume restarts the streams).
    bool m_partyHeld = false;
    int m_mediaState = 0;
    float m_captureLevel = 1.0f;
    float m_playbackLevel = 1.0f;
    std::unique_ptr<CVoAudioMediaPlayer> m_player;
    QString m_file;
    // Digits typed while the stack still sends earlier ones, in order, and
    // when the last one went: on the wall clock and on the call's audio clock
    // (its ticks unknown when a tick was running).
    QString m_queuedDtmf;
    QElapsedTimer m_dtmfWall;
    softphone::AudioClockReading m_dtmfAudio;
    bool m_dtmfAudioKnown = false;
    std::weak_ptr<linphone::Call> m_transferred;
    int m_inviteState = Null;
    uint m_lastCode = 0;
    QString m_lastReason;
    SipHeader m_headers;
    QElapsedTimer m_mediaClock;
    // Running sums of the RTCP figures, for their means.
    double m_txJitterSum = 0, m_txJitterLast = 0;
    int m_txJitterSamples = 0;
    double m_rxJitterSum = 0, m_rxJitterLast = 0;
    int m_rxJitterSamples = 0;
    double m_rttSum = 0, m_rttLast = 0;
    int m_rttSamples = 0;

    CallStateSlot m_callStateSlot;
    MediaStateSlot m_mediaStateSlot;
    LogSlot m_logSlot;
    TransferRequestSlot m_transferRequestSlot;
};

#endif // CVOCALL_H
