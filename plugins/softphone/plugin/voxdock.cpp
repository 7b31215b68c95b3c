#include "voxdock.h"

#include "conferenceroom.h"
#include "datastore.h"
#include "eventmanager.h"
#include "enginevalues.h"
#include "eventobject.h"
#include "phone.h"
#include "protocol/callbuswords.h"
#include "protocol/remotecommandwords.h"
#include "protocol/screenpopwords.h"
#include "remotecommand.h"
#include "socketenvelope.h"
#include "voxdockwords.h"

#include <QDateTime>
#include <QDockWidget>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlContext>
#include <QQuickItem>
#include <QScreen>

#include <algorithm>
#include <utility>

using namespace softphone;

namespace {

using Level = HomePluginInterface::ELogLevel;

const QUrl HomePage(QStringLiteral("qrc:/call/resource/qml/CallHomeplugin.qml"));
const QUrl SettingsPage(QStringLiteral("qrc:/call/resource/qml/CallSettings.qml"));
const QUrl AccountPage(QStringLiteral("qrc:/call/resource/qml/CallAccount.qml"));
const QString SettingsPageName = QStringLiteral("SIP Settings");
const QString AccountPageName = QStringLiteral("SIP Account");
const QString IconPath = QStringLiteral(":/call/resource/icons/phone_white.png");
const QString PluginName = QStringLiteral("Call");
const QString SessionPluginName = QStringLiteral("Voxpane");
const QString DockName = QStringLiteral("Phone");
constexpr int TopDockArea = 4;
constexpr double DockMaxWidth = 0.18;
constexpr double DockMinWidth = 0.17;
constexpr double DockMinHeight = 0.4;

QString text(const char *word)
{
    return QLatin1String(word);
}

QString bare(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

QString now()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

QJsonObject jsonOf(const QHash<QString, QString> &headers)
{
    QJsonObject object;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QVariantMap mapOf(const QHash<QString, QString> &headers)
{
    QVariantMap map;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QHash<QString, QString> headersOf(const QVariantMap &info)
{
    QHash<QString, QString> headers;
    const QVariantMap given = info.value(text(CallBus::Headers)).toMap();
    for (auto it = given.cbegin(); it != given.cend(); ++it)
        headers.insert(it.key(), it.value().toString());
    return headers;
}

QString callStateName(int state)
{
    switch (state) {
    case QvSIP::CONNECTING:
        return QStringLiteral("CONNECTING");
    case QvSIP::CONNECTED:
        return QStringLiteral("CONNECTED");
    case QvSIP::DISCONNECTED:
        return QStringLiteral("DISCONNECTED");
    default:
        return QStringLiteral("EARLY");
    }
}

QString mediaStateName(int state)
{
    switch (state) {
    case QvSIP::ACTIVE:
        return QStringLiteral("ACTIVE");
    case QvSIP::ON_HOLD:
        return QStringLiteral("ON_HOLD");
    case QvSIP::MEDIA_ERROR:
        return QStringLiteral("ERROR");
    default:
        return QStringLiteral("None");
    }
}

} // namespace

// Outside any namespace, as the resource initialiser demands.
static void initResources()
{
    Q_INIT_RESOURCE(call);
}

Voxdock::Voxdock()
    : Voxdock(new Phone())
{
}

Voxdock::Voxdock(Phone *phone)
    : HomePlugin(nullptr)
    , m_phone(phone)
    , m_address(QUuid::createUuid())
    , m_route(this)
    , m_socketCommands(this)
{
    m_log = LogTag(text(VoxdockWords::Writer), [this](LogLevel::Level level, const QString &tag, const QString &line) {
        emit logMessage(static_cast<Level>(level), tag, line);
    });
    initResources();
    qRegisterMetaType<QHash<QString, QString>>("QHash<QString,QString>");
    m_phone->setParent(this);
    connectPhone();
}

Voxdock::~Voxdock()
{
    m_log.info(QStringLiteral("Shutting-Down Phone plugin"));
    qDeleteAll(m_conferences);
    m_conferences.clear();
    m_offeredCalls.clear();
}

void Voxdock::connectPhone()
{
    const bool connected =
        connect(m_phone, &Phone::pushNotification, this, &Voxdock::pushNotification, Qt::QueuedConnection)
        && connect(m_phone, &Phone::logMessage, this, &Voxdock::logMessage)
        && connect(m_phone, &Phone::incomingCall, this, &Voxdock::onIncomingCall)
        && connect(m_phone, &Phone::presenceChanged, this, &Voxdock::onPresenceChanged)
        && connect(m_phone, &Phone::audioFilePlayingStoped, this, &Voxdock::onAudioFilePlayingStoped)
        && connect(m_phone, &Phone::attendedTransferFailed, this, &Voxdock::onAttendedTransferFailed)
        && connect(m_phone, &Phone::blindTransferFailed, this, &Voxdock::onBlindTransferFailed)
        && connect(m_phone, &Phone::transferCallPlaced, this, &Voxdock::onTransferCallPlaced);
    if (!connected)
        m_log.error(QStringLiteral("Failed to connect the phone's reports"));
}

// Contract answers

QMap<QString, QUrl> Voxdock::settingPages()
{
    return {{SettingsPageName, SettingsPage}, {AccountPageName, AccountPage}};
}

QString Voxdock::pluginName()
{
    return PluginName;
}

QIcon Voxdock::pluginIcon()
{
    // A resource path is no theme name: the resource itself is the fallback.
    return QIcon::fromTheme(IconPath, QIcon(IconPath));
}

QString Voxdock::sessionPluginName()
{
    return SessionPluginName;
}

QString Voxdock::homeWidgetName()
{
    return DockName;
}

int Voxdock::homeWidgetArea()
{
    return TopDockArea;
}

void Voxdock::signalFromSockets(QUuid socketId, QJsonDocument message)
{
    const QJsonDocument reply = m_socketCommands.handle(socketId, message);
    if (!reply.isNull())
        emit sendMessageToSocket(socketId, reply);
}

void Voxdock::httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp)
{
    if (req && resp)
        m_route.serve(req, resp);
}

// Start-up

void Voxdock::homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status)
{
    if (status != PLUGIN_LOADED)
        return;
    m_log.info(QStringLiteral("Phone plugin is loaded, Version : %1 , Build Info : %3 - %4")
                      .arg(text(VoxdockWords::Version), QStringLiteral(__DATE__), QStringLiteral(__TIME__)));
    m_bus = eventManager;
    if (m_bus)
        m_agentManager = m_bus->registeredNames().value(text(VoxdockWords::AgentManagerName));
    m_phone->setDataStore(dataStore);
    EventObject *busObject =
        m_bus ? m_bus->registerObject(m_address, text(VoxdockWords::BusName), QString(), this) : nullptr;
    const bool connected =
        connect(m_phone, &Phone::callStateChanged, this, &Voxdock::onCallStateChanged, Qt::QueuedConnection)
        && connect(m_phone, &Phone::mediaStateChanged, this, &Voxdock::onMediaStateChanged, Qt::QueuedConnection)
        && connect(m_phone, &Phone::incomingPager, this, &Voxdock::onIncomingPager, Qt::QueuedConnection);
    if (!connected)
        m_log.error(QStringLiteral("Failed to connect the phone's call reports"));
    if (!busObject)
        m_log.error(QStringLiteral("Registration on the event bus failed, bus commands are not available"));
    else if (!connect(busObject, &EventObject::events, this, &Voxdock::onEvents))
        m_log.error(QStringLiteral("Failed to follow the event bus"));
    m_phone->loadSettings();
    m_phone->initializePhone();
}

void Voxdock::pluginLoadingComplete()
{
    const QUuid contacts = m_bus ? m_bus->registeredNames().value(text(VoxdockWords::ContactManagerName)) : QUuid();
    if (contacts.isNull()) {
        m_log.info(QStringLiteral("Agent manager is not ready or plugin is not loaded"));
        return;
    }
    if (!m_bus->sendEvent(contacts, m_address, text(VoxdockWords::ClassRolodeck), QStringLiteral("get_contacts"), {}))
        m_log.info(QStringLiteral("Failed to fetch contacts "));
}

// The dock and the pages

QWidget *Voxdock::homeWidget(QWidget *parent)
{
    auto *dock = new QDockWidget(parent);
    auto *view = new QQuickWidget(dock);
    if (!connect(view, &QQuickWidget::statusChanged, this, &Voxdock::onLoadingStateChange))
        m_log.error(QStringLiteral("Failed to follow the phone page's loading"));
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    view->setSource(HomePage);
    dock->setWidget(view);
    dock->setWindowTitle(DockName);
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
    dock->setMaximumWidth(static_cast<int>(screen.width() * DockMaxWidth));
    dock->setMinimumWidth(static_cast<int>(screen.width() * DockMinWidth));
    dock->setMinimumHeight(static_cast<int>(screen.height() * DockMinHeight));
    return dock;
}

void Voxdock::onLoadingStateChange(QQuickWidget::Status status)
{
    auto *view = qobject_cast<QQuickWidget *>(sender());
    if (status != QQuickWidget::Ready || !view || !view->rootObject())
        return;
    QObject *page = view->rootObject();
    // The page is QML: its signals and functions are reached by signature.
    const bool connected =
        connect(page, SIGNAL(sendMessage(QString, QString, QString)), m_phone,
                SLOT(sendPager(QString, QString, QString)))
        && connect(this, SIGNAL(_incomingPager(QVariant, QVariant, QVariant)), page,
                   SLOT(newMessage(QVariant, QVariant, QVariant)))
        && connect(page, SIGNAL(initiateCall(QString)), this, SLOT(onInitiateCall(QString)))
        && connect(page, SIGNAL(restartSip()), m_phone, SLOT(initializePhone()))
        && connect(m_phone, SIGNAL(accountStatus(QVariant, QVariant)), page, SLOT(onAccountStatus(QVariant, QVariant)))
        && connect(page, SIGNAL(pushNotification(QString, bool)), this, SIGNAL(pushNotification(QString, bool)));
    if (!connected)
        m_log.error(QStringLiteral("Failed to wire the phone page"));
}

void Voxdock::settingPageLoaded(QUrl pageUrl, QString pageName, QObject *object)
{
    Q_UNUSED(pageUrl)
    if (!object || (pageName != AccountPageName && pageName != SettingsPageName))
        return;
    // The settings page's restart (its warning's Save) keeps the calls up: the
    // phone restarts once the last one has ended, and the page says so.
    bool connected = pageName == SettingsPageName
        ? connect(object, SIGNAL(restartSip()), m_phone, SLOT(restartWhenCallsEnd()))
        : connect(object, SIGNAL(restartSip()), m_phone, SLOT(initializePhone()));
    if (pageName == AccountPageName) {
        connected = connected
            && connect(object, SIGNAL(addAccount(QString, QString, QString, QString, QString, bool, QString, int, QString, int)),
                       m_phone, SLOT(addAccount(QString, QString, QString, QString, QString, bool, QString, int, QString, int)))
            && connect(object, SIGNAL(updateAccount(int, QString, QString, QString, QString, QString, QString, int, QString, int)),
                       m_phone, SLOT(updateAccount(int, QString, QString, QString, QString, QString, QString, int, QString, int)))
            && connect(object, SIGNAL(registerAccount(int)), m_phone, SLOT(registerAccount(int)))
            && connect(object, SIGNAL(unregisterAccount(int)), m_phone, SLOT(unregisterAccount(int)))
            && connect(object, SIGNAL(setDefaultAccount(int)), m_phone, SLOT(setDefaultAccount(int)))
            && connect(object, SIGNAL(deleteAccount(int)), m_phone, SLOT(deleteAccount(int)))
            && connect(m_phone, SIGNAL(accountListChanged(QVariant)), object, SLOT(loadAccounts(QVariant)));
        // The page gets the list without passwords from here, never from the store.
        QMetaObject::invokeMethod(object, "loadAccounts", Q_ARG(QVariant, m_phone->publicAccountList()));
    } else {
        connected = connected
            && connect(object, SIGNAL(pushNotification(QString, bool)), this, SIGNAL(pushNotification(QString, bool)))
            && connect(m_phone, SIGNAL(restartPendingChanged(QVariant)), object, SLOT(showRestartPending(QVariant)));
        QMetaObject::invokeMethod(object, "showRestartPending", Q_ARG(QVariant, m_phone->isRestartPending()));
    }
    if (!connected)
        m_log.error(QStringLiteral("Failed to wire the settings page ") + pageName);
    QMetaObject::invokeMethod(object, "initializeQml");
}

// Calls

void Voxdock::ring(ERingStatus status, bool repeat, const QString &tone)
{
    emit changeRingToneState(status, repeat, tone);
}

void Voxdock::publish(const QString &eventName, const QJsonObject &payload)
{
    emit publishEventToSockets(text(VoxdockWords::SocketClass),
                               buildSocketMessage(text(VoxdockWords::SocketClass), eventName, payload));
}

void Voxdock::sendToGroup(const QString &eventClass, const QString &eventName, const QVariantMap &info)
{
    if (m_bus)
        m_bus->sendEventToGroup(text(VoxdockWords::CallGroup), m_address, eventClass, eventName, info);
}

void Voxdock::sendToCallAndGroup(const QUuid &callId, const QString &eventName, const QVariantMap &info)
{
    if (!m_bus)
        return;
    m_bus->sendEvent(callId, m_address, text(VoxdockWords::ClassCall), eventName, info);
    sendToGroup(text(VoxdockWords::ClassCall), eventName, info);
}

QJsonObject Voxdock::offerRecord(const QUuid &callId, const QString &subType, const QUuid &accountId,
                                 const QString &number, const QString &name,
                                 const QHash<QString, QString> &headers) const
{
    const SipAccount account = m_phone->accountById(accountId);
    return QJsonObject{
        {QStringLiteral("item_type"), QStringLiteral("CALL")},
        {QStringLiteral("item_uuid"), callId.toString()},
        {QStringLiteral("cust_id"), number},
        {QStringLiteral("cust_name"), name},
        {QStringLiteral("private_contact"), headers.contains(text(VoxdockWords::HeaderPrivateContact))},
        {QStringLiteral("account_name"), account.accountName},
        {QStringLiteral("account_id"), account.sipUser},
        {QStringLiteral("item_sub_type"), subType},
        {QStringLiteral("qos_enabled"), m_phone->isQosEnabled()},
        {QStringLiteral("transfer_call_info"), m_phone->isTransferCallInfo()},
    };
}

QUuid Voxdock::makeCall(const QString &destination, QHash<QString, QString> headers, const QUuid &accountId,
                        bool createSession, const QUuid &referCall, const QString &customerName)
{
    using namespace VoxdockWords;
    if (!headers.contains(text(HeaderSessionId)))
        headers.insert(text(HeaderSessionId), bare(QUuid::createUuid()));
    QString dialled = destination;
    const QUuid callId = m_phone->startCall(dialled, headers, accountId, referCall);
    if (callId.isNull()) {
        emit pushNotification(text(FailedToInitiate), false);
        return QUuid();
    }
    reportOutgoingCall(callId, destination, headers, accountId, createSession, customerName);
    return callId;
}

// A call placed, offered as a session when asked, and told to the bus and the
// local clients; one placed for a call's party names that call as "created_by".
void Voxdock::reportOutgoingCall(const QUuid &callId, const QString &destination, QHash<QString, QString> headers,
                                 const QUuid &accountId, bool createSession, const QString &customerName,
                                 const QUuid &createdBy)
{
    using namespace VoxdockWords;
    if (createSession) {
        const QUuid sessionId = QUuid::createUuid();
        QJsonObject record = offerRecord(callId, QStringLiteral("OUTGOING_CALL"), accountId, destination,
                                         customerName, headers);
        record.insert(QStringLiteral("agent_id"), QString());
        emit offerItem(QJsonDocument(record), false, true, sessionId);
        headers.insert(text(HeaderSessionUuid), bare(sessionId));
        headers.insert(text(HeaderNumber), destination);
        headers.insert(text(HeaderCallId), bare(callId));
        headers.insert(text(HeaderStartTime), now());
        m_offeredCalls.insert(callId, {2, headers});
        emit screenPop(ScreenPopTrigger::ChannelCall, text(PopOutgoingDialing), headers, callId);
    }
    const QJsonObject headerObject = jsonOf(headers);
    QVariantMap outgoing{{text(CallBus::CallUuid), callId},
                         {QStringLiteral("dest_num"), destination},
                         {QStringLiteral("no_session"), !createSession},
                         {text(CallBus::Headers), headerObject}};
    if (!createdBy.isNull())
        outgoing.insert(text(CallBus::CreatedBy), createdBy);
    sendToGroup(text(ClassCall), text(CallBus::OutgoingCall), outgoing);
    publish(QStringLiteral("dialing_call"), {{QStringLiteral("item_uuid"), bare(callId)},
                                             {QStringLiteral("destination_number"), destination},
                                             {QStringLiteral("sip_header"), headerObject}});
}

// The stack placed the call a call's party asked for: the agent sees it as any
// call dialled, and the asking call's widget learns how it goes.
void Voxdock::onTransferCallPlaced(QUuid accId, QUuid callId, QString number, QUuid referringCallId)
{
    reportOutgoingCall(callId, number, {{text(VoxdockWords::HeaderSessionId), bare(QUuid::createUuid())}}, accId, true,
                       QString(), referringCallId);
}

void Voxdock::onInitiateCall(QString sipuri)
{
    if (!sipuri.isEmpty())
        makeCall(sipuri, {}, QUuid(), true, QUuid(), QString());
}

void Voxdock::onIncomingCall(QUuid accId, QUuid callId, QString callerNumber, QString callerName,
                             QHash<QString, QString> extraHeader)
{
    m_offering.insert(callId);
    offerIncomingCall(accId, callId, callerNumber, callerName, extraHeader);
    m_offering.remove(callId);
    if (!m_offering.isEmpty())
        return;
    for (const std::function<void()> &report : std::exchange(m_heldReports, {}))
        report();
}

void Voxdock::offerIncomingCall(const QUuid &accId, const QUuid &callId, const QString &callerNumber,
                                const QString &callerName, const QHash<QString, QString> &extraHeader)
{
    using namespace VoxdockWords;
    const bool firstCall = m_phone->activeCallCount() <= 1;
    const QUuid sessionId = QUuid::createUuid();
    QHash<QString, QString> headers = extraHeader;
    headers.insert(text(HeaderNumber), callerNumber);
    headers.insert(text(HeaderName), callerName);
    headers.insert(text(HeaderCallId), bare(callId));
    headers.insert(text(HeaderStartTime), now());
    headers.insert(text(HeaderSessionUuid), bare(sessionId));
    m_offeredCalls.insert(callId, {1, headers});
    QJsonObject record =
        offerRecord(callId, QStringLiteral("INCOMING_CALL"), accId, callerNumber, callerName, headers);
    record.insert(QStringLiteral("play_notify_tone"), true);
    record.insert(QStringLiteral("cust_db_name"), QString());
    // The popup first; the ring tone, the bus, the local clients and the screen
    // pop after it. A host that answers the offer at once leaves nothing to ring.
    m_ringingOffer = callId;
    emit offerItem(QJsonDocument(record), true, false, sessionId);
    if (m_ringingOffer == callId) {
        m_ringingOffer = QUuid();
        if (firstCall)
            ring(RING_PLAY, true, QString());
        else
            ring(RING_PLAY, false, text(ToneSecondCall));
    }
    sendToGroup(text(ClassCall), text(CallBus::IncomingCall),
                {{text(CallBus::CallUuid), callId},
                 {text(CallBus::CallerNum), callerNumber},
                 {QStringLiteral("caller_name"), callerName},
                 {text(CallBus::Headers), mapOf(headers)}});
    publish(text(CallBus::IncomingCall), {{QStringLiteral("caller_name"), callerName},
                                              {QStringLiteral("caller_number"), callerNumber},
                                              {QStringLiteral("item_uuid"), bare(callId)},
                                              {QStringLiteral("session_uuid"), bare(sessionId)},
                                              {QStringLiteral("sip_header"), jsonOf(headers)}});
    emit screenPop(ScreenPopTrigger::ChannelCall, text(PopIncomingRinging), headers, callId);
}

void Voxdock::offerStatus(QJsonDocument status)
{
    const QJsonObject record = status.object();
    const QString word = record.value(QStringLiteral("status")).toString();
    const QUuid callId(record.value(QStringLiteral("item_uuid")).toString());
    if (callId == m_ringingOffer
        && (word == text(VoxdockWords::StatusAccepted) || word == text(VoxdockWords::StatusRejected)))
        m_ringingOffer = QUuid();
    if (word == text(VoxdockWords::StatusAccepted)) {
        m_phone->sendAcceptCall(callId);
        ring(RING_STOP, false, QString());
    } else if (word == text(VoxdockWords::StatusRejected)) {
        m_phone->sendRejectCall(callId);
        ring(RING_STOP, false, QString());
    }
}

void Voxdock::onCallStateChanged(QUuid callId, QvSIP::ECallState callState, QString remarks, uint sipcode)
{
    if (m_offering.contains(callId)) {
        m_heldReports.append([=] { onCallStateChanged(callId, callState, remarks, sipcode); });
        return;
    }
    publish(QStringLiteral("call_state_change"), {{QStringLiteral("item_uuid"), bare(callId)},
                                                  {text(CallBus::SipCode), static_cast<qint64>(sipcode)},
                                                  {QStringLiteral("remark"), remarks},
                                                  {text(CallBus::CallState), callStateName(callState)}});
    sendToCallAndGroup(callId, text(CallBus::CallState),
                       {{text(CallBus::CallUuid), callId},
                        {QStringLiteral("state"), static_cast<int>(callState)},
                        {text(CallBus::Remarks), remarks},
                        {text(CallBus::SipCode), sipcode}});
    if (callState == QvSIP::DISCONNECTED)
        forgetTransfers(callId);
    const auto offered = m_offeredCalls.constFind(callId);
    if (offered == m_offeredCalls.constEnd())
        return;
    if (callState != QvSIP::CONNECTED && callState != QvSIP::DISCONNECTED)
        return;
    const OfferedCall call = offered.value();
    ring(RING_STOP, false, QString());
    emit cancelOffer(callId);
    emitCallPop(callId, call, callState, sipcode);
    if (callState == QvSIP::DISCONNECTED)
        m_offeredCalls.remove(callId);
}

void Voxdock::emitCallPop(const QUuid &callId, const OfferedCall &call, QvSIP::ECallState state, uint sipcode)
{
    using namespace VoxdockWords;
    constexpr uint RequestTerminated = 487;
    const bool incoming = call.direction == 1;
    QString event;
    if (state == QvSIP::CONNECTED)
        event = text(incoming ? PopIncomingAnswered : PopOutgoingConnected);
    else if (!incoming)
        event = ScreenPopTrigger::EventOutgoingReleased;
    else
        event = text(sipcode == RequestTerminated ? PopIncomingMissed : PopIncomingDropped);
    emit screenPop(ScreenPopTrigger::ChannelCall, event, call.headers, callId);
}

void Voxdock::onMediaStateChanged(QUuid callId, QvSIP::EMediaState mediaState, QString remarks)
{
    if (m_offering.contains(callId)) {
        m_heldReports.append([=] { onMediaStateChanged(callId, mediaState, remarks); });
        return;
    }
    QVariantMap report{{text(CallBus::CallUuid), callId},
                       {QStringLiteral("state"), static_cast<int>(mediaState)},
                       {text(CallBus::Remarks), remarks}};
    // The room's other calls are mixed with this one, not taken from the
    // agent by it: a panel holds none of them for it.
    if (const ConferenceRoom *room = roomOf(callId)) {
        report.insert(QStringLiteral("conf_Id"), room->roomId());
        report.insert(QStringLiteral("call_uuids"), EngineValues::fromIds(room->callIds()));
    }
    sendToCallAndGroup(callId, text(CallBus::MediaState), report);
    publish(QStringLiteral("media_state_changed"), {{QStringLiteral("item_uuid"), bare(callId)},
                                                    {QStringLiteral("remark"), remarks},
                                                    {text(CallBus::MediaState), mediaStateName(mediaState)}});
}

void Voxdock::onAudioFilePlayingStoped(QUuid callId, QString audioFile, QString message)
{
    sendToGroup(text(VoxdockWords::ClassCall), text(CallBus::PlayingStoped),
                {{text(CallBus::CallUuid), callId},
                 {QStringLiteral("file_path"), audioFile},
                 {QStringLiteral("message"), message}});
}

// Messages and presence

void Voxdock::onIncomingPager(QString callerNumber, QString callerName, QString msgText)
{
    const RemoteCommand command = RemoteCommand::parse(msgText);
    if (command.kind == RemoteCommand::Incomplete)
        return;
    if (command.kind == RemoteCommand::Command) {
        const QUuid target = m_bus ? m_bus->registeredNames().value(VextoCmdProtocol::BusName) : QUuid();
        if (m_bus)
            m_bus->sendEvent(target, m_address, VextoCmdProtocol::EventClass, command.command,
                             {{VextoCmdProtocol::Timestamp, command.timestamp},
                              {VextoCmdProtocol::Message, command.message},
                              {VextoCmdProtocol::SenderId, callerNumber},
                              {VextoCmdProtocol::SenderName, callerName}});
        return;
    }
    emit _incomingPager(callerNumber, callerName, msgText);
    ring(RING_PLAY, false, text(VoxdockWords::ToneMessage));
}

void Voxdock::onPresenceChanged(QString statusText, QString contact, int state)
{
    m_log.debug(QStringLiteral("User presence changed to for '") + contact + QStringLiteral("' : '") + statusText
            + QLatin1Char('\''));
    if (m_bus)
        m_bus->sendEvent(m_agentManager, m_address, text(VoxdockWords::ClassAgentManager),
                         QStringLiteral("agent_state"),
                         {{QStringLiteral("status"), statusText},
                          {QStringLiteral("contact"), contact},
                          {QStringLiteral("state"), state}});
}

// Bus commands

void Voxdock::onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info)
{
    const QUuid callId = info.value(text(CallBus::CallUuid)).toUuid();
    if (handleContactEvent(eventClass, eventName, info) || handleCallCommand(eventName, callId, info))
        return;
    if (eventName == QLatin1String("quality"))
        replyQuality(from, callId);
    else if (eventName == QLatin1String("get_sipheader"))
        sendSipHeaders(callId);
    else if (eventName == QLatin1String(AgentBus::MakeCall))
        replyMakeCall(from, info);
    else if (eventName == QLatin1String("create_conf"))
        createConference(from, info);
    else if (eventName == QLatin1String("conference"))
        operateConference(callId, info);
    else if (eventName == QLatin1String(CallBus::PlayAudio))
        playAudio(callId, info);
    else if (eventName == QLatin1String(CallBus::StopAudio))
        stopAudio(callId, info);
    else if (eventName == text(CallBus::MakeSessionCallRes))
        takeSessionCallAnswer(info);
    else if (eventName == text(CallBus::AttTransfer))
        requestAttendedTransfer(from, info);
    else if (eventName == text(CallBus::BlindTransfer))
        requestBlindTransfer(from, info);
    else
        m_log.warn(QStringLiteral("Unhandled request, Event name: ") + eventName + QStringLiteral("Event class: ")
                + eventClass);
}

bool Voxdock::handleContactEvent(const QString &eventClass, const QString &eventName, const QVariantMap &info)
{
    if (eventName == QLatin1String("contacts_list") && eventClass == text(VoxdockWords::ClassContactUpdate)) {
        QStringList numbers;
        const QVariantList contacts = info.value(QStringLiteral("contacts")).toList();
        for (const QVariant &contact : contacts) {
            const QJsonArray calls = QJsonObject::fromVariantMap(contact.toMap()).value(QStringLiteral("call")).toArray();
            if (!calls.isEmpty())
                numbers.append(calls.first().toString());
        }
        m_phone->addBuddies(numbers);
        return true;
    }
    if (eventName == QLatin1String("contact_update") && eventClass == text(VoxdockWords::ClassCallUpper)) {
        const QJsonObject update =
            QJsonDocument::fromJson(info.value(QStringLiteral("contact_info")).toString().toUtf8()).object();
        const QJsonArray calls =
            update.value(QStringLiteral("contact_data")).toObject().value(QStringLiteral("call")).toArray();
        if (update.value(QStringLiteral("action")).toString() == QLatin1String("add") && !calls.isEmpty())
            m_phone->addBuddy(calls.first().toString());
        return true;
    }
    return false;
}

bool Voxdock::handleCallCommand(const QString &eventName, const QUuid &callId, const QVariantMap &info)
{
    if (eventName == QLatin1String("reject"))
        m_phone->sendRejectCall(callId);
    else if (eventName == QLatin1String("accept"))
        m_phone->sendAcceptCall(callId);
    else if (eventName == QLatin1String("hold"))
        m_phone->startHold(callId);
    else if (eventName == QLatin1String("unhold"))
        m_phone->startUnhold(callId);
    else if (eventName == QLatin1String("mute"))
        m_phone->startMute(callId);
    else if (eventName == QLatin1String("unmute"))
        m_phone->startUnmute(callId);
    else if (eventName == QLatin1String("hangup"))
        m_phone->startHangup(callId);
    else if (eventName == QLatin1String("send_dtmf"))
        m_phone->sendDTMF(callId, info.value(text(CallBus::DtmfValue)).toString());
    else
        return false;
    return true;
}

void Voxdock::requestAttendedTransfer(const QUuid &from, const QVariantMap &info)
{
    const QUuid source = info.value(text(CallBus::SrcCallUuid)).toUuid();
    const QUuid destination = info.value(text(CallBus::DestCallUuid)).toUuid();
    m_transferRequesters.insert(destination, {from, source});
    m_phone->transferCall(source, destination);
}

void Voxdock::requestBlindTransfer(const QUuid &from, const QVariantMap &info)
{
    const QUuid callId = info.value(text(CallBus::SrcCallUuid)).toUuid();
    m_blindTransferRequesters.insert(callId, {from, false});
    m_phone->transferCall(callId, info.value(QStringLiteral("dest_num")).toString(), headersOf(info));
}

void Voxdock::blindTransferForSocket(const QUuid &socketId, const QUuid &callId, const QString &destination)
{
    m_blindTransferRequesters.insert(callId, {socketId, true});
    m_phone->transferCall(callId, destination, {});
}

// A transfer may still be made after its destination call ended (the party
// took it over): the requester is known until the transferred call ends.
void Voxdock::forgetTransfers(const QUuid &endedCallId)
{
    m_blindTransferRequesters.remove(endedCallId);
    for (auto it = m_transferRequesters.begin(); it != m_transferRequesters.end();) {
        if (it.value().source == endedCallId)
            it = m_transferRequesters.erase(it);
        else
            ++it;
    }
}

// The requester's consultation leg waits for the calls' end: it is told
// instead, and both calls go on.
void Voxdock::onAttendedTransferFailed(QUuid sourceCallId, QUuid destCallId, QString reason)
{
    const TransferRequest request = m_transferRequesters.take(destCallId);
    if (!m_bus || request.requester.isNull())
        return;
    m_bus->sendEvent(request.requester, m_address, text(VoxdockWords::ClassCall), text(CallBus::AttTransferRes),
                     {{text(CallBus::SrcCallUuid), sourceCallId},
                      {text(CallBus::DestCallUuid), destCallId},
                      {text(CallBus::QvStatus), 0},
                      {text(CallBus::QvMessage), reason}});
}

// The call is the agent's again: its widget is told why.
void Voxdock::onBlindTransferFailed(QUuid callId, QString reason)
{
    const BlindTransferRequest request = m_blindTransferRequesters.take(callId);
    if (request.socket) {
        emit sendMessageToSocket(
            request.requester,
            buildSocketMessage(text(VoxdockWords::SocketClass), text(CallBus::BlindTransferRes),
                               {{text(CallBus::SrcCallUuid), callId.toString(QUuid::WithoutBraces)},
                                {text(CallBus::QvStatus), 0},
                                {text(CallBus::QvMessage), reason}}));
        return;
    }
    if (!m_bus || request.requester.isNull())
        return;
    m_bus->sendEvent(
        request.requester, m_address, text(VoxdockWords::ClassCall), text(CallBus::BlindTransferRes),
        {{text(CallBus::SrcCallUuid), callId}, {text(CallBus::QvStatus), 0}, {text(CallBus::QvMessage), reason}});
}

void Voxdock::replyQuality(const QUuid &from, const QUuid &callId)
{
    const CVoCall::CallStats stats = m_phone->callStats(callId);
    if (!m_bus)
        return;
    m_bus->sendEvent(from, m_address, text(VoxdockWords::ClassCall), QStringLiteral("quality"),
                     {{QStringLiteral("callId"), callId},
                      {QStringLiteral("rxPkt"), stats.rxPkt},
                      {QStringLiteral("txPkt"), stats.txPkt},
                      {QStringLiteral("rxPayload"), stats.rxPayload},
                      {QStringLiteral("txPayload"), stats.txPayload},
                      {QStringLiteral("rxbps"), stats.rxbps},
                      {QStringLiteral("txbps"), stats.txbps},
                      {QStringLiteral("rxLossRate"), stats.rxLossRate},
                      {QStringLiteral("txLossRate"), stats.txLossRate},
                      {QStringLiteral("rxJitterMean"), static_cast<int>(stats.rxJitterMean)},
                      {QStringLiteral("txJitterMean"), static_cast<int>(stats.txJitterMean)},
                      {QStringLiteral("rttMean"), static_cast<int>(stats.rttMean)},
                      {QStringLiteral("codecInUse"), stats.codecInUse}});
}

void Voxdock::sendSipHeaders(const QUuid &callId)
{
    const auto offered = m_offeredCalls.constFind(callId);
    if (offered == m_offeredCalls.constEnd()) {
        m_log.error(QStringLiteral("Call does not exist, You can't access the sipheader if call is not available "
                                      "or if its diconnected"));
        return;
    }
    sendToGroup(text(VoxdockWords::ClassCall), QStringLiteral("get_sipheader"),
                {{text(CallBus::CallUuid), bare(callId)}, {text(CallBus::Headers), jsonOf(offered->headers)}});
}

void Voxdock::replyMakeCall(const QUuid &from, const QVariantMap &info)
{
    const QString destination = info.value(QStringLiteral("dest_num")).toString();
    const QUuid account = info.value(QStringLiteral("acc_id")).toUuid();
    const QUuid createdBy = info.value(QStringLiteral("created_by")).toUuid();
    const int callType = info.value(text(CallBus::CallType)).toInt();
    const bool createSession = !info.contains(QStringLiteral("no_session"));
    const QUuid callId = makeCall(destination, headersOf(info), account, createSession, createdBy, QString());
    if (!m_bus)
        return;
    m_bus->sendEvent(from, m_address, text(VoxdockWords::ClassCallUpper), QStringLiteral("call_initiated"),
                     {{QStringLiteral("status"), callId.isNull()},
                      {text(CallBus::CallUuid), callId.toString()},
                      {QStringLiteral("dest_num"), destination},
                      {QStringLiteral("created_by"), createdBy},
                      {text(CallBus::CallType), callType},
                      {QStringLiteral("qos_enabled"), m_phone->isQosEnabled()},
                      {QStringLiteral("transfer_call_info"), m_phone->isTransferCallInfo()}});
}

ConferenceRoom *Voxdock::conference(const QUuid &roomId) const
{
    return m_conferences.value(roomId);
}

ConferenceRoom *Voxdock::roomOf(const QUuid &callId) const
{
    for (const QPointer<ConferenceRoom> &room : m_conferences) {
        if (room && room->callIds().contains(callId))
            return room;
    }
    return nullptr;
}

bool Voxdock::hasConference() const
{
    return std::any_of(m_conferences.cbegin(), m_conferences.cend(),
                       [](const QPointer<ConferenceRoom> &room) { return !room.isNull(); });
}

QUuid Voxdock::addConference(const QList<QUuid> &callIds, QString *refusal)
{
    // The engine mixes one room at a time and refuses the calls of any other
    // room only once they meet: the agent is told now instead.
    // A room left without a live call (made of none, or of calls that ended
    // before it knew them) has nothing to mix: it is released, as "drop" would.
    for (auto it = m_conferences.begin(); it != m_conferences.end();) {
        if (!it.value().isNull() && it.value()->hasLiveCall()) {
            ++it;
            continue;
        }
        if (!it.value().isNull())
            it.value()->deleteLater();
        it = m_conferences.erase(it);
    }
    if (hasConference()) {
        const QString reason = text(VoxdockWords::ConferenceBusy);
        m_log.warn(QStringLiteral("Conference room refused, ") + reason);
        if (refusal)
            *refusal = reason;
        return QUuid();
    }
    ConferenceRoom *room = m_phone->conferenceCall(callIds);
    if (!room) {
        if (refusal)
            *refusal = text(VoxdockWords::ConferenceFailed);
        return QUuid();
    }
    m_conferences.insert(room->roomId(), room);
    // A room whose calls have all ended is released, as "drop" would.
    connect(room, &ConferenceRoom::callsEnded, this, &Voxdock::dropConference);
    return room->roomId();
}

void Voxdock::dropConference(const QUuid &roomId)
{
    ConferenceRoom *room = m_conferences.take(roomId);
    if (room)
        room->deleteLater();
}

QString Voxdock::sendSessionCall(const QUuid &sessionId, const QString &destination)
{
    m_sessionCallRefusal.clear();
    if (!m_bus)
        return QString();
    m_sessionCallPending = true;
    m_bus->sendEvent(sessionId, m_address, text(VoxdockWords::ClassCallUpper), text(CallBus::MakeSessionCall),
                     {{QStringLiteral("dest_num"), destination}});
    m_sessionCallPending = false;
    return m_sessionCallRefusal;
}

void Voxdock::takeSessionCallAnswer(const QVariantMap &info)
{
    if (!m_sessionCallPending || info.value(text(CallBus::QvStatus), 1).toInt() != 0)
        return;
    m_sessionCallRefusal = info.value(text(CallBus::QvMessage)).toString();
    if (m_sessionCallRefusal.isEmpty())
        m_sessionCallRefusal = text(VoxdockWords::SessionCallRefused);
}

void Voxdock::createConference(const QUuid &from, const QVariantMap &info)
{
    QList<QUuid> callIds;
    const QVariantList given = info.value(QStringLiteral("call_uuids")).toList();
    for (const QVariant &id : given)
        callIds.append(id.toUuid());
    QString refusal;
    const QUuid roomId = addConference(callIds, &refusal);
    if (m_bus)
        m_bus->sendEvent(from, m_address, text(VoxdockWords::ClassCall), QStringLiteral("conf_created"),
                         {{QStringLiteral("conf_Id"), roomId},
                          {QStringLiteral("call_uuids"), info.value(QStringLiteral("call_uuids"))},
                          {QStringLiteral("created_by"), info.value(QStringLiteral("created_by"))},
                          {QStringLiteral("qv_status"), roomId.isNull() ? 0 : 1},
                          {QStringLiteral("qv_msg"), refusal}});
}

void Voxdock::operateConference(const QUuid &callId, const QVariantMap &info)
{
    const QUuid roomId = info.value(QStringLiteral("conf_Id")).toUuid();
    ConferenceRoom *room = m_conferences.value(roomId);
    if (!room) {
        m_log.error(QStringLiteral("Conference not object exists"));
        return;
    }
    const QString event = info.value(QStringLiteral("conf_event")).toString();
    if (event == QLatin1String("add")) {
        room->addCall(callId);
    } else if (event == QLatin1String("remove")) {
        room->removeCall(callId);
    } else if (event == QLatin1String("drop")) {
        dropConference(roomId);
    } else if (event == QLatin1String("conf_mute")) {
        m_phone->muteMySelf(room, true);
    } else if (event == QLatin1String("conf_unmute")) {
        m_phone->muteMySelf(room, false);
    } else if (event == QLatin1String("conf_hold")) {
        room->holdAll();
    } else if (event == QLatin1String("conf_unhold")) {
        room->unholdAll();
    }
}

void Voxdock::playAudio(const QUuid &callId, const QVariantMap &info)
{
    const CVoAccount::AudioState state = m_phone->playAudioFile(
        callId, info.value(QStringLiteral("file_path")).toString(), info.value(QStringLiteral("seek_position")).toUInt());
    sendToGroup(text(VoxdockWords::ClassCallUpper), text(CallBus::PlayAudioRes),
                {{text(CallBus::CallUuid), info.value(text(CallBus::CallUuid))},
                 {QStringLiteral("created_by"), info.value(QStringLiteral("created_by"))},
                 {QStringLiteral("file_path"), info.value(QStringLiteral("file_path"))},
                 {QStringLiteral("total_seek_position"), state.length},
                 {QStringLiteral("is_playing"), state.playing},
                 {QStringLiteral("qv_status"), state.success ? 1 : 0},
                 {QStringLiteral("qv_msg"), state.success ? QStringLiteral("Playing") : state.message}});
}

void Voxdock::stopAudio(const QUuid &callId, const QVariantMap &info)
{
    const CVoAccount::AudioState state = m_phone->pauseAudioFile(callId);
    sendToGroup(text(VoxdockWords::ClassCallUpper), text(CallBus::StopAudioRes),
                {{text(CallBus::CallUuid), info.value(text(CallBus::CallUuid))},
                 {QStringLiteral("created_by"), info.value(QStringLiteral("created_by"))},
                 {QStringLiteral("file_path"), state.file},
                 {QStringLiteral("total_seek_position"), state.length},
                 {QStringLiteral("is_playing"), state.playing},
                 {QStringLiteral("stoped_seek_position"), QString::number(state.position)},
                 {QStringLiteral("qv_status"), state.success ? 1 : 0},
                 {QStringLiteral("qv_msg"), state.success ? QStringLiteral("Stoped") : state.message}});
}
