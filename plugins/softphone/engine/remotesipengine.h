#ifndef REMOTESIPENGINE_H
#define REMOTESIPENGINE_H

#include "engineframe.h"
#include "enginewords.h"
#include "logtag.h"
#include "messagemark.h"
#include "qvsip.h"
#include "sipengine.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUuid>

namespace softphone {

class EngineWorker;
class RemoteConferenceRoom;

// The SIP engine as the softphone's controller sees it, run in a worker
// process of its own: each operation crosses a local channel to the worker
// (which runs QvSIP), and the engine's reports come back the same way, in
// order, as QvSIP's signals. Whatever a peer sends can end only the worker:
// the supervisor then reports every call it held as cut, starts a new worker
// with the same settings (the controller registers its accounts again on its
// start report), keeps the message the old one was reading away from it for a
// while, and tells the agent.
class RemoteSipEngine : public QObject, public SipEngine, public SipEnums
{
    Q_OBJECT
public:
    // `journalFolder` holds the worker's journal of what it reads (created owner-only).
    RemoteSipEngine(const QString &workerProgram, const QString &journalFolder, QObject *parent = nullptr);
    ~RemoteSipEngine() override;

    // The worker program beside the program, or beside the build's plugins.
    static QString defaultWorkerProgram();
    static QString defaultJournalFolder();
    qint64 workerProcessId() const;

    void setLogLevel(int level) override;
    void setMessageLogging(bool enabled) override;
    void setSipPort(int port) override;
    void setTransport(int transport) override;
    void setTlsCaFile(const QString &path) override;
    void setTlsCertificateFile(const QString &path) override;
    void setTlsPrivateKeyFile(const QString &path) override;
    void setVerifyTlsServer(bool verify) override;
    void setStunServer(const QString &server) override;
    void setSrtpMode(int mode) override;
    void setCarryCallHeaders(bool carry) override;
    void setEchoCancellation(bool enabled) override;
    void setUnansweredCallLimit(int seconds) override;
    void setTransferTargetRule(TransferTargetRule rule) override;

    bool isRunning() const override;
    void start() override;
    void stop() override;

    QUuid registerAccount(const QString &user, const QString &password, const QString &domain,
                          const QString &displayName, bool useProxy, const QString &proxy, int natMethod,
                          int timeoutSec) override;
    void unregisterAccount(const QUuid &accId) override;
    bool hasAccount(const QUuid &accId) const override;

    void addBuddy(const QString &user) override;
    void addBuddies(const QStringList &users) override;
    void enablePresence() override;
    bool sendPager(const QUuid &accId, const QString &to, const QString &text) override;

    QUuid makeCall(const QUuid &accId, const QString &number, const SipHeader &headers,
                   const QUuid &refCallId) override;
    void acceptCall(const QUuid &callId) override;
    void rejectCall(const QUuid &callId) override;
    void hangupCall(const QUuid &callId) override;
    void holdCall(const QUuid &callId) override;
    void unholdCall(const QUuid &callId) override;
    void muteCall(const QUuid &callId) override;
    void unmuteCall(const QUuid &callId) override;
    void hangupAllCalls() override;
    void sendDtmf(const QUuid &callId, const QString &digits) override;
    void blindTransfer(const QUuid &callId, const QString &number, const SipHeader &headers) override;
    void attendedTransfer(const QUuid &sourceCallId, const QUuid &destCallId) override;
    CVoCall::CallStats callStats(const QUuid &callId) const override;

    QStringList captureDevices() override;
    QStringList playbackDevices() override;
    bool setCaptureDevice(int index) override;
    bool setPlaybackDevice(int index) override;
    void setCaptureVolume(uint percent) override;
    void setPlaybackVolume(uint percent) override;
    QStringList codecs() override;
    void setCodecs(const QStringList &order) override;

    CVoAccount::AudioState playAudioFile(const QUuid &callId, const QString &file, uint position) override;
    CVoAccount::AudioState pauseAudioFile(const QUuid &callId) override;
    ConferenceRoom *conferenceCall(const QList<QUuid> &callIds, QObject *parent) override;

    // For conference rooms: an operation of the room `roomId`.
    QVariantList roomRequest(EngineWords::Op op, const QUuid &roomId, const QVariantList &args = {});
    void roomPost(EngineWords::Op op, const QUuid &roomId, const QVariantList &args = {});

    // The reason every call the worker held is reported ended with when it stops.
    static constexpr char CutRemark[] = "the phone engine stopped; the call was cut";
    static constexpr uint CutCode = 500;
    // A worker that ends sooner than this after its start counts towards the back-off.
    static constexpr int StableMs = 30000;
    static constexpr int MaxBackoffMs = 60000;
    // How long a new worker keeps the message its predecessor was reading away.
    static constexpr int QuarantineMs = 120000;
    // A sender whose messages end this many workers within the window is refused for a while.
    static constexpr int SourceStrikes = 3;
    static constexpr int SourceWindowMs = 600000;
    static constexpr int SourceRefusalMs = 60000;
    static constexpr int AnswerMs = 10000;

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
    void pagerReceived(QUuid accId, QString callerNumber, QString callerName, QString senderHost, QString origin,
                       QString msgText);
    void messageWaitingIndication(QUuid accId, int msgCount);
    void callTransferRequest(QString number, QString proxy, QUuid callId);
    void attendedTransferFailed(QUuid sourceCallId, QUuid destCallId, QString reason);
    void blindTransferFailed(QUuid callId, QString reason);
    void transferCallPlaced(QUuid accId, QUuid callId, QString number, QUuid referringCallId);
    void audioFilePlayingStoped(QUuid callId, QString audioFile, QString message);
    void presenceChanged(QString statusText, QString contact, int state);
    // The worker ended and another took its place (or will, after `notice` says when).
    void engineRestarted(QString notice);

private:
    void startWorker();
    void onWorkerEnded(const QString &reason);
    void restartWorker();
    void quarantineAfter();
    void replay();
    void sendStartOrStop(EngineWords::Op op);
    void cutCalls();

    // Sends an operation and waits for its answer; empty when none came.
    QVariantList request(EngineWords::Op op, const QVariantList &args = {}) const;
    void post(EngineWords::Op op, const QVariantList &args = {});
    // A setting: sent now and again to every new worker.
    void keep(EngineWords::Op op, const QVariantList &args);
    void send(EngineFrame::Kind kind, quint32 serial, quint16 code, const QVariantList &args) const;
    bool workerUp() const;

    void onFramesArrived();
    void handle(const EngineFrame &frame) const;
    void answerRule(const EngineFrame &frame) const;
    void flushReports();
    void report(const EngineFrame &frame);
    void followCall(const QUuid &callId, bool live);

    LogTag m_log;
    QString m_program;
    QString m_journalPath;
    QPointer<EngineWorker> m_worker;
    TransferTargetRule m_transferTargetRule;
    // Settings in the order they were first given, each with its last value.
    QList<EngineWords::Op> m_settingOrder;
    QHash<int, QVariantList> m_settings;
    QStringList m_buddies;
    bool m_presence = false;
    bool m_wantRunning = false;
    mutable bool m_running = false;
    // Starts and stops sent whose answer has not come back yet.
    mutable int m_startsAndStops = 0;
    QSet<QUuid> m_liveCalls;
    QHash<QUuid, QPointer<RemoteConferenceRoom>> m_rooms;
    // Reports read while an operation waited for its answer: emitted once it has returned.
    mutable QList<EngineFrame> m_reports;
    mutable bool m_waiting = false;
    mutable quint32 m_serial = 0;
    QTimer m_restartTimer;
    int m_quickEnds = 0;
    QList<QPair<QString, qint64>> m_strikes;
    QList<QPair<MessageMark, QDeadlineTimer>> m_held;
    QElapsedTimer m_clock;
};

} // namespace softphone

#endif // REMOTESIPENGINE_H
