/*
 * Declares the object that owns the agent's server link: it sends state, roster, notification and
 * socket traffic out as signals, and takes provisioning, socket and UI calls in through slots. The
 * connection and the client commands are QObject children. States, presence and identity are held
 * through unique pointers, which the forward declarations allow because the destructor is defined
 * out of line. m_serverState moves from CON_DISCONNECTED to CON_CONNECTED when the socket opens,
 * to SES_CONNECTED on the server's connected reply, and to SES_CLOSED on its disconnected reply.
 */
#ifndef AGENTMANAGER_H
#define AGENTMANAGER_H

#include "logtag.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <memory>

class AgentStates;
class DataStore;
class EventManager;
class LocalClientCommands;
class PresenceBook;
class ServerConnection;
class Socket;
struct AgentIdentity;

// The link to the contact-centre server, and its one face to the rest of the
// program: the session protocol over the connection (ServerConnection), the
// agent's states (AgentStates), the colleagues' presence (PresenceBook), the
// commands of local web socket clients (LocalClientCommands) and the
// agent-facing traffic on the event bus.
class AgentManager : public QObject
{
    Q_OBJECT
public:
    // The CON values describe the socket and the SES values the server session; the numbers are
    // fixed explicitly.
    enum EConnectionState { CON_CONNECTED = 0, CON_DISCONNECTED = 1, SES_CONNECTED = 2, SES_CLOSED = 3 };
    Q_ENUM(EConnectionState)

    explicit AgentManager(EventManager *eventManager, QObject *parent = nullptr);
    ~AgentManager() override;

signals:
    void connectionState(AgentManager::EConnectionState state);
    // extraInfo is an empty object in every emit; the time is in milliseconds since the epoch.
    void userStateChanged(qlonglong unixTime, QString stateLabel, QString stateENUM, QJsonObject extraInfo);
    void usersRoster(int userCount, QJsonArray agentList);
    // save is true only for the server's notify messages.
    void pushNotification(QString message, bool save);
    void eventToSockets(QString eventName, QJsonDocument message);
    // A reply to one socket, the one that sent the command.
    void signalToSocket(QUuid socketId, QJsonDocument message);
    // itemId is HomeSession::Id in both emits.
    void screenPop(QString channelType, QString event, QHash<QString, QString> popCommandReplaceMap, QUuid itemId);

public slots:
    void changeState(QString stateLabel);
    void provisioningStatus(int state);
    void restartSession();
    void signalFromSockets(QUuid socketId, QJsonDocument message);
    void socketClientsIsConnected(Socket *socket);
    void sessionInitiated(QString channel, QString subchannel, QString to);

private slots:
    void onPluginLoadingComplete();
    void onConnected();
    void onDisconnected();
    void onTextMessageReceived(QString message);
    void onKeyValueChanged(QString groupName, QString keyName, QString modifiedBy);
    void onPageValueChanged(QString groupName, QString modifiedBy);
    void onAboutToQuit();
    void onNewObjectRegistered(QUuid id, QString objectName);
    void onEventManagerEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);

private:
    // Settings.
    QVariant setting(const char *group, const char *name) const;
    void readLinkSettings();
    void readQuickDial();
    void readPresenceSource();
    void readProxyChoice();
    void readTlsSettings();
    void readIdentity();
    void reloadStates();

    // The server session.
    void setServerState(EConnectionState state);
    void sendToServer(const char *eventName, const QJsonObject &fields);
    void sendSessionMessage(const char *eventName, const QJsonObject &data);
    void sendConnect();
    QJsonArray channelNames() const;

    // Messages from the server, one handler per event name.
    void handleAgentStateBroadcast(const QJsonObject &message);
    void handleRoster(const QJsonObject &message);
    void handleNotify(const QJsonObject &message);
    void handleAlert(const QJsonObject &message);
    void handleAgentStateChanged(const QJsonObject &message);
    void handleSessionConnected(const QJsonObject &message);
    void handleSessionDisconnected(const QJsonObject &message);
    void handleInitiateClientSession(const QJsonObject &message);

    // The agent's states.
    void refuseStateChange();
    void publishOwnState(qlonglong time, const QString &label, const QString &stateEnum);
    void handlePresence(const QVariantMap &info);
    void handleOwnPresence(const QVariantMap &info);
    bool sendToCall(const QVariantMap &info);

    LogTag m_log;
    DataStore *m_dataStore = nullptr;
    EventManager *m_eventManager = nullptr;
    ServerConnection *m_connection = nullptr;
    LocalClientCommands *m_clients = nullptr;
    std::unique_ptr<AgentStates> m_states;
    std::unique_ptr<PresenceBook> m_presence;
    std::unique_ptr<AgentIdentity> m_identity;
    // Only SES_CONNECTED lets state changes, session initiation and contact sync reach the server.
    EConnectionState m_serverState = CON_DISCONNECTED;
    // Stays 0 until the setting is read; 1 takes colleagues' presence from the softphone and 2
    // from the server.
    int m_presenceSource = 0;
    // Chooses Reconnect over Connect in sendConnect.
    bool m_hadSession = false;
    bool m_quickDial = false;
    // Assigned by the server and kept across drops and restarts; reused by Reconnect and by every
    // session message.
    QString m_sessionId;
    // Null until the bus registers an object with the matching name; the contacts address below is
    // set the same way.
    QUuid m_callAddress;
    // Random per instance: this object's address on the bus and the sender of its events.
    QUuid m_ownAddress;
    QUuid m_contactsAddress;
};

// Together with the qRegisterMetaType call in the constructor, this lets the enum be held in a
// QVariant and sent over queued connections.
Q_DECLARE_METATYPE(AgentManager::EConnectionState)

#endif // AGENTMANAGER_H
