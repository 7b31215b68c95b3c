/*
 * Runs the SIP stack's core as the softphone's engine. One QvSIP instance creates, configures and
 * starts the core, then turns it on a 20 ms timer on the object's thread. The core's callbacks are
 * routed to the CVoAccount that owns the account, call, chat room or event concerned. Requests
 * from the program are found by account or call id and passed to the owning account; hold, mute
 * and resume are also spread across calls mixed in one conference through ConferenceMixer and
 * MixedRoom. Request screening (RequestGate with its referral, redirect and challenge guards)
 * exists only from a successful start until releaseCore.
 */
#include "qvsip.h"

#include "challengeguard.h"
#include "conferencemixer.h"
#include "mixedroom.h"
#include "cvoaccount.h"
#include "cvocorelistener.h"
#include "cvologwriter.h"
#include "engineerror.h"
#include "exclusiveport.h"
#include "mediasetup.h"
#include "protocol/callbuswords.h"
#include "protocol/settingsschema.h"
#include "redirectguard.h"
#include "referralguard.h"
#include "requestgate.h"
#include "siptimers.h"
#include "sipwords.h"
#include "stackguard.h"
#include "transferwatch.h"

#include <linphone++/linphone.hh>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaEnum>
#include <QStandardPaths>
#include <QThread>

namespace {

// The one instance instance() hands out; the destructor clears it only when it is that instance.
QvSIP *s_instance = nullptr;

// Period of the iterate timer, and of the sleep between turns in pauseForHangups.
constexpr int IterateIntervalMs = 20;
// Turns of the stack in one tick while packets keep coming: enough to keep
// up with thousands of packets a second, bounded in time so that the GUI
// thread still gets most of each period.
constexpr int MaxIteratesPerTick = 512;
// With 20 ms ticks, at most 12 ms of each tick go to the stack's turns, leaving about 8 ms.
constexpr qint64 MaxIterateMsPerTick = 12;
// Upper bound of pauseForHangups; at 20 ms per loop that is about 100 turns.
constexpr int HangupPauseMs = 2000;
// DSCP value set on SIP packets, applied in start once the core runs.
constexpr int SipDscp = 24;
// The status the stack reports when the SIP port is taken by another program ("address in use").
constexpr int AddressInUseStatus = 120098;
// Status given to a transport failure that is not an address in use, so the agent's notice stays
// generic.
constexpr int TransportFailureStatus = -1;
// Longer than any working day; the stack has no "never" for its call time-outs
// (0 ends a call at once).
constexpr int NoStackTimeoutSec = 7 * 24 * 3600;
// Free call slots a call that does not come through a registrar may not take:
// they stay for customers' calls through it.
constexpr int SlotsKeptForRegistrar = 2;
// How long after its start the engine waits for its accounts before it takes requests for nobody.
constexpr qint64 AccountsWaitMs = 10000;

// First dash-separated group of the id without braces, its first 8 hex digits; used only to keep
// log lines short.
QString shortId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).section(QLatin1Char('-'), 0, 0);
}

// The user part of "scheme:user@host...": the text after the first ":" up to the next "@".
QString numberOf(const QString &uriPart)
{
    // "sip:123@host:5060" splits at ":" into "sip", "123@host", "5060", and the part before "@"
    // gives "123"; a text with no ":" gives an empty number.
    return uriPart.split(QLatin1Char(':')).value(1).split(QLatin1Char('@')).value(0);
}

// A caller's number and display name as taken apart by callerFromUri.
struct Caller
{
    QString number;
    QString name;
};

// Caller number and display name from a From URI such as "\"Name\" <sip:123@host>".
Caller callerFromUri(const QString &uri)
{
    // "\"Name\" <sip:123@host>" splits at quotes into "", "Name" and " <sip:123@host>", giving
    // number "123" and name "Name". With no quote the whole text is the URI and the name is empty;
    // with one quote the number is empty.
    const QStringList parts = uri.split(QLatin1Char('"'));
    if (parts.size() < 2)
        return {numberOf(parts.value(0)), QString()};
    return {numberOf(parts.value(2)), parts.at(1)};
}

// The host of a From header such as "\"Name\" <sip:123@host:5060>;tag=x".
QString senderHostOf(const QString &fromUri)
{
    // "\"Name\" <sip:123@host:5060>;tag=x" gives "sip:123@host:5060" from within the angle
    // brackets, then "host:5060" after the "@"; cutting at ":" and ";" leaves "host".
    QString host = fromUri.section(QLatin1Char('<'), -1).section(QLatin1Char('>'), 0, 0).section(QLatin1Char('@'), 1);
    for (const QChar end : {QLatin1Char(':'), QLatin1Char(';')})
        host = host.section(end, 0, 0);
    return host;
}

// The stack's own files (its databases) live in the program's data folder,
// readable by the owner only. It is process-wide in the stack.
std::string stackDataFolder()
{
    // The folder is created if missing and limited to owner access before its path, with a
    // trailing "/", goes to the stack.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/sip");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return (folder + QLatin1Char('/')).toStdString();
}

QString hostOf(const QString &domain)
{
    // The domain without a port: "host:5061" gives "host", so accounts with and without a port
    // compare by host.
    return domain.section(QLatin1Char(':'), 0, 0);
}

QString mediaRemark(QvSIP::EMediaState state)
{
    // Remark sent with each media state report; a value outside the four cases gives an empty
    // remark.
    switch (state) {
    case QvSIP::NO_MEDIA:
        return QStringLiteral("Connecting");
    case QvSIP::ACTIVE:
        return QStringLiteral("Talking");
    case QvSIP::ON_HOLD:
        return QStringLiteral("Call On Hold");
    case QvSIP::MEDIA_ERROR:
        return QStringLiteral("Media error");
    }
    return QString();
}

template<typename Enum>
QString enumName(Enum value)
{
    // Needs the enum to be known to QMetaEnum; a value with no key gives an empty string.
    return QLatin1String(QMetaEnum::fromType<Enum>().valueToKey(int(value)));
}

} // namespace

QvSIP *QvSIP::instance(QObject *parent)
{
    // The parent counts only on the first call; later calls return the existing instance whatever
    // parent they pass.
    if (!s_instance)
        s_instance = new QvSIP(parent);
    return s_instance;
}

QvSIP::QvSIP(QObject *parent)
    : QObject(parent)
    , m_log(QLatin1String(SipWords::WriterEngine),
            [this](LogLevel::Level level, const QString &writtenBy, const QString &message) {
                emit logMessage(ELogLevel(level), writtenBy, message);
            })
{
    // The signals name the enums as QvSIP's, as callers always have.
    qRegisterMetaType<QvSIP::ECallState>("ECallState");
    qRegisterMetaType<QvSIP::EMediaState>("EMediaState");
    qRegisterMetaType<QvSIP::ETransport>("ETransport");
    qRegisterMetaType<QvSIP::ELogLevel>("ELogLevel");
    qRegisterMetaType<QvSIP::ECallState>("QvSIP::ECallState");
    qRegisterMetaType<QvSIP::EMediaState>("QvSIP::EMediaState");
    qRegisterMetaType<QvSIP::ETransport>("QvSIP::ETransport");
    qRegisterMetaType<QvSIP::ELogLevel>("QvSIP::ELogLevel");
    qRegisterMetaType<SipHeader>("SipHeader");

    // Defaults hold until the setters change them; the setters fall back to these same values for
    // 0 or less.
    m_unansweredLimitSec = SettingsSchema::DefaultUnansweredCallSeconds;
    m_transferOutcomeLimitMs = SipWords::TransferOutcomeLimitMs;
    // Transfer outcomes are logged at info level; the watch is shared with the gate and every
    // account.
    m_transferWatch = std::make_unique<softphone::TransferWatch>([this](const QString &line) { m_log.info(line); });
    m_iterateTimer.setInterval(IterateIntervalMs);
    // Each tick turns the stack, then does the per-account upkeep, in that order.
    connect(&m_iterateTimer, &QTimer::timeout, this, [this] {
        if (!m_core)
            return;
        // The stack reads one packet per turn: under a flood a single turn a
        // tick would queue a customer's INVITE behind seconds of others.
        QElapsedTimer spent;
        spent.start();
        // Turns stop at 512, at 12 ms, when the core is gone, or when a turn read no packet
        // (RequestGate::reads unchanged), so a quiet stack costs one turn a tick.
        for (int turn = 0; turn < MaxIteratesPerTick && m_core && spent.elapsed() < MaxIterateMsPerTick; ++turn) {
            const quint64 reads = softphone::RequestGate::reads();
            iterateCore();
            if (softphone::RequestGate::reads() == reads)
                break;
        }
        // The loop condition allows the core to have gone during a turn; the upkeep below needs
        // it.
        if (!m_core)
            return;
        // The gate settles once per tick, after all the tick's turns.
        if (m_gate)
            m_gate->settle();
        // Chat rooms queued by forgetChatRoom during the turns are deleted here, after the stack's
        // callbacks have returned.
        deleteReportedRooms();
        // Each account's queued DTMF, waiting REFERs, retried re-INVITEs and timed-out transfers
        // are handled once a tick, after the stack's turns.
        for (const auto &account : m_accounts) {
            account->sendQueuedDtmf();
            account->sendWaitingRefers();
            account->retryReinvites();
            account->expireTransfers(m_transferOutcomeLimitMs);
        }
        // Checked every tick, so an unanswered call ends at most about one tick after its limit.
        endUnansweredCalls();
    });
}

QvSIP::~QvSIP()
{
    // stop on an engine that never started logs an error and emits a failed shutdown status.
    stop();
    if (s_instance == this)
        s_instance = nullptr;
}

bool QvSIP::guard(const QString &operation)
{
    // Most public methods return early through here while the engine is not running, with the
    // operation's name logged.
    if (m_running)
        return true;
    m_log.error(QLatin1String(SipWords::GuardPrefix) + operation);
    return false;
}

void QvSIP::setLogLevel(int level)
{
    m_logLevel = level;
    m_log.debug(QStringLiteral("QvSIP Log level set to ") + QString::number(level));
}

void QvSIP::setMessageLogging(bool enabled)
{
    m_messageLogging = enabled;
}

void QvSIP::setSipPort(int port)
{
    m_sipPort = port;
}

void QvSIP::setTransport(ETransport transport)
{
    // The stored type is the enum value plus one: 0 gives 1, which configureTransport binds as
    // UDP, then 2 as TCP and 3 as TLS. A value with no key leaves the earlier type.
    const char *name = QMetaEnum::fromType<ETransport>().valueToKey(transport);
    if (name)
        m_transportType = int(transport) + 1;
    m_log.debug(QStringLiteral("Transport set to ") + QLatin1String(name));
}

void QvSIP::setTlsCaFile(const QString &path)
{
    // Paths are trimmed; an empty path is left out of the TLS setup in configureTransport.
    m_caListFile = path.trimmed();
    m_log.debug(QStringLiteral("CA List file path :") + m_caListFile);
}

void QvSIP::setTlsCertificateFile(const QString &path)
{
    m_certificateFile = path.trimmed();
    m_log.debug(QStringLiteral("Certificate file path :") + m_certificateFile);
}

void QvSIP::setTlsPrivateKeyFile(const QString &path)
{
    m_privateKeyFile = path.trimmed();
    m_log.debug(QStringLiteral("PrivateKey file path :") + m_privateKeyFile);
}

void QvSIP::setVerifyTlsServer(bool verify)
{
    m_verifyTlsServer = verify;
    m_log.debug(QStringLiteral("Verify Tls Certificate set to :") + QString::number(verify ? 1 : 0));
}

void QvSIP::setStunServer(const QString &server)
{
    m_stunServer = server;
    m_log.debug(QStringLiteral("Setting stun server :") + server);
}

void QvSIP::setSrtpMode(int mode)
{
    // Only mode 1 turns SRTP on; any other value turns it off. registerAccount copies it into each
    // new account's settings, so existing accounts keep theirs.
    m_srtp = mode == 1;
}

void QvSIP::setCarryCallHeaders(bool carry)
{
    // Given to each account at registration and read by makeCall for a reference call's headers.
    m_carryCallHeaders = carry;
}

void QvSIP::setEchoCancellation(bool enabled)
{
    m_echoCancellation = enabled;
    // Applied to a running core at once and kept for the next start, where configureCore applies
    // it.
    if (m_core)
        m_core->enableEchoCancellation(enabled);
}

void QvSIP::setStackTimers(int sipT1Ms, int incomingCallTimeoutSec, int noRtpTimeoutSec)
{
    // Read by createCore and configureCore, so they take effect at the next start. A T1 of 0 or
    // less leaves the stack's own; a time-out of 0 or less becomes NoStackTimeoutSec.
    m_sipT1Ms = sipT1Ms;
    m_incomingCallTimeoutSec = incomingCallTimeoutSec;
    m_noRtpTimeoutSec = noRtpTimeoutSec;
}

void QvSIP::setUnansweredCallLimit(int seconds)
{
    // 0 or less restores the default rather than disabling the limit.
    m_unansweredLimitSec = seconds > 0 ? seconds : SettingsSchema::DefaultUnansweredCallSeconds;
}

void QvSIP::setTransferOutcomeLimit(int ms)
{
    m_transferOutcomeLimitMs = ms > 0 ? ms : SipWords::TransferOutcomeLimitMs;
}

// Callers that never cancel would otherwise hold the stack's call slots for good.
void QvSIP::endUnansweredCalls()
{
    // Widened before multiplying, so a large limit in seconds cannot overflow int as milliseconds.
    const qint64 limitMs = qint64(m_unansweredLimitSec) * 1000;
    for (const auto &account : m_accounts)
        account->endUnansweredCalls(limitMs);
}

// Start in four steps (create, configure, transport, start), each with its own
// failure text and remark, so the log and the agent's notice say which one failed.
void QvSIP::start()
{
    // A second start while running changes nothing, and no status is emitted.
    if (m_running) {
        m_log.warn(QStringLiteral("QvSIP is already running"));
        return;
    }
    // Each step stops at its first failure; failStart then releases whatever the earlier steps
    // built.
    EngineError error;
    if (!createCore(error)) {
        failStart(QStringLiteral("Failed to start SIP Stack,Error: "), QStringLiteral("Failed to start SIP Stack"), error);
        return;
    }
    if (!configureCore(error)) {
        failStart(QStringLiteral("Endpoint configuration failed,Error: "),
                  QStringLiteral("Endpoint configuration failed"), error);
        return;
    }
    if (!configureTransport(error)) {
        failStart(QStringLiteral("Transport configuration Failed,Error: "),
                  QStringLiteral("Transport configuration Failed"), error);
        return;
    }
    if (!startCore(error)) {
        failStart(QStringLiteral("Failed to start PJSIP Lib,Error: "), QStringLiteral("Failed to start PJSIP Lib"),
                  error);
        return;
    }
    // A SIP port that cannot be bound shows only once the stack has started.
    if (!checkTransport(error)) {
        failStart(QStringLiteral("Transport configuration Failed,Error: "),
                  error.status == AddressInUseStatus ? QStringLiteral("Sip Port already in use")
                                                     : QStringLiteral("Transport configuration Failed"),
                  error);
        return;
    }
    // The gate counts the stack as full once current calls plus SlotsKeptForRegistrar reach the
    // core's maximum: with a maximum of 10, from 8 calls on.
    m_gate = std::make_unique<softphone::RequestGate>(
        m_sipPort, [this](const QString &line) { m_log.warn(line); },
        [this] { return m_core->getCallsNb() + SlotsKeptForRegistrar >= m_core->getMaxCalls(); });
    // Needs m_gate already made, as it installs its checks on the gate.
    startReferralGuard();
    m_gate->setTransferWatch(m_transferWatch.get());
    // The clock starts before the gate may ask whether accounts are ready.
    m_sinceStart.start();
    // Ready once any account exists or 10 s have passed since start, whichever comes first.
    m_gate->setAccountsReady([this] { return !m_accounts.empty() || m_sinceStart.hasExpired(AccountsWaitMs); });
    // The stack forgets a DSCP value given before it starts.
    m_core->setSipDscp(SipDscp);
    // Running is set only after every step succeeded; any failure above leaves it false.
    m_iterateTimer.start();
    m_running = true;
    m_log.info(QStringLiteral("QvSIP is Running"));
    emit stackInitializationStatus(true, QStringLiteral("SIP Stack is Running"));
}

void QvSIP::failStart(const QString &logText, const QString &remark, const EngineError &error)
{
    // The core is released on every failure, so a later start begins from nothing.
    m_log.error(logText + error.info());
    emit stackInitializationStatus(false, remark);
    releaseCore();
}

bool QvSIP::createCore(EngineError &error)
{
    // The factory is process-wide: the folders set here hold for every core it creates.
    auto factory = linphone::Factory::get();
    const std::string folder = stackDataFolder();
    factory->setDataDir(folder);
    factory->setConfigDir(folder);
    // An in-memory configuration and in-memory databases: the stack would
    // otherwise keep credentials and messages on disk.
    auto config = factory->createConfigFromString(std::string());
    // Without a configuration there is nothing to create the core from, and start fails at its
    // first step.
    if (!config) {
        error = {QStringLiteral("libCreate"), QStringLiteral("no configuration for the SIP stack"), -1};
        return false;
    }
    config->setString("storage", "uri", ":memory:");
    config->setString("storage", "call_logs_db_uri", ":memory:");
    config->setString("storage", "zrtp_secrets_db_uri", ":memory:");
    // A call rings until its caller gives up and stays up through silence:
    // the stack's own 30 s limits would decline or end it behind the agent's back.
    config->setInt("sip", "inc_timeout", m_incomingCallTimeoutSec > 0 ? m_incomingCallTimeoutSec : NoStackTimeoutSec);
    config->setInt("rtp", "nortp_timeout", m_noRtpTimeoutSec > 0 ? m_noRtpTimeoutSec : NoStackTimeoutSec);
    // The stack answers 486 to a caller it still holds a call with (its guard
    // against calling itself): a customer who calls again, or twice at once,
    // is offered each time.
    config->setInt("sip", "reject_duplicated_calls", 0);
    // The core is built from the in-memory configuration above, so none of these settings come
    // from a file.
    m_core = factory->createCoreWithConfig(config, nullptr);
    if (!m_core) {
        error = {QStringLiteral("libCreate"), QStringLiteral("the SIP stack could not be created"), -1};
        return false;
    }
    // Both hold the core; the mixer is given mixedIn to find the program's calls in a stack
    // conference.
    m_media = std::make_unique<softphone::MediaSetup>(m_core);
    m_mixer = std::make_unique<softphone::ConferenceMixer>(
        m_core, [this](const std::shared_ptr<linphone::Conference> &conference, const CVoCall *except) {
            return mixedIn(conference, except);
        });
    return true;
}

bool QvSIP::configureCore(EngineError &error)
{
    // Lines of other threads are posted to the engine's thread.
    m_logWriter = CVoLogWriter::instance();
    // Level and message logging are the values set before start; changing them later does not
    // reach the writer until the next start.
    m_logWriter->attach(m_logLevel, m_messageLogging,
                        [this](int level, const QString &writtenBy, const QString &message) {
                            emitStackLine(level, writtenBy, message);
                        });

    m_coreListener = std::make_shared<CVoCoreListener>();
    // A registration report goes to the first account that owns the stack's account; a report no
    // account owns is dropped.
    m_coreListener->registrationChanged = [this](const std::shared_ptr<linphone::Account> &stackAccount,
                                                 linphone::RegistrationState state, const std::string &message) {
        for (const auto &account : m_accounts) {
            if (account->owns(stackAccount)) {
                account->onRegState(state, message);
                return;
            }
        }
    };
    m_coreListener->presenceReceived = [this](const std::shared_ptr<linphone::Friend> &linphoneFriend) {
        onPresenceReceived(linphoneFriend);
    };
    m_coreListener->messageReceived = [this](const std::shared_ptr<linphone::ChatRoom> &room,
                                             const std::shared_ptr<linphone::ChatMessage> &message) {
        onMessageReceived(room, message);
    };
    m_coreListener->notifyReceived = [this](const std::shared_ptr<linphone::Event> &event,
                                            const std::string &notifiedEvent,
                                            const std::shared_ptr<const linphone::Content> &body) {
        onNotifyReceived(event, notifiedEvent, body);
    };
    // The state is passed on as an int, the form the accounts and adoptReferredCall take.
    m_coreListener->callStateChanged = [this](const std::shared_ptr<linphone::Call> &call,
                                              linphone::Call::State state) { onCallStateChanged(call, int(state)); };
    m_coreListener->callStatsUpdated = [this](const std::shared_ptr<linphone::Call> &call,
                                              const std::shared_ptr<const linphone::CallStats> &stats) {
        onCallStatsUpdated(call, stats);
    };
    // Transfer reports of calls no account knows are dropped.
    m_coreListener->transferStateChanged = [this](const std::shared_ptr<linphone::Call> &call,
                                                  linphone::Call::State state) {
        CVoAccount *owner = nullptr;
        if (CVoCall *known = findCall(call, &owner))
            owner->onTransferState(known, int(state));
    };
    // The listener is added once here and removed in stop and releaseCore before the core stops.
    m_core->addListener(m_coreListener);

    // IPv4 only; calls are never held behind the agent's back, and no delivery or
    // composing notices are sent.
    m_core->enableIpv6(false);
    // A voice phone: no video is offered or accepted.
    m_core->enableVideoCapture(false);
    m_core->enableVideoDisplay(false);
    m_core->setMediaResourceMode(linphone::MediaResourceMode::SharedMediaResources);
    m_core->getImNotifPolicy()->clear();
    m_core->enableEchoCancellation(m_echoCancellation);

    // Only a positive T1 is applied; otherwise the stack's own retransmission timing stays.
    if (m_sipT1Ms > 0)
        setSipRetransmissionBase(m_core, m_sipT1Ms);
    // No STUN server means no NAT policy is set, and configuration ends here.
    if (m_stunServer.isEmpty())
        return true;
    auto policy = m_core->createNatPolicy();
    if (!policy) {
        error = {QStringLiteral("libInit"), QStringLiteral("no NAT policy for the STUN server"), -1};
        return false;
    }
    policy->enableStun(true);
    policy->setStunServer(m_stunServer.toStdString());
    m_core->setNatPolicy(policy);
    return true;
}

bool QvSIP::configureTransport(EngineError &error)
{
    auto transports = linphone::Factory::get()->createTransports();
    // Only the chosen transport gets the port; the others get 0. With type 3 and port 5061, UDP
    // and TCP get 0 and TLS gets 5061.
    transports->setUdpPort(m_transportType == 1 ? m_sipPort : 0);
    transports->setTcpPort(m_transportType == 2 ? m_sipPort : 0);
    transports->setTlsPort(m_transportType == 3 ? m_sipPort : 0);
    // The port is claimed before the transports are handed to the core; releaseCore claims 0.
    softphone::ExclusivePort::claim(m_sipPort);
    // TLS files are set only when their paths are non-empty; certificate and name checks both
    // follow the one verify setting.
    if (m_transportType == 3) {
        if (!m_caListFile.isEmpty())
            m_core->setRootCa(m_caListFile.toStdString());
        if (!m_certificateFile.isEmpty())
            m_core->setTlsCertPath(m_certificateFile.toStdString());
        if (!m_privateKeyFile.isEmpty())
            m_core->setTlsKeyPath(m_privateKeyFile.toStdString());
        m_core->verifyServerCertificates(m_verifyTlsServer);
        m_core->verifyServerCn(m_verifyTlsServer);
        if (m_tlsFloor.isReady())
            m_tlsFloor.applyTo(m_core);
        else
            m_log.error(QStringLiteral("TLS settings could not be prepared: the stack's defaults apply"));
    }
    // A non-zero result is reported with TransportFailureStatus, naming the transport and port.
    if (m_core->setTransports(transports) != 0) {
        error = {QStringLiteral("transportCreate"),
                 QStringLiteral("the stack refused %1 port %2").arg(SipWords::transportName(m_transportType).toUpper()).arg(m_sipPort),
                 TransportFailureStatus};
        return false;
    }
    return true;
}

bool QvSIP::startCore(EngineError &error)
{
    // Success needs both a zero result and the core reporting itself on.
    if (m_core->start() != 0 || m_core->getGlobalState() != linphone::GlobalState::On) {
        error = {QStringLiteral("libStart"), QStringLiteral("the SIP stack did not start"), -1};
        return false;
    }
    return true;
}

bool QvSIP::checkTransport(EngineError &error)
{
    auto used = m_core->getTransportsUsed();
    // The bound port is read back for the chosen transport only; 0 or less means binding failed.
    const int port = m_transportType == 1 ? used->getUdpPort()
        : m_transportType == 2            ? used->getTcpPort()
                                          : used->getTlsPort();
    if (port > 0)
        return true;
    // The log writer's record of an "address in use" line picks the status and, in start, the
    // remark shown to the agent.
    const bool inUse = m_logWriter->addressInUseSeen();
    error = {QStringLiteral("transportCreate"),
             QStringLiteral("%1 port %2 could not be bound%3")
                 .arg(SipWords::transportName(m_transportType).toUpper())
                 .arg(m_sipPort)
                 .arg(inUse ? QStringLiteral(": address already in use") : QString()),
             inUse ? AddressInUseStatus : TransportFailureStatus};
    return false;
}

void QvSIP::releaseCore()
{
    // The timer stops first, so no tick runs on parts being reset. Each step below tolerates parts
    // never created, so failStart can call this after any start step.
    m_iterateTimer.stop();
    m_gate.reset();
    m_redirectGuard.reset();
    m_challengeGuard.reset();
    m_referralGuard.reset();
    // Queued rooms are dropped without deleteChatRoom; the core that held them goes below.
    m_reportedRooms.clear();
    if (m_core) {
        // The listener is removed before the core stops, so no callback reaches the engine while
        // the core shuts down.
        if (m_coreListener)
            m_core->removeListener(m_coreListener);
        if (m_core->getGlobalState() != linphone::GlobalState::Off)
            m_core->stop();
    }
    m_mixer.reset();
    m_media.reset();
    m_core.reset();
    m_coreListener.reset();
    // Claiming 0 gives up the port claimed in configureTransport.
    softphone::ExclusivePort::claim(0);
    if (m_logWriter) {
        m_logWriter->detach();
        m_logWriter.reset();
    }
}

void QvSIP::emitStackLine(int level, const QString &writtenBy, const QString &message)
{
    // Lines written on the engine's thread are emitted at once; lines from other threads are
    // queued to it.
    if (QThread::currentThread() == thread()) {
        emit logMessage(ELogLevel(level), writtenBy, message);
        return;
    }
    // The lambda copies the level and both strings, so it does not depend on the caller's data
    // after return.
    QMetaObject::invokeMethod(
        this, [this, level, writtenBy, message] { emit logMessage(ELogLevel(level), writtenBy, message); },
        Qt::QueuedConnection);
}

void QvSIP::stop()
{
    // The stop is refused, logged and reported as failed; nothing is released.
    if (!m_running) {
        const QString text = QStringLiteral("Failed to Stop SIP Stack,SIP stack is not running");
        m_log.error(text);
        emit stackShutdownStatus(false, text);
        return;
    }
    m_log.debug(QStringLiteral("Hangup all calls"));
    // Calls end first, then the stack gets time to send their BYEs, then the mixer forgets its
    // rooms.
    endAllCalls();
    pauseForHangups();
    m_mixer->clear();

    // Each account shuts down with false, then the list is emptied.
    for (const auto &account : m_accounts)
        account->shutdown(false);
    m_accounts.clear();

    m_iterateTimer.stop();
    // Queued rooms are deleted while the core still exists; releaseCore would drop them without
    // deleting.
    deleteReportedRooms();
    m_core->removeListener(m_coreListener);
    m_core->stop();
    // The state is read before releaseCore resets the core.
    const bool stopped = m_core->getGlobalState() == linphone::GlobalState::Off;
    releaseCore();
    if (stopped) {
        emit stackShutdownStatus(true, QStringLiteral("SIP successfully stopped"));
    } else {
        const EngineError error{QStringLiteral("libDestroy"), QStringLiteral("the SIP stack did not stop"), -1};
        m_log.error(QStringLiteral("Failed to Stop SIP Stack") + error.info());
        emit stackShutdownStatus(false, QStringLiteral("Failed to stop SIP Stack"));
    }
    // The engine counts as stopped even when the core did not stop; its parts are already
    // released.
    m_running = false;
    m_log.info(QStringLiteral("QvSIP is Stoped"));
}

// Hung-up calls need the stack running to send their BYEs: it keeps iterating
// for up to 2000 ms, and no longer than calls remain.
void QvSIP::pauseForHangups()
{
    QElapsedTimer clock;
    clock.start();
    // Blocks the engine's thread: the loop turns the stack and sleeps 20 ms until no call remains
    // or 2000 ms have passed.
    while (m_core->getCallsNb() > 0 && clock.elapsed() < HangupPauseMs) {
        iterateCore();
        QThread::msleep(IterateIntervalMs);
    }
}

void QvSIP::iterateCore()
{
    // StackGuard::run returns a non-empty text when the turn threw; the turn's work is then lost
    // but the engine goes on.
    const QString thrown = softphone::StackGuard::run([this] { m_core->iterate(); });
    if (!thrown.isEmpty())
        m_log.error(QStringLiteral("The SIP stack threw %1 in its turn: what it was doing is dropped").arg(thrown));
}

QUuid QvSIP::registerAccount(const QString &user, const QString &password, const QString &domain,
                             const QString &displayName, bool useProxy, const QString &proxy, int natMethod,
                             int timeoutSec)
{
    Q_UNUSED(natMethod) // the NAT method is the phone controller's; the engine applies none per account
    if (!guard(QStringLiteral("Account Registartion failed")))
        return QUuid();
    // The id is made here and returned even before the account's registration outcome is known.
    const QUuid id = QUuid::createUuid();
    m_log.info(QStringLiteral("Registering a account, Domain : ") + domain + QStringLiteral(" Proxy : ") + proxy
            + QStringLiteral(" UUID : ") + shortId(id));

    CVoAccount::Settings settings;
    settings.user = user;
    settings.domain = domain;
    settings.displayName = displayName;
    settings.useProxy = useProxy;
    settings.proxy = proxy;
    // Transport and SRTP are copied from the engine at this moment; later changes do not reach
    // this account.
    settings.transportType = m_transportType;
    settings.srtp = m_srtp;
    settings.timeoutSec = timeoutSec;
    auto account = std::make_unique<CVoAccount>(m_core, settings, id);
    account->setCarryCallHeaders(m_carryCallHeaders);
    account->setTransferWatch(m_transferWatch.get());
    // The slots are installed before create, so whatever the account reports during creation
    // already reaches the engine's signals.
    installAccountSlots(account.get());
    account->create(password);
    // Once presence is on, a new account subscribes to its own presence and gets every buddy added
    // so far.
    if (m_presence) {
        account->subscribeOwnPresence();
        for (const QString &buddy : qAsConst(m_buddyList))
            account->addBuddy(buddy);
    }
    // The account is added after creation, so lookups by id find it only from here on.
    m_accounts.push_back(std::move(account));
    return id;
}

void QvSIP::installAccountSlots(CVoAccount *account)
{
    account->setRegistrationSlot([this](const QUuid &accId, bool active, const QString &statusText) {
        emit registrationStateChanged(accId, active, statusText);
        m_log.debug(QStringLiteral("Account state changed to :") + QString::number(active ? 1 : 0)
                + QStringLiteral(" UUID:") + shortId(accId) + QStringLiteral(",Remark: ") + statusText);
    });
    account->setLogSlot([this](int level, const QString &writtenBy, const QString &message) {
        emit logMessage(ELogLevel(level), writtenBy, message);
    });
    // The account pointer is captured for its id; one message gives both signals, the detailed one
    // first.
    account->setInstantMessageSlot([this, account](const QString &fromUri, const QString &origin, const QString &body) {
        const Caller caller = callerFromUri(fromUri);
        emit pagerReceived(account->id(), caller.number, caller.name, senderHostOf(fromUri), origin, body);
        emit incomingPager(caller.number, caller.name, body);
    });
    // A pager that finished sending hands its room to forgetChatRoom for deletion at the next
    // tick.
    account->setPagerDoneSlot([this](const std::shared_ptr<linphone::ChatRoom> &room) { forgetChatRoom(room); });
    account->setMessageWaitingSlot([this](const QUuid &accId, int count) {
        emit messageWaitingIndication(accId, count);
    });
    // Presence reports are passed on only after presence was enabled or a buddy added.
    account->setPresenceSlot([this](const QString &stateName, const QString &user, int code) {
        if (m_presence)
            emit presenceChanged(stateName, user, code);
    });
    installCallSlots(account);
}

void QvSIP::installCallSlots(CVoAccount *account)
{
    account->setIncomingCallSlot([this](const QUuid &accId, const QUuid &callId, const QString &remoteUri,
                                        const SipHeader &headers) {
        m_log.trace(QStringLiteral("Incoming Call From ") + remoteUri);
        const Caller caller = callerFromUri(remoteUri);
        emit incomingCall(accId, callId, caller.number, caller.name, headers);
    });
    account->setCallStateSlot([this](const QUuid &callId, int inviteState, const QString &reason, uint code) {
        // Calling and incoming (before the program's 180) are not reported.
        if (inviteState < CVoCall::Early)
            return;
        const auto state = ECallState(inviteState - CVoCall::Early);
        emit callStateChanged(callId, state, reason, code);
        m_log.trace(QStringLiteral("Call state update,  CallID:") + shortId(callId) + QStringLiteral(" CallState:")
                + enumName(state) + QStringLiteral(" Remark : ") + reason + QStringLiteral(" Code:")
                + QString::number(code));
    });
    account->setMediaStateSlot([this](const QUuid &callId, int mediaState, bool heldByParty, const QString &why) {
        const auto state = EMediaState(mediaState);
        // A failed hold or resume says why, so the agent is told.
        QString remark = heldByParty ? QLatin1String(CallBus::HeldByPartyRemark) : mediaRemark(state);
        if (!why.isEmpty())
            remark += QStringLiteral(": ") + why;
        emit mediaStateChanged(callId, state, remark);
        m_log.trace(QStringLiteral("Media state changed,CallID:") + shortId(callId) + QStringLiteral(" MediaState:")
                + enumName(state));
    });
    account->setTransferRequestSlot([this](const QString &number, const QString &proxy, const QUuid &callId) {
        emit callTransferRequest(number, proxy, callId);
    });
    account->setTransferFailedSlot([this](const QUuid &sourceCallId, const QUuid &destCallId, const QString &reason) {
        emit attendedTransferFailed(sourceCallId, destCallId, reason);
    });
    account->setBlindTransferFailedSlot(
        [this](const QUuid &callId, const QString &reason) { emit blindTransferFailed(callId, reason); });
    account->setAudioFileStoppedSlot([this](const QUuid &callId, const QString &file, const QString &message) {
        emit audioFilePlayingStoped(callId, file, message);
        m_log.trace(QStringLiteral("Playing audio file is stoped,CallID:") + shortId(callId));
    });
}

void QvSIP::unregisterAccount(const QUuid &accId)
{
    if (!guard(QStringLiteral("unregister account failed")))
        return;
    // Unknown ids are logged and ignored, so the account list stays as it is.
    if (!account(accId)) {
        m_log.error(QStringLiteral("Account unregistration failed,Account not exist"));
        return;
    }
    m_log.info(QStringLiteral("Unregistering a account,UUID:") + shortId(accId));
    removeAccount(accId);
}

void QvSIP::removeAccount(const QUuid &accId)
{
    auto found = std::find_if(m_accounts.begin(), m_accounts.end(),
                              [&accId](const std::unique_ptr<CVoAccount> &account) { return account->id() == accId; });
    if (found == m_accounts.end())
        return;
    const CVoAccount *leaving = found->get();
    // Accounts of the same user and domain share the stack's credentials.
    const bool shared = std::any_of(m_accounts.begin(), m_accounts.end(), [leaving](const auto &other) {
        return other.get() != leaving && other->user() == leaving->user() && other->domain() == leaving->domain();
    });
    // Its calls end with it, reported, rather than run on unseen in the stack.
    (*found)->hangupAllCalls();
    // Taken out of the list before shutdown, so engine lookups made during shutdown no longer find
    // it.
    std::unique_ptr<CVoAccount> account = std::move(*found);
    m_accounts.erase(found);
    account->shutdown(shared);
}

bool QvSIP::hasAccount(const QUuid &accId) const
{
    return account(accId) != nullptr;
}

CVoAccount *QvSIP::account(const QUuid &accId) const
{
    for (const auto &account : m_accounts) {
        if (account->id() == accId)
            return account.get();
    }
    return nullptr;
}

// The account a request from outside is for: the one of its user and domain,
// else one of its domain, else the first account.
CVoAccount *QvSIP::accountForIncoming(const QString &user, const QString &host) const
{
    // With no accounts there is no receiver, and callers drop or decline the request.
    if (m_accounts.empty())
        return nullptr;
    for (const auto &account : m_accounts) {
        // The account's domain is compared without its port: a request for 100 at "host" matches
        // an account 100 of "host:5060".
        if (account->user() == user && hostOf(account->domain()) == host)
            return account.get();
    }
    for (const auto &account : m_accounts) {
        if (hostOf(account->domain()) == host)
            return account.get();
    }
    // A request for an unknown user and host still goes to the first account.
    return m_accounts.front().get();
}

void QvSIP::addBuddy(const QString &user)
{
    // Presence is turned on even for a buddy already listed; accounts registered later get the
    // list in registerAccount.
    m_presence = true;
    if (m_buddyList.contains(user))
        return;
    for (const auto &account : m_accounts)
        account->addBuddy(user);
    m_buddyList.append(user);
}

// Each user goes through addBuddy, so duplicates are skipped one by one.
void QvSIP::addBuddies(const QStringList &users)
{
    m_presence = true;
    for (const QString &user : users)
        addBuddy(user);
}

void QvSIP::enablePresence()
{
    m_presence = true;
    // Accounts registered after this subscribe in registerAccount, as m_presence stays set.
    for (const auto &account : m_accounts)
        account->subscribeOwnPresence();
}

bool QvSIP::sendPager(const QUuid &accId, const QString &to, const QString &text)
{
    if (!guard(QStringLiteral("Failed to send IM Message")))
        return false;
    QString rest = to;
    // "<sip:bob@host>" gives user "bob" and host "host"; plain "bob" gives an empty host, and the
    // sender's domain is used instead.
    if (rest.startsWith(QLatin1String("<sip:")))
        rest.remove(0, 5);
    if (rest.endsWith(QLatin1Char('>')))
        rest.chop(1);
    const int at = rest.indexOf(QLatin1Char('@'));
    const QString user = at < 0 ? rest : rest.left(at);
    const QString host = at < 0 ? QString() : rest.mid(at + 1);

    CVoAccount *sender = account(accId);
    // An unknown account sends nothing and returns false without a log line.
    if (!sender)
        return false;
    const QString destination = QStringLiteral("<sip:") + user + QLatin1Char('@')
        + (host.isEmpty() ? sender->domain() : host) + QLatin1Char('>');
    return sender->sendInstantMessage(destination, text);
}

void QvSIP::onMessageReceived(const std::shared_ptr<linphone::ChatRoom> &room,
                              const std::shared_ptr<linphone::ChatMessage> &message)
{
    // The message's To address is used, else the room's local address; with neither the message is
    // dropped.
    auto to = message->getToAddress() ? message->getToAddress() : room->getLocalAddress();
    CVoAccount *receiver = to ? accountForIncoming(QString::fromStdString(to->getUsername()),
                                                   QString::fromStdString(to->getDomain()))
                              : nullptr;
    if (!receiver)
        return;
    // The parsed sender address drops the display name; the received From header keeps it.
    QString from = QString::fromStdString(message->getCustomHeader(SipWords::FromHeader));
    if (from.isEmpty() && message->getFromAddress())
        from = QString::fromStdString(message->getFromAddress()->asString());
    // The packet's own source as the transport saw it, never what the sender wrote in its Via.
    const QString origin = QString::fromStdString(message->getCustomHeader(SipHeaders::ReceivedFrom));
    receiver->onInstantMessage(from, origin, QString::fromStdString(message->getUtf8Text()));
    // The room is queued for deletion at the next tick, after this callback returns.
    forgetChatRoom(room);
}

// The stack keeps every chat room, with its messages, for the core's life
// (about 11 kB per sender); once its message is reported or sent, the room
// goes. The program holds it until then: the stack's wrapper of it dies with
// the callback.
void QvSIP::forgetChatRoom(const std::shared_ptr<linphone::ChatRoom> &room)
{
    // The stack's C objects are compared, not the wrappers, so a room reported twice is queued
    // once.
    const bool known = std::any_of(m_reportedRooms.begin(), m_reportedRooms.end(),
                                   [&room](const auto &other) { return other->cPtr() == room->cPtr(); });
    if (!known)
        m_reportedRooms.push_back(room);
}

// Not inside the stack's callback, which still uses the room. A MESSAGE still
// on its way out keeps its room; its own end hands the room back.
void QvSIP::deleteReportedRooms()
{
    // A moved-from vector is valid but unspecified, so it is cleared; rooms queued while this runs
    // wait for the next tick.
    const auto rooms = std::move(m_reportedRooms);
    m_reportedRooms.clear();
    for (const auto &room : rooms) {
        const bool sending = std::any_of(m_accounts.begin(), m_accounts.end(),
                                         [&room](const auto &account) { return account->sendsThrough(room); });
        if (!sending)
            m_core->deleteChatRoom(room);
    }
}

void QvSIP::onNotifyReceived(const std::shared_ptr<linphone::Event> &event, const std::string &notifiedEvent,
                             const std::shared_ptr<const linphone::Content> &body)
{
    // Only message-summary notifications are handled; any other event is ignored.
    if (notifiedEvent != SipWords::MessageSummaryEvent)
        return;
    // The To address, else the subscribed resource, picks the account; a missing body is passed on
    // as empty text.
    auto to = event->getTo() ? event->getTo() : event->getResource();
    CVoAccount *receiver = to ? accountForIncoming(QString::fromStdString(to->getUsername()),
                                                   QString::fromStdString(to->getDomain()))
                              : nullptr;
    if (receiver)
        receiver->onMwiInfo(body ? QString::fromStdString(body->getUtf8Text()) : QString());
}

void QvSIP::onPresenceReceived(const std::shared_ptr<linphone::Friend> &linphoneFriend)
{
    // The first account that takes the buddy's report ends the search.
    for (const auto &account : m_accounts) {
        if (account->onBuddyState(linphoneFriend))
            return;
    }
}

// owner must not be null; it is written only when a call is found.
CVoCall *QvSIP::findCall(const std::shared_ptr<linphone::Call> &call, CVoAccount **owner) const
{
    for (const auto &account : m_accounts) {
        if (CVoCall *found = account->findCall(call)) {
            *owner = account.get();
            return found;
        }
    }
    return nullptr;
}

// Every state change of the stack's calls: the program's own calls, new
// incoming calls, and calls the stack places by itself on a received REFER,
// which are adopted under an id of their own.
void QvSIP::onCallStateChanged(const std::shared_ptr<linphone::Call> &call, int state)
{
    using S = linphone::Call::State;
    // The engine keeps no call history: the stack's own log of each call would stay for the core's life.
    if (S(state) == S::Released)
        m_core->clearCallLogs();
    CVoAccount *owner = nullptr;
    // A call an account already holds goes to that account and nothing else.
    if (CVoCall *known = findCall(call, &owner)) {
        owner->onCallState(known, state);
        return;
    }
    // A new incoming call with no account to take it, as when there are no accounts or no To
    // address, is declined with NotFound.
    if (S(state) == S::IncomingReceived) {
        auto to = call->getToAddress();
        CVoAccount *receiver = to ? accountForIncoming(QString::fromStdString(to->getUsername()),
                                                       QString::fromStdString(to->getDomain()))
                                  : nullptr;
        if (!receiver) {
            call->decline(linphone::Reason::NotFound);
            return;
        }
        receiver->onIncomingCall(call);
        return;
    }
    // Any other unknown call is treated as one placed by the stack on a REFER.
    adoptReferredCall(call, state);
}

// The referral guard let the REFER through: the call is the agent's like any
// other, reported first so that it is shown before its states.
void QvSIP::adoptReferredCall(const std::shared_ptr<linphone::Call> &call, int state)
{
    using S = linphone::Call::State;
    auto transferer = call->getTransfererCall();
    const bool ended = S(state) == S::End || S(state) == S::Error || S(state) == S::Released;
    // Only outgoing calls with a transferring call, and not yet ended, are adopted; other unknown
    // calls are ignored.
    if (!transferer || ended || call->getDir() != linphone::Call::Dir::Outgoing)
        return;
    CVoAccount *owner = nullptr;
    const CVoCall *referring = findCall(transferer, &owner);
    // A transferring call no account holds gives the call to the first account, and the report
    // carries a null referring id.
    if (!referring) {
        if (m_accounts.empty())
            return;
        owner = m_accounts.front().get();
    }
    CVoCall *adopted = owner->adoptCall(call);
    auto remote = call->getRemoteAddress();
    const QString number = remote ? QString::fromStdString(remote->getUsername()) : QString();
    m_log.info(QStringLiteral("Call placed on a transfer request, Number : %1 , Call ID : %2 ")
                   .arg(number, shortId(adopted->id())));
    // The placed call is reported before its first state, with the referring call's id when known.
    emit transferCallPlaced(owner->id(), adopted->id(), number, referring ? referring->id() : QUuid());
    owner->onCallState(adopted, state);
}

// Every REFER in a call's dialog is judged before the stack sees it, and a
// request of a call the engine has ended is refused there.
void QvSIP::startReferralGuard()
{
    // The dialog lookup reports known false when no account holds the SIP Call-ID; otherwise it
    // takes the first account's call that does.
    m_referralGuard = std::make_unique<softphone::ReferralGuard>(
        [this](const QString &sipCallId) {
            softphone::ReferralGuard::Dialog dialog;
            for (const auto &account : m_accounts) {
                const CVoCall *call = account->findDialog(sipCallId);
                if (!call)
                    continue;
                dialog.known = true;
                dialog.incoming = call->direction() == CVoCall::Incoming;
                dialog.callId = call->id();
                dialog.domain = account->domain();
                dialog.dialHost = account->registrarHost();
                dialog.transportType = m_transportType;
                break;
            }
            return dialog;
        },
        [this](QString &number) { return !m_transferTargetRule || m_transferTargetRule(number); },
        [this](const QString &line) { m_log.info(line); });
    // Both checks read state when the gate calls them, not at installation.
    m_gate->setReferCheck([this](_belle_sip_request *request) { return m_referralGuard->check(request); });
    m_gate->setCallKnown([this](const QString &sipCallId) {
        return std::any_of(m_accounts.begin(), m_accounts.end(),
                           [&sipCallId](const auto &account) { return account->findDialog(sipCallId) != nullptr; });
    });
    startAnswerGuards();
}

// A called party's redirect goes where a transfer request of it could, and
// the account's password answers the account's own servers only.
void QvSIP::startAnswerGuards()
{
    const auto log = [this](const QString &line) { m_log.warn(line); };
    // Redirects share the referral guard's target rules; a refused redirect ends the call with the
    // given status and remark, an allowed one goes through the call's redirected.
    m_redirectGuard = std::make_unique<softphone::RedirectGuard>(
        *m_referralGuard, log,
        [this](const QUuid &callId, int status, const QString &remark) {
            if (CVoCall *call = findCall(callId))
                call->setEndStatus(uint(status), remark);
        },
        [this](const QUuid &callId, const QString &sipCallId, int status, const QString &remark) {
            if (CVoCall *call = findCall(callId))
                call->redirected(uint(status), remark, sipCallId);
        });
    // A refused challenge marks every account's call in that dialog with the status.
    m_challengeGuard = std::make_unique<softphone::ChallengeGuard>(
        log, [this](const QString &sipCallId, int status, const QString &remark) {
            for (const auto &account : m_accounts) {
                if (CVoCall *call = account->findDialog(sipCallId))
                    call->setEndStatus(uint(status), remark);
            }
        });
    // Each response goes through both guards in turn; the second callback tells the redirect guard
    // the response was dispatched.
    m_gate->setResponseCheck(
        [this](belle_sip_provider *provider, _belle_sip_message *response, const QString &source) {
            m_redirectGuard->check(provider, response, source);
            m_challengeGuard->check(provider, response, source);
        },
        [this] { m_redirectGuard->dispatched(); });
}

void QvSIP::onCallStatsUpdated(const std::shared_ptr<linphone::Call> &call,
                               const std::shared_ptr<const linphone::CallStats> &stats)
{
    CVoAccount *owner = nullptr;
    // Stats of calls no account holds are dropped.
    if (CVoCall *known = findCall(call, &owner))
        known->onStatsUpdated(stats);
}

QUuid QvSIP::makeCall(const QUuid &accId, const QString &number, const SipHeader &headers, const QUuid &refCallId)
{
    // Here guard only logs: the request goes on. A null id comes back when the account is missing
    // or not registered.
    guard(QStringLiteral("Make call failed"));
    QUuid callId;
    CVoAccount *caller = account(accId);
    if (!caller) {
        m_log.trace(QStringLiteral("Request account is deleted from QvSIP (Account Object is deleted)"));
    } else {
        SipHeader callHeaders = headers;
        // A reference call's headers are used only when carrying is on and the reference still
        // exists.
        const CVoCall *reference = m_carryCallHeaders && !refCallId.isNull() ? findCall(refCallId) : nullptr;
        if (reference)
            addMissingHeaders(callHeaders, reference->headers());
        if (caller->isRegistered())
            callId = caller->makeCall(number, callHeaders);
        else
            m_log.trace(QStringLiteral("Account is not registerd"));
    }
    m_log.trace(QStringLiteral("Make Call Request to ") + number + QStringLiteral(" CallId :") + shortId(callId));
    return callId;
}

void QvSIP::acceptCall(const QUuid &callId)
{
    m_log.trace(QStringLiteral("Accept call request,CallId :") + shortId(callId));
    // Unknown call ids are ignored here and in the calls that follow, apart from the log line.
    if (CVoAccount *owner = accountOfCall(callId))
        owner->acceptCall(callId);
}

void QvSIP::rejectCall(const QUuid &callId)
{
    m_log.trace(QStringLiteral("Reject call request,CallId :") + shortId(callId));
    if (CVoAccount *owner = accountOfCall(callId))
        owner->rejectCall(callId);
}

void QvSIP::hangupCall(const QUuid &callId)
{
    m_log.trace(QStringLiteral("Hangup call request,CallId :") + shortId(callId));
    if (CVoAccount *owner = accountOfCall(callId))
        owner->hangupCall(callId);
}

void QvSIP::holdCall(const QUuid &callId)
{
    m_log.trace(QStringLiteral("Hold call request,CallId :") + shortId(callId));
    CVoAccount *owner = accountOfCall(callId);
    if (!owner)
        return;
    owner->holdCall(callId);
    // The mix follows only after the account's request, and only if the call's state already
    // matches.
    followMixHold(callId, true);
}

void QvSIP::unholdCall(const QUuid &callId)
{
    m_log.trace(QStringLiteral("Unhold call request,CallId :") + shortId(callId));
    CVoAccount *owner = accountOfCall(callId);
    if (!owner)
        return;
    // The account is handed resumeIntoRoom, so a mixed member can resume through its room rather
    // than by itself.
    owner->unholdCall(callId, [this](CVoCall *call) { return resumeIntoRoom(call); });
    followMixHold(callId, false);
}

// Held, a mixed call takes the agent out of the mix, away from every party
// in it: each of its calls is held so, and a resume of any brings the agent
// back to all.
void QvSIP::followMixHold(const QUuid &callId, bool held)
{
    CVoCall *call = findCall(callId);
    // Nothing spreads unless the call is mixed and its hold state already equals held, so a hold
    // that has not taken effect leaves the others alone.
    if (!call || !call->isMixed() || call->isOnHold() != held)
        return;
    for (CVoCall *other : mixedWith(call))
        other->followMixHold(held);
}

bool QvSIP::resumeIntoRoom(CVoCall *call)
{
    // The first room that can resume the call ends the search; false means no open room could.
    for (softphone::MixedRoom *room : qAsConst(m_openRooms)) {
        if (room->resumeIntoMix(call))
            return true;
    }
    return false;
}

void QvSIP::muteCall(const QUuid &callId)
{
    m_log.trace(QStringLiteral("Mute call request,CallId :") + shortId(callId));
    CVoAccount *owner = accountOfCall(callId);
    if (!owner)
        return;
    owner->muteCall(callId);
    // The mix follows only if the call really became muted.
    if (CVoCall *call = findCall(callId); call && call->isMuted())
        muteMix(call, true);
}

void QvSIP::unmuteCall(const QUuid &callId)
{
    m_log.trace(QStringLiteral("UnMute call request,CallId :") + shortId(callId));
    CVoAccount *owner = accountOfCall(callId);
    if (!owner)
        return;
    owner->unmuteCall(callId);
    if (CVoCall *call = findCall(callId); call && !call->isMuted())
        muteMix(call, false);
}

void QvSIP::hangupAllCalls()
{
    // When not running this does nothing and logs nothing.
    if (m_running)
        endAllCalls();
}

// A call ringing here is declined as its own hang-up would, and reported with
// the 603 sent; the stack ends the others together (a mix ends at once, no
// member goes back to the agent's microphone on the way).
void QvSIP::endAllCalls()
{
    // Ringing calls are declined one by one first, then the mixes end, then the stack ends
    // whatever is left.
    for (const auto &account : m_accounts)
        account->declineRingingCalls();
    m_mixer->endAll();
    m_core->terminateAllCalls();
}

void QvSIP::sendDtmf(const QUuid &callId, const QString &digits)
{
    m_log.trace(QStringLiteral("Sending DTMF request to CallId : %1 , Number : %2 ").arg(shortId(callId), digits));
    if (CVoAccount *owner = accountOfCall(callId))
        owner->sendDtmf(callId, digits);
}

void QvSIP::blindTransfer(const QUuid &callId, const QString &number, const SipHeader &headers)
{
    m_log.info(QStringLiteral("Blind transfer call request, Number : %1 , Call ID : %2 ").arg(number, shortId(callId)));
    if (CVoAccount *owner = accountOfCall(callId))
        owner->blindTransfer(callId, number, headers);
}

void QvSIP::attendedTransfer(const QUuid &sourceCallId, const QUuid &destCallId)
{
    // A source call no account holds any more has ended: the first account says so.
    CVoAccount *owner = accountOfCall(sourceCallId);
    // With no accounts the request is dropped, though it is still logged.
    if (!owner && !m_accounts.empty())
        owner = m_accounts.front().get();
    if (owner)
        owner->attendedTransfer(sourceCallId, destCallId);
    m_log.info(QStringLiteral("Attended-Transfer call request request, Source Call ID : %1 , Destination Call ID : %2 ")
                      .arg(shortId(sourceCallId), shortId(destCallId)));
}

CVoCall::CallStats QvSIP::callStats(const QUuid &callId) const
{
    // An unknown call gives default stats.
    CVoCall::CallStats stats;
    if (CVoAccount *owner = accountOfCall(callId))
        owner->callStats(callId, stats);
    return stats;
}

QStringList QvSIP::captureDevices()
{
    if (!guard(QStringLiteral("get capure device failed")))
        return {};
    // Capture and playback share the one device list.
    return m_media->deviceIds();
}

QStringList QvSIP::playbackDevices()
{
    if (!guard(QStringLiteral("get playback device failed")))
        return {};
    return m_media->deviceIds();
}

bool QvSIP::setCaptureDevice(int index)
{
    if (!guard(QStringLiteral("set capture device failed")))
        return false;
    EngineError error;
    // On failure the error names the step and reason; the earlier device stays selected.
    if (m_media->selectDevice(index, true, error))
        return true;
    m_log.error(QStringLiteral("Failed to set Capture Device, Error: ") + error.info());
    return false;
}

bool QvSIP::setPlaybackDevice(int index)
{
    if (!guard(QStringLiteral("Set playback device failed")))
        return false;
    EngineError error;
    if (m_media->selectDevice(index, false, error))
        return true;
    m_log.error(QStringLiteral("Failed to set PlayBack Device, Error: ") + error.info());
    return false;
}

void QvSIP::setCaptureVolume(uint percent)
{
    if (!guard(QStringLiteral("Set capture device volume failed")))
        return;
    for (const auto &account : m_accounts)
        account->setCaptureLevel(float(percent) / 100.0f);
}

void QvSIP::setPlaybackVolume(uint percent)
{
    if (!guard(QStringLiteral("Set playback device volume failed")))
        return;
    for (const auto &account : m_accounts)
        account->setPlaybackLevel(float(percent) / 100.0f);
}

QStringList QvSIP::codecs()
{
    if (!guard(QStringLiteral("Get codecs list failed")))
        return {};
    return m_media->codecs();
}

void QvSIP::setCodecs(const QStringList &order)
{
    if (!guard(QStringLiteral("Set Codecs list failed")))
        return;
    // An empty list is refused, so the core's codecs stay as they are.
    if (order.isEmpty()) {
        m_log.error(QStringLiteral("Codec List canot be empty"));
        return;
    }
    // Each codec that fails is logged as an error; the summary lists only those offered.
    const QString summary = m_media->setCodecs(order, [this](const QString &message) { m_log.error(message); });
    m_log.info(QStringLiteral("Codecs set order  : ") + summary);
}

CVoAccount::AudioState QvSIP::playAudioFile(const QUuid &callId, const QString &file, uint position)
{
    m_log.trace(QStringLiteral("Playing audio file ") + file + QStringLiteral(" callId : ") + shortId(callId));
    // An unknown call gives a state naming the file with "Call object not exist".
    if (CVoAccount *owner = accountOfCall(callId))
        return owner->playAudioFile(callId, file, position);
    CVoAccount::AudioState state;
    state.file = file;
    state.message = QStringLiteral("Call object not exist");
    return state;
}

CVoAccount::AudioState QvSIP::pauseAudioFile(const QUuid &callId)
{
    m_log.trace(QStringLiteral("Pausing audio file, callId : ") + shortId(callId));
    if (CVoAccount *owner = accountOfCall(callId))
        return owner->pauseAudioFile(callId);
    CVoAccount::AudioState state;
    state.message = QStringLiteral("Call object not exist");
    return state;
}

CVoCall *QvSIP::findCall(const QUuid &callId) const
{
    const CVoAccount *owner = accountOfCall(callId);
    // Null when no account holds the id.
    return owner ? owner->call(callId) : nullptr;
}

// Every call operation finds its call's account here; calls are held by the
// account they were made or received on.
CVoAccount *QvSIP::accountOfCall(const QUuid &callId) const
{
    // A linear search over accounts; the first account holding the id owns it.
    for (const auto &account : m_accounts) {
        if (account->call(callId))
            return account.get();
    }
    return nullptr;
}

ConferenceRoom *QvSIP::conferenceCall(const QList<QUuid> &callIds, QObject *parent)
{
    emit logMessage(LOG_DEBUG, QLatin1String(SipWords::WriterConferenceRoom),
                    QStringLiteral("Create ConferenceRoom request request"));
    const QUuid roomId = QUuid::createUuid();
    QString calls;
    for (const QUuid &callId : callIds)
        calls += shortId(callId) + QStringLiteral(", ");
    m_log.info(QStringLiteral("Creating Confrence Room with RoomID : ") + shortId(roomId) + QStringLiteral(", Calls : ")
            + calls);
    // The room's destructor calls closeRoom, which takes it out of m_openRooms.
    auto *room = new softphone::MixedRoom(callIds, this, parent ? parent : this, roomId);
    m_openRooms.insert(roomId, room);
    return room;
}

bool QvSIP::joinRoom(const QUuid &roomId, CVoCall *call, QString &reason)
{
    // A call without a stack call, or an engine without a mixer, cannot join.
    if (!m_mixer || !call->stackCall()) {
        reason = QStringLiteral("the SIP stack is not running");
        return false;
    }
    CVoAccount *owner = nullptr;
    // The owner's domain host goes to the mixer; an unknown owner gives an empty host.
    findCall(call->stackCall(), &owner);
    if (!m_mixer->join(roomId, call, owner ? hostOf(owner->domain()) : QString(), reason))
        return false;
    // The agent muted for one of the mix's calls is muted for all of them.
    if (!call->isMixed())
        return true;
    // A new member muted, once muted for the mix, or joining others that are muted, makes the
    // whole mix muted.
    const std::vector<CVoCall *> others = mixedWith(call);
    const bool othersMuted = std::any_of(others.cbegin(), others.cend(), [](const CVoCall *other) { return other->isMuted(); });
    muteMix(call, call->isMuted() || call->isMixMuted() || othersMuted);
    return true;
}

std::vector<CVoCall *> QvSIP::mixedWith(const CVoCall *call) const
{
    // A call without a stack call or conference is mixed with nobody.
    const auto conference = call->stackCall() ? call->stackCall()->getConference() : nullptr;
    return conference ? mixedIn(conference, call) : std::vector<CVoCall *>();
}

std::vector<CVoCall *> QvSIP::mixedIn(const std::shared_ptr<linphone::Conference> &conference,
                                      const CVoCall *except) const
{
    std::vector<CVoCall *> calls;
    // Each account adds its own calls in that conference, except the given one.
    for (const auto &account : m_accounts)
        account->collectMixedCalls(conference, except, calls);
    return calls;
}

void QvSIP::muteMix(CVoCall *call, bool muted)
{
    // Unmixed calls, or a missing mixer, keep their own mute only.
    if (!call->isMixed() || !m_mixer)
        return;
    call->followMixMute(muted);
    for (CVoCall *other : mixedWith(call))
        other->followMixMute(muted);
}

// Taken out of the mix, the stack holds a call left alone in it; the hold
// keeps it so, reported, for the agent to take back.
bool QvSIP::leaveRoom(const QUuid &roomId, CVoCall *call, QString &reason)
{
    // With no mixer the call counts as out of the mix.
    if (!m_mixer)
        return true;
    std::vector<CVoCall *> stranded;
    if (!m_mixer->leave(roomId, call, stranded, reason))
        return false;
    // Calls left alone by the leave are held through holdCall, so the hold is reported like any
    // other.
    for (CVoCall *other : stranded)
        holdCall(other->id());
    return true;
}

void QvSIP::closeRoom(const QUuid &roomId)
{
    // The room is forgotten first, so resumeIntoRoom can no longer reach it, then the mixer closes
    // it.
    m_openRooms.remove(roomId);
    if (m_mixer)
        m_mixer->close(roomId);
}
