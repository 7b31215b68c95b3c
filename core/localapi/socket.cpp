#include "localapi/socket.h"

Socket::Socket(QWebSocket *connection, const QStringList &subscriptions, QObject *parent)
    : QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent)
    , m_connection(connection)
    , m_socketId(QUuid::createUuid())
    , m_subscriptions(subscriptions)
{
    connect(connection, &QWebSocket::disconnected, this, &Socket::onDisconnected);
    connect(connection, &QWebSocket::textMessageReceived, this, &Socket::ontextMessageReceived);
    connect(connection, &QWebSocket::pong, this, [this] { m_heard.start(); });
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
    if (m_connection)
        m_connection->ping();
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
