/*
 * Keeps the agent's web socket link to a state server and relays what flows over it. Settings from
 * the data store fill the URL, intervals, TLS material and identity. A successful provisioning
 * opens the socket, and a connect or reconnect carries the credentials and the bus channel names.
 * Each server message goes by its event name to a handler, which updates serverState, the agent's
 * own state and colleagues' presence. Bus events feed the contact completion model and the call
 * plugin. Local socket clients get a greeting and replies to their commands, and session commands
 * are sent only while serverState is SES_CONNECTED.
 */
#include "agentmanager.h"

#include "agenttoken.h"
#include "contactcompletionmodel.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "homesession.h"
#include "logger.h"
#include "pluginfactory.h"
#include "protocol/agentsocketwords.h"
#include "protocol/buswords.h"
#include "protocol/localapiwords.h"
#include "protocol/provisioningstates.h"
#include "protocol/settingskeys.h"
#include "protocol/settingsschema.h"
#include "servermessages.h"
#include "socket.h"
#include "socketenvelope.h"
#include "stateslist.h"
#include "trustedcas.h"
#include "userstatus.h"
#include "userstatusregistry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkProxyFactory>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardItemModel>
#include <QTimer>
#include <QWebSocket>

namespace {

const QString WriterTag = QStringLiteral("AgentManager_Class");
const QString OfflineState = QStringLiteral("Offline");
const QString LoginLabel = QStringLiteral("Login");
const QString LogoutLabel = QStringLiteral("Logout");
const QString UnknownPresence = QStringLiteral("Unknown");
// A contact added singly shows this until its presence is known.
const QString UnknownAddedPresence = QStringLiteral("Unknown   ");
const QString AgentStatesChannel = QStringLiteral("AgentStates");
// The state code of an own state learned from presence.
const QString PresenceStateEnum = QStringLiteral(" ");

// Both timers keep this interval until readLinkSettings runs. The ping timer gets its real
// interval when onConnected starts it, so only the reconnect timer ever fires at this value.
constexpr int InitialTimerMs = 10000;
// Keeps seconds × 1000 inside an int.
constexpr int MaxIntervalSeconds = 2000000;
// Any code from 101 to 999 is stored as 101 in the status registry. For example, 250 becomes 101,
// while 5 stays 5.
constexpr int ServerStateCodeFloor = 101;
constexpr int ServerStateCodeCeiling = 999;
// Where colleagues' presence comes from ("use_presence_from").
constexpr int PresenceFromSoftphone = 1;
constexpr int PresenceFromServer = 2;

// Each completion item keeps its number, name and presence label apart from its display text, so
// the text can be rebuilt when the presence changes.
enum CompletionRole { NumberRole = Qt::UserRole + 1, NameRole = Qt::UserRole + 2, PresenceRole = Qt::UserRole + 3 };

// Protocol words are C strings, and this makes the QString that JSON keys and comparisons need.
QString key(const char *word)
{
    return QLatin1String(word);
}

QJsonObject objectAt(const QJsonObject &object, const char *name)
{
    return object.value(key(name)).toObject();
}

QString textAt(const QJsonObject &object, const char *name)
{
    return object.value(key(name)).toString();
}

// A negative value becomes 0, and anything above 2,000,000 becomes 2,000,000. That keeps 2,000,000
// × 1000 = 2e9 under the int maximum of 2,147,483,647.
int boundedSeconds(int seconds)
{
    return qBound(0, seconds, MaxIntervalSeconds);
}

// Only the exact "Unknown" text becomes an empty label. Any other text, including the padded text
// for singly added contacts, is shown as it is.
QString presenceLabel(const QString &displayText)
{
    return displayText == UnknownPresence ? QString() : displayText;
}

// Contact numbers are compared as 64-bit integers, so a long phone number
// keeps its identity; text that is not a number counts as 0.
qint64 numberKey(const QString &numberText)
{
    return numberText.toLongLong();
}

// For example, name "Ann", number "204" and label "Busy" give "Ann (204) Busy". An empty label
// leaves "Ann (204) ".
QString completionText(const QString &name, const QString &numberText, const QString &label)
{
    return name + QStringLiteral(" (") + numberText + QStringLiteral(") ") + label;
}

// The returned item has no owner until a model takes it through appendRow or appendRows.
QStandardItem *completionItem(const QString &name, const QString &numberText, const QString &label)
{
    auto *item = new QStandardItem(completionText(name, numberText, label));
    item->setData(numberText, NumberRole);
    item->setData(name, NameRole);
    item->setData(label, PresenceRole);
    return item;
}

// QJsonValue::toString gives an empty string for anything that is not a string, so numeric or
// nested values reach the screen pop as empty text.
QHash<QString, QString> textValues(const QJsonObject &object)
{
    QHash<QString, QString> values;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        values.insert(it.key(), it.value().toString());
    return values;
}

} // namespace

// The manager registers on the bus at a fresh address when a bus exists. No setting is read here:
// the read methods run only from the data store's change slots, so the URL and intervals stay
// unset until the store reports a change. Without a store or bus, the related connections are
// simply left out.
AgentManager::AgentManager(EventManager *eventManager, QObject *parent)
    : QObject(parent)
    , eventManager(eventManager)
    , ownAddress(QUuid::createUuid())
    , currentState(OfflineState)
{
    // The registration lets EConnectionState travel through queued signal connections.
    qRegisterMetaType<AgentManager::EConnectionState>("AgentManager::EConnectionState");
    EventObject *busObject = nullptr;
    if (eventManager)
        busObject = eventManager->registerObject(ownAddress, key(AgentBus::AgentManagerName), QString(), this);
    connect(PluginFactory::instance(), &PluginFactory::loadingComplete, this, &AgentManager::onPluginLoadingComplete);
    m_log = Logger::tag(Logger::instance(), WriterTag);
    dataStore = DataStore::current();

    webSocket = new QWebSocket(QCoreApplication::applicationName().toLower(), QWebSocketProtocol::Version13, this);
    reconnectTimer = new QTimer(this);
    reconnectTimer->setInterval(InitialTimerMs);
    pingTimer = new QTimer(this);
    pingTimer->setInterval(InitialTimerMs);

    connect(qApp, &QCoreApplication::aboutToQuit, this, &AgentManager::onAboutToQuit);
    connect(reconnectTimer, &QTimer::timeout, this, &AgentManager::onReconnect);
    connect(pingTimer, &QTimer::timeout, this, &AgentManager::onPingTimeOut);
    connect(webSocket, &QWebSocket::connected, this, &AgentManager::onConnected);
    connect(webSocket, &QWebSocket::disconnected, this, &AgentManager::onDisconnected);
    connect(webSocket, &QWebSocket::textMessageReceived, this, &AgentManager::onTextMessageReceived);
    connect(webSocket, &QWebSocket::pong, this, &AgentManager::onPong);
    connect(webSocket, QOverload<const QList<QSslError> &>::of(&QWebSocket::sslErrors), this,
            &AgentManager::onSslErrors);
    if (dataStore) {
        connect(dataStore, &DataStore::keyValueChanged, this, &AgentManager::onKeyValueChanged);
        connect(dataStore, &DataStore::pageValueChanged, this, &AgentManager::onPageValueChanged);
    }
    if (eventManager)
        connect(eventManager, &EventManager::newObjectRegistered, this, &AgentManager::onNewObjectRegistered);
    if (busObject)
        connect(busObject, &EventObject::events, this, &AgentManager::onEventManagerEvents);
}

// The socket and timers are children of this object and are deleted after this body, so the close
// is sent while the socket still exists.
AgentManager::~AgentManager()
{
    webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    reconnectTimer->stop();
    pingTimer->stop();
}

// ---- Settings -------------------------------------------------------------

QVariant AgentManager::setting(const char *group, const char *name) const
{
    return dataStore ? dataStore->getData(key(group), key(name)) : QVariant();
}

// An empty URL keeps the previous serverUrl and reports the connection as down. A missing or zero
// reconnect interval falls back to the schema default. For example, 30 s gives a 30000 ms timer.
void AgentManager::readLinkSettings()
{
    const QString url
        = setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::StateChangeUrlKey).toString().trimmed();
    if (url.isEmpty()) {
        m_log.error(QStringLiteral("ViRezudUroruzo url is invalid or empty"));
        emit connectionState(CON_DISCONNECTED);
    } else {
        serverUrl = QUrl(url, QUrl::TolerantMode);
    }
    reconnectInterval
        = boundedSeconds(setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::ServerReconnectIntervalKey).toInt());
    if (reconnectInterval <= 0)
        reconnectInterval = SettingsSchema::DefaultReconnectSeconds;
    reconnectTimer->setInterval(reconnectInterval * 1000);
    // A negative interval is out of range, like 0: no pings.
    pingInterval
        = boundedSeconds(setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::WebSocketPingIntervalKey).toInt());
}

void AgentManager::readQuickDial()
{
    // The read turns into false when the key is missing.
    quickDial = setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::UseQuickDialKey).toBool();
}

void AgentManager::readPresenceSource()
{
    presenceSource = setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::UsePresenceFromKey).toInt();
}

void AgentManager::readProxyChoice()
{
    const bool useSystem = setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::UseSystemProxyKey).toBool();
    m_log.debug(QStringLiteral("Use system configuration for proxy : %1 ").arg(useSystem ? 1 : 0));
    // The choice applies process-wide through QNetworkProxyFactory, not only to this socket.
    QNetworkProxyFactory::setUseSystemConfiguration(useSystem);
}

// The list is cleared first, so emptying the CA file setting returns openSocket to the default
// configuration.
void AgentManager::readTlsSettings()
{
    ignoreSslErrors = setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::IgnoreServerSslErrorsKey).toBool();
    caCertificates.clear();
    const QString caFile
        = setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::ProvisioningCaFileKey).toString().trimmed();
    if (caFile.isEmpty())
        return;
    caCertificates = TrustedCas::systemPlusFile(caFile);
    if (caCertificates.isEmpty())
        m_log.warn(QStringLiteral("No certificate could be read from the CA file : ") + caFile);
}

// Any change in the account group rereads every identity field together.
void AgentManager::readIdentity()
{
    agentId = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentIdKey).toString();
    firstName = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::FirstNameKey).toString();
    lastName = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::LastNameKey).toString();
    emailId = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::EmailIdKey).toString();
    tenant = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::TenantKey).toString();
    agentPassword = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentPasswordKey).toString();
    profileId = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::ProfileIdKey).toString();
}

// Fills two maps keyed by the state label. changeState dials the status number in quick-dial mode,
// and otherwise sends the state enum.
void AgentManager::reloadStates()
{
    statesList = StatesList::parse(setting(SettingsKeys::StatusGroup, SettingsKeys::StatesListKey).toString());
    stateEnums.clear();
    stateNumbers.clear();
    // QJsonObject iterates its keys in text order, so a later key wins a shared label.
    for (auto it = statesList.constBegin(); it != statesList.constEnd(); ++it) {
        const QJsonObject state = it.value().toObject();
        const QString label = StatesList::labelOf(textAt(state, StatesList::StatusText));
        stateEnums.insert(label, textAt(state, StatesList::StateEnum));
        stateNumbers.insert(label, textAt(state, StatesList::StatusNumber));
    }
}

// A single key change rereads only its own setting. The reconnect and ping intervals are reread
// only with the URL key or a page change, because readLinkSettings reads all three. Other keys in
// the general group are ignored.
void AgentManager::onKeyValueChanged(QString groupName, QString keyName, QString)
{
    if (groupName == key(SettingsKeys::GeneralSettingGroup)) {
        if (keyName == key(SettingsKeys::StateChangeUrlKey))
            readLinkSettings();
        else if (keyName == key(SettingsKeys::UseQuickDialKey))
            readQuickDial();
        else if (keyName == key(SettingsKeys::UsePresenceFromKey))
            readPresenceSource();
        else if (keyName == key(SettingsKeys::UseSystemProxyKey))
            readProxyChoice();
        else if (keyName == key(SettingsKeys::ProvisioningCaFileKey)
                 || keyName == key(SettingsKeys::IgnoreServerSslErrorsKey))
            readTlsSettings();
    } else if (groupName == key(SettingsKeys::AccountInfoGroup)) {
        readIdentity();
    } else if (groupName == key(SettingsKeys::StatusGroup) && keyName == key(SettingsKeys::StatesListKey)) {
        reloadStates();
    }
}

// A whole group written at once rereads everything that depends on it.
void AgentManager::onPageValueChanged(QString groupName, QString)
{
    if (groupName == key(SettingsKeys::AccountInfoGroup)) {
        readIdentity();
    } else if (groupName == key(SettingsKeys::GeneralSettingGroup)) {
        readLinkSettings();
        readQuickDial();
        readPresenceSource();
        readProxyChoice();
        readTlsSettings();
    } else if (groupName == key(SettingsKeys::StatusGroup)) {
        reloadStates();
    }
}

// ---- The connection -------------------------------------------------------

void AgentManager::provisioningStatus(int state)
{
    if (state == Provisioning::Successful) {
        if (serverUrl.isEmpty()) {
            m_log.error(QStringLiteral("Aborting the ViRezudUroruzo connection,Error:URL is empty"));
            return;
        }
        openSocket();
        m_log.info(QStringLiteral("Connecting to ViRezudUroruzo"));
    } else if (state == Provisioning::Aborted) {
        m_log.error(QStringLiteral("Aborting the ViRezudUroruzo connection,Error:Provisioning aborted"));
        emit connectionState(CON_DISCONNECTED);
    }
}

void AgentManager::openSocket()
{
    // The server gets the agent's password and can make the phone dial: its
    // certificate is checked against the system's CAs and the configured file.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!caCertificates.isEmpty())
        configuration.setCaCertificates(caCertificates);
    webSocket->setSslConfiguration(configuration);
    webSocket->open(serverUrl);
}

// The debug line appears only when heartbeats were running, so repeated calls from onDisconnected
// and onReconnect stay quiet.
void AgentManager::stopHeartBeats()
{
    if (!pingTimer->isActive())
        return;
    pingTimer->stop();
    m_log.debug(QStringLiteral("Stoping Vexto heart beats"));
}

// The field is set before the signal, so listeners that read the state see the new value.
void AgentManager::setServerState(EConnectionState state)
{
    serverState = state;
    emit connectionState(state);
}

// The reconnect timer stops first, so a pending tick cannot open a second socket. Clearing
// disconnectLogged makes the next drop log again. The Connect message goes out before listeners
// hear of the connection. With pings on, the first ping is sent at once, and each tick checks for
// a pong since the last one.
void AgentManager::onConnected()
{
    reconnectTimer->stop();
    serverState = CON_CONNECTED;
    m_log.info(QStringLiteral("ViRezudUroruzo server connected"));
    disconnectLogged = false;
    sendConnect();
    emit connectionState(CON_CONNECTED);
    if (pingInterval == 0)
        return;
    pongReceived = false;
    pingTimer->start(pingInterval * 1000);
    sendPing();
    m_log.debug(QStringLiteral("Starting Vexto heart beats, Every ") + QString::number(pingInterval)
            + QStringLiteral(" second "));
}

// Only the first of a run of disconnects is logged, until the next connect. The reconnect timer
// repeats, since it is never made single-shot here, until onConnected stops it. After the server's
// Disconnected message, autoReconnect is false and the link stays down.
void AgentManager::onDisconnected()
{
    serverState = CON_DISCONNECTED;
    if (!disconnectLogged) {
        m_log.error(QStringLiteral("ViRezudUroruzo disconnected,Error String:") + webSocket->errorString()
                + QStringLiteral(", Error Code:") + QString::number(webSocket->error())
                + QStringLiteral(", close reason:") + webSocket->closeReason() + QStringLiteral(",Close Code :")
                + QString::number(webSocket->closeCode()));
        disconnectLogged = true;
    }
    if (autoReconnect) {
        m_log.debug(QStringLiteral("Reconnecting ViRezudUroruzo server"));
        reconnectTimer->start();
    }
    stopHeartBeats();
    emit connectionState(CON_DISCONNECTED);
}

// With an invalid URL, every timer tick pushes the same failure notification.
void AgentManager::onReconnect()
{
    if (serverUrl.isValid())
        openSocket();
    else
        emit pushNotification(QStringLiteral("Failed to connect ViRezudUroruzo,Invalid URL"), false);
    stopHeartBeats();
}

// For example, with a 30 s interval, the ping at connect must be answered by the first tick. If it
// is not, the socket is closed, which leads to onDisconnected and a reconnect.
void AgentManager::onPingTimeOut()
{
    if (!pongReceived) {
        m_log.error(QStringLiteral("Ping request is failed & Socket might be dead, Restarting socket"));
        webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    }
    pongReceived = false;
    sendPing();
}

void AgentManager::sendPing()
{
    // After the restart above the socket is closed and has nothing to carry it.
    if (webSocket->state() == QAbstractSocket::ConnectedState)
        webSocket->ping(QByteArray());
}

void AgentManager::onPong(qulonglong, QByteArray)
{
    pongReceived = true;
}

// Errors are logged whether or not they are ignored.
void AgentManager::onSslErrors(QList<QSslError> errors)
{
    for (const QSslError &error : qAsConst(errors))
        m_log.warn(QStringLiteral("SSL Error : ") + error.errorString());
    // Unless the operator explicitly allows it, an untrusted server is not
    // talked to: the handshake fails and the reconnect timer tries again.
    if (ignoreSslErrors)
        webSocket->ignoreSslErrors();
}

// Disconnect goes out with the old session id while the socket is still open. Clearing hadSession
// makes the next connect a fresh Connect instead of a Reconnect. autoReconnect is set again here
// because a server-closed session had turned it off.
void AgentManager::restartSession()
{
    if (pingTimer->isActive()) {
        pongReceived = false;
        pingTimer->stop();
    }
    m_log.info(QStringLiteral("Restart session request from user"));
    sendSessionMessage(ServerMessages::Disconnect, QJsonObject());
    serverState = CON_DISCONNECTED;
    disconnectLogged = false;
    hadSession = false;
    autoReconnect = true;
    webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    reconnectTimer->start();
    emit pushNotification(QStringLiteral("Restarting ViRezudUroruzo session"), false);
}

// Only a connected socket gets the Disconnect, which lets the server end the session before the
// process exits.
void AgentManager::onAboutToQuit()
{
    if (webSocket->state() == QAbstractSocket::ConnectedState)
        sendSessionMessage(ServerMessages::Disconnect, QJsonObject());
}

// ---- Messages to the server -----------------------------------------------

void AgentManager::sendToServer(const char *eventName, const QJsonObject &fields)
{
    // A closed socket drops the frame, as the server would never see it anyway.
    if (webSocket->state() != QAbstractSocket::ConnectedState)
        return;
    QJsonObject message = fields;
    message.insert(key(ServerMessages::EventName), key(eventName));
    message.insert(key(ServerMessages::EventClass), key(ServerMessages::AgentClass));
    webSocket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// Before the first session, sessionId is empty and is sent as an empty string.
void AgentManager::sendSessionMessage(const char *eventName, const QJsonObject &data)
{
    sendToServer(eventName, {{key(ServerMessages::SessionId), sessionId}, {key(ServerMessages::Data), data}});
}

// The first connect sends Connect. Once a session has existed, Reconnect carries the old session
// id. hadSession is set by handleSessionConnected and cleared by restartSession.
void AgentManager::sendConnect()
{
    QJsonObject fields{
        {key(ServerMessages::Channels), channelNames()},
        {key(ServerMessages::Auth),
         QJsonObject{{key(ServerMessages::AuthAgentId), agentId},
                     {key(ServerMessages::AuthTenantId), tenant},
                     {key(ServerMessages::AuthPassword), agentPassword}}},
    };
    if (!hadSession) {
        sendToServer(ServerMessages::Connect, fields);
        return;
    }
    fields.insert(key(ServerMessages::SessionId), sessionId);
    sendToServer(ServerMessages::Reconnect, fields);
}

// The names are the keys of the bus's registered names, so the channel list follows whatever
// objects are registered when the message is built.
QJsonArray AgentManager::channelNames() const
{
    return eventManager ? QJsonArray::fromStringList(eventManager->registeredNames().keys()) : QJsonArray();
}

// Only in SES_CONNECTED is the request sent; otherwise the user only gets a notification.
void AgentManager::sessionInitiated(QString channel, QString subchannel, QString to)
{
    if (serverState != SES_CONNECTED) {
        emit pushNotification(QStringLiteral("ViRezudUroruzo is not connected"), false);
        return;
    }
    sendSessionMessage(ServerMessages::InitiateSession,
                       {{key(ServerMessages::Channel), channel},
                        {key(ServerMessages::SubChannel), subchannel},
                        {key(ServerMessages::To), to}});
    m_log.info(QStringLiteral("Initiate Session Request , channel: ") + channel + QStringLiteral(" subchannel: ") + subchannel
            + QStringLiteral(" Destination: ") + to);
}

// ---- Messages from the server ---------------------------------------------

void AgentManager::onTextMessageReceived(QString message)
{
    using Handler = void (AgentManager::*)(const QJsonObject &);
    static const QHash<QString, Handler> handlers{
        {key(ServerMessages::AgentStateBroadcast), &AgentManager::handleAgentStateBroadcast},
        {key(ServerMessages::Roster), &AgentManager::handleRoster},
        {key(ServerMessages::Notify), &AgentManager::handleNotify},
        {key(ServerMessages::Alert), &AgentManager::handleAlert},
        {key(ServerMessages::AgentStateChanged), &AgentManager::handleAgentStateChanged},
        {key(ServerMessages::Connected), &AgentManager::handleSessionConnected},
        {key(ServerMessages::Disconnected), &AgentManager::handleSessionDisconnected},
        {key(ServerMessages::InitiateClientSession), &AgentManager::handleInitiateClientSession},
    };
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    const Handler handler = handlers.value(textAt(object, ServerMessages::EventName));
    if (!handler) {
        m_log.error(QStringLiteral("UnHandled ViRezudUroruzo message, Message : ") + message);
        return;
    }
    (this->*handler)(object);
}

void AgentManager::handleAgentStateBroadcast(const QJsonObject &message)
{
    if (presenceSource == PresenceFromServer)
        updatePresenceList(objectAt(message, ServerMessages::Data).value(key(ServerMessages::AgentList)).toArray());
}

// The presence list is read from the data object, while the roster signal carries the count and
// list from the message's top level.
void AgentManager::handleRoster(const QJsonObject &message)
{
    if (presenceSource != PresenceFromServer)
        return;
    updatePresenceList(objectAt(message, ServerMessages::Data).value(key(ServerMessages::AgentList)).toArray());
    emit usersRoster(message.value(key(ServerMessages::AgentCount)).toInt(),
                     message.value(key(ServerMessages::AgentList)).toArray());
}

// Notify and alert differ only in the flag passed with the text.
void AgentManager::handleNotify(const QJsonObject &message)
{
    emit pushNotification(textAt(objectAt(message, ServerMessages::Data), ServerMessages::Message), true);
}

void AgentManager::handleAlert(const QJsonObject &message)
{
    emit pushNotification(textAt(objectAt(message, ServerMessages::Data), ServerMessages::Message), false);
}

// Only the last six characters of the session id are logged. Setting hadSession makes later
// connects use Reconnect.
void AgentManager::handleSessionConnected(const QJsonObject &message)
{
    sessionId = textAt(message, ServerMessages::SessionId);
    m_log.info(QStringLiteral("ViRezudUroruzo session connected, Session_Token : xxxx") + sessionId.right(6));
    hadSession = true;
    setServerState(SES_CONNECTED);
}

// A session closed by the server turns off automatic reconnect until restartSession turns it back
// on.
void AgentManager::handleSessionDisconnected(const QJsonObject &)
{
    autoReconnect = false;
    m_log.info(QStringLiteral("ViRezudUroruzo session disconnected"));
    setServerState(SES_CLOSED);
}

// Only the call channel is forwarded. The target goes to the call plugin as a MakeCall carrying
// only the destination number.
void AgentManager::handleInitiateClientSession(const QJsonObject &message)
{
    const QJsonObject data = objectAt(message, ServerMessages::Data);
    if (textAt(data, ServerMessages::Channel) != key(ServerMessages::CallChannel)) {
        m_log.warn(QStringLiteral("'Initiate client session' handled only for call channel"));
        return;
    }
    const QString to = textAt(data, ServerMessages::To);
    m_log.info(QStringLiteral("Sending initiate client session to Call Plugin,Call to : ") + to);
    sendToCall({{key(AgentBus::DestNum), to}});
}

// A non-numeric change time becomes 0. The new state goes to the UI, to local socket clients and,
// with the change data flattened to text, to a screen pop.
void AgentManager::handleAgentStateChanged(const QJsonObject &message)
{
    const QJsonObject data = objectAt(message, ServerMessages::Data);
    const qlonglong time = textAt(data, ServerMessages::StateChangeTime).toLongLong();
    const QString description = textAt(data, ServerMessages::StateDescription);
    const QJsonObject changeData = objectAt(data, ServerMessages::StateChangeData);
    currentState = description;
    m_log.debug(QStringLiteral("ViRezudUroruzo agent state changed : ") + description);
    emit userStateChanged(time, description, textAt(data, ServerMessages::State), QJsonObject());
    publishOwnState(time, description, textAt(data, ServerMessages::State));
    m_log.debug(QStringLiteral("Sending screen popup request, Data : ")
            + QString::fromUtf8(QJsonDocument(changeData).toJson(QJsonDocument::Compact)));
    emit screenPop(AgentStatesChannel, description, textValues(changeData), HomeSession::Id);
}

// ---- Agent states ---------------------------------------------------------

void AgentManager::changeState(QString stateLabel)
{
    if (quickDial) {
        const QVariantMap call{{key(AgentBus::DestNum), stateNumbers.value(stateLabel)},
                               {key(AgentBus::NoSession), false}};
        if (!sendToCall(call))
            m_log.debug(QStringLiteral(" Failed to state change using call plugin : ") + stateLabel);
        return;
    }
    if (serverState != SES_CONNECTED) {
        refuseStateChange();
        return;
    }
    if (stateLabel == LoginLabel)
        sendSessionMessage(ServerMessages::Login, QJsonObject());
    else if (stateLabel == LogoutLabel)
        sendSessionMessage(ServerMessages::Logout, QJsonObject());
    else
        sendSessionMessage(ServerMessages::ChangeAgentState,
                           {{key(ServerMessages::State), stateEnums.value(stateLabel)}});
    m_log.debug(QStringLiteral("State change sent request, State label : ") + stateLabel);
}

// In SES_CONNECTED, nothing is emitted. For example, while disconnected with a valid URL and a 30
// s interval, the toast reads "... reconnect back in 30 seconds".
void AgentManager::refuseStateChange()
{
    QString toast;
    QString line;
    switch (serverState) {
    case CON_DISCONNECTED:
        toast = serverUrl.isValid()
            ? QStringLiteral("Request failed, ViRezudUroruzo is disconnected reconnect back in ")
                + QString::number(reconnectInterval) + QStringLiteral(" seconds")
            : QStringLiteral("Request failed, ViRezudUroruzo is not connected");
        line = QStringLiteral("Request failed, ViRezudUroruzo not connected,Server state : CON_DISCONNECTED ");
        break;
    case CON_CONNECTED:
        toast = QStringLiteral("Request failed, ViRezudUroruzo not Ready,Please retry later ");
        line = QStringLiteral("Request failed, ViRezudUroruzo session not created yet,Server state : CON_CONNECTED ");
        break;
    case SES_CLOSED:
        toast = QStringLiteral("Request failed, ViRezudUroruzo closed the session");
        line = QStringLiteral("Request failed, ViRezudUroruzo closed session,Server state : SES_CONNECTED ");
        break;
    case SES_CONNECTED:
        return;
    }
    emit pushNotification(toast, false);
    m_log.error(line);
}

// The local API class name is both the topic and the message class, so clients subscribed to this
// manager receive their own state changes.
void AgentManager::publishOwnState(qlonglong time, const QString &label, const QString &stateEnum)
{
    const QJsonObject payload{
        {key(AgentSocket::State), label}, {key(AgentSocket::StateEnum), stateEnum}, {key(AgentSocket::Time), time}};
    emit eventToSockets(key(LocalApi::AgentManagerClass),
                        buildSocketMessage(key(LocalApi::AgentManagerClass), key(AgentSocket::StateChanged), payload));
}

// The state is stamped with the local clock in milliseconds, as the server's times are. The screen
// pop's replacements carry the status, contact and state read from the bus event.
void AgentManager::handleOwnPresence(const QVariantMap &info)
{
    const QString status = info.value(key(AgentBus::PresenceStatus)).toString();
    // Milliseconds, like the server's state-change time: the main window's clock reads that unit.
    const qlonglong now = QDateTime::currentMSecsSinceEpoch();
    currentState = status;
    emit userStateChanged(now, status, PresenceStateEnum, QJsonObject());
    publishOwnState(now, status, PresenceStateEnum);
    QHash<QString, QString> replaceMap;
    for (const char *name : {AgentBus::PresenceStatus, AgentBus::PresenceContact, AgentBus::PresenceState})
        replaceMap.insert(key(name), info.value(key(name)).toString());
    emit screenPop(AgentStatesChannel, status, replaceMap, HomeSession::Id);
}

// The agent's own entry updates its state and then also updates colleagues' presence when presence
// comes from the softphone, so its completion row follows too.
void AgentManager::handlePresence(const QVariantMap &info)
{
    const QString contact = info.value(key(AgentBus::PresenceContact)).toString();
    // Before provisioning the agent has no id; an entry without a contact is not the agent.
    if (!agentId.isEmpty() && contact == agentId)
        handleOwnPresence(info);
    if (presenceSource == PresenceFromSoftphone)
        updatePresence(contact, info.value(key(AgentBus::PresenceStatus)).toString(),
                       info.value(key(AgentBus::PresenceState)).toString());
}

// ---- Colleagues' presence and the completion model ------------------------

void AgentManager::updatePresenceList(const QJsonArray &agents)
{
    for (const QJsonValue &value : agents) {
        const QJsonObject agent = value.toObject();
        updatePresence(textAt(agent, ServerMessages::Id), textAt(agent, ServerMessages::DisplayState),
                       textAt(agent, ServerMessages::State));
    }
}

// The registry entry is updated only for a nonzero key. Every completion row whose number reads as
// the same integer is relabelled, so "012" and "12" match. For example, code "250" stores 101, and
// display "Unknown" clears the label.
void AgentManager::updatePresence(const QString &numberText, const QString &displayText, const QString &stateCode)
{
    const qint32 number = UserStatusRegistry::keyOf(numberText);
    if (number != 0) {
        if (UserStatus *status = userStatusRegistry()->find(number)) {
            const int code = stateCode.toInt();
            const bool serverCode = code >= ServerStateCodeFloor && code <= ServerStateCodeCeiling;
            status->setState(serverCode ? ServerStateCodeFloor : code);
            status->setDispState(displayText);
        }
    }
    const QString label = presenceLabel(displayText);
    const qint64 wanted = numberKey(numberText);
    QStandardItemModel *model = contactCompletionModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStandardItem *item = model->item(row);
        const QString rowNumber = item->data(NumberRole).toString();
        if (numberKey(rowNumber) != wanted)
            continue;
        item->setData(label, PresenceRole);
        item->setText(completionText(item->data(NameRole).toString(), rowNumber, label));
    }
}

// The display state comes from the registry when the number has an entry there, and from fallback
// otherwise.
QString AgentManager::registeredPresence(const QString &numberText, const QString &fallback) const
{
    const UserStatus *status = userStatusRegistry()->find(UserStatusRegistry::keyOf(numberText));
    return status ? status->getDispState() : fallback;
}

// All rows are replaced in one append after the model is emptied. Contacts without numbers are
// skipped, and only the first number is used.
void AgentManager::fillCompletionModel(const QVariantList &contacts)
{
    QList<QStandardItem *> rows;
    for (const QVariant &value : contacts) {
        const QVariantMap contact = value.toMap();
        const QVariantList numbers = contact.value(key(AgentBus::CallNumbers)).toList();
        if (numbers.isEmpty())
            continue;
        const QString numberText = numbers.first().toString();
        const QString label = presenceLabel(registeredPresence(numberText, UnknownPresence));
        rows.append(completionItem(contact.value(key(AgentBus::Name)).toString(), numberText, label));
    }
    QStandardItemModel *model = contactCompletionModel();
    model->setRowCount(0);
    model->invisibleRootItem()->appendRows(rows);
}

// Only "add" actions append a row. No check is made for an existing row with the same number. The
// padded fallback passes presenceLabel unchanged, because it differs from the plain "Unknown"
// text.
void AgentManager::addCompletionRow(const QString &contactInfo)
{
    const QJsonObject contact = QJsonDocument::fromJson(contactInfo.toUtf8()).object();
    if (textAt(contact, AgentBus::Action) != key(AgentBus::AddAction))
        return;
    const QJsonArray numbers = objectAt(contact, AgentBus::ContactData).value(key(AgentBus::CallNumbers)).toArray();
    if (numbers.isEmpty())
        return;
    const QString numberText = numbers.first().toString();
    const QString label = presenceLabel(registeredPresence(numberText, UnknownAddedPresence));
    contactCompletionModel()->appendRow(completionItem(textAt(contact, AgentBus::Name), numberText, label));
}

// ---- The event bus --------------------------------------------------------

bool AgentManager::sendToCall(const QVariantMap &info)
{
    return eventManager
        && eventManager->sendEvent(callAddress, ownAddress, key(AgentBus::CallClass), key(AgentBus::MakeCall), info);
}

// Contacts are requested only once loading ends and only if the contacts object has registered,
// and its address is learned in onNewObjectRegistered.
void AgentManager::onPluginLoadingComplete()
{
    if (contactsAddress.isNull() || !eventManager)
        return;
    if (!eventManager->sendEvent(contactsAddress, ownAddress, key(AgentBus::RolodeckClass), key(AgentBus::GetContacts),
                                 QVariantMap()))
        m_log.debug(QStringLiteral("Failed to fetch contacts"));
}

void AgentManager::onNewObjectRegistered(QUuid id, QString objectName)
{
    if (objectName == key(AgentBus::CallName))
        callAddress = id;
    else if (objectName == key(AgentBus::ContactsName))
        contactsAddress = id;
}

// Contact lists come through their own class. In the manager's class, any event name other than
// contact update and UI ready is treated as a presence report.
void AgentManager::onEventManagerEvents(QString eventClass, QString eventName, QUuid, QVariantMap info)
{
    if (eventClass == key(AgentBus::ContactUpdateClass)) {
        if (eventName == key(AgentBus::ContactsList))
            fillCompletionModel(info.value(key(AgentBus::Contacts)).toList());
        return;
    }
    if (eventClass != key(AgentBus::AgentManagerClass))
        return;
    if (eventName == key(AgentBus::ContactUpdate)) {
        addCompletionRow(info.value(key(AgentBus::ContactInfo)).toString());
    } else if (eventName == key(AgentBus::RolodeckUiReady)) {
        if (serverState == SES_CONNECTED)
            sendSessionMessage(ServerMessages::ContactSync, QJsonObject());
    } else {
        handlePresence(info);
    }
}

// ---- Local web socket clients ------------------------------------------------

QJsonObject AgentManager::greeting() const
{
    const QString token = AgentToken::make(agentId);
    const QJsonObject agentInfo{{key(AgentSocket::AgentId), agentId},    {key(AgentSocket::FirstName), firstName},
                                {key(AgentSocket::LastName), lastName},  {key(AgentSocket::EmailId), emailId},
                                {key(AgentSocket::Tenant), tenant},      {key(AgentSocket::SecretToken), token},
                                {key(AgentSocket::ProfileId), profileId}};
    return {{key(AgentSocket::AgentInfo), agentInfo},
            {key(AgentSocket::AgentState), currentState},
            {key(AgentSocket::Status), statesList},
            {key(AgentSocket::Channels), channelNames()}};
}

void AgentManager::socketClientsIsConnected(Socket *socket)
{
    if (!socket)
        return;
    // Straight on the new client's socket: the greeting ignores subscriptions.
    const QJsonDocument info = buildSocketMessage(key(LocalApi::AgentManagerClass), key(AgentSocket::Info), greeting());
    socket->sendTextMessage(QString::fromUtf8(info.toJson(QJsonDocument::Compact)));
}

// Requests for other classes get no reply at all. Every reply for this class carries an empty data
// object, with only the code and error differing.
void AgentManager::signalFromSockets(QUuid socketId, QJsonDocument message)
{
    const QJsonObject request = message.object();
    if (textAt(request, LocalApi::EventClassKey) != key(LocalApi::AgentManagerClass))
        return;
    const QString command = textAt(request, LocalApi::EventNameKey);
    const QJsonObject payload = objectAt(request, LocalApi::PayloadKey);
    const Reply reply = command == key(AgentSocket::InitiateSession) ? runInitiateSession(payload)
                                                                     : runStateCommand(command, payload);
    emit signalToSocket(
        socketId, buildSocketReply(reply.code, key(LocalApi::AgentManagerClass), command, QJsonObject(), reply.error));
}

// The request needs a channel or a target, and when both are empty it is an Error, not a Failure.
AgentManager::Reply AgentManager::runInitiateSession(const QJsonObject &payload)
{
    if (serverState != SES_CONNECTED)
        return {SocketStatus::Failure, key(AgentSocket::NotConnected)};
    const QString channel = textAt(payload, AgentSocket::Channel);
    const QString to = textAt(payload, AgentSocket::To);
    if (channel.isEmpty() && to.isEmpty())
        return {SocketStatus::Error, key(AgentSocket::MissingTarget)};
    sessionInitiated(channel, textAt(payload, AgentSocket::SubChannel), to);
    return {SocketStatus::Ok, QString()};
}

// Quick dial skips the session check. The check runs before the command is looked at, so without a
// session an unknown command gets Failure rather than UnknownCommand.
AgentManager::Reply AgentManager::runStateCommand(const QString &command, const QJsonObject &payload)
{
    if (!quickDial && serverState != SES_CONNECTED) {
        if (serverState == CON_CONNECTED)
            return {SocketStatus::Failure, key(AgentSocket::NotReady)};
        if (serverState == SES_CLOSED)
            return {SocketStatus::Failure, key(AgentSocket::SessionClosed)};
        return {SocketStatus::Failure, key(AgentSocket::NotConnected)};
    }
    if (command == key(AgentSocket::Login))
        changeState(LoginLabel);
    else if (command == key(AgentSocket::Logout))
        changeState(LogoutLabel);
    else if (command == key(AgentSocket::ChangeAgentState))
        changeState(textAt(payload, AgentSocket::StateName));
    else
        return {SocketStatus::Error, key(AgentSocket::UnknownCommand)};
    return {SocketStatus::Ok, QString()};
}

