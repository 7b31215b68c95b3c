#include "freeport.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

namespace FreePort {

quint16 tcp()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

quint16 udp()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return 0;
    return socket.localPort();
}

bool udpBound(quint16 port)
{
    // Lines read "sl local_address rem_address ...", the local address as hex "IP:PORT".
    const QByteArray suffix = QByteArray(":") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && fields.at(1).endsWith(suffix))
            return true;
    }
    return false;
}

} // namespace FreePort
