#ifndef CONNECTIONMANAGER_H
#define CONNECTIONMANAGER_H

#include "floodlog.h"

#include <QJsonObject>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebSocket>

// One web socket link to the chat server: authenticates, keeps itself alive
// with pings, reconnects after a loss and turns the server's JSON frames into
// signals. The home plugin holds the agent's main link; every chat panel opens
// a session link of its own from QML.
class ConnectionManager : public QObject
{
    Q_OBJECT
public:
    enum ServerState { Connected = 0, Disconnected = 1, SessionConnect = 2, SessionDisconnected = 3 };
    Q_ENUM(ServerState)

    // Far beyond any chat frame: a larger one is refused and the link starts again.
    static constexpr qint64 MaxIncomingFrameBytes = 8 * 1024 * 1024;

    explicit ConnectionManager(QObject *parent = nullptr);
    ~ConnectionManager() override;

    Q_INVOKABLE void createMainConnection(QString agentID, QString agentPassword, QString tenant, QUrl link,
                                          int reconnectTime);
    Q_INVOKABLE void createSessionConnection(QString sessionToken, QString link, int reconnectTime);
    Q_INVOKABLE void closeSession();
    Q_INVOKABLE QString getSessionToken();
    // True while the agent's acceptance of the chat waits for the main link.
    Q_INVOKABLE bool answerPending(QString chatId) const;

    // The heart-beat period; tests shorten it.
    void setPingInterval(int milliseconds);
    // How long an opening may take before it is given up and retried; tests shorten it.
    void setOpenTimeout(int milliseconds);

signals:
    void message(QString eventName, QString eventClass, QJsonObject payload);
    void connetionState(ConnectionManager::ServerState state);
    void connetionStateChange(QVariant state);
    // The main link has told the server the agent accepted the chat.
    void answerSent(QString chatId);
    // Everything sent before `mark` (from sendTracked) is at the server: the
    // pong of a ping that followed it came back. A loss (state Disconnected)
    // forfeits every mark not yet reported.
    void delivered(qint64 mark);

public slots:
    // False when nothing was sent: no session id yet, or the link is down.
    bool sendMessage(QString event, QString eventClass, QJsonObject payload);
    // Sends as sendMessage does and follows the frame with a ping: the mark
    // that `delivered` reports once the server has the frame; 0 when nothing
    // was sent.
    qint64 sendTracked(QString event, QString eventClass, QJsonObject payload);

private slots:
    void onTextMessageReceived(QString mes);
    void onConnected();
    void onDisconnected();
    void onSslErrors(QList<QSslError> errors);
    void reconnect();
    void onPingTimeOut();
    void onPong(qulonglong elapsedTime, QByteArray payload);
    void onOpenTimeOut();

private:
    void open();
    void sendConnect();
    void sendFrame(const QJsonObject &frame);
    // A ping numbered in order: its pong proves everything sent before it.
    qint64 sendPing();
    void reportState(ServerState state);
    QString linkClass() const;

    bool isMainLink = false;
    QUrl link;
    QString sessionId;
    QString referenceSessionId;
    QString agentId;
    QString tenant;
    QString password;
    QTimer reconnectTimer;
    QTimer pingTimer;
    QTimer openTimer;
    QWebSocket socket;
    // The server decides how often the link's events come: a flood of them writes two lines.
    FloodLog floodLog;
    bool established = false;
    // Set by an opening, cleared by the loss of its socket.
    bool opened = false;
    bool autoReconnect = true;
    // The pong of the ping awaited by the heart beat came back.
    bool pongReceived = false;
    qint64 lastPing = 0;
    qint64 awaitedPing = 0;
};

#endif // CONNECTIONMANAGER_H
