#include "rawclients.h"

#include "protocol/localapiwords.h"
#include "protocol/routewords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace RawClients {

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QByteArray webSocketHandshake(quint16 port)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n";
}

QByteArray clientFrame(int opcode, const QByteArray &payload)
{
    QByteArray frame;
    frame += char(0x80 | opcode);
    const qint64 size = payload.size();
    if (size < 126) {
        frame += char(0x80 | size);
    } else if (size < 65536) {
        frame += char(0x80 | 126);
        frame += char(size >> 8);
        frame += char(size & 0xff);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((size >> shift) & 0xff);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    QByteArray masked = payload;
    for (int i = 0; i < masked.size(); ++i)
        masked[i] = char(masked[i] ^ mask[i % 4]);
    return frame + masked;
}

QByteArray notificationMessage(const QString &text, bool save)
{
    QJsonObject payload{{QLatin1String(RouteWord::MessageKey), text}, {QLatin1String(RouteWord::SaveMessage), save}};
    QJsonObject message{{QLatin1String(LocalApi::EventClassKey), QLatin1String(RouteWord::NotificationClass)},
                        {QLatin1String(LocalApi::EventNameKey), QLatin1String(RouteWord::Message)},
                        {QLatin1String(LocalApi::PayloadKey), payload}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

void feed(QTcpSocket *socket, const QByteArray &chunk, qint64 *sent, qint64 limit)
{
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024
           && *sent < limit) {
        socket->write(chunk);
        *sent += chunk.size();
    }
}

std::unique_ptr<QTcpSocket> connected(quint16 port, qint64 readBuffer)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket->waitForConnected(3000);
    if (readBuffer > 0)
        socket->setReadBufferSize(readBuffer);
    return socket;
}

} // namespace RawClients
