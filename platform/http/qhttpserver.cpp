#include "qhttpserver.h"

#include "floodlog.h"
#include "qhttpconnection.h"

#include <QSslSocket>

#include <sys/socket.h>

namespace qhttp {
namespace server {

QHttpServer::QHttpServer(QObject *parent)
    : QTcpServer(parent)
    , m_gate(new ConnectionGate(this))
    , m_floodLog(new FloodLog(this))
{
    connect(this, &QTcpServer::acceptError, this, &QHttpServer::onAcceptError);
    m_gate->setAccepting([this](bool accepting) { ConnectionGate::setAccepting(this, accepting); });
    // Slow heads that reconnect as soon as they are dropped must not keep a full server full.
    m_gate->setDropAllWaiting(true);
}

QHttpServer::~QHttpServer() = default;

bool QHttpServer::listen(const QHostAddress &address, quint16 port)
{
    if (!QTcpServer::listen(address, port))
        return false;
    ::listen(int(socketDescriptor()), SOMAXCONN);
    return true;
}

void QHttpServer::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_sslConfiguration = configuration;
    m_secure = true;
}

void QHttpServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_secure) {
        auto *sslSocket = new QSslSocket;
        sslSocket->setSslConfiguration(m_sslConfiguration);
        socket = sslSocket;
    } else {
        socket = new QTcpSocket;
    }
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    auto *connection = new QHttpConnection(socket, m_timeOutMs, m_floodLog, this);
    connect(connection, &QObject::destroyed, this, &QHttpServer::connectionClosed);
    // Before any answer, a refusal included: TLS holds what is written until its handshake is through.
    if (m_secure)
        static_cast<QSslSocket *>(socket)->startServerEncryption();
    if (!m_gate->admit(
            connection, [connection] { connection->drop(); }, [connection] { return connection->isServing(); })) {
        connection->turnAway();
        return;
    }
    connect(connection, &QHttpConnection::progressed, m_gate, [this, connection] { m_gate->progressed(connection); });
    connect(connection, &QHttpConnection::heldBack, m_gate, [this, connection] { m_gate->heldBack(connection); });
    connect(connection, &QHttpConnection::newRequest, this, &QHttpServer::newRequest);
}

// Out of open files: rest instead of spinning on a socket that cannot be accepted.
void QHttpServer::onAcceptError(QAbstractSocket::SocketError error)
{
    qWarning("HTTP server cannot accept a client (error %d): accepting rests for %d ms", int(error),
             ConnectionGate::AcceptPauseMs);
    m_gate->rest(ConnectionGate::AcceptPauseMs);
}

} // namespace server
} // namespace qhttp
