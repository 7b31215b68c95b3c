#include "localapi/socket.h"

#include <QRandomGenerator>

Socket::Socket(QWebSocket *connection, const QStringList &subscriptions, QObject *parent)
    : QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent)
    , m_connection(connection)
    , m_socketId(QUuid::createUuid())
    , m_subscriptions(subscriptions)
{
    connect(connection, &QWebSocket::disconnected, this, &Socket::onDisconnected);
    connect(connection, &QWebSocket::textMessageReceived, this, &Socket::ontextMessageReceived);
    connect(connection, &QWebSocket::pong, this, &Socket::onPong);
    m_heard.start();
}

Socket::~Socket()
{
    if (m_connection)
        m_connection->deleteLater();
}

void Socket::sendTextMessage(QString message)
{
    if (m_connection)
        m_connection->sendTextMessage(message);
}

qint64 Socket::unsentBytes() const
{
    return m_connection ? m_connection->bytesToWrite() : 0;
}

void Socket::drop()
{
    if (m_connection)
        m_connection->abort();
}

void Socket::ping()
{
    if (!m_connection)
        return;
    if (m_pingPayload.isEmpty()) {
        const quint64 nonce = QRandomGenerator::global()->generate64();
        m_pingPayload = QByteArray(reinterpret_cast<const char *>(&nonce), sizeof nonce).toHex();
        m_pingSent.start();
    }
    m_connection->ping(m_pingPayload);
}

void Socket::onPong(quint64 elapsedTime, const QByteArray &payload)
{
    if (m_pingPayload.isEmpty() || payload != m_pingPayload)
        return;
    m_pingPayload.clear();
    m_answered = true;
    m_heard.start();
    // Heard as the web socket's own pong.
    emit pong(elapsedTime, payload);
}

bool Socket::answersPings() const
{
    return m_answered && (m_pingPayload.isEmpty() || m_pingSent.elapsed() < PingAnswerMs);
}

void Socket::close(QWebSocketProtocol::CloseCode closeCode, QString reason)
{
    if (m_connection)
        m_connection->close(closeCode, reason);
}

void Socket::onDisconnected()
{
    emit disconnected(m_socketId, m_connection ? m_connection->closeReason() : QString(),
                      m_connection ? m_connection->closeCode() : QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    deleteLater();
}

void Socket::ontextMessageReceived(QString message)
{
    m_heard.start();
    emit textMessageReceived(message, m_socketId);
}
