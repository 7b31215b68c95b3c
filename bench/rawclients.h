#ifndef RAWCLIENTS_H
#define RAWCLIENTS_H

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include <memory>

// What the abuse benchmarks send, byte by byte, to the program's local servers.
namespace RawClients {

// Runs the event loop for `ms`.
void spin(int ms);
// A web socket upgrade request for the server on `port`.
QByteArray webSocketHandshake(quint16 port);
// One masked client frame (text 0x1 or ping 0x9).
QByteArray clientFrame(int opcode, const QByteArray &payload);
// A notification message of the local API, saved or not.
QByteArray notificationMessage(const QString &text, bool save);
// Writes `chunk` again and again while the socket's own buffer stays small,
// up to `limit` bytes in all: the attack writes as fast as the program reads.
void feed(QTcpSocket *socket, const QByteArray &chunk, qint64 *sent, qint64 limit);
// A connection to the loopback port, its read buffer bounded when given.
std::unique_ptr<QTcpSocket> connected(quint16 port, qint64 readBuffer = 0);

} // namespace RawClients

#endif // RAWCLIENTS_H
