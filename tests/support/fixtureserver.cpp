#include "fixtureserver.h"

#include "serversocket.h"
#include "testcertificate.h"

#include <QFile>
#include <QTcpSocket>

bool FixtureServer::useTls(const QString &certificatePath, const QString &keyPath)
{
    QFile file(certificatePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    m_certificate = QSslCertificate(file.readAll(), QSsl::Pem);
    m_key = TestCertificate::readKey(keyPath);
    return !m_certificate.isNull() && !m_key.isNull();
}

bool FixtureServer::start(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

QString FixtureServer::scheme() const
{
    return isSecure() ? QStringLiteral("https") : QStringLiteral("http");
}

void FixtureServer::incomingConnection(qintptr socketDescriptor)
{
    ++m_connections;
    QTcpSocket *socket = ServerSocket::accept(socketDescriptor, m_certificate, m_key, this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        onReadyRead(socket, buffer);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}
