#ifndef QVSIP_H
#define QVSIP_H

#include "cvoaccount.h"
#include "cvocall.h"
#include "logtag.h"
#include "sipengine.h"
#include "sipenums.h"
#include "tlsfloor.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <vector>

class ConferenceRoom;
class CVoCoreListener;
class CVoLogWriter;
struct EngineError;

namespace softphone {
class ConferenceMixer;
class MediaSetup;
class ChallengeGuard;
class MixedRoom;
class RedirectGuard;
class ReferralGuard;
class RequestGate;
class TransferWatch;
}

namespace linphone {
class AudioDevice;
class Call;
class CallStats;
class Conference;
class ChatMessage;
class ChatRoom;
class Content;
class Core;
class Event;
class Friend;
}

// The softphone's one gateway to the SIP stack (liblinphone): it owns the
// stack's core and its SIP transport, the SIP accounts and, through them, the
// presence subscriptions, and turns what the stack reports into signals. It
// lives on the GUI thread and iterates the stack there, so every report is
// emitted on that thread; receivers connect with queued connections.
class QvSIP : public QObject, public SipEngine, public softphone::SipEnums
{
    Q_OBJECT
public:

    // The process-wide engine, created with `parent` on the first call.
    static QvSIP *instance(QObject *parent = nullptr);
    // Runs stop first.
    ~QvSIP() override;

    void setLogLevel(int level);
    void setMessageLogging(bool enabled);
    void setSipPort(int port);
    void setTransport(ETransport transport);
    void setTransport(int transport) override { setTransport(static_cast<ETransport>(transport)); }
    void setTlsCaFile(const QString &path);
    void setTlsCertificateFile(const QString &path);
    void setTlsPrivateKeyFile(const QString &path);
    void setVerifyTlsServer(bool verify);
    void setStunServer(const QString &server);
    void setSrtpMode(int mode);
    void setCarryCallHeaders(bool carry);
    // Off unless asked: the stack's canceller restarts each time a conference's
    // mix is rebuilt and fades the agent out while it learns.
    void setEchoCancellation(bool enabled);
    // Timers of the stack; tests shorten them so that a time-out takes
    // seconds. Taken at the next start. 0 keeps the program's value: the SIP
    // retransmission base T1 (ms; the stack's 500, an unanswered request fails
    // after 64 x T1), the time an unanswered incoming call rings (s; until the
    // caller cancels), and the time a call may go without RTP (s; no limit).
    void setStackTimers(int sipT1Ms, int incomingCallTimeoutSec, int noRtpTimeoutSec);
    // An incoming call left ringing this long ends as missed (0 or less: the
    // default). A call ringing here is never ended for a newcomer: once every
    // call slot is taken, the stack answers new calls 486.
    void setUnansweredCallLimit(int seconds) override;
    void setTransferTargetRule(TransferTargetRule rule) override { m_transferTargetRule = std::move(rule); }
    // How long a transfer waits for its outcome before it counts as not made
    // (0 or less: the default); tests shorten it.
    void setTransferOutcomeLimit(int ms);

    bool isRunning() const { return m_running; }
    void start();
    void stop();

    QUuid registerAccount(const QString &user, const QString &password, const QString &domain,
                          const QString &displayName, bool useProxy, const QString &proxy, int natMethod,
                          int timeoutSec);
    void unregisterAccount(const QUuid &accId);
    bool hasAccount(const QUuid &accId) const;

    void addBuddy(const QString &user);
    void addBuddies(const QStringList &users);
    void enablePresence();
    bool sendPager(const QUuid &accId, const QString &to, const QString &text);

    // Calls. An id that no account holds makes an operation do nothing.
    // Dials number on the account, with the headers of the reference call
    // added when carrying call headers; a null id when nothing was dialled.
    QUuid makeCall(const QUuid &accId, const QString &number, const SipHeader &headers, const QUuid &refCallId);
    void acceptCall(const QUuid &callId);
    // Declines a call ringing here (603), else ends it.
    void rejectCall(const QUuid &callId);
    void hangupCall(const QUuid &callId);
    void holdCall(const QUuid &callId);
    void unholdCall(const QUuid &callId);
    void muteCall(const QUuid &callId);
    void unmuteCall(const QUuid &callId);
    void hangupAllCalls();
    void sendDtmf(const QUuid &callId, const QString &digits);
    // Calls number and, once it rings, hands the call's party over to it; a
    // transfer not made within the outcome limit is reported (blindTransferFailed).
    void blindTransfer(const QUuid &callId, const QString &number, const SipHeader &headers);
    // Hands the source call's party over to the destination call's party.
    void attendedTransfer(const QUuid &sourceCallId, const QUuid &destCallId);
    CVoCall::CallStats callStats(const QUuid &callId) const;

    // Sound devices by the stack's unique device ids; both lists hold every
    // device. A device is selected by its index in the list.
    QStringList captureDevices();
    QStringList playbackDevices();
    bool setCaptureDevice(int index);
    bool setPlaybackDevice(int index);
    // Levels in percent of the unchanged level, on every account and call.
    void setCaptureVolume(uint percent);
    void setPlaybackVolume(uint percent);
    // Codecs as "mime/rate/channels"; setCodecs offers the listed ones in
    // that order and disables every other.
    QStringList codecs();
    void setCodecs(const QStringList &order);

    // Audio files played into calls (positions and lengths in samples).
    CVoAccount::AudioState playAudioFile(const QUuid &callId, const QString &file, uint position);
    CVoAccount::AudioState pauseAudioFile(const QUuid &callId);

    // A conference room mixing the calls, owned by `parent` (the engine when null).
    ConferenceRoom *conferenceCall(const QList<QUuid> &callIds, QObject *parent = nullptr);
    // For conference rooms: the call of the first account that holds it, or null.
    CVoCall *findCall(const QUuid &callId) const;
    // For conference rooms: puts the call into the room's mix, or takes it
    // out; false (with `reason`) when the stack refused.
    bool joinRoom(const QUuid &roomId, CVoCall *call, QString &reason);
    bool leaveRoom(const QUuid &roomId, CVoCall *call, QString &reason);
    // For conference rooms: the room is gone; its mix ends.
    void closeRoom(const QUuid &roomId);

signals:
    void logMessage(QvSIP::ELogLevel level, QString writtenBy, QString message);
    void stackInitializationStatus(bool status, QString remark);
    void stackShutdownStatus(bool status, QString remark);
    void registrationStateChanged(QUuid accId, bool status, QString statusString);
    void callStateChanged(QUuid callId, QvSIP::ECallState callState, QString remarks, uint sipCode);
    void mediaStateChanged(QUuid callId, QvSIP::EMediaState mediaState, QString remarks);
    void incomingCall(QUuid accId, QUuid callId, QString callerNumber, QString callerName,
                      QHash<QString, QString> headerMap);
    void incomingPager(QString callerNumber, QString callerName, QString msgText);
    // The same message with the account that received it, the host its sender
    // names in From, and where the packet came from ("host:port", the
    // packet's own source address and port as the transport saw them).
    void pagerReceived(QUuid accId, QString callerNumber, QString callerName, QString senderHost, QString origin,
                       QString msgText);
    void messageWaitingIndication(QUuid accId, int msgCount);
    void callTransferRequest(QString number, QString proxy, QUuid callId);
    // An attended transfer was not made: both calls go on.
    void attendedTransferFailed(QUuid sourceCallId, QUuid destCallId, QString reason);
    // A blind transfer was not made: the call goes on, the engine's leg to the target has ended.
    void blindTransferFailed(QUuid callId, QString reason);
    // A call's party asked for a transfer and the stack placed the call, on the
    // account, to the number (as the dial rules left it).
    void transferCallPlaced(QUuid accId, QUuid callId, QString number, QUuid referringCallId);
    void audioFilePlayingStoped(QUuid callId, QString audioFile, QString message);
    void presenceChanged(QString statusText, QString contact, int state);

private:
    explicit QvSIP(QObject *parent);

    bool guard(const QString &operation);
    void failStart(const QString &logText, const QString &remark, const EngineError &error);
    bool createCore(EngineError &error);
    bool configureCore(EngineError &error);
    bool configureTransport(EngineError &error);
    bool startCore(EngineError &error);
    bool checkTransport(EngineError &error);
    void releaseCore();
    void endAllCalls();
    bool resumeIntoRoom(CVoCall *call);
    void pauseForHangups();
    // One turn of the stack; what the stack throws in it is logged, not let end the process.
    void iterateCore();
    void installAccountSlots(CVoAccount *account);
    void emitStackLine(int level, const QString &writtenBy, const QString &message);

    CVoAccount *account(const QUuid &accId) const;
    CVoAccount *accountOfCall(const QUuid &callId) const;
    CVoAccount *accountForIncoming(const QString &user, const QString &host) const;
    void removeAccount(const QUuid &accId);
    void onMessageReceived(const std::shared_ptr<linphone::ChatRoom> &room,
                           const std::shared_ptr<linphone::ChatMessage> &message);
    void forgetChatRoom(const std::shared_ptr<linphone::ChatRoom> &room);
    void deleteReportedRooms();
    void endUnansweredCalls();
    void onNotifyReceived(const std::shared_ptr<linphone::Event> &event, const std::string &notifiedEvent,
                          const std::shared_ptr<const linphone::Content> &body);
    void onPresenceReceived(const std::shared_ptr<linphone::Friend> &linphoneFriend);
    void onCallStateChanged(const std::shared_ptr<linphone::Call> &call, int state);
    void onCallStatsUpdated(const std::shared_ptr<linphone::Call> &call,
                            const std::shared_ptr<const linphone::CallStats> &stats);
    CVoCall *findCall(const std::shared_ptr<linphone::Call> &call, CVoAccount **owner) const;
    // Every call of the mix `call` is in takes the mute `muted`.
    void muteMix(CVoCall *call, bool muted);
    // The agent steps out of a mix, or back in, for all of its calls at once.
    void followMixHold(const QUuid &callId, bool held);
    // The other calls of the mix `call` is in; the calls of `conference` but `except`.
    std::vector<CVoCall *> mixedWith(const CVoCall *call) const;
    std::vector<CVoCall *> mixedIn(const std::shared_ptr<linphone::Conference> &conference, const CVoCall *except) const;
    void installCallSlots(CVoAccount *account);
    void startReferralGuard();
    void startAnswerGuards();
    void adoptReferredCall(const std::shared_ptr<linphone::Call> &call, int state);

    LogTag m_log;
    // Declared before the core: the stack borrows it until the core is gone.
    softphone::TlsFloor m_tlsFloor;
    std::shared_ptr<linphone::Core> m_core;
    std::shared_ptr<CVoCoreListener> m_coreListener;
    std::shared_ptr<CVoLogWriter> m_logWriter;
    std::unique_ptr<softphone::MediaSetup> m_media;
    std::unique_ptr<softphone::ConferenceMixer> m_mixer;
    // Sees every message the stack reads from the engine's port first.
    std::unique_ptr<softphone::RequestGate> m_gate;
    std::unique_ptr<softphone::ReferralGuard> m_referralGuard;
    // Redirects and challenges answering the engine's own requests.
    std::unique_ptr<softphone::RedirectGuard> m_redirectGuard;
    std::unique_ptr<softphone::ChallengeGuard> m_challengeGuard;
    // Why transfers failed, and which the engine gave up; outlives the accounts.
    std::unique_ptr<softphone::TransferWatch> m_transferWatch;
    TransferTargetRule m_transferTargetRule;
    int m_transferOutcomeLimitMs;
    // The rooms not yet closed, for calls coming off hold into their mix.
    QHash<QUuid, softphone::MixedRoom *> m_openRooms;
    std::vector<std::unique_ptr<CVoAccount>> m_accounts;
    // Chat rooms of reported messages, deleted once the stack's callback has returned.
    std::vector<std::shared_ptr<linphone::ChatRoom>> m_reportedRooms;
    QTimer m_iterateTimer;
    QElapsedTimer m_sinceStart;

    bool m_running = false;
    bool m_messageLogging = false;
    int m_logLevel = 3;
    bool m_carryCallHeaders = true;
    bool m_echoCancellation = false;
    int m_sipPort = 5760;
    int m_transportType = 1;
    bool m_verifyTlsServer = true;
    bool m_srtp = false;
    QString m_caListFile;
    QString m_certificateFile;
    QString m_privateKeyFile;
    QString m_stunServer;
    bool m_presence = false;
    QStringList m_buddyList;
    int m_sipT1Ms = 0;
    int m_incomingCallTimeoutSec = 0;
    int m_unansweredLimitSec;
    int m_noRtpTimeoutSec = 0;
};

#endif // QVSIP_H
