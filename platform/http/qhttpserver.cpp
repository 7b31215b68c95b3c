#include "qhttpserver.h"

#include "qhttpconnection.h"

#include <QSslSocket>
#include <QTimer>

namespace qhttp {
namespace server {

QHttpServer::QHttpServer(QObject *parent)
    : QTcpServer(parent)
    , m_gate(new ConnectionGate(this))
{
    connect(m_gate, &ConnectionGate::full, this, &QTcpServer::pauseAccepting);
    connect(m_gate, &ConnectionGate::roomAgain, this, &QTcpServer::resumeAccepting);
    connect(this, &QTcpServer::acceptError, this, &QHttpServer::onAcceptError);
}

QHttpServer::~QHttpServer() = default;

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
    if (!m_gate->admit(socket->peerAddress(), socket)) {
        socket->abort();
        delete socket;
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto *connection = new QHttpConnection(socket, m_timeOutMs, this);
    connect(connection, &QHttpConnection::newRequest, this, &QHttpServer::newRequest);
    if (m_secure)
        static_cast<QSslSocket *>(socket)->startServerEncryption();
}

// Out of open files: rest instead of spinning on a socket that cannot be accepted.
void QHttpServer::onAcceptError(QAbstractSocket::SocketError error)
{
    qWarning("HTTP server cannot accept a client (error %d): accepting rests for %d ms", int(error),
             ConnectionGate::AcceptPauseMs);
    pauseAccepting();
    QTimer::singleShot(ConnectionGate::AcceptPauseMs, this, [this] {
        if (!m_gate->isFull())
            resumeAccepting();
    });
}

} // namespace server
} // namespace qhttp
