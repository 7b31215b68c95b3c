#include "serversocket.h"

#include <QSslSocket>

namespace ServerSocket {

QTcpSocket *accept(qintptr socketDescriptor, const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
{
    if (certificate.isNull()) {
        auto *socket = new QTcpSocket(parent);
        socket->setSocketDescriptor(socketDescriptor);
        return socket;
    }
    auto *secure = new QSslSocket(parent);
    secure->setSocketDescriptor(socketDescriptor);
    secure->setLocalCertificate(certificate);
    secure->setPrivateKey(key);
    secure->startServerEncryption();
    return secure;
}

} // namespace ServerSocket
