#ifndef WEBSOCKETSERVER_H
#define WEBSOCKETSERVER_H

#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSslError>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QWebSocketProtocol>
#include <QWebSocketServer>

class AllowedOrigins;
class TlsOnFirstClient;
class ConnectionGate;
class FloodLog;
class QWebSocketCorsAuthenticator;
class Socket;

// The local web socket interface: clients subscribe to event classes (at
// connect with the query "subscribeEvents", or by a "socket" message) and get
// the events published in them; every message they send is passed on. Only
// classes on the allow-list are published. Handshakes from web pages whose
// origin is not allowed are refused; clients that reached us under a host
// name other than loopback are dropped before they are served.
class WebSocketServer : public QObject
{
    Q_OBJECT
public:
    // The local API's messages are small: the largest (a notice, a screen pop with its headers) is far
    // below this, and one message at this bound is parsed within a few milliseconds.
    static constexpr qint64 MaxIncomingMessageBytes = 1024 * 1024;
    // A client that leaves more than this unread is dropped.
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;
    // How often the clients' unread bytes are looked at (pongs are queued behind our back).
    static constexpr int UnsentCheckMs = 100;
    // Clients are pinged this often and dropped once they answered nothing for `DeadAfterMs`.
    static constexpr int PingIntervalMs = 20000;
    static constexpr int DeadAfterMs = 60000;
    // A client's opening handshake must be through within this.
    static constexpr int HandshakeTimeOutMs = 5000;
    // Received messages are handled for at most this long before the window gets its turn.
    static constexpr int HandlingSliceMs = 10;
    // What one client may hold of this process's memory: its messages read and not
    // handled yet, what its connection read ahead and what waits to be sent to it.
    // Past it nothing more is read from it (the rest waits in the system's buffers)
    // until its messages are handled and it reads what was sent.
    static constexpr qint64 MaxHeldBytes = 256 * 1024;
    // What a waiting message costs past its text (its share of the queue).
    static constexpr qint64 MessageCostBytes = 64;

    explicit WebSocketServer(QObject *parent = nullptr);
    ~WebSocketServer() override;

    void setCertificateFile(QString path);
    void setKeyFile(QString path);
    // Without one, only handshakes that carry no Origin are accepted.
    void setAllowedOrigins(AllowedOrigins *allowedOrigins);

    // 0 when listening, 1 when not (the reason in errorString()). A secure
    // server whose certificate or key cannot be read does not listen.
    int start(QString serverName, QWebSocketServer::SslMode mode, QHostAddress address, quint16 port);
    QString errorString() const { return m_error; }
    void close();
    quint16 serverPort() const;
    void addEventClass(QString eventClass);
    // Clients kept at once (ConnectionGate's default); a newcomer to a full
    // server takes the place of the client silent longest among those that do
    // not answer pings, or is turned away when every client answers them.
    void setClientLimit(int total);
    // Tests shorten these.
    void setPingTimes(int intervalMs, int deadAfterMs);
    int clientCount() const { return m_clients.size(); }

signals:
    void clientsIsConnected(Socket *socket);
    void signalFromSockets(QUuid socketId, QJsonDocument message);

public slots:
    void eventToSockets(QString eventClass, QJsonDocument message);
    void signalToSocket(QUuid socketId, QJsonDocument message);

private slots:
    void onNewConnection();
    void onClientsIsConnected(Socket *socket);
    void onClientsIsDisconnected(QUuid socketId, QString reason, QWebSocketProtocol::CloseCode code);
    void onTextMessageReceived(QString message, QUuid socketId);
    void onSslErrors(QList<QSslError> error);

private:
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator);
    // A "socket" message: the client's new subscriptions, answered with those accepted.
    void updateSubscriptions(const QUuid &socketId, const QJsonObject &object);
    void sendTo(Socket *socket, const QJsonDocument &message);
    // False when the client was dropped for what it leaves unread.
    bool keepsUp(Socket *socket);
    void dropClient(Socket *socket);
    void checkUnsent();
    void pingClients();
    void onAcceptError(QAbstractSocket::SocketError error);
    // One message of each client in turn, for a slice of time.
    void handleWaiting();
    void handleMessage(const QUuid &socketId, const QString &message);
    // Holds the client's reading while it is over its budget, releases it once back under.
    void keepWithinBudget(Socket *socket);
    qint64 heldBytes(Socket *socket) const;

    struct Waiting
    {
        QQueue<QString> messages;
        qint64 bytes = 0;
    };

    QString m_certificateFile;
    QString m_keyFile;
    QStringList m_allowedClasses;
    QMap<QUuid, Socket *> m_clients;
    QWebSocketServer *m_server = nullptr;
    QPointer<TlsOnFirstClient> m_tlsSetUp;
    bool m_started = false;
    QString m_error;
    QPointer<AllowedOrigins> m_allowedOrigins;
    ConnectionGate *m_gate;
    // Every client's refusals, so that a flood of clients writes two lines.
    FloodLog *m_floodLog;
    QTimer m_unsentCheck;
    QTimer m_pingTimer;
    int m_deadAfterMs = DeadAfterMs;
    // What each client's bursts brought, handled a message of each client at a
    // time in the order of `m_turns`.
    QHash<QUuid, Waiting> m_waiting;
    QQueue<QUuid> m_turns;
    QTimer m_handling;
};

#endif // WEBSOCKETSERVER_H
