#ifndef SERVERSOCKET_H
#define SERVERSOCKET_H

#include <QSslCertificate>
#include <QSslKey>
#include <QtGlobal>

class QObject;
class QTcpSocket;

// The accepted side of a fixture server's connection: plain TCP without a
// certificate, TLS (handshake started) with one.
namespace ServerSocket {
QTcpSocket *accept(qintptr socketDescriptor, const QSslCertificate &certificate, const QSslKey &key, QObject *parent);
}

#endif // SERVERSOCKET_H
