/*
 * Turns settings, server messages, event-bus events and local socket requests into one agent
 * session with the contact-centre server. Settings reach this object only through the data store's
 * change signals, which refill the link, TLS, proxy, identity and state tables. When provisioning
 * succeeds, the connection is opened. Once the socket is up, a connect or reconnect message goes
 * out, and the server's connected reply stores the session id and moves m_serverState to
 * SES_CONNECTED. That is the only state in which state changes, session initiation and contact
 * sync are sent to the server. Incoming text is routed by its event name to one handler each, and
 * results leave as signals.
 */
#include "serverlink/agentmanager.h"

#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "localapi/socket.h"
#include "logging/logger.h"
#include "plugins/homesession.h"
#include "plugins/pluginfactory.h"
#include "protocol/agentsocketwords.h"
#include "protocol/buswords.h"
#include "protocol/localapiwords.h"
#include "protocol/provisioningstates.h"
#include "protocol/settingskeys.h"
#include "protocol/settingsschema.h"
#include "security/trustedcas.h"
#include "serverlink/agentidentity.h"
#include "serverlink/agentstates.h"
#include "serverlink/localclientcommands.h"
#include "serverlink/presencebook.h"
#include "serverlink/serverconnection.h"
#include "serverlink/servermessages.h"
#include "socketenvelope.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkProxyFactory>
#include <QSslCertificate>

namespace {

// Tag given to this class's log lines.
const QString WriterTag = QStringLiteral("AgentManager_Class");
const QString AgentStatesChannel = QStringLiteral("AgentStates");
// The state code of an own state learned from presence.
const QString PresenceStateEnum = QStringLiteral(" ");

// Keeps seconds × 1000 inside an int.
constexpr int MaxIntervalSeconds = 2000000;
// Where colleagues' presence comes from ("use_presence_from").
constexpr int PresenceFromSoftphone = 1;
constexpr int PresenceFromServer = 2;

// Turns a Latin-1 key constant into a QString for JSON, variant and settings lookups.
QString key(const char *word)
{
    return QLatin1String(word);
}

// A missing or non-object value gives an empty object, so chained lookups on a malformed message
// end in empty strings instead of failing.
QJsonObject objectAt(const QJsonObject &object, const char *name)
{
    return object.value(key(name)).toObject();
}

QString textAt(const QJsonObject &object, const char *name)
{
    return object.value(key(name)).toString();
}

// Clamps to 0..MaxIntervalSeconds: -5 gives 0, 3000000 gives 2000000, and 30 stays 30.
int boundedSeconds(int seconds)
{
    return qBound(0, seconds, MaxIntervalSeconds);
}

// Flattens one JSON level into text for a screen pop; values that are not strings, such as numbers
// or nested objects, become empty strings.
QHash<QString, QString> textValues(const QJsonObject &object)
{
    QHash<QString, QString> values;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        values.insert(it.key(), it.value().toString());
    return values;
}

// Maps the server state onto the link state that local clients are told; CON_DISCONNECTED, and any
// value outside the enum, fall through to Disconnected.
LocalClientCommands::Link commandLink(AgentManager::EConnectionState state)
{
    switch (state) {
    case AgentManager::CON_CONNECTED:
        return LocalClientCommands::Link::Connected;
    case AgentManager::SES_CONNECTED:
        return LocalClientCommands::Link::SessionOpen;
    case AgentManager::SES_CLOSED:
        return LocalClientCommands::Link::SessionClosed;
    case AgentManager::CON_DISCONNECTED:
        break;
    }
    return LocalClientCommands::Link::Disconnected;
}

} // namespace

AgentManager::AgentManager(EventManager *eventManager, QObject *parent)
    : QObject(parent)
    , m_log(Logger::tag(Logger::instance(), WriterTag))
    , m_dataStore(DataStore::current())
    , m_eventManager(eventManager)
    , m_states(std::make_unique<AgentStates>())
    , m_presence(std::make_unique<PresenceBook>())
    , m_identity(std::make_unique<AgentIdentity>())
    , m_ownAddress(QUuid::createUuid())
{
    // Registering by name lets the enum travel through queued connections, which copy signal
    // arguments through the meta-type system.
    qRegisterMetaType<AgentManager::EConnectionState>("AgentManager::EConnectionState");
    // Stays null without an event manager, and then no bus events reach onEventManagerEvents;
    // m_ownAddress is a fresh random id that is also the sender of every bus event this object
    // sends.
    EventObject *busObject = nullptr;
    if (eventManager)
        busObject = eventManager->registerObject(m_ownAddress, key(AgentBus::AgentManagerName), QString(), this);
    connect(PluginFactory::instance(), &PluginFactory::loadingComplete, this, &AgentManager::onPluginLoadingComplete);

    // Created before the connects below, which need the object; as a QObject child it still exists
    // in the destructor body, where it is shut down.
    m_connection = new ServerConnection(m_log, this);
    m_clients = new LocalClientCommands(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AgentManager::onAboutToQuit);
    connect(m_connection, &ServerConnection::connected, this, &AgentManager::onConnected);
    connect(m_connection, &ServerConnection::disconnected, this, &AgentManager::onDisconnected);
    connect(m_connection, &ServerConnection::textMessageReceived, this, &AgentManager::onTextMessageReceived);
    connect(m_connection, &ServerConnection::pushNotification, this, &AgentManager::pushNotification);
    connect(m_clients, &LocalClientCommands::initiateSession, this, &AgentManager::sessionInitiated);
    connect(m_clients, &LocalClientCommands::changeState, this, &AgentManager::changeState);
    // Without a data store no setting is ever read, so identity, states, quick dial and presence
    // source keep their defaults.
    if (m_dataStore) {
        connect(m_dataStore, &DataStore::keyValueChanged, this, &AgentManager::onKeyValueChanged);
        connect(m_dataStore, &DataStore::pageValueChanged, this, &AgentManager::onPageValueChanged);
    }
    if (eventManager)
        connect(eventManager, &EventManager::newObjectRegistered, this, &AgentManager::onNewObjectRegistered);
    if (busObject)
        connect(busObject, &EventObject::events, this, &AgentManager::onEventManagerEvents);
}

// Runs while m_connection, a child of this object, still exists; Qt deletes children only after
// this body returns.
AgentManager::~AgentManager()
{
    m_connection->shutDown();
}

// ---- Settings -------------------------------------------------------------

QVariant AgentManager::setting(const char *group, const char *name) const
{
    return m_dataStore ? m_dataStore->getData(key(group), key(name)) : QVariant();
}

void AgentManager::readLinkSettings()
{
    const QString url =
        setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::StateChangeUrlKey).toString().trimmed();
    // An empty URL reports CON_DISCONNECTED but leaves the connection's previous URL in place, and
    // m_serverState is not changed.
    if (url.isEmpty()) {
        m_log.error(QStringLiteral("ViRezudUroruzo url is invalid or empty"));
        emit connectionState(CON_DISCONNECTED);
    } else {
        m_connection->setServerUrl(QUrl(url, QUrl::TolerantMode));
    }
    // A setting of 0, a negative value or no setting at all ends as 0 here and so takes the
    // default: -3 becomes 0 and then DefaultReconnectSeconds, while 45 stays 45.
    const int reconnectSeconds =
        boundedSeconds(setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::ServerReconnectIntervalKey).toInt());
    m_connection->setReconnectSeconds(reconnectSeconds > 0 ? reconnectSeconds
                                                           : SettingsSchema::DefaultReconnectSeconds);
    // A negative interval is out of range, like 0: no pings.
    m_connection->setPingSeconds(
        boundedSeconds(setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::WebSocketPingIntervalKey).toInt()));
}

void AgentManager::readQuickDial()
{
    m_quickDial = setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::UseQuickDialKey).toBool();
}

void AgentManager::readPresenceSource()
{
    m_presenceSource = setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::UsePresenceFromKey).toInt();
}

void AgentManager::readProxyChoice()
{
    const bool useSystem = setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::UseSystemProxyKey).toBool();
    m_log.debug(QStringLiteral("Use system configuration for proxy : %1 ").arg(useSystem ? 1 : 0));
    // Process-wide: this switches proxy lookup for every Qt network request in the program, not
    // just the server link.
    QNetworkProxyFactory::setUseSystemConfiguration(useSystem);
}

void AgentManager::readTlsSettings()
{
    const bool ignoreErrors =
        setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::IgnoreServerSslErrorsKey).toBool();
    const QString caFile =
        setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::ProvisioningCaFileKey).toString().trimmed();
    QList<QSslCertificate> caCertificates;
    // An empty file name passes an empty list to the connection; so does a file from which nothing
    // could be read, after a warning.
    if (!caFile.isEmpty()) {
        caCertificates = TrustedCas::systemPlusFile(caFile);
        if (caCertificates.isEmpty())
            m_log.warn(QStringLiteral("No certificate could be read from the CA file : ") + caFile);
    }
    m_connection->setTls(ignoreErrors, caCertificates);
}

void AgentManager::readIdentity()
{
    *m_identity = AgentIdentity::read(m_dataStore);
    // Any account_info change also re-reads the states list, but only the list: the label-to-code
    // and label-to-number tables stay as reloadStates last built them.
    m_states->replaceList(setting(SettingsKeys::StatusGroup, SettingsKeys::StatesListKey).toString());
}

void AgentManager::reloadStates()
{
    m_states->reload(setting(SettingsKeys::StatusGroup, SettingsKeys::StatesListKey).toString());
}

void AgentManager::onKeyValueChanged(QString groupName, QString keyName, QString)
{
    // The third argument, who made the change, is unused. The reconnect and ping intervals are
    // re-read only with the URL key or a whole-page change; other general keys not listed here are
    // ignored.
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
        // Any key in the account group re-reads the whole identity.
        readIdentity();
    } else if (groupName == key(SettingsKeys::StatusGroup) && keyName == key(SettingsKeys::StatesListKey)) {
        reloadStates();
    }
}

void AgentManager::onPageValueChanged(QString groupName, QString)
{
    if (groupName == key(SettingsKeys::AccountInfoGroup)) {
        readIdentity();
    } else if (groupName == key(SettingsKeys::GeneralSettingGroup)) {
        // A page change runs every reader of the group at once, the same readers a single key
        // would call.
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
    // Only Successful and Aborted are acted on; any other provisioning state is ignored.
    if (state == Provisioning::Successful) {
        // An empty URL setting never reaches the connection, so this is checked here; the early
        // return emits no state, and listeners keep the last one.
        if (m_connection->serverUrl().isEmpty()) {
            m_log.error(QStringLiteral("Aborting the ViRezudUroruzo connection,Error:URL is empty"));
            return;
        }
        m_connection->open();
        m_log.info(QStringLiteral("Connecting to ViRezudUroruzo"));
    } else if (state == Provisioning::Aborted) {
        m_log.error(QStringLiteral("Aborting the ViRezudUroruzo connection,Error:Provisioning aborted"));
        emit connectionState(CON_DISCONNECTED);
    }
}

// Stores and announces the state together; onConnected and restartSession set m_serverState
// directly instead.
void AgentManager::setServerState(EConnectionState state)
{
    m_serverState = state;
    emit connectionState(state);
}

void AgentManager::onConnected()
{
    // Set before sendConnect so the state is already CON_CONNECTED while the connect message goes
    // out; the signal follows it.
    m_serverState = CON_CONNECTED;
    sendConnect();
    emit connectionState(CON_CONNECTED);
}

void AgentManager::onDisconnected()
{
    setServerState(CON_DISCONNECTED);
}

void AgentManager::restartSession()
{
    m_connection->stopPings();
    m_log.info(QStringLiteral("Restart session request from user"));
    // The disconnect carries the old session id from m_sessionId, which is not cleared.
    sendSessionMessage(ServerMessages::Disconnect, QJsonObject());
    // Set without emitting, so listeners hear of the change only from later connection signals.
    m_serverState = CON_DISCONNECTED;
    // Cleared so that the next onConnected sends Connect instead of Reconnect with the old id.
    m_hadSession = false;
    m_connection->restart();
    emit pushNotification(QStringLiteral("Restarting ViRezudUroruzo session"), false);
}

void AgentManager::onAboutToQuit()
{
    // Sent only while the socket is open; a closed link gets nothing at exit.
    if (m_connection->isOpen())
        sendSessionMessage(ServerMessages::Disconnect, QJsonObject());
}

// ---- The server session -----------------------------------------------------

void AgentManager::sendToServer(const char *eventName, const QJsonObject &fields)
{
    // A copy of the caller's fields; the event name and class inserted next overwrite any keys of
    // the same name that the caller passed.
    QJsonObject message = fields;
    message.insert(key(ServerMessages::EventName), key(eventName));
    message.insert(key(ServerMessages::EventClass), key(ServerMessages::AgentClass));
    m_connection->send(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void AgentManager::sendSessionMessage(const char *eventName, const QJsonObject &data)
{
    // Before the first session, m_sessionId is empty and is sent as such.
    sendToServer(eventName, {{key(ServerMessages::SessionId), m_sessionId}, {key(ServerMessages::Data), data}});
}

void AgentManager::sendConnect()
{
    // The credentials come from the identity last read; before any account_info change they are
    // empty strings.
    QJsonObject fields{
        {key(ServerMessages::Channels), channelNames()},
        {key(ServerMessages::Auth),
         QJsonObject{{key(ServerMessages::AuthAgentId), m_identity->agentId},
                     {key(ServerMessages::AuthTenantId), m_identity->tenant},
                     {key(ServerMessages::AuthPassword), m_identity->password}}},
    };
    // m_hadSession turns true on the server's connected reply and back to false only in
    // restartSession, so a dropped link that reconnects resumes the same session with Reconnect.
    if (!m_hadSession) {
        sendToServer(ServerMessages::Connect, fields);
        return;
    }
    fields.insert(key(ServerMessages::SessionId), m_sessionId);
    sendToServer(ServerMessages::Reconnect, fields);
}

QJsonArray AgentManager::channelNames() const
{
    // The bus's registered names, taken as the keys of its map; without an event manager the list
    // is empty.
    return m_eventManager ? QJsonArray::fromStringList(m_eventManager->registeredNames().keys()) : QJsonArray();
}

void AgentManager::sessionInitiated(QString channel, QString subchannel, QString to)
{
    // Only an open server session accepts the request; in any other state the user gets a toast
    // that is not saved.
    if (m_serverState != SES_CONNECTED) {
        emit pushNotification(QStringLiteral("ViRezudUroruzo is not connected"), false);
        return;
    }
    sendSessionMessage(ServerMessages::InitiateSession,
                       {{key(ServerMessages::Channel), channel},
                        {key(ServerMessages::SubChannel), subchannel},
                        {key(ServerMessages::To), to}});
    m_log.info(QStringLiteral("Initiate Session Request , channel: ") + channel + QStringLiteral(" subchannel: ")
               + subchannel + QStringLiteral(" Destination: ") + to);
}

// ---- Messages from the server ---------------------------------------------

void AgentManager::onTextMessageReceived(QString message)
{
    using Handler = void (AgentManager::*)(const QJsonObject &);
    // Built once, on the first call. Event names not in the table end in the unhandled branch
    // below, and so does text that is not a JSON object, which parses to an empty object.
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
    // An unknown name gives a null member pointer from value().
    const Handler handler = handlers.value(textAt(object, ServerMessages::EventName));
    if (!handler) {
        m_log.error(QStringLiteral("UnHandled ViRezudUroruzo message, Message : ") + message);
        return;
    }
    (this->*handler)(object);
}

void AgentManager::handleAgentStateBroadcast(const QJsonObject &message)
{
    // Used only when the presence source setting is 2; otherwise the broadcast is dropped.
    if (m_presenceSource == PresenceFromServer)
        m_presence->updateList(objectAt(message, ServerMessages::Data).value(key(ServerMessages::AgentList)).toArray());
}

void AgentManager::handleRoster(const QJsonObject &message)
{
    if (m_presenceSource != PresenceFromServer)
        return;
    // The book takes its list from the data object, while the roster signal reads the count and
    // list from the message's top level.
    m_presence->updateList(objectAt(message, ServerMessages::Data).value(key(ServerMessages::AgentList)).toArray());
    emit usersRoster(message.value(key(ServerMessages::AgentCount)).toInt(),
                     message.value(key(ServerMessages::AgentList)).toArray());
}

void AgentManager::handleNotify(const QJsonObject &message)
{
    // The true flag asks listeners to keep the notification; alerts below pass false.
    emit pushNotification(textAt(objectAt(message, ServerMessages::Data), ServerMessages::Message), true);
}

void AgentManager::handleAlert(const QJsonObject &message)
{
    emit pushNotification(textAt(objectAt(message, ServerMessages::Data), ServerMessages::Message), false);
}

void AgentManager::handleSessionConnected(const QJsonObject &message)
{
    m_sessionId = textAt(message, ServerMessages::SessionId);
    // Only the last six characters of the session id reach the log.
    m_log.info(QStringLiteral("ViRezudUroruzo session connected, Session_Token : xxxx") + m_sessionId.right(6));
    m_hadSession = true;
    setServerState(SES_CONNECTED);
}

void AgentManager::handleSessionDisconnected(const QJsonObject &)
{
    // Automatic reconnection is switched off before the state moves to SES_CLOSED; m_hadSession
    // and the session id are kept.
    m_connection->setAutoReconnect(false);
    m_log.info(QStringLiteral("ViRezudUroruzo session disconnected"));
    setServerState(SES_CLOSED);
}

void AgentManager::handleInitiateClientSession(const QJsonObject &message)
{
    const QJsonObject data = objectAt(message, ServerMessages::Data);
    // Only the call channel is forwarded; other channels are logged and dropped.
    if (textAt(data, ServerMessages::Channel) != key(ServerMessages::CallChannel)) {
        m_log.warn(QStringLiteral("'Initiate client session' handled only for call channel"));
        return;
    }
    const QString to = textAt(data, ServerMessages::To);
    m_log.info(QStringLiteral("Sending initiate client session to Call Plugin,Call to : ") + to);
    sendToCall({{key(AgentBus::DestNum), to}});
}

void AgentManager::handleAgentStateChanged(const QJsonObject &message)
{
    const QJsonObject data = objectAt(message, ServerMessages::Data);
    // The server sends the time as text; a missing or non-numeric value becomes 0.
    const qlonglong time = textAt(data, ServerMessages::StateChangeTime).toLongLong();
    const QString description = textAt(data, ServerMessages::StateDescription);
    const QJsonObject changeData = objectAt(data, ServerMessages::StateChangeData);
    // Stored as the current state label, which the greeting to new socket clients reports.
    m_states->setCurrent(description);
    m_log.debug(QStringLiteral("ViRezudUroruzo agent state changed : ") + description);
    emit userStateChanged(time, description, textAt(data, ServerMessages::State), QJsonObject());
    publishOwnState(time, description, textAt(data, ServerMessages::State));
    m_log.debug(QStringLiteral("Sending screen popup request, Data : ")
                + QString::fromUtf8(QJsonDocument(changeData).toJson(QJsonDocument::Compact)));
    // The change data's string values become the pop's replacement map; non-string values arrive
    // as empty text.
    emit screenPop(AgentStatesChannel, description, textValues(changeData), HomeSession::Id);
}

// ---- Agent states ---------------------------------------------------------

void AgentManager::changeState(QString stateLabel)
{
    // Quick dial bypasses the server session entirely: the label's configured number is dialled
    // through the call plugin, and a label not in the table dials an empty number.
    if (m_quickDial) {
        const QVariantMap call{{key(AgentBus::DestNum), m_states->numberOf(stateLabel)},
                               {key(AgentBus::NoSession), false}};
        if (!sendToCall(call))
            m_log.debug(QStringLiteral(" Failed to state change using call plugin : ") + stateLabel);
        return;
    }
    if (m_serverState != SES_CONNECTED) {
        refuseStateChange();
        return;
    }
    // The login and logout labels have their own messages. Any other label is sent as its state
    // code, which is empty for a label not in the table.
    if (stateLabel == AgentStates::LoginLabel)
        sendSessionMessage(ServerMessages::Login, QJsonObject());
    else if (stateLabel == AgentStates::LogoutLabel)
        sendSessionMessage(ServerMessages::Logout, QJsonObject());
    else
        sendSessionMessage(ServerMessages::ChangeAgentState,
                           {{key(ServerMessages::State), m_states->enumOf(stateLabel)}});
    m_log.debug(QStringLiteral("State change sent request, State label : ") + stateLabel);
}

void AgentManager::refuseStateChange()
{
    QString toast;
    QString line;
    // Each non-session state has its own toast and log line; SES_CONNECTED returns without either.
    switch (m_serverState) {
    case CON_DISCONNECTED:
        // The reconnect delay is quoted only when the connection's URL is valid; for example, a
        // 30-second interval gives "reconnect back in 30 seconds".
        toast = m_connection->serverUrl().isValid()
            ? QStringLiteral("Request failed, ViRezudUroruzo is disconnected reconnect back in ")
                + QString::number(m_connection->reconnectSeconds()) + QStringLiteral(" seconds")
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

void AgentManager::publishOwnState(qlonglong time, const QString &label, const QString &stateEnum)
{
    const QJsonObject payload{
        {key(AgentSocket::State), label}, {key(AgentSocket::StateEnum), stateEnum}, {key(AgentSocket::Time), time}};
    // The signal's first argument is the agent-manager class name; the payload is wrapped by
    // buildSocketMessage under the state-changed event.
    emit eventToSockets(key(LocalApi::AgentManagerClass),
                        buildSocketMessage(key(LocalApi::AgentManagerClass), key(AgentSocket::StateChanged), payload));
}

void AgentManager::handleOwnPresence(const QVariantMap &info)
{
    const QString status = info.value(key(AgentBus::PresenceStatus)).toString();
    // Milliseconds, like the server's state-change time: the main window's clock reads that unit.
    const qlonglong now = QDateTime::currentMSecsSinceEpoch();
    // A state learned from presence replaces the label the server last set, and goes out with the
    // fixed PresenceStateEnum code.
    m_states->setCurrent(status);
    emit userStateChanged(now, status, PresenceStateEnum, QJsonObject());
    publishOwnState(now, status, PresenceStateEnum);
    QHash<QString, QString> replaceMap;
    // The replace map always holds these three keys; a key absent from the info is empty text.
    for (const char *name : {AgentBus::PresenceStatus, AgentBus::PresenceContact, AgentBus::PresenceState})
        replaceMap.insert(key(name), info.value(key(name)).toString());
    emit screenPop(AgentStatesChannel, status, replaceMap, HomeSession::Id);
}

void AgentManager::handlePresence(const QVariantMap &info)
{
    const QString contact = info.value(key(AgentBus::PresenceContact)).toString();
    // Before provisioning the agent has no id; an entry without a contact is not the agent.
    if (!m_identity->agentId.isEmpty() && contact == m_identity->agentId)
        handleOwnPresence(info);
    // The agent's own entry is stored in the book here too. With a presence source of 0 or 2,
    // softphone presence leaves the book unchanged.
    if (m_presenceSource == PresenceFromSoftphone)
        m_presence->update(contact, info.value(key(AgentBus::PresenceStatus)).toString(),
                           info.value(key(AgentBus::PresenceState)).toString());
}

// ---- The event bus --------------------------------------------------------

bool AgentManager::sendToCall(const QVariantMap &info)
{
    // Fails without an event manager; m_callAddress stays null until an object with the call
    // plugin's name registers.
    return m_eventManager
        && m_eventManager->sendEvent(m_callAddress, m_ownAddress, key(AgentBus::CallClass), key(AgentBus::MakeCall),
                                     info);
}

void AgentManager::onPluginLoadingComplete()
{
    // Contacts are requested only if the contacts object registered before loading completed; a
    // later registration gets no request from here.
    if (m_contactsAddress.isNull() || !m_eventManager)
        return;
    if (!m_eventManager->sendEvent(m_contactsAddress, m_ownAddress, key(AgentBus::RolodeckClass),
                                   key(AgentBus::GetContacts), QVariantMap()))
        m_log.debug(QStringLiteral("Failed to fetch contacts"));
}

void AgentManager::onNewObjectRegistered(QUuid id, QString objectName)
{
    // A later registration with the same name replaces the stored address.
    if (objectName == key(AgentBus::CallName))
        m_callAddress = id;
    else if (objectName == key(AgentBus::ContactsName))
        m_contactsAddress = id;
}

void AgentManager::onEventManagerEvents(QString eventClass, QString eventName, QUuid, QVariantMap info)
{
    // Within the contact-update class only the full list is handled; other event names there are
    // dropped.
    if (eventClass == key(AgentBus::ContactUpdateClass)) {
        if (eventName == key(AgentBus::ContactsList))
            m_presence->fill(info.value(key(AgentBus::Contacts)).toList());
        return;
    }
    if (eventClass != key(AgentBus::AgentManagerClass))
        return;
    // In the agent-manager class, every event name other than these two is treated as a presence
    // update.
    if (eventName == key(AgentBus::ContactUpdate)) {
        m_presence->add(info.value(key(AgentBus::ContactInfo)).toString());
    } else if (eventName == key(AgentBus::RolodeckUiReady)) {
        // The sync request needs an open session and is skipped without notice otherwise.
        if (m_serverState == SES_CONNECTED)
            sendSessionMessage(ServerMessages::ContactSync, QJsonObject());
    } else {
        handlePresence(info);
    }
}

// ---- Local web socket clients ------------------------------------------------

void AgentManager::socketClientsIsConnected(Socket *socket)
{
    // A null socket is ignored.
    if (!socket)
        return;
    // Straight on the new client's socket: the greeting ignores subscriptions.
    const QJsonDocument info =
        LocalClientCommands::greeting(*m_identity, m_states->current(), m_states->list(), channelNames());
    socket->sendTextMessage(QString::fromUtf8(info.toJson(QJsonDocument::Compact)));
}

void AgentManager::signalFromSockets(QUuid socketId, QJsonDocument message)
{
    const QJsonObject request = message.object();
    // Requests for other classes are ignored. The reply goes only to the socket that asked, built
    // with the current link state and quick-dial choice.
    if (textAt(request, LocalApi::EventClassKey) != key(LocalApi::AgentManagerClass))
        return;
    emit signalToSocket(socketId,
                        m_clients->run(textAt(request, LocalApi::EventNameKey), objectAt(request, LocalApi::PayloadKey),
                                       commandLink(m_serverState), m_quickDial));
}
