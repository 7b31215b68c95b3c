#include "freeport.h"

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

} // namespace FreePort
