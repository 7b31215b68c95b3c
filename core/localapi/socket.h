#ifndef SOCKET_H
#define SOCKET_H

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QStringList>
#include <QUuid>
#include <QWebSocket>

// One local web socket client: the accepted connection, its id and the event
// classes it receives. Deleting it deletes the connection (later). Its reading
// can be held: the web socket reads whatever its connection has at once, so
// while held, its turns to read are put off and what the client sends waits in
// the connection's bounded buffer and the system's.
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
    // What the connection holds: read ahead and not yet taken as messages (a frame
    // larger than the read-ahead counts as the read-ahead), and unsent.
    qint64 bufferedBytes() const;
    // The accepted connection beneath the web socket, where reading can be held.
    void setTransport(QTcpSocket *transport);
    // Nothing more is read from the client while held; it goes on where it stopped once released.
    void holdReading(bool held);
    bool isReadingHeld() const { return m_readingHeld; }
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
    // What the connection reads ahead of the web socket; grown for the time one
    // larger frame arrives, since a frame is taken only once it is whole.
    static constexpr qint64 ReadAheadBytes = 16 * 1024;

signals:
    void disconnected(QUuid socketId, QString reason, QWebSocketProtocol::CloseCode Code);
    void textMessageReceived(QString message, QUuid socketId);
    // The web socket took what its connection had read, or the client took what was sent.
    void progressed(Socket *socket);

public slots:
    void sendTextMessage(QString message);
    void close(QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal,
               QString reason = QString());

private slots:
    void onDisconnected();
    void ontextMessageReceived(QString message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onPong(quint64 elapsedTime, const QByteArray &payload);
    // Runs after each of the web socket's reads: sizes the read-ahead for the frame it waits for.
    void afterRead();
    // The web socket takes only whole frames from the buffer and so never asks its
    // connection for more: a connection whose buffer was full once would not read again.
    void askForMore();

    QPointer<QWebSocket> m_connection;
    QUuid m_socketId;
    QStringList m_subscriptions;
    QElapsedTimer m_heard;
    // The payload of the ping not answered yet; empty when none is.
    QByteArray m_pingPayload;
    QElapsedTimer m_pingSent;
    bool m_answered = false;
    QPointer<QTcpSocket> m_transport;
    bool m_readingHeld = false;
    // A turn to read came while held.
    bool m_readPutOff = false;
};

#endif // SOCKET_H
