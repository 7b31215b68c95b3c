#ifndef PHONE_H
#define PHONE_H

#include "cvoaccount.h"
#include "cvocall.h"
#include "homeplugininterface.h"
#include "logtag.h"
#include "qvsip.h"
#include "sipaccount.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRegExp>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QVariant>

#include <functional>

class ConferenceRoom;
class DataStore;
class SipEngine;

// The softphone's controller: it follows the SIP settings of the settings
// store, pushes them into the SIP engine and (re)starts it, keeps the SIP
// accounts and the default account, applies the dial rules, publishes the
// sound devices and codecs, and turns the engine's reports into its own
// signals. Lives on the GUI thread; the engine's reports arrive queued.
class Phone : public QObject
{
    Q_OBJECT
public:
    // On the engine in its worker process, supervised by this controller.
    explicit Phone(QObject *parent = nullptr);
    // On any engine that has QvSIP's signals (tests stand in their own).
    template <class Engine>
    Phone(Engine *engine, QObject *parent);

    void setDataStore(DataStore *store);
    void loadSettings();

    bool isStackRunning() const { return m_stackRunning; }
    bool isQosEnabled() const { return m_qosEnabled; }
    bool isTransferCallInfo() const { return m_transferCallInfo; }
    // Changed settings wait for the last call to end before the engine restarts.
    bool isRestartPending() const { return m_restartPending; }
    int activeCallCount() const;
    void hangupAll();
    // A copy of the account with this engine id, or a default account.
    SipAccount accountById(const QUuid &accountId) const;
    void addBuddy(const QString &number);
    void addBuddies(const QStringList &numbers);

    QList<SipAccount> accounts() const { return m_accounts; }
    QUuid defaultAccountId() const { return m_defaultAccountId; }
    int defaultAccountIndex() const { return m_defaultAccountIndex; }
    bool useQuickDial() const { return m_useQuickDial; }
    int usePresenceFrom() const { return m_usePresenceFrom; }
    QStringList captureDeviceNames() const { return m_captureDeviceNames; }
    QStringList playbackDeviceNames() const { return m_playbackDeviceNames; }
    int captureDeviceIndex() const { return m_captureDeviceIndex; }
    int playbackDeviceIndex() const { return m_playbackDeviceIndex; }
    QStringList enabledCodecs() const { return m_enabledCodecs; }
    // The account list as pages show it: the stored form without passwords.
    QString publicAccountList() const;

signals:
    void pushNotification(QString message, bool save);
    void logMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);
    void callStateChanged(QUuid callId, QvSIP::ECallState callState, QString remarks, uint code);
    void mediaStateChanged(QUuid callId, QvSIP::EMediaState mediaState, QString remarks);
    void incomingCall(QUuid accId, QUuid callId, QString callerNumber, QString callerName,
                      QHash<QString, QString> extraHeader);
    void incomingPager(QString callerNumber, QString callerName, QString msgText);
    void accountStatus(QVariant status, QVariant statusText);
    void presenceChanged(QString statusText, QString contact, int state);
    void audioFilePlayingStoped(QUuid callId, QString audioFile, QString message);
    // An attended transfer was not made: both calls go on.
    void attendedTransferFailed(QUuid sourceCallId, QUuid destCallId, QString reason);
    // A blind transfer was not made: the call goes on.
    void blindTransferFailed(QUuid callId, QString reason);
    // A call's party had the stack place a call to the number (its transfer target) on the account.
    // `referringCallId`: the agent's call whose party asked for the transfer.
    void transferCallPlaced(QUuid accId, QUuid callId, QString number, QUuid referringCallId);
    // The account list changed; its form without passwords.
    void accountListChanged(QVariant accountsJson);
    // A restart for changed settings waits for the last call to end (true), or is over (false).
    void restartPendingChanged(QVariant pending);

public slots:
    void initializePhone();
    // As initializePhone, but with a call up it waits for the last one to end.
    void restartWhenCallsEnd();
    void rescanAudioDevice();
    void addAccount(QString sipUser, QString sipPass, QString sipDomain, QString displayName, QString proxyAddr,
                    bool registerNow, QString natMethod, int priority, QString accountName, int timeout = 120);
    // An empty password keeps the stored one.
    void updateAccount(int accountIndex, QString sipUser, QString sipPass, QString sipDomain, QString displayName,
                       QString proxyAddr, QString natMethod, int priority, QString accountName, int timeout = 120);
    void registerAccount(int accountIndex);
    void unregisterAccount(int accountIndex);
    void deleteAccount(int accountIndex);
    void setDefaultAccount(int accountIndex);
    // Dials the cleaned number; destinationUri comes back cleaned. A null id when nothing was dialled.
    QUuid startCall(QString &destinationUri, QHash<QString, QString> extraHeaders, QUuid accountId = QUuid(),
                    QUuid referCall = QUuid());

    void sendAcceptCall(QUuid callId);
    void sendRejectCall(QUuid callId);
    void startHold(QUuid callId);
    void startUnhold(QUuid callId);
    void startMute(QUuid callId);
    void startUnmute(QUuid callId);
    void startHangup(QUuid callId);
    void sendDTMF(QUuid callId, QString number);
    void transferCall(QUuid callId, QString destinationNumber, QHash<QString, QString> extraHeader);
    void transferCall(QUuid sourceCallId, QUuid destCallId);
    void sendPager(QString callerNumber, QString callerName, QString msgText);
    CVoAccount::AudioState playAudioFile(QUuid callId, QString audioFile, uint pos = 0);
    CVoAccount::AudioState pauseAudioFile(QUuid callId);
    ConferenceRoom *conferenceCall(QList<QUuid> callIdList);
    void muteMySelf(ConferenceRoom *confObject, bool mute);
    CVoCall::CallStats callStats(QUuid callId);

private slots:
    void onIncomingCall(QUuid accId, QUuid callId, QString callerNumber, QString callerName,
                        QHash<QString, QString> extraHeader);
    void onCallStateChanged(QUuid callId, QvSIP::ECallState callState, QString remarks, uint code);
    void onMediaStateChanged(QUuid callId, QvSIP::EMediaState mediaState, QString remarks);
    void onStackInitializationStatus(bool status, QString remark);
    void onStackShutdownStatus(bool status, QString remark);
    void onRegistrationStateChanged(QUuid accId, bool status, QString statusString);
    void onlogMessage(QvSIP::ELogLevel level, QString writtenBy, QString message);
    void dataChanged(QVariant pageId, QVariant propertyName, QVariant writtenBy);
    void multipleDataChanged(QVariant pageId, QVariant writtenBy);
    void onMessageWaitingIndication(QUuid accId, int msgCount);
    void onPresenceChanged(QString statusText, QString contact, int state);
    void onPagerReceived(QUuid accId, QString callerNumber, QString callerName, QString senderHost, QString origin,
                         QString msgText);
    void onTransferCallPlaced(QUuid accId, QUuid callId, QString number, QUuid referringCallId);

private:
    void init();
    template <class Engine>
    void connectEngine(Engine *engine);

    void readCallKey(const QString &key, const QVariant &value, const QString &writtenBy);
    void readMultimediaKey(const QString &key, const QVariant &value);
    void readGeneralKey(const QString &key, const QVariant &value);
    void scheduleRestart();
    void registerChangedAccounts();
    // For settings the engine holds and takes at its next start.
    void restartIfChanged(const QString &key, const QVariant &value);
    void restartForSettings();
    void setRestartPending(bool pending);

    void reloadAccounts(const QVariant &value);
    void saveAccounts();
    QUuid registerWithEngine(const SipAccount &account);
    SipAccount makeAccount(const QString &sipUser, const QString &sipPass, const QString &sipDomain,
                           const QString &displayName, const QString &proxyAddr, const QString &natMethod,
                           int priority, const QString &accountName, int timeout) const;
    bool validIndex(int index) const { return index >= 0 && index < m_accounts.size(); }
    int indexOfAccount(const QUuid &accountId) const;
    void makeDefault(int index);
    void selectDefaultAccount();
    void chooseDefaultAfterReport();
    void reportDefaultAccount();
    void resetAccountStates();

    struct WaitingTransfer
    {
        std::function<void()> run;
        // Tells the requester when the call ended first.
        std::function<void()> dropped;
    };
    // Runs the transfer now, or once the call's pending resume has completed.
    void transferAfterResume(const QUuid &callId, WaitingTransfer transfer);
    void endResume(const QUuid &callId, bool transfer);

    // Whether a sender's From host is the account's domain or proxy: a colleague or the operator.
    static bool claimsOwnHost(const SipAccount &account, const QString &senderHost);
    bool commandSenderTrusted(const QUuid &accId, const QString &callerNumber, const QString &senderHost) const;
    // Passes a message on once its packet is known to have come from the
    // account's registrar or proxy; else logs `what` refused, with the packet's source.
    void passFromRegistrar(const SipAccount &account, const QString &origin, const QString &what,
                           const std::function<void()> &pass);
    QString cleanNumber(const QString &number);
    bool dialAllowed(const QString &number);
    bool transferTargetAllowed(QString &number);

    void applyDevices();
    void applyCodecSettings();
    void storeNames(const char *group, const char *key, const QStringList &names);
    QStringList namesFromSetting(const QVariant &value, const QString &what);

    LogTag m_log;
    SipEngine *m_engine = nullptr;
    DataStore *m_dataStore = nullptr;
    bool m_stackRunning = false;
    bool m_qosEnabled = false;
    bool m_transferCallInfo = false;
    QList<SipAccount> m_accounts;
    QUuid m_defaultAccountId;
    bool m_sipLogEnabled = false;
    uint m_sipLogLevel = 1;
    bool m_autoSwitchAccount = true;
    bool m_defaultPending = true;
    bool m_useQuickDial = false;
    int m_defaultAccountIndex = -1;
    int m_usePresenceFrom = 0;
    uint m_sipPort = 5070;
    QvSIP::ETransport m_transport = QvSIP::UDP;
    bool m_srtpEnabled = false;
    int m_captureDeviceIndex = 0;
    int m_playbackDeviceIndex = 0;
    int m_micVolume = 80;
    int m_receptionVolume = 80;
    QString m_stunServer;
    QString m_turnServer;
    QString m_turnUserName;
    QString m_turnPassword;
    QStringList m_captureDeviceNames;
    QStringList m_playbackDeviceNames;
    QStringList m_enabledCodecs;
    QRegularExpression m_allowDialPattern;
    QRegExp m_removeDialPattern;

    // The chosen devices by name, looked up again whenever the lists change.
    QString m_captureDeviceName;
    QString m_playbackDeviceName;
    // The default was chosen by the agent; it holds while its account stays registered.
    bool m_manualDefault = false;
    // Settings that need a new engine start restart it once per burst of changes.
    bool m_initialized = false;
    QTimer m_restartTimer;
    bool m_restartPending = false;
    QSet<QUuid> m_liveCalls;
    // Accounts saved while calls were up: they register again once none is left.
    QSet<QUuid> m_registerAfterCalls;
    // The stack refuses a REFER while it resumes the call: a transfer asked
    // for then waits here until the call's audio is active again. A call being
    // resumed maps to true once the engine's own reports of the request are past.
    QHash<QUuid, QvSIP::EMediaState> m_mediaStates;
    QHash<QUuid, bool> m_resuming;
    QHash<QUuid, WaitingTransfer> m_transfersAfterResume;
    QHash<QString, QString> m_engineOnlySettings;
    // Who may send remote commands by instant message besides the account's own domain check.
    QStringList m_commandSenders;
};

template <class Engine>
Phone::Phone(Engine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    init();
    connectEngine(engine);
}

template <class Engine>
void Phone::connectEngine(Engine *engine)
{
    // The engine may report from the stack's own threads: every report is queued.
    const Qt::ConnectionType queued = Qt::QueuedConnection;
    const bool connected = connect(engine, &Engine::logMessage, this, &Phone::onlogMessage, queued)
        && connect(engine, &Engine::stackInitializationStatus, this, &Phone::onStackInitializationStatus, queued)
        && connect(engine, &Engine::stackShutdownStatus, this, &Phone::onStackShutdownStatus, queued)
        && connect(engine, &Engine::registrationStateChanged, this, &Phone::onRegistrationStateChanged, queued)
        && connect(engine, &Engine::callStateChanged, this, &Phone::onCallStateChanged, queued)
        && connect(engine, &Engine::mediaStateChanged, this, &Phone::onMediaStateChanged, queued)
        && connect(engine, &Engine::incomingCall, this, &Phone::onIncomingCall, queued)
        && connect(engine, &Engine::pagerReceived, this, &Phone::onPagerReceived, queued)
        && connect(engine, &Engine::messageWaitingIndication, this, &Phone::onMessageWaitingIndication, queued)
        && connect(engine, &Engine::presenceChanged, this, &Phone::onPresenceChanged, queued)
        && connect(engine, &Engine::audioFilePlayingStoped, this, &Phone::audioFilePlayingStoped, queued)
        && connect(engine, &Engine::attendedTransferFailed, this, &Phone::attendedTransferFailed, queued)
        && connect(engine, &Engine::blindTransferFailed, this, &Phone::blindTransferFailed, queued)
        && connect(engine, &Engine::transferCallPlaced, this, &Phone::onTransferCallPlaced, queued);
    if (!connected)
        m_log.error(QStringLiteral("Failed to connect the SIP engine's reports"));
}

#endif // PHONE_H
