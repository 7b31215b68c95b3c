#ifndef CVOACCOUNT_H
#define CVOACCOUNT_H

#include "cvoaudiomediaplayer.h"
#include "cvobuddy.h"
#include "cvocall.h"

#include <QElapsedTimer>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace linphone {
class Account;
class AuthInfo;
class Call;
class ChatMessage;
class ChatMessageListener;
class ChatRoom;
class Conference;
class Core;
class Friend;
class FriendList;
enum class RegistrationState;
}

namespace softphone {
class TransferWatch;
}

// One SIP account of the engine: its identity, registrar, outbound proxy,
// digest credentials, registration time and SRTP; it reports every change of
// its registration, and carries its presence subscriptions, instant messages
// and message-waiting notices up to the engine through installed slots. It
// holds the calls made and received on it, by call id.
class CVoAccount
{
public:
    using IncomingCallSlot =
        std::function<void(const QUuid &accId, const QUuid &callId, const QString &remoteUri, const SipHeader &headers)>;
    using RegistrationSlot = std::function<void(const QUuid &accId, bool active, const QString &statusText)>;
    using LogSlot = std::function<void(int level, const QString &writtenBy, const QString &message)>;
    // `origin` is where the packet came from, "host:port" (see QvSIP::pagerReceived).
    using InstantMessageSlot = std::function<void(const QString &fromUri, const QString &origin, const QString &body)>;
    using MessageWaitingSlot = std::function<void(const QUuid &accId, int count)>;
    using PagerDoneSlot = std::function<void(const std::shared_ptr<linphone::ChatRoom> &room)>;
    using AudioFileStoppedSlot = CVoAudioMediaPlayer::StopSlot;
    using TransferFailedSlot =
        std::function<void(const QUuid &sourceCallId, const QUuid &destCallId, const QString &reason)>;
    using BlindTransferFailedSlot = std::function<void(const QUuid &callId, const QString &reason)>;

    // The result of starting or stopping an audio file in a call. Positions
    // and lengths are in samples.
    struct AudioState
    {
        bool callFound = false;
        bool success = false;
        bool playing = false;
        QString message;
        quint32 position = 0;
        quint32 length = 0;
        QString file;
    };

    struct Settings
    {
        QString user;
        QString password;
        QString domain;
        QString displayName;
        bool useProxy = false;
        QString proxy;
        int transportType = 1; // the stack's numbering: 1 UDP, 2 TCP, 3 TLS
        bool srtp = false;
        int timeoutSec = 0;
    };

    // Keeps what the account needs of `settings`; the password only reaches the
    // stack's credentials in create().
    CVoAccount(const std::shared_ptr<linphone::Core> &core, const Settings &settings, const QUuid &accountId);
    ~CVoAccount();
    CVoAccount(const CVoAccount &) = delete;
    CVoAccount &operator=(const CVoAccount &) = delete;

    // Creates the account in the stack, which then registers it. A failure is
    // logged and reported as a failed registration.
    bool create(const QString &password);
    // Reports "Unregistered", removes the account from the stack (which
    // unregisters it) and releases the slots. Credentials that another account
    // still uses stay.
    void shutdown(bool keepCredentials);

    QUuid id() const { return m_id; }
    QString user() const { return m_user; }
    QString domain() const { return m_domain; }
    // Where the account's calls are addressed: its outbound proxy, or its domain.
    QString registrarHost() const { return m_registrarHost; }
    bool isRegistered() const { return m_registered; }
    bool carryCallHeaders() const { return m_carryCallHeaders; }
    void setCarryCallHeaders(bool carry) { m_carryCallHeaders = carry; }
    // Why the party refused a transfer, and which transfers the engine gave up; not owned.
    void setTransferWatch(softphone::TransferWatch *watch) { m_transferWatch = watch; }
    bool owns(const std::shared_ptr<linphone::Account> &account) const;

    void setRegistrationSlot(RegistrationSlot slot) { m_registrationSlot = std::move(slot); }
    void setLogSlot(LogSlot slot) { m_logSlot = std::move(slot); }
    void setInstantMessageSlot(InstantMessageSlot slot) { m_instantMessageSlot = std::move(slot); }
    void setMessageWaitingSlot(MessageWaitingSlot slot) { m_messageWaitingSlot = std::move(slot); }
    // Gets the chat room of each sent MESSAGE once its fate is known.
    void setPagerDoneSlot(PagerDoneSlot slot) { m_pagerDoneSlot = std::move(slot); }
    void setPresenceSlot(CVoBuddy::PresenceSlot slot) { m_presenceSlot = std::move(slot); }
    void setIncomingCallSlot(IncomingCallSlot slot) { m_incomingCallSlot = std::move(slot); }
    void setCallStateSlot(CVoCall::CallStateSlot slot) { m_callStateSlot = std::move(slot); }
    void setMediaStateSlot(CVoCall::MediaStateSlot slot) { m_mediaStateSlot = std::move(slot); }
    void setTransferRequestSlot(CVoCall::TransferRequestSlot slot) { m_transferRequestSlot = std::move(slot); }
    void setAudioFileStoppedSlot(AudioFileStoppedSlot slot) { m_audioFileStoppedSlot = std::move(slot); }
    // Gets every attended transfer that was not made.
    void setTransferFailedSlot(TransferFailedSlot slot) { m_transferFailedSlot = std::move(slot); }
    // Gets every blind transfer that was not made: the call is the agent's again.
    void setBlindTransferFailedSlot(BlindTransferFailedSlot slot) { m_blindTransferFailedSlot = std::move(slot); }

    void log(int level, const QString &writtenBy, const QString &message) const;

    // Stack reports, on the engine's thread.
    void onRegState(linphone::RegistrationState state, const std::string &message);
    void onInstantMessage(const QString &fromUri, const QString &origin, const QString &body);
    void onMwiInfo(const QString &wholeMsg);
    // True when the friend is one of this account's buddies.
    bool onBuddyState(const std::shared_ptr<linphone::Friend> &linphoneFriend);

    // Calls. The stack's calls are matched to the account's by their stack object.
    void onIncomingCall(const std::shared_ptr<linphone::Call> &call);
    // Takes in a call the stack placed by itself (on a received REFER).
    CVoCall *adoptCall(const std::shared_ptr<linphone::Call> &call);
    CVoCall *findCall(const std::shared_ptr<linphone::Call> &call) const;
    // The live call of the dialog with that Call-ID, or null.
    CVoCall *findDialog(const QString &sipCallId) const;
    // Hands a state change to the call; a disconnected call leaves the table.
    void onCallState(CVoCall *call, int stackState);
    // Dials number at the account's registrar host; a null id when nothing was dialled.
    QUuid makeCall(const QString &number, const SipHeader &headers);
    void acceptCall(const QUuid &callId);
    void rejectCall(const QUuid &callId);
    void hangupCall(const QUuid &callId);
    // Ends every call of the account as hangupCall would, each reported.
    void hangupAllCalls();
    // Declines (603) the calls ringing here, as hangupCall would.
    void declineRingingCalls();
    // Ends the incoming calls that have rung here unanswered for longer than `limitMs`.
    void endUnansweredCalls(qint64 limitMs);
    // Ends a call left ringing, reported as missed.
    void endUnanswered(CVoCall *call);
    void holdCall(const QUuid &callId);
    void unholdCall(const QUuid &callId, CVoCall::MixResume resumeInMix = {});
    void muteCall(const QUuid &callId);
    void unmuteCall(const QUuid &callId);
    void sendDtmf(const QUuid &callId, const QString &digits);
    // Sends the digits that calls queued while the stack was sending others.
    void sendQueuedDtmf();
    // Attended transfers whose REFER waited for a re-INVITE of their call.
    void sendWaitingRefers();
    // Tries again the holds and resumes whose wait is over.
    void retryReinvites();
    void blindTransfer(const QUuid &callId, const QString &number, const SipHeader &headers);
    // Gives up the transfers whose outcome has not come within `limitMs`, and
    // ends the blind transfers' legs left over (never kept once their transfer is over).
    void expireTransfers(qint64 limitMs);
    // Reports a failure when either call is not a live call of the account.
    void attendedTransfer(const QUuid &sourceCallId, const QUuid &destCallId);
    // The stack's report on the REFER of the call (a linphone::Call::State value).
    void onTransferState(CVoCall *call, int stackState);
    // False when the account does not hold the call.
    bool callStats(const QUuid &callId, CVoCall::CallStats &stats) const;
    // The call with that id while the account holds it, else null.
    CVoCall *call(const QUuid &callId) const;
    // Adds the account's calls mixed in `conference`, but `except`, to `calls`.
    void collectMixedCalls(const std::shared_ptr<linphone::Conference> &conference, const CVoCall *except,
                           std::vector<CVoCall *> &calls) const;

    // Levels of the microphone and the speaker in the account's calls (1.0 unchanged).
    void setCaptureLevel(float level);
    void setPlaybackLevel(float level);

    // Plays a WAV file into a call of the account from `position` (samples) on,
    // replacing a file that plays there; stops it.
    AudioState playAudioFile(const QUuid &callId, const QString &file, quint32 position);
    AudioState pauseAudioFile(const QUuid &callId);

    void addBuddy(const QString &user);
    void subscribeOwnPresence();
    // Sends a MESSAGE to `destUri`; false when nothing could be sent.
    bool sendInstantMessage(const QString &destUri, const QString &text);
    // True while a MESSAGE sent through `room` waits for its fate.
    bool sendsThrough(const std::shared_ptr<linphone::ChatRoom> &room) const;

private:
    void report(bool active, const QString &statusText);
    CVoBuddy *subscribe(const QString &uri, const QString &user);
    QString identityUri() const;
    QUuid placeCall(const QString &number, const SipHeader &headers, CVoCall::Direction direction,
                    const std::shared_ptr<linphone::Call> &transferred);
    CVoCall *liveCall(const QUuid &callId) const;
    void followPausesForResume(CVoCall *resumed);
    void installCallSlots(CVoCall *call, bool transferRequests);
    void endCall(const QUuid &callId, const char *failureText);
    void failTransfer(const QUuid &sourceCallId, const QUuid &destCallId, const QString &reason);
    void dropTransfer(CVoCall *call, const QString &reason);
    void followBlindTransfer(CVoCall *call, int stackState);
    void blindTransferMade(const QUuid &callId, uint code);
    void failBlindTransfer(QUuid callId, const QString &reason);
    void watchTransfer(const CVoCall *call);
    void giveUpTransfer(const CVoCall *call);
    QString transferFailure(const CVoCall *call) const;
    void endLeg(const QUuid &legId);
    // Enters a new call into the table with the account's levels.
    CVoCall *addCall(std::unique_ptr<CVoCall> call);

    std::weak_ptr<linphone::Core> m_core;
    std::shared_ptr<linphone::Account> m_account;
    std::shared_ptr<const linphone::AuthInfo> m_authInfo;
    QString m_proxy;
    QString m_registrarHost;
    QString m_user;
    QString m_domain;
    QString m_displayName;
    QUuid m_id;
    bool m_useProxy;
    int m_transportType;
    bool m_srtp;
    int m_timeoutSec;
    bool m_registered = false;
    bool m_carryCallHeaders = true;
    softphone::TransferWatch *m_transferWatch = nullptr;
    float m_captureLevel = 1.0f;
    float m_playbackLevel = 1.0f;
    // The account's own list, so that two accounts may watch the same user.
    std::shared_ptr<linphone::FriendList> m_friendList;
    std::vector<std::unique_ptr<CVoBuddy>> m_buddies;
    CVoBuddy *m_ownBuddy = nullptr;
    std::vector<std::shared_ptr<linphone::ChatMessage>> m_pendingPagers;
    std::shared_ptr<linphone::ChatMessageListener> m_pagerListener;
    std::map<QUuid, std::unique_ptr<CVoCall>> m_calls;
    // Blind transfers waiting for their outcome, by the transferred call.
    struct BlindTransfer
    {
        QUuid leg;
        QElapsedTimer clock;
        bool referSent = false;
    };
    std::map<QUuid, BlindTransfer> m_blindTransfers;
    // Legs to end once the stack's callback has returned.
    std::vector<QUuid> m_legsToEnd;

    RegistrationSlot m_registrationSlot;
    LogSlot m_logSlot;
    InstantMessageSlot m_instantMessageSlot;
    MessageWaitingSlot m_messageWaitingSlot;
    PagerDoneSlot m_pagerDoneSlot;
    CVoBuddy::PresenceSlot m_presenceSlot;
    IncomingCallSlot m_incomingCallSlot;
    CVoCall::CallStateSlot m_callStateSlot;
    CVoCall::MediaStateSlot m_mediaStateSlot;
    CVoCall::TransferRequestSlot m_transferRequestSlot;
    AudioFileStoppedSlot m_audioFileStoppedSlot;
    TransferFailedSlot m_transferFailedSlot;
    BlindTransferFailedSlot m_blindTransferFailedSlot;
};

#endif // CVOACCOUNT_H
