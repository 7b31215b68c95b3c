/*
 * Connects the softphone's settings store, its account list and a SIP engine that runs in a worker
 * program, and passes the engine's call, media, pager and registration reports on as Phone
 * signals. Settings arrive through dataChanged and multipleDataChanged and are kept in members;
 * those the engine needs at start-up schedule a short single-shot restart, which initializePhone
 * carries out and which is postponed while m_liveCalls holds any call. After the engine reports a
 * successful start, onStackInitializationStatus rescans audio devices, applies codecs and devices
 * and registers every account, and registration reports then pick the default account that
 * startCall and sendPager use. Account edits made during calls wait in m_registerAfterCalls, and
 * transfers asked for during a resume wait in m_transfersAfterResume, until the calls or the
 * resume end. Pagers and remote commands go on only after their source address matches the
 * account's registrar.
 */
#include "phone.h"

#include "conferenceroom.h"
#include "datastore.h"
#include "phonewords.h"
#include "remotecommand.h"
#include "remotesipengine.h"
#include "sipengine.h"
#include "sipwords.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QUrl>

#include <algorithm>

using namespace softphone;

namespace {

using Level = HomePluginInterface::ELogLevel;

// Delay of the single-shot restart timer, in milliseconds. Each setting that needs a restart
// starts the timer again, so a burst of changed keys read in one pass leads to a single engine
// restart 300 ms after the last one.
constexpr int RestartDelayMs = 300;

// Notices use line breaks for pushNotification, while the matching status texts use <br/> for
// accountStatus, so each message exists in both forms.
const QString NoAccountNotice =
    QStringLiteral("Account registration failed,\n you don't have any account,\n please add account");
const QString NoAccountStatus =
    QStringLiteral("Account registration failed,<br/>You don't have any account, please add account");
const QString StartFailedNotice = QStringLiteral("Failed to start Phone Module.\n");
const QString StartFailedStatus = QStringLiteral("Failed to start Phone Module.<br/>");
const QString NotAllowedNotice = QStringLiteral("Not allowed to dial this number");
const QString AccountWaitsNotice =
    QStringLiteral("Account saved.\nCalls in progress go on; the account registers again when the last call ends.");
const QString DefaultNotSetStatus = QStringLiteral("Default sip account is not set");

// Any one of the characters that phone numbers are written with but never dialled.
QRegExp initialRemovePattern()
{
    // Characters placed inside a regex character class. The leading '-' is literal because it
    // comes first, and the escaped pairs at the end add literal '[', ']' and backslash.
    const QString special = QStringLiteral("-`~!@#$%^&()_+=|:;<>,.?/{}'\"\\[\\]\\\\");
    // Six extra characters are added to the same class; they are taken as given.
    const QChar marks[] = {QChar(0x00E2), QChar(0x20AC), QChar(0x201D), QChar(0x00C2), QChar(0x00AB), QChar(0x00BB)};
    const QString typographic(marks, 6);
    // The result is a single bracketed class, so each match removes exactly one character;
    // cleanNumber removes every match. A KeyRemoveDial setting later replaces this pattern
    // completely.
    return QRegExp(QLatin1Char('[') + special + typographic + QLatin1Char(']'), Qt::CaseSensitive, QRegExp::RegExp);
}

// Turns one of the PhoneWords or SipWords constants into a QString so that it can be compared with
// keys, groups and writers read from QVariants.
QString text(const char *word)
{
    return QLatin1String(word);
}

// First group of the UUID, used to keep log lines short. For example,
// 1b4e28ba-2fa1-11d2-883f-0016d3cca427 becomes "1b4e28ba".
QString shortId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).section(QLatin1Char('-'), 0, 0);
}

// A file setting as a path; file dialogs of older pages stored "file:" URLs.
QString localPath(const QVariant &value)
{
    const QString text = value.toString();
    const QUrl url(text);
    return url.isLocalFile() ? url.toLocalFile() : text;
}

// Host and port parsed by endpointOf. A port of 0 means none was given and the caller passed 0 as
// the default.
struct Endpoint {
    QString host;
    int port = 0;
};

// "host", "host:port", "[v6]:port", with or without "sip:" and parameters.
Endpoint endpointOf(QString address, int defaultPort)
{
    // The scheme is matched without regard to case, so "SIP:" is removed as well.
    if (address.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive))
        address.remove(0, 4);
    // Keeps the text before the first ';', which drops URI parameters, and after the last '@',
    // which drops the user part. "sip:alice@[2001:db8::1]:5070;transport=tcp" becomes
    // "[2001:db8::1]:5070".
    address = address.section(QLatin1Char(';'), 0, 0).section(QLatin1Char('@'), -1).trimmed();
    Endpoint endpoint;
    QString portText;
    // A bracketed host may contain colons, so the port is taken only after "]:". The example above
    // gives host "2001:db8::1" and port text "5070".
    if (address.startsWith(QLatin1Char('['))) {
        endpoint.host = address.mid(1).section(QLatin1Char(']'), 0, 0);
        portText = address.section(QLatin1String("]:"), 1);
    } else {
        endpoint.host = address.section(QLatin1Char(':'), 0, 0);
        portText = address.section(QLatin1Char(':'), 1);
    }
    // An empty or non-numeric port text converts to 0. Because only positive ports are kept,
    // "registrar.example" with default 5060 gives port 5060.
    const int port = portText.toInt();
    endpoint.port = port > 0 ? port : defaultPort;
    return endpoint;
}

// Builds a JSON array of plain strings; storeNames instead wraps each name in an object.
QJsonArray nameArray(const QStringList &names)
{
    QJsonArray array;
    for (const QString &name : names)
        array.append(name);
    return array;
}

QString compact(const QJsonArray &array)
{
    // Compact JSON with no whitespace is the form written to the data store and emitted in
    // accountListChanged.
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

Phone::Phone(QObject *parent)
    : QObject(parent)
{
    // The engine runs as a separate worker program, and Phone owns it through the parent pointer.
    auto *engine = new softphone::RemoteSipEngine(softphone::RemoteSipEngine::defaultWorkerProgram(),
                                                  softphone::RemoteSipEngine::defaultJournalFolder(), this);
    m_engine = engine;
    // init has to run before connectEngine, because it registers the metatypes that queued engine
    // signals carry and installs the engine's transfer-target rule.
    init();
    connectEngine(engine);
    // An unplanned restart of the worker only pushes a notice to the user; Phone does not change
    // its own state here.
    connect(engine, &softphone::RemoteSipEngine::engineRestarted, this,
            [this](const QString &notice) { emit pushNotification(notice, true); });
}

void Phone::init()
{
    // Registering these types under the names used in signal signatures lets queued connections
    // copy the enum and QHash arguments.
    qRegisterMetaType<QvSIP::ECallState>("QvSIP::ECallState");
    qRegisterMetaType<QvSIP::EMediaState>("QvSIP::EMediaState");
    qRegisterMetaType<QvSIP::ELogLevel>("QvSIP::ELogLevel");
    qRegisterMetaType<QHash<QString, QString>>("QHash<QString,QString>");
    qRegisterMetaType<HomePluginInterface::ELogLevel>("HomePluginInterface::ELogLevel");
    // Log lines written through m_log are emitted as Phone's own logMessage, with the level cast
    // to the plugin interface's enum.
    m_log = LogTag(text(PhoneWords::WriterPhone), [this](LogLevel::Level level, const QString &tag, const QString &line) {
        emit logMessage(static_cast<Level>(level), tag, line);
    });
    // Dialled numbers are cleaned by this built-in pattern until a KeyRemoveDial setting replaces
    // it.
    m_removeDialPattern = initialRemovePattern();
    // The timer is single-shot, so scheduleRestart can call start() repeatedly to push the restart
    // back instead of queueing several restarts.
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(RestartDelayMs);
    connect(&m_restartTimer, &QTimer::timeout, this, &Phone::restartForSettings);
    // Targets that a call's party asks to be transferred to go through the same cleaning and allow
    // check as numbers dialled by the user. The rule may rewrite the number in place.
    m_engine->setTransferTargetRule([this](QString &number) { return transferTargetAllowed(number); });
}


// Settings

void Phone::setDataStore(DataStore *store)
{
    // A null store is accepted. dataChanged then returns early and settings are never read.
    m_dataStore = store;
    if (!store)
        return;
    // If either connection fails the error is logged, but the store is kept.
    const bool connected = connect(store, &DataStore::dataChanged, this, &Phone::dataChanged)
        && connect(store, &DataStore::multipleDataChanged, this, &Phone::multipleDataChanged);
    if (!connected)
        m_log.error(QStringLiteral("Failed to follow the settings store"));
}

void Phone::loadSettings()
{
    // Replaying every group as if provisioning had written it is the only way KeySipAccount is
    // read at load time, because only a provisioning write loads the accounts.
    const QVariant provisioning(text(PhoneWords::WriterProvisioning));
    for (const char *group : {PhoneWords::GroupCall, PhoneWords::GroupCodecs, PhoneWords::GroupMultimedia,
                              PhoneWords::GroupGeneral})
        multipleDataChanged(QVariant(text(group)), provisioning);
}

void Phone::multipleDataChanged(QVariant pageId, QVariant writtenBy)
{
    const QString group = pageId.toString();
    const QString writer = writtenBy.toString();
    // Values Phone writes itself, such as device lists and codecs, come back as change reports.
    // Skipping writer Phone stops them from being read back in.
    if (writer == text(PhoneWords::WriterPhone))
        return;
    QList<const char *> keys;
    if (group == text(PhoneWords::GroupCall)) {
        // An account list written by any writer other than provisioning is not reloaded here;
        // Phone keeps its own account list and saves it itself.
        if (writer == text(PhoneWords::WriterProvisioning))
            keys << PhoneWords::KeySipAccount;
        // The header-forwarding flag is re-read with the rest, so it holds after a restart.
        keys << PhoneWords::KeyAutoSwitchAccount << PhoneWords::KeyTransport << PhoneWords::KeySipPort
             << PhoneWords::KeySrtp << PhoneWords::KeyStunServer << PhoneWords::KeyTurnServer
             << PhoneWords::KeyTurnUserName << PhoneWords::KeyTurnPassword << PhoneWords::KeySipLogLevel
             << PhoneWords::KeySipLog << PhoneWords::KeyTlsCaFile << PhoneWords::KeyTlsCertFile
             << PhoneWords::KeyTlsKeyFile << PhoneWords::KeyVerifyTlsServer << PhoneWords::KeyForwardHeaders
             << PhoneWords::KeyQos << PhoneWords::KeyTransferCallInfo << PhoneWords::KeyAllowDial
             << PhoneWords::KeyRemoveDial << PhoneWords::KeyEchoCancellation;
    } else if (group == text(PhoneWords::GroupMultimedia)) {
        // Only the chosen devices and volumes are read; the device lists in this group are written
        // by Phone.
        keys << PhoneWords::KeyCaptureDevice << PhoneWords::KeyPlaybackDevice << PhoneWords::KeyMicVolume
             << PhoneWords::KeyReceptionVolume;
    } else if (group == text(PhoneWords::GroupCodecs)) {
        keys << PhoneWords::KeyEnabledCodecs;
    } else if (group == text(PhoneWords::GroupGeneral)) {
        keys << PhoneWords::KeyUseQuickDial << PhoneWords::KeyUsePresenceFrom << PhoneWords::KeyCommandSenders;
    }
    // Each key goes through dataChanged, which fetches the current value from the store. An
    // unknown group therefore yields no keys and reads nothing.
    for (const char *key : qAsConst(keys))
        dataChanged(pageId, QVariant(text(key)), writtenBy);
}

void Phone::dataChanged(QVariant pageId, QVariant propertyName, QVariant writtenBy)
{
    const QString group = pageId.toString();
    const QString key = propertyName.toString();
    const QString writer = writtenBy.toString();
    // The store is needed to fetch the value, so without one every change is ignored.
    if (writer == text(PhoneWords::WriterPhone) || !m_dataStore)
        return;
    const bool followed = group == text(PhoneWords::GroupCall) || group == text(PhoneWords::GroupMultimedia)
        || group == text(PhoneWords::GroupCodecs) || group == text(PhoneWords::GroupGeneral);
    if (!followed)
        return;
    const QVariant value = m_dataStore->getData(group, key);
    // A key that is missing from the store yields an invalid QVariant and leaves the current
    // member unchanged.
    if (!value.isValid())
        return;
    if (group == text(PhoneWords::GroupCall)) {
        readCallKey(key, value, writer);
    } else if (group == text(PhoneWords::GroupMultimedia)) {
        readMultimediaKey(key, value);
    } else if (group == text(PhoneWords::GroupGeneral)) {
        readGeneralKey(key, value);
    } else if (key == text(PhoneWords::KeyEnabledCodecs)) {
        m_enabledCodecs = namesFromSetting(value, key);
        if (m_stackRunning)
            m_engine->setCodecs(m_enabledCodecs);
    }
}

void Phone::readCallKey(const QString &key, const QVariant &value, const QString &writtenBy)
{
    using namespace PhoneWords;
    if (key == text(KeySipAccount)) {
        // Account lists written by anyone other than provisioning, including Phone's own saves, do
        // not replace the loaded accounts.
        if (writtenBy == text(WriterProvisioning))
            reloadAccounts(value);
        return;
    }
    if (key == text(KeyAutoSwitchAccount)) {
        m_autoSwitchAccount = value.toBool();
    } else if (key == text(KeyTransport)) {
        const QString name = value.toString();
        // Any name other than the TCP or TLS word, including an empty one, selects UDP.
        const QvSIP::ETransport transport =
            name == text(TransportTcp) ? QvSIP::TCP : (name == text(TransportTls) ? QvSIP::TLS : QvSIP::UDP);
        // A restart is scheduled only when the value actually changes. Re-reading an unchanged
        // setting, as loadSettings does, leaves the engine running.
        if (transport != m_transport)
            scheduleRestart();
        m_transport = transport;
    } else if (key == text(KeySipPort)) {
        const uint port = value.toUInt();
        if (port != m_sipPort)
            scheduleRestart();
        m_sipPort = port;
    } else if (key == text(KeySrtp)) {
        // Every value except the disabled word turns SRTP on.
        const bool srtp = value.toString() != text(SrtpDisabled);
        if (srtp != m_srtpEnabled)
            scheduleRestart();
        m_srtpEnabled = srtp;
    } else if (key == text(KeyStunServer)) {
        if (value.toString() != m_stunServer)
            scheduleRestart();
        m_stunServer = value.toString();
    } else if (key == text(KeyTurnServer)) {
        // The TURN values are stored without scheduling a restart.
        m_turnServer = value.toString();
    } else if (key == text(KeyTurnUserName)) {
        m_turnUserName = value.toString();
    } else if (key == text(KeyTurnPassword)) {
        m_turnPassword = value.toString();
    } else if (key == text(KeySipLogLevel)) {
        // Log level and message logging reach the engine at once, with no restart needed, and
        // initializePhone sets them again on each start.
        m_sipLogLevel = value.toUInt();
        m_engine->setLogLevel(static_cast<int>(m_sipLogLevel));
    } else if (key == text(KeySipLog)) {
        m_sipLogEnabled = value.toBool();
        m_engine->setMessageLogging(m_sipLogEnabled);
    } else if (key == text(KeyTlsCaFile)) {
        // The engine gets the new path immediately, but it applies only after the restart that
        // restartIfChanged schedules when the stored text differs.
        m_engine->setTlsCaFile(localPath(value));
        restartIfChanged(key, value);
    } else if (key == text(KeyTlsCertFile)) {
        m_engine->setTlsCertificateFile(localPath(value));
        restartIfChanged(key, value);
    } else if (key == text(KeyTlsKeyFile)) {
        m_engine->setTlsPrivateKeyFile(localPath(value));
        restartIfChanged(key, value);
    } else if (key == text(KeyVerifyTlsServer)) {
        m_engine->setVerifyTlsServer(value.toBool());
        restartIfChanged(key, value);
    } else if (key == text(KeyForwardHeaders)) {
        // Header forwarding and echo cancellation are passed to the engine directly and never
        // trigger a restart.
        m_engine->setCarryCallHeaders(value.toBool());
    } else if (key == text(KeyEchoCancellation)) {
        m_engine->setEchoCancellation(value.toBool());
    } else if (key == text(KeyQos)) {
        m_qosEnabled = value.toBool();
    } else if (key == text(KeyTransferCallInfo)) {
        m_transferCallInfo = value.toBool();
    } else if (key == text(KeyAllowDial)) {
        // An invalid expression is stored as it is; dialAllowed then logs an error and allows
        // every number.
        m_allowDialPattern = QRegularExpression(value.toString());
    } else if (key == text(KeyRemoveDial)) {
        // An empty pattern is accepted, and cleanNumber then removes nothing.
        m_removeDialPattern = QRegExp(value.toString(), Qt::CaseSensitive, QRegExp::RegExp);
    }
}

void Phone::readMultimediaKey(const QString &key, const QVariant &value)
{
    using namespace PhoneWords;
    if (key == text(KeyCaptureDevice)) {
        // The name is kept so that rescanAudioDevice can find it again in a new device list.
        m_captureDeviceName = value.toString();
        // Names are matched as they are: device names hold brackets and dots.
        m_captureDeviceIndex = m_captureDeviceNames.indexOf(m_captureDeviceName);
        if (m_stackRunning)
            m_engine->setCaptureDevice(m_captureDeviceIndex);
    } else if (key == text(KeyPlaybackDevice)) {
        m_playbackDeviceName = value.toString();
        m_playbackDeviceIndex = m_playbackDeviceNames.indexOf(m_playbackDeviceName);
        if (m_stackRunning)
            m_engine->setPlaybackDevice(m_playbackDeviceIndex);
    } else if (key == text(KeyMicVolume)) {
        // Volumes are stored as int and cast to uint when sent, both here and in applyDevices.
        m_micVolume = value.toInt();
        if (m_stackRunning)
            m_engine->setCaptureVolume(static_cast<uint>(m_micVolume));
    } else if (key == text(KeyReceptionVolume)) {
        m_receptionVolume = value.toInt();
        if (m_stackRunning)
            m_engine->setPlaybackVolume(static_cast<uint>(m_receptionVolume));
    }
}

void Phone::readGeneralKey(const QString &key, const QVariant &value)
{
    if (key == text(PhoneWords::KeyUseQuickDial)) {
        m_useQuickDial = value.toBool();
        // Presence is enabled only when the flag is turned on; turning it off does not disable
        // presence here.
        if (m_useQuickDial)
            m_engine->enablePresence();
    } else if (key == text(PhoneWords::KeyUsePresenceFrom)) {
        // addBuddy and addBuddies pass numbers to the engine only when this value is 1.
        m_usePresenceFrom = value.toInt();
    } else if (key == text(PhoneWords::KeyCommandSenders)) {
        // A JSON array or a comma-separated list of "user" or "user@host".
        const QJsonDocument list = QJsonDocument::fromJson(value.toString().toUtf8());
        m_commandSenders.clear();
        const QStringList entries = list.isArray() ? QVariant(list.array().toVariantList()).toStringList()
                                                   : value.toString().split(QLatin1Char(','));
        for (const QString &entry : entries) {
            if (!entry.trimmed().isEmpty())
                m_commandSenders.append(entry.trimmed());
        }
    }
}

void Phone::scheduleRestart()
{
    // Before the first initializePhone, setting changes are only stored, and initializePhone
    // applies them when it starts the engine.
    if (m_initialized)
        m_restartTimer.start();
}

void Phone::restartIfChanged(const QString &key, const QVariant &value)
{
    // A key seen for the first time compares against an empty string. A first non-empty value
    // therefore schedules a restart, and a first empty value does not.
    if (m_engineOnlySettings.value(key) != value.toString())
        scheduleRestart();
    m_engineOnlySettings.insert(key, value.toString());
}

void Phone::restartForSettings()
{
    // A restart ends every call: with a call up it waits for the last one to end.
    if (!m_liveCalls.isEmpty()) {
        // The log line is written once per postponement, however many more settings change while
        // calls are up.
        if (!m_restartPending)
            m_log.info(QStringLiteral("SIP settings changed, Phone restarts when the last call ends"));
        // onCallStateChanged starts the timer again when the last call ends and this flag is set,
        // which brings execution back here.
        setRestartPending(true);
        return;
    }
    m_log.info(QStringLiteral("SIP settings changed, restarting Phone"));
    // initializePhone clears the pending flag and stops the timer, so a restart already carried
    // out is not repeated.
    initializePhone();
}

void Phone::restartWhenCallsEnd()
{
    // Re-checks the live calls: with calls still up the restart stays pending, and with none it
    // happens now.
    restartForSettings();
}

void Phone::setRestartPending(bool pending)
{
    // The signal fires only on an actual change.
    if (pending == m_restartPending)
        return;
    m_restartPending = pending;
    emit restartPendingChanged(pending);
}

// Engine start and stop

void Phone::initializePhone()
{
    // From this point on, scheduleRestart actually starts the timer for changed settings.
    m_initialized = true;
    m_restartTimer.stop();
    setRestartPending(false);
    // Settings such as port, transport and SRTP take effect only on a fresh start, so a running
    // engine is stopped first.
    if (m_engine->isRunning())
        m_engine->stop();
    m_engine->setMessageLogging(m_sipLogEnabled);
    m_engine->setLogLevel(static_cast<int>(m_sipLogLevel));
    m_engine->setSipPort(static_cast<int>(m_sipPort));
    m_engine->setTransport(m_transport);
    // SRTP is passed as a mode number: 1 when enabled and 0 when disabled.
    m_engine->setSrtpMode(m_srtpEnabled ? 1 : 0);
    m_engine->setStunServer(m_stunServer);
    // The unanswered-call limit is read from the store at each start rather than kept in a member;
    // without a store it is 0.
    m_engine->setUnansweredCallLimit(
        m_dataStore
            ? m_dataStore->getData(text(PhoneWords::GroupCall), text(PhoneWords::KeyUnansweredCallTimeout)).toInt()
            : 0);
    // The result comes back asynchronously through onStackInitializationStatus.
    m_engine->start();
}

void Phone::onStackInitializationStatus(bool status, QString remark)
{
    // m_stackRunning decides whether device, volume and codec changes are sent to the engine at
    // once and whether registerAccount may register.
    m_stackRunning = status;
    if (!status) {
        emit pushNotification(StartFailedNotice + remark, true);
        emit accountStatus(false, StartFailedStatus + remark);
        m_log.error(QStringLiteral("QvSip stack initialization failed"));
        // After a failed start no account can be registered, so registration flags and the default
        // are cleared.
        resetAccountStates();
        return;
    }
    m_log.info(QStringLiteral("Registering all Sip-Account"));
    // Devices are rescanned before applyDevices so that the indexes refer to the lists the new
    // engine reports.
    rescanAudioDevice();
    applyCodecSettings();
    applyDevices();
    if (m_accounts.isEmpty()) {
        emit pushNotification(NoAccountNotice, true);
        emit accountStatus(false, NoAccountStatus);
        m_log.error(QStringLiteral("Sip-Account list is empty,Account registration failed"));
        return;
    }
    // registerAccount skips accounts that are already registered or waiting for calls to end.
    // Success is reported once registration has been requested; the results arrive later in
    // onRegistrationStateChanged.
    for (int i = 0; i < m_accounts.size(); ++i)
        registerAccount(i);
    emit accountStatus(true, QStringLiteral("success"));
}

void Phone::onStackShutdownStatus(bool status, QString remark)
{
    // When the stop fails, calls and registrations are left as they are.
    if (!status) {
        m_log.error(QStringLiteral("Phone is failed to stoped,Remark:") + remark);
        return;
    }
    m_stackRunning = false;
    // The new engine starts with no calls, holds or pending transfers, so every per-call table is
    // emptied.
    m_liveCalls.clear();
    // Every account registers as saved at the next start.
    m_registerAfterCalls.clear();
    m_mediaStates.clear();
    m_resuming.clear();
    m_transfersAfterResume.clear();
    resetAccountStates();
    m_log.debug(QStringLiteral("Phone is stoped successfully"));
}

void Phone::onlogMessage(QvSIP::ELogLevel level, QString writtenBy, QString message)
{
    emit logMessage(static_cast<Level>(level), writtenBy, message);
}

void Phone::onIncomingCall(QUuid accId, QUuid callId, QString callerNumber, QString callerName,
                           QHash<QString, QString> extraHeader)
{
    // An incoming call counts as live from the moment it rings, so a restart or an account
    // re-registration waits for it.
    m_liveCalls.insert(callId);
    emit incomingCall(accId, callId, callerNumber, callerName, extraHeader);
}

void Phone::onCallStateChanged(QUuid callId, QvSIP::ECallState callState, QString remarks, uint code)
{
    // A disconnected call is removed from every per-call table. endResume with transfer false
    // drops a transfer that was waiting for this call's resume.
    if (callState == QvSIP::DISCONNECTED) {
        m_liveCalls.remove(callId);
        m_mediaStates.remove(callId);
        endResume(callId, false);
        // After the call's end has reached everyone who follows it.
        if (m_restartPending && m_liveCalls.isEmpty())
            m_restartTimer.start();
        if (!m_registerAfterCalls.isEmpty() && m_liveCalls.isEmpty())
            QTimer::singleShot(0, this, &Phone::registerChangedAccounts);
    } else {
        // Any other state, including a report for a call that was not yet known, counts the call
        // as live.
        m_liveCalls.insert(callId);
    }
    emit callStateChanged(callId, callState, remarks, code);
}

void Phone::onMediaStateChanged(QUuid callId, QvSIP::EMediaState mediaState, QString remarks)
{
    // The latest media state per call lets startUnhold tell whether the call is held.
    m_mediaStates.insert(callId, mediaState);
    emit mediaStateChanged(callId, mediaState, remarks);
    // A refused resume ends the wait too: the engine then reports the transfer's own outcome.
    if ((mediaState == QvSIP::ACTIVE && m_resuming.value(callId)) || mediaState == QvSIP::MEDIA_ERROR)
        endResume(callId, true);
}

void Phone::endResume(const QUuid &callId, bool transfer)
{
    m_resuming.remove(callId);
    // take() removes the waiting transfer, so it runs or is dropped at most once. If nothing was
    // waiting, the default entry has no run function and the method returns.
    const WaitingTransfer pending = m_transfersAfterResume.take(callId);
    if (!pending.run)
        return;
    if (transfer) {
        // The transfer runs after both an active resume and a media error; in the error case the
        // engine reports the transfer's outcome.
        pending.run();
        return;
    }
    m_log.warn(QStringLiteral("Transfer dropped, the call was not resumed, Call ID : ")
               + callId.toString(QUuid::WithoutBraces));
    // Only attended transfers provide a dropped callback; a dropped blind transfer is just logged.
    if (pending.dropped)
        pending.dropped();
}

void Phone::onPagerReceived(QUuid accId, QString callerNumber, QString callerName, QString senderHost, QString origin,
                            QString msgText)
{
    // The message is shown with the sender's own number and name only once its source has passed
    // the registrar check.
    const auto show = [this, callerNumber, callerName, msgText] {
        emit incomingPager(callerNumber, callerName, msgText);
    };
    // Plain messages and remote commands take different paths. A plain message from a foreign host
    // is shown at once under its full address; one claiming the account's own host must come
    // through the registrar.
    if (RemoteCommand::parse(msgText).kind == RemoteCommand::NotACommand) {
        // A message signed with a colleague's or the operator's address is theirs
        // only when it came through the registrar, as a remote command.
        const int index = indexOfAccount(accId);
        if (index < 0 || !claimsOwnHost(m_accounts.at(index), senderHost)) {
            // Anyone else is known by the full address alone: the user part and
            // display name could be a colleague's, and conversations go by them.
            const QString address =
                senderHost.isEmpty() ? callerNumber : callerNumber + QLatin1Char('@') + senderHost;
            emit incomingPager(address, address, msgText);
            return;
        }
        passFromRegistrar(m_accounts.at(index), origin,
                          QStringLiteral("Instant message from %1@%2").arg(callerNumber, senderHost), show);
        return;
    }
    // A remote command acts on the program: only the account's own domain or proxy may send one.
    if (!commandSenderTrusted(accId, callerNumber, senderHost)) {
        m_log.warn(QStringLiteral("Remote command refused from sender %1@%2")
                                               .arg(callerNumber, senderHost));
        return;
    }
    // From is whatever the sender wrote: the packet itself must have come through the registrar.
    passFromRegistrar(m_accounts.at(indexOfAccount(accId)), origin, QStringLiteral("Remote command"), show);
}

void Phone::passFromRegistrar(const SipAccount &account, const QString &origin, const QString &what,
                              const std::function<void()> &pass)
{
    // The registrar's default port follows the transport, so a domain given without a port is
    // expected on the SIPS port under TLS.
    const int defaultPort = m_transport == QvSIP::TLS ? SipWords::DefaultSipsPort : SipWords::DefaultSipPort;
    const Endpoint registrar = endpointOf(account.hasProxy ? account.proxyAddr : account.sipDomain, defaultPort);
    // The origin is parsed with default port 0, so an origin without a port never equals the
    // registrar's port, which is always positive.
    const Endpoint source = endpointOf(origin, 0);
    // An origin host that is a name rather than an IP literal gives a null address and is refused.
    const QHostAddress sourceAddress(source.host);
    // The parts are captured by value, because the lambda may run after an asynchronous lookup,
    // when the account reference may no longer be valid.
    const auto refuse = [this, origin, registrar, what] {
        m_log.warn(QStringLiteral("%1 refused, it came from %2, not through the registrar %3:%4")
                       .arg(what, origin.isEmpty() ? QStringLiteral("an unknown source") : origin, registrar.host)
                       .arg(registrar.port));
    };
    // Both the port and the address have to match. A matching address from another port is
    // refused.
    if (sourceAddress.isNull() || source.port != registrar.port) {
        refuse();
        return;
    }
    const QHostAddress literal(registrar.host);
    // A registrar given as an IP literal is compared directly without a DNS lookup, and the
    // decision is made before this method returns.
    if (!literal.isNull()) {
        if (literal.isEqual(sourceAddress))
            pass();
        else
            refuse();
        return;
    }
    // For a host name the decision comes later, in the lookup callback; with this as the context
    // object the callback is not run once Phone is gone. The message passes if any resolved
    // address equals the source address.
    QHostInfo::lookupHost(registrar.host, this, [sourceAddress, pass, refuse](const QHostInfo &info) {
        const QList<QHostAddress> addresses = info.addresses();
        const bool fromRegistrar = std::any_of(addresses.cbegin(), addresses.cend(), [&](const QHostAddress &address) {
            return address.isEqual(sourceAddress);
        });
        if (fromRegistrar)
            pass();
        else
            refuse();
    });
}

bool Phone::claimsOwnHost(const SipAccount &account, const QString &senderHost)
{
    // A sender with no host never claims the account's host.
    if (senderHost.isEmpty())
        return false;
    // A fully qualified name ends in a dot: "vexto.test." is "vexto.test".
    const auto withoutRootDot = [](QString host) {
        if (host.endsWith(QLatin1Char('.')))
            host.chop(1);
        return host;
    };
    // Text after the first ':' is dropped, so a domain stored as "pbx.example:5060" compares as
    // "pbx.example". Comparison ignores case, so "PBX.Example." matches it.
    const auto hostOf = [&](const QString &address) { return withoutRootDot(address.section(QLatin1Char(':'), 0, 0)); };
    const QString sender = withoutRootDot(senderHost);
    // The sender may match either the SIP domain or, when the account has one, the proxy.
    return sender.compare(hostOf(account.sipDomain), Qt::CaseInsensitive) == 0
        || (account.hasProxy && sender.compare(hostOf(account.proxyAddr), Qt::CaseInsensitive) == 0);
}

bool Phone::commandSenderTrusted(const QUuid &accId, const QString &callerNumber, const QString &senderHost) const
{
    // The host check is made first; the name list only narrows which users at that host are
    // accepted.
    const int index = indexOfAccount(accId);
    if (index < 0 || !claimsOwnHost(m_accounts.at(index), senderHost))
        return false;
    return m_commandSenders.isEmpty() || m_commandSenders.contains(callerNumber)
        || m_commandSenders.contains(callerNumber + QLatin1Char('@') + senderHost);
}

void Phone::onPresenceChanged(QString statusText, QString contact, int state)
{
    emit presenceChanged(statusText, contact, state);
}

int Phone::activeCallCount() const
{
    // While the engine is stopped the count is 0, even if m_liveCalls still holds entries.
    return m_stackRunning ? m_liveCalls.size() : 0;
}

void Phone::hangupAll()
{
    if (m_engine->isRunning())
        m_engine->hangupAllCalls();
}

void Phone::addBuddy(const QString &number)
{
    // The setting must be exactly 1; any other value sends no buddies to the engine.
    if (m_usePresenceFrom == 1)
        m_engine->addBuddy(number);
}

void Phone::addBuddies(const QStringList &numbers)
{
    if (m_usePresenceFrom == 1)
        m_engine->addBuddies(numbers);
}

// Accounts

void Phone::reloadAccounts(const QVariant &value)
{
    // Accounts of the replaced list must not stay registered behind the agent's back.
    for (const SipAccount &account : qAsConst(m_accounts)) {
        if (m_engine->hasAccount(account.accountId))
            m_engine->unregisterAccount(account.accountId);
    }
    // The old accounts were unregistered above, so the list and every default marker start empty.
    // If the JSON is not an array, no account is loaded.
    m_accounts.clear();
    m_defaultAccountId = QUuid();
    m_defaultAccountIndex = -1;
    m_manualDefault = false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
    if (!document.isArray()) {
        m_log.error(QStringLiteral("Sip-Account list is not a JSON array, no account loaded"));
        return;
    }
    const QJsonArray array = document.array();
    // Each entry is converted with toObject, so a non-object entry yields an account built from an
    // empty object.
    for (const QJsonValue &entry : array)
        m_accounts.append(SipAccount::fromJson(entry.toObject()));
}

QString Phone::publicAccountList() const
{
    QJsonArray array;
    // The public form goes to pages. saveAccounts writes the full form, which holds the passwords,
    // to the store.
    for (const SipAccount &account : m_accounts)
        array.append(account.toPublicJson());
    return compact(array);
}

void Phone::saveAccounts()
{
    // Pages are told first, even when there is no store to write to.
    emit accountListChanged(publicAccountList());
    if (!m_dataStore)
        return;
    QJsonArray array;
    for (const SipAccount &account : qAsConst(m_accounts))
        array.append(account.toJson());
    // The store keeps this key sealed on disk.
    m_dataStore->writeInfo(text(PhoneWords::GroupCall), text(PhoneWords::KeySipAccount), compact(array),
                           text(PhoneWords::WriterPhone));
}

QUuid Phone::registerWithEngine(const SipAccount &account)
{
    // The engine returns the id under which it registered the account, and every later lookup of
    // the account uses that id.
    return m_engine->registerAccount(account.sipUser, account.sipPass, account.sipDomain, account.displayName,
                                     account.hasProxy, account.proxyAddr, account.natMethod, account.timeout);
}

SipAccount Phone::makeAccount(const QString &sipUser, const QString &sipPass, const QString &sipDomain,
                              const QString &displayName, const QString &proxyAddr, const QString &natMethod,
                              int priority, const QString &accountName, int timeout) const
{
    SipAccount account;
    account.sipUser = sipUser;
    account.sipPass = sipPass;
    account.sipDomain = sipDomain;
    account.displayName = displayName;
    // setProxy receives the proxy text as it is; the SipAccount method decides from it whether
    // hasProxy is set.
    account.setProxy(proxyAddr);
    account.natMethod = SipAccount::natMethodFromText(natMethod);
    account.priority = priority;
    account.accountName = accountName;
    account.timeout = timeout;
    return account;
}

void Phone::addAccount(QString sipUser, QString sipPass, QString sipDomain, QString displayName, QString proxyAddr,
                       bool registerNow, QString natMethod, int priority, QString accountName, int timeout)
{
    SipAccount account =
        makeAccount(sipUser, sipPass, sipDomain, displayName, proxyAddr, natMethod, priority, accountName, timeout);
    // An account added without registerNow, or while the stack is down, keeps a null id until
    // registerAccount gives it one.
    if (registerNow) {
        if (m_stackRunning)
            account.accountId = registerWithEngine(account);
        else
            m_log.error(QStringLiteral("Account is added,But failed to register SIP account,Reason : QvSip is not running"));
    }
    // The account is kept and saved even if registration was not possible.
    m_accounts.append(account);
    saveAccounts();
}

void Phone::updateAccount(int accountIndex, QString sipUser, QString sipPass, QString sipDomain,
                          QString displayName, QString proxyAddr, QString natMethod, int priority,
                          QString accountName, int timeout)
{
    if (!validIndex(accountIndex))
        return;
    // A copy of the old entry, since the list slot is overwritten below.
    const SipAccount old = m_accounts.at(accountIndex);
    // Pages never see the stored password, so an empty one means "unchanged".
    const QString password = sipPass.isEmpty() ? old.sipPass : sipPass;
    SipAccount account =
        makeAccount(sipUser, password, sipDomain, displayName, proxyAddr, natMethod, priority, accountName, timeout);
    // Registering the account again ends its calls: with a call up the saved
    // account waits for the last one, as a restart does.
    if (!m_liveCalls.isEmpty() && m_engine->hasAccount(old.accountId)) {
        // Keeping the old id and flags keeps live calls, the default choice and registerAccount's
        // checks consistent until the deferred registration runs.
        account.accountId = old.accountId;
        account.registered = old.registered;
        account.isDefault = old.isDefault;
        account.statusText = old.statusText;
        m_accounts[accountIndex] = account;
        // registerChangedAccounts registers this account once onCallStateChanged sees the last
        // call end.
        m_registerAfterCalls.insert(old.accountId);
        m_log.info(QStringLiteral("Account changed, it registers again when the last call ends"));
        emit pushNotification(AccountWaitsNotice, false);
        saveAccounts();
        return;
    }
    // With no live calls, the account is registered again immediately under a new id.
    if (m_engine->hasAccount(old.accountId))
        m_engine->unregisterAccount(old.accountId);
    account.accountId = registerWithEngine(account);
    // The default id no longer matches the new registration, so the next registration report
    // chooses the default again.
    if (old.isDefault || accountIndex == m_defaultAccountIndex) {
        m_defaultAccountId = QUuid();
        m_manualDefault = false;
    }
    m_accounts[accountIndex] = account;
    saveAccounts();
}

void Phone::registerAccount(int accountIndex)
{
    // An out-of-range index does nothing.
    if (!validIndex(accountIndex))
        return;
    if (!m_stackRunning) {
        m_log.debug(QStringLiteral("Failed to register account,QvSip is not running,Index : ") + QString::number(accountIndex));
        return;
    }
    SipAccount &account = m_accounts[accountIndex];
    // An account waiting for calls to end is skipped here; registerChangedAccounts clears its
    // entry before calling again.
    if (m_registerAfterCalls.contains(account.accountId)) {
        m_log.debug(QStringLiteral("Account registers when the last call ends,Index : ") + QString::number(accountIndex));
        return;
    }
    // Stale flags are cleared by resetAccountStates when the engine stops, so after a restart this
    // check does not block registration.
    if (account.registered) {
        m_log.debug(QStringLiteral("Account in already registerd,Index : ") + QString::number(accountIndex));
        return;
    }
    if (m_engine->hasAccount(account.accountId))
        m_engine->unregisterAccount(account.accountId);
    const QUuid previous = account.accountId;
    account.accountId = registerWithEngine(account);
    // When the default account registers again, the default follows it to its new engine id.
    if (!previous.isNull() && previous == m_defaultAccountId)
        m_defaultAccountId = account.accountId;
    saveAccounts();
}

// Accounts saved while calls were up, now that none is left.
void Phone::registerChangedAccounts()
{
    // New calls may have started between the last call's end and this queued call; the accounts
    // then keep waiting until the next last call ends.
    if (!m_liveCalls.isEmpty())
        return;
    // The set is copied and cleared before registering, because registerAccount skips any id that
    // is still in m_registerAfterCalls.
    const QSet<QUuid> waiting = m_registerAfterCalls;
    m_registerAfterCalls.clear();
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (!waiting.contains(m_accounts.at(i).accountId))
            continue;
        // The flag is forced off, since the account is still registered under its old settings and
        // registerAccount would otherwise skip it.
        m_accounts[i].registered = false;
        registerAccount(i);
    }
}

void Phone::unregisterAccount(int accountIndex)
{
    if (!validIndex(accountIndex))
        return;
    const QUuid accountId = m_accounts.at(accountIndex).accountId;
    // An account the engine does not hold, including one with a null id, is left alone.
    if (!m_engine->hasAccount(accountId)) {
        m_log.debug(QStringLiteral("Account in already unregisterd, Index:") + QString::number(accountIndex));
        return;
    }
    // The registered flag is left for the engine's registration report to update.
    m_engine->unregisterAccount(accountId);
    saveAccounts();
}

void Phone::deleteAccount(int accountIndex)
{
    if (!validIndex(accountIndex))
        return;
    // takeAt shifts every later account down by one, which is why the default index is adjusted
    // below.
    const SipAccount removed = m_accounts.takeAt(accountIndex);
    if (m_engine->hasAccount(removed.accountId))
        m_engine->unregisterAccount(removed.accountId);
    // The default index follows its account; a deleted default is chosen again.
    if (accountIndex == m_defaultAccountIndex || removed.isDefault) {
        m_defaultAccountIndex = -1;
        m_defaultAccountId = QUuid();
        m_manualDefault = false;
        selectDefaultAccount();
        reportDefaultAccount();
    } else if (accountIndex < m_defaultAccountIndex) {
        // Example: with the default at index 2, deleting index 0 moves the default to index 1.
        --m_defaultAccountIndex;
    }
    saveAccounts();
}

void Phone::setDefaultAccount(int accountIndex)
{
    // Only a registered account can become the default chosen by hand.
    if (!validIndex(accountIndex) || !m_accounts.at(accountIndex).registered) {
        m_log.debug(QStringLiteral("Failed to set defult account,Account is not registerd, Index:") +
                QString::number(accountIndex));
        return;
    }
    makeDefault(accountIndex);
    // A manual default survives selectDefaultAccount for as long as the account stays registered.
    m_manualDefault = true;
    saveAccounts();
    emit accountStatus(true, QStringLiteral("success"));
}

int Phone::indexOfAccount(const QUuid &accountId) const
{
    // Accounts that have not been registered hold a null id and are never found by it.
    if (accountId.isNull())
        return -1;
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i).accountId == accountId)
            return i;
    }
    return -1;
}

SipAccount Phone::accountById(const QUuid &accountId) const
{
    const int index = indexOfAccount(accountId);
    // An unknown id yields a default-constructed SipAccount rather than an error.
    return index < 0 ? SipAccount() : m_accounts.at(index);
}

void Phone::makeDefault(int index)
{
    // Exactly one account is marked as default afterwards. The index must be valid, because
    // operator[] is used without a check.
    for (SipAccount &account : m_accounts)
        account.isDefault = false;
    m_accounts[index].isDefault = true;
    m_defaultAccountId = m_accounts.at(index).accountId;
    m_defaultAccountIndex = index;
}

void Phone::selectDefaultAccount()
{
    const int current = indexOfAccount(m_defaultAccountId);
    const bool currentRegistered = current >= 0 && m_accounts.at(current).registered;
    // A manual choice that is still registered wins over priorities.
    if (m_manualDefault && currentRegistered)
        return;
    m_manualDefault = false;
    // Priorities 1 to 5 are tried in order, and within one priority the earliest registered
    // account in the list wins. An account with priority 3 is chosen over a later one with 3 and
    // loses to any registered one with 1. Priorities outside 1 to 5 never win here.
    for (int priority = 1; priority <= 5; ++priority) {
        for (int i = 0; i < m_accounts.size(); ++i) {
            const SipAccount &account = m_accounts.at(i);
            if (account.priority == priority && account.registered) {
                makeDefault(i);
                return;
            }
        }
    }
    // Nothing qualifies by priority: a default that still works stays.
    if (currentRegistered) {
        makeDefault(current);
        return;
    }
    // With nothing registered there is no default, and startCall refuses to dial.
    m_defaultAccountId = QUuid();
    for (SipAccount &account : m_accounts)
        account.isDefault = false;
}

void Phone::chooseDefaultAfterReport()
{
    // With auto-switch on, the default is chosen again after every registration report.
    if (m_autoSwitchAccount) {
        selectDefaultAccount();
        return;
    }
    if (m_defaultPending) {
        selectDefaultAccount();
        m_defaultPending = false;
        return;
    }
    // With auto-switch off, the account at the remembered index stays default, but only while it
    // is registered.
    if (!validIndex(m_defaultAccountIndex))
        return;
    for (SipAccount &account : m_accounts)
        account.isDefault = false;
    if (m_accounts.at(m_defaultAccountIndex).registered)
        makeDefault(m_defaultAccountIndex);
}

void Phone::reportDefaultAccount()
{
    // A null default id means no account can place calls or send pagers.
    if (m_defaultAccountId.isNull()) {
        m_log.debug(QStringLiteral("Default Sip account is not set"));
        emit accountStatus(false, DefaultNotSetStatus);
        return;
    }
    emit accountStatus(true, QStringLiteral("Success"));
}

void Phone::onRegistrationStateChanged(QUuid accId, bool status, QString statusString)
{
    // The loop keeps going after a match, updating every account with this id.
    for (SipAccount &account : m_accounts) {
        if (account.accountId != accId)
            continue;
        account.statusText = statusString;
        account.registered = status;
        // An account that lost its registration stops being the default at once, so
        // chooseDefaultAfterReport can choose again.
        if (!status && account.isDefault) {
            account.isDefault = false;
            m_defaultAccountId = QUuid();
        }
    }
    chooseDefaultAfterReport();
    reportDefaultAccount();
    saveAccounts();
}

void Phone::resetAccountStates()
{
    m_defaultAccountId = QUuid();
    // A stopped engine holds no registration: stale flags would block the next one.
    for (SipAccount &account : m_accounts) {
        // The status text is set to a single space rather than left empty.
        account.statusText = QStringLiteral(" ");
        account.isDefault = false;
        account.registered = false;
    }
}

void Phone::onMessageWaitingIndication(QUuid accId, int msgCount)
{
    for (SipAccount &account : m_accounts) {
        if (account.accountId != accId)
            continue;
        // A notice is pushed only when the count grows. Going from 2 to 3 notifies, while going
        // from 3 to 1 only stores the new count.
        if (msgCount > account.voicemailCount)
            emit pushNotification(QStringLiteral("You have ") + QString::number(msgCount) +
                                      QStringLiteral(" voicemail waiting."),
                                  true);
        account.voicemailCount = msgCount;
    }
}

// Dialling

QString Phone::cleanNumber(const QString &number)
{
    // Whitespace is removed first: "+1 (555) 010-2000" becomes "+1(555)010-2000", and the default
    // pattern then turns it into "15550102000".
    QString cleaned = number.simplified().remove(QLatin1Char(' '));
    // With an invalid pattern the number is dialled with only its whitespace removed.
    if (!m_removeDialPattern.isValid()) {
        m_log.error(QStringLiteral("Invalid regex is given in remove char from dial string"));
        return cleaned;
    }
    // An empty pattern removes nothing, so the removal step is skipped.
    if (!m_removeDialPattern.pattern().isEmpty())
        cleaned.remove(m_removeDialPattern);
    return cleaned;
}

bool Phone::dialAllowed(const QString &number)
{
    // An invalid allow pattern lets every number through, with an error logged.
    if (!m_allowDialPattern.isValid()) {
        m_log.error(QStringLiteral("Invalid regex is given in allowed dial string"));
        return true;
    }
    // The default-constructed expression is empty and matches every number, so all numbers are
    // allowed until KeyAllowDial is read. A pattern matching anywhere in the number is enough
    // unless the pattern is anchored.
    if (m_allowDialPattern.match(number).hasMatch())
        return true;
    m_log.error(QStringLiteral("Regular expression is not matching & Not allowed to dial this number"));
    emit pushNotification(NotAllowedNotice, false);
    return false;
}

// A target a call's party asks to be transferred to is dialled as the agent's own numbers are.
bool Phone::transferTargetAllowed(QString &number)
{
    // The number is rewritten through the reference, so the engine dials the cleaned form.
    number = cleanNumber(number);
    if (number.isEmpty()) {
        m_log.error(QStringLiteral("Invalid destination number"));
        return false;
    }
    return dialAllowed(number);
}

void Phone::onTransferCallPlaced(QUuid accId, QUuid callId, QString number, QUuid referringCallId)
{
    // A call placed for a transfer counts as live as soon as it is reported.
    m_liveCalls.insert(callId);
    emit transferCallPlaced(accId, callId, number, referringCallId);
}

QUuid Phone::startCall(QString &destinationUri, QHash<QString, QString> extraHeaders, QUuid accountId,
                       QUuid referCall)
{
    // Without a default account nothing is dialled, even if an explicit account id was given.
    if (m_defaultAccountId.isNull()) {
        m_log.error(QStringLiteral("Default account is not Set, Calling Failed to %1").arg(destinationUri));
        return QUuid();
    }
    if (destinationUri.isEmpty()) {
        m_log.error(QStringLiteral("Invalid destination number"));
        return QUuid();
    }
    // The caller's string is rewritten to the cleaned number, which is also the form used in the
    // log.
    destinationUri = cleanNumber(destinationUri);
    // A number made only of removed characters would dial an empty user part.
    if (destinationUri.isEmpty()) {
        m_log.error(QStringLiteral("Invalid destination number"));
        return QUuid();
    }
    if (!dialAllowed(destinationUri))
        return QUuid();
    const QUuid account = accountId.isNull() ? m_defaultAccountId : accountId;
    // The referring call is passed to the engine only when the default account places the call;
    // with an explicit account the reference is dropped.
    const QUuid reference = accountId.isNull() ? referCall : QUuid();
    const QUuid callId = m_engine->makeCall(account, destinationUri, extraHeaders, reference);
    if (callId.isNull()) {
        m_log.debug(QStringLiteral("Failed to initiate call destination number : %1 ").arg(destinationUri));
        return QUuid();
    }
    // A call counts as live from the moment it is placed, before any state report arrives.
    m_liveCalls.insert(callId);
    m_log.info(QStringLiteral("Call initiated for destination number : %1 , Call ID : %2 ")
                                           .arg(destinationUri, shortId(callId)));
    return callId;
}

// Call operations

void Phone::sendAcceptCall(QUuid callId)
{
    m_engine->acceptCall(callId);
    m_log.debug(QStringLiteral("Call accepted by User"));
}

void Phone::sendRejectCall(QUuid callId)
{
    m_engine->rejectCall(callId);
}

void Phone::startHold(QUuid callId)
{
    // A transfer still waiting for an earlier resume of this call is dropped by the new hold.
    endResume(callId, false);
    // The hold counts from the request: a resume asked for before its report arrives still waits.
    if (m_liveCalls.contains(callId))
        m_mediaStates.insert(callId, QvSIP::ON_HOLD);
    m_engine->holdCall(callId);
}

void Phone::startUnhold(QUuid callId)
{
    // A call with no recorded media state counts as not held.
    const bool held = m_mediaStates.value(callId, QvSIP::NO_MEDIA) == QvSIP::ON_HOLD;
    m_engine->unholdCall(callId);
    // No resume wait starts for a call that was not held, so a transfer asked for later runs at
    // once.
    if (!held)
        return;
    // The engine reports the request itself at once, queued before this
    // marker: only a report after it tells that the resume has completed.
    m_resuming.insert(callId, false);
    QMetaObject::invokeMethod(
        this,
        [this, callId] {
            const auto resuming = m_resuming.find(callId);
            if (resuming != m_resuming.end())
                resuming.value() = true;
        },
        Qt::QueuedConnection);
}

void Phone::startMute(QUuid callId)
{
    m_engine->muteCall(callId);
}

void Phone::startUnmute(QUuid callId)
{
    m_engine->unmuteCall(callId);
}

void Phone::startHangup(QUuid callId)
{
    m_engine->hangupCall(callId);
}

void Phone::sendDTMF(QUuid callId, QString number)
{
    m_engine->sendDtmf(callId, number);
}

void Phone::transferCall(QUuid callId, QString destinationNumber, QHash<QString, QString> extraHeader)
{
    // Without a dropped callback, a blind transfer that loses its resume is only logged.
    transferAfterResume(callId,
                        {[this, callId, destinationNumber, extraHeader] {
                             m_engine->blindTransfer(callId, destinationNumber, extraHeader);
                         },
                         nullptr});
}

void Phone::transferCall(QUuid sourceCallId, QUuid destCallId)
{
    // If the source call ends before resuming, attendedTransferFailed tells the page that the
    // transfer did not happen.
    transferAfterResume(sourceCallId,
                        {[this, sourceCallId, destCallId] { m_engine->attendedTransfer(sourceCallId, destCallId); },
                         [this, sourceCallId, destCallId] {
                             emit attendedTransferFailed(sourceCallId, destCallId,
                                                         QLatin1String(SipWords::TransferredCallEnded));
                         }});
}

void Phone::transferAfterResume(const QUuid &callId, WaitingTransfer transfer)
{
    // Transfers run at once unless a resume of this call is in progress.
    if (!m_resuming.contains(callId)) {
        transfer.run();
        return;
    }
    m_log.debug(QStringLiteral("Transfer waits for the call's resume, Call ID : ") + callId.toString(QUuid::WithoutBraces));
    // insert replaces any transfer already waiting for this call, so only the latest request runs.
    m_transfersAfterResume.insert(callId, std::move(transfer));
}

void Phone::sendPager(QString callerNumber, QString callerName, QString msgText)
{
    Q_UNUSED(callerName)
    m_engine->sendPager(m_defaultAccountId, callerNumber, msgText);
}

CVoAccount::AudioState Phone::playAudioFile(QUuid callId, QString audioFile, uint pos)
{
    return m_engine->playAudioFile(callId, audioFile, pos);
}

CVoAccount::AudioState Phone::pauseAudioFile(QUuid callId)
{
    return m_engine->pauseAudioFile(callId);
}

ConferenceRoom *Phone::conferenceCall(QList<QUuid> callIdList)
{
    ConferenceRoom *room = m_engine->conferenceCall(callIdList, nullptr);
    // Room log lines come through a queued connection into onlogMessage, which is one reason init
    // registers the QvSIP::ELogLevel metatype.
    if (room && !connect(room, &ConferenceRoom::logMessage, this, &Phone::onlogMessage, Qt::QueuedConnection))
        m_log.error(QStringLiteral("Failed to follow the conference room's log"));
    return room;
}

void Phone::muteMySelf(ConferenceRoom *confObject, bool mute)
{
    // A null room is ignored.
    if (confObject)
        confObject->muteMySelf(mute);
}

CVoCall::CallStats Phone::callStats(QUuid callId)
{
    return m_engine->callStats(callId);
}

// Devices and codecs

void Phone::rescanAudioDevice()
{
    // The lists are read from the engine and also written to the store, so pages can offer the
    // current devices.
    m_captureDeviceNames = m_engine->captureDevices();
    m_playbackDeviceNames = m_engine->playbackDevices();
    storeNames(PhoneWords::GroupMultimedia, PhoneWords::KeyCaptureDevices, m_captureDeviceNames);
    storeNames(PhoneWords::GroupMultimedia, PhoneWords::KeyPlaybackDevices, m_playbackDeviceNames);
    // The stored choice names a device; the new lists may hold it elsewhere.
    if (!m_captureDeviceName.isNull())
        m_captureDeviceIndex = m_captureDeviceNames.indexOf(m_captureDeviceName);
    if (!m_playbackDeviceName.isNull())
        m_playbackDeviceIndex = m_playbackDeviceNames.indexOf(m_playbackDeviceName);
}

void Phone::applyDevices()
{
    // Playback is set before capture, and each device before its volume. Indexes come from
    // rescanAudioDevice, so this runs after it.
    m_engine->setPlaybackDevice(m_playbackDeviceIndex);
    m_engine->setPlaybackVolume(static_cast<uint>(m_receptionVolume));
    m_engine->setCaptureDevice(m_captureDeviceIndex);
    m_engine->setCaptureVolume(static_cast<uint>(m_micVolume));
}

void Phone::storeNames(const char *group, const char *key, const QStringList &names)
{
    if (!m_dataStore)
        return;
    QJsonArray array;
    for (const QString &name : names)
        array.append(QJsonObject{{QStringLiteral("text"), name}});
    m_dataStore->writeInfo(text(group), text(key), compact(array), text(PhoneWords::WriterPhone));
}

QStringList Phone::namesFromSetting(const QVariant &value, const QString &what)
{
    // Values already held as lists are used directly; text is parsed as JSON.
    if (value.type() == QVariant::List || value.type() == QVariant::StringList)
        return value.toStringList();
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
    if (!document.isArray()) {
        m_log.error(QStringLiteral("Codec list is not a JSON array: ") + what);
        return {};
    }
    QStringList names;
    const QJsonArray array = document.array();
    // A non-string element in the JSON array becomes an empty name.
    for (const QJsonValue &name : array)
        names.append(name.toString());
    return names;
}

void Phone::applyCodecSettings()
{
    // available is a working copy: names are removed from it as they are enabled, and what remains
    // is written back as the available codecs.
    QStringList available = m_engine->codecs();
    const QVariant provisioned = m_dataStore
        ? m_dataStore->getData(text(PhoneWords::GroupCodecs), text(PhoneWords::KeyProvisionedCodecs))
        : QVariant();
    // Provisioned codecs keep their provisioned order, and any the engine does not offer are
    // dropped. With no provisioned list, every engine codec is enabled and none is left available.
    if (provisioned.isValid()) {
        m_enabledCodecs.clear();
        const QStringList wanted = namesFromSetting(provisioned, text(PhoneWords::KeyProvisionedCodecs));
        for (const QString &name : wanted) {
            // "PCMU/8000" names the one-channel codec the engine lists as "PCMU/8000/1".
            const QString engineName = name.count(QLatin1Char('/')) == 1 ? name + QStringLiteral("/1") : name;
            if (available.removeOne(name))
                m_enabledCodecs.append(name);
            else if (available.removeOne(engineName))
                m_enabledCodecs.append(engineName);
        }
    } else {
        m_enabledCodecs = available;
        available.clear();
    }
    // Both writes are marked as written by Phone, so their change reports do not come back through
    // dataChanged.
    if (m_dataStore) {
        m_dataStore->writeInfo(text(PhoneWords::GroupCodecs), text(PhoneWords::KeyEnabledCodecs),
                               compact(nameArray(m_enabledCodecs)), text(PhoneWords::WriterPhone));
        m_dataStore->writeInfo(text(PhoneWords::GroupCodecs), text(PhoneWords::KeyAvailableCodecs),
                               compact(nameArray(available)), text(PhoneWords::WriterPhone));
    }
    if (m_engine->isRunning())
        m_engine->setCodecs(m_enabledCodecs);
}
