/*
 * Declares AgentManager, a QObject that owns a QWebSocket to the server together with two QTimers,
 * one for reconnects and one for pings. Text from the server arrives in onTextMessageReceived and
 * is split into one handle* method per event name, and the results leave as Qt signals. Local
 * clients enter through signalFromSockets with their socket's QUuid. Answers go back to a single
 * client through signalToSocket or to all clients through eventToSockets. The event bus comes in
 * through onEventManagerEvents and onNewObjectRegistered. Link state is kept in serverState, and
 * session state in sessionId and hadSession.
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
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

// Only pointers to these types are stored, so forward declarations are enough and the header
// avoids their includes.
class DataStore;
class EventManager;
class Socket;
class QTimer;
class QWebSocket;

// The link to the contact-centre server: one web socket kept open with
// reconnects and pings, the session protocol over it, the agent's states and
// the colleagues' presence, and the agent-facing traffic on the event bus.
class AgentManager : public QObject {
    Q_OBJECT
public:
    // Values 0 and 1 describe the socket link and 2 and 3 the session on top of it. The numbers
    // are written out, so reordering the names keeps each value.
    enum EConnectionState { CON_CONNECTED = 0, CON_DISCONNECTED = 1, SES_CONNECTED = 2, SES_CLOSED = 3 };
    // Q_ENUM registers the names with the meta-object system, so QDebug and QMetaEnum show
    // CON_CONNECTED instead of 0.
    Q_ENUM(EConnectionState)

    explicit AgentManager(EventManager *eventManager, QObject *parent = nullptr);
    ~AgentManager() override;

signals:
    void connectionState(AgentManager::EConnectionState state);
    // Gives both the human label and the enum name of the new state, with any further fields in a
    // JSON object.
    void userStateChanged(qlonglong unixTime, QString stateLabel, QString stateENUM, QJsonObject extraInfo);
    void usersRoster(int userCount, QJsonArray agentList);
    void pushNotification(QString message, bool save);
    // Has no socket id, unlike signalToSocket, which addresses exactly one client by its QUuid.
    void eventToSockets(QString eventName, QJsonDocument message);
    void signalToSocket(QUuid socketId, QJsonDocument message);
    // Hands receivers a string-to-string replacement map and the QUuid of the item the pop
    // concerns.
    void screenPop(QString channelType, QString event, QHash<QString, QString> popCommandReplaceMap, QUuid itemId);

public slots:
    void changeState(QString stateLabel);
    void provisioningStatus(int state);
    void restartSession();
    // The sender's QUuid travels with the message, so a reply can be routed back through
    // signalToSocket to that client only.
    void signalFromSockets(QUuid socketId, QJsonDocument message);
    void socketClientsIsConnected(Socket *socket);
    void sessionInitiated(QString channel, QString subchannel, QString to);

private slots:
    void onPluginLoadingComplete();
    void onReconnect();
    void onPingTimeOut();
    void onConnected();
    void onDisconnected();
    void onTextMessageReceived(QString message);
    void onSslErrors(QList<QSslError> errors);
    void onKeyValueChanged(QString groupName, QString keyName, QString modifiedBy);
    void onPageValueChanged(QString groupName, QString modifiedBy);
    void onAboutToQuit();
    void onNewObjectRegistered(QUuid id, QString objectName);
    void onEventManagerEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);
    void onPong(qulonglong elapsedTime, QByteArray payload);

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

    // The socket and the session protocol.
    void openSocket();
    void stopHeartBeats();
    void sendPing();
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

    // States and presence.
    void refuseStateChange();
    void publishOwnState(qlonglong time, const QString &label, const QString &stateEnum);
    void handlePresence(const QVariantMap &info);
    void handleOwnPresence(const QVariantMap &info);
    void updatePresenceList(const QJsonArray &agents);
    void updatePresence(const QString &numberText, const QString &displayText, const QString &stateCode);
    QString registeredPresence(const QString &numberText, const QString &fallback) const;
    void fillCompletionModel(const QVariantList &contacts);
    void addCompletionRow(const QString &contactInfo);
    bool sendToCall(const QVariantMap &info);

    // Local web socket clients.
    struct Reply {
        int code;
        QString error;
    };
    QJsonObject greeting() const;
    Reply runInitiateSession(const QJsonObject &payload);
    Reply runStateCommand(const QString &command, const QJsonObject &payload);

    // Starts at CON_DISCONNECTED because nothing is open when the object is constructed.
    EConnectionState serverState = CON_DISCONNECTED;
    LogTag m_log;
    // These raw pointers default to null. QWebSocket and QTimer are only forward-declared here, so
    // they must be created before they are dereferenced.
    DataStore *dataStore = nullptr;
    QWebSocket *webSocket = nullptr;
    QTimer *reconnectTimer = nullptr;
    QTimer *pingTimer = nullptr;
    EventManager *eventManager = nullptr;
    // Starts at 10000, while pingInterval and presenceSource start at 0.
    int reconnectInterval = 10000;
    int pingInterval = 0;
    int presenceSource = 0;
    bool autoReconnect = true;
    bool disconnectLogged = false;
    bool hadSession = false;
    bool quickDial = false;
    // Works together with onPong and onPingTimeOut, and starts false.
    bool pongReceived = false;
    // How the server's certificate is checked.
    bool ignoreSslErrors = false;
    QList<QSslCertificate> caCertificates;
    QString sessionId;
    QUrl serverUrl;
    // These are bus ids of the same type as the ones onNewObjectRegistered receives, and each is a
    // null QUuid until assigned.
    QUuid callAddress;
    QUuid ownAddress;
    QUuid contactsAddress;
    QString agentId;
    QString firstName;
    QString lastName;
    QString emailId;
    QString tenant;
    QString agentPassword;
    QString currentState;
    QString profileId;
    // statesList keeps the states as JSON, and the two string maps next to it give keyed lookups.
    // All three start empty.
    QJsonObject statesList;
    QMap<QString, QString> stateEnums;
    QMap<QString, QString> stateNumbers;
};

// Declares the enum under its qualified name, the same spelling the connectionState signal uses,
// so the value can be held in a QVariant.
Q_DECLARE_METATYPE(AgentManager::EConnectionState)

#endif // AGENTMANAGER_H
