#ifndef SOCKET_H
#define SOCKET_H

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWebSocket>

// One local web socket client: the accepted connection, its id and the event
// classes it receives. Deleting it deletes the connection (later).
class Socket : public QWebSocket
{
    Q_OBJECT
public:
    Socket(QWebSocket *connection, const QStringList &subscriptions, QObject *parent = nullptr);
    ~Socket() override;

    QUuid socketId() const { return m_socketId; }
    QStringList subscriptions() const { return m_subscriptions; }
    void setSubscriptions(QStringList subscriptions) { m_subscriptions = subscriptions; }
    // Bytes queued for the client and not yet taken by it.
    qint64 unsentBytes() const;
    // Hangs up at once, without a closing handshake the client might never read.
    void drop();
    // Each ping carries its own random payload: only the client that read it can answer it.
    void ping();
    // Since the client last answered a ping or sent a message (or connected).
    qint64 silentMs() const { return m_heard.elapsed(); }
    // The client answered a ping, and has not left the latest one unanswered for long.
    bool answersPings() const;

    // How long an answer to a ping may take before the client counts as not answering.
    static constexpr int PingAnswerMs = 5000;

signals:
    void disconnected(QUuid socketId, QString reason, QWebSocketProtocol::CloseCode Code);
    void textMessageReceived(QString message, QUuid socketId);

public slots:
    void sendTextMessage(QString message);
    void close(QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal,
               QString reason = QString());

private slots:
    void onDisconnected();
    void ontextMessageReceived(QString message);

private:
    void onPong(quint64 elapsedTime, const QByteArray &payload);

    QPointer<QWebSocket> m_connection;
    QUuid m_socketId;
    QStringList m_subscriptions;
    QElapsedTimer m_heard;
    // The payload of the ping not answered yet; empty when none is.
    QByteArray m_pingPayload;
    QElapsedTimer m_pingSent;
    bool m_answered = false;
};

#endif // SOCKET_H
