#include "qhttpserver.h"

#include "qhttpconnection.h"

#include <QSslSocket>

namespace qhttp {
namespace server {

QHttpServer::QHttpServer(QObject *parent)
    : QTcpServer(parent)
{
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
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto *connection = new QHttpConnection(socket, m_timeOutMs, this);
    connect(connection, &QHttpConnection::newRequest, this, &QHttpServer::newRequest);
    if (m_secure)
        static_cast<QSslSocket *>(socket)->startServerEncryption();
}

} // namespace server
} // namespace qhttp
