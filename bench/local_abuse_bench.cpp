// Replays abuse of the local servers against a running program and prints, for
// each attack, the resident memory of the program (with its child processes)
// before, at its peak and a few seconds later, and how long a normal request
// takes while the attack runs.
// Usage: local_abuse_bench <pid of the program> [seconds per attack]
// Only loopback; every attack stops by itself after its count or its time.
#include "attackmeter.h"
#include "protocol/localapiwords.h"
#include "protocol/routewords.h"
#include "rawclients.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace RawClients;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: local_abuse_bench <pid> [seconds per attack]\n");
        return 2;
    }
    const qint64 pid = QByteArray(argv[1]).toLongLong();
    const int seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 20;
    AttackMeter bench(pid, seconds);
    QElapsedTimer idle;
    idle.start();
    bench.run("no attack (2 s)", [] {}, [&] { return idle.elapsed() < 2000; }, [] {});

    {
        std::unique_ptr<QTcpSocket> socket;
        qint64 sent = 0;
        const QByteArray requests = QByteArray("GET /nobody HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(1024);
        bench.run("pipelined unknown path (96 MiB)", [&] { socket = connected(LocalApi::HttpPort, 4096); },
                  [&] {
                      feed(socket.get(), requests, &sent, 96ll << 20);
                      return sent < (96ll << 20) && socket->state() == QAbstractSocket::ConnectedState;
                  },
                  [&] {
                      bench.note(QStringLiteral("sent %1 MiB, connection %2")
                                     .arg(sent >> 20)
                                     .arg(socket->state() == QAbstractSocket::ConnectedState ? "open" : "closed"));
                      socket.reset();
                  });
    }
    {
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        std::vector<qint64> sent(2, 0);
        const QByteArray pings = clientFrame(0x9, QByteArray(125, 'p')).repeated(4096);
        bench.run("web socket pings, never read (x2)",
                  [&] {
                      for (int i = 0; i < 2; ++i) {
                          clients.push_back(connected(LocalApi::PlainWebSocketPort, 1));
                          clients.back()->write(webSocketHandshake(LocalApi::PlainWebSocketPort));
                      }
                      spin(200);
                  },
                  [&] {
                      bool any = false;
                      for (size_t i = 0; i < clients.size(); ++i) {
                          feed(clients[i].get(), pings, &sent[i], 2ll << 30);
                          any = any || clients[i]->state() == QAbstractSocket::ConnectedState;
                      }
                      return any;
                  },
                  [&] {
                      int open = 0;
                      for (auto &client : clients)
                          open += client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
                      bench.note(QStringLiteral("sent %1 MiB, %2 of 2 still connected")
                                     .arg((sent[0] + sent[1]) >> 20)
                                     .arg(open));
                      clients.clear();
                  });
    }
    {
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        bench.run("idle web socket clients (2000)", [] {},
                  [&] {
                      if (clients.size() >= 2000)
                          return false;
                      for (int i = 0; i < 50; ++i) {
                          auto socket = std::make_unique<QTcpSocket>();
                          socket->connectToHost(QHostAddress(QHostAddress::LocalHost), LocalApi::PlainWebSocketPort);
                          socket->write(webSocketHandshake(LocalApi::PlainWebSocketPort));
                          clients.push_back(std::move(socket));
                      }
                      return true;
                  },
                  [&] {
                      spin(500);
                      int open = 0;
                      for (auto &client : clients)
                          open += client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
                      bench.note(QStringLiteral("%1 clients tried, %2 still connected").arg(clients.size()).arg(open));
                      clients.clear();
                  });
    }
    {
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        const qint64 bodyBytes = 8ll << 20;
        const QByteArray chunk(64 * 1024, 'b');
        std::vector<qint64> sent;
        bench.run("8 MiB bodies held open (x100)",
                  [&] {
                      for (int i = 0; i < 100; ++i) {
                          clients.push_back(connected(LocalApi::HttpPort));
                          clients.back()->write("POST /notification HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                                QByteArray::number(bodyBytes) + "\r\n\r\n");
                          sent.push_back(0);
                      }
                  },
                  [&] {
                      bool any = false;
                      for (size_t i = 0; i < clients.size(); ++i) {
                          feed(clients[i].get(), chunk, &sent[i], bodyBytes - 1);
                          any = any || (clients[i]->state() == QAbstractSocket::ConnectedState && sent[i] < bodyBytes - 1);
                      }
                      return any;
                  },
                  [&] {
                      int open = 0;
                      for (auto &client : clients)
                          open += client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
                      bench.note(QStringLiteral("%1 of 100 connections still open").arg(open));
                      clients.clear();
                  });
    }
    {
        std::unique_ptr<QTcpSocket> client;
        int sentCount = 0;
        const QByteArray frame = clientFrame(0x1, notificationMessage(QString(7 * 1000 * 1000, QLatin1Char('n')), true));
        bench.run("7 MB notifications over web socket (x5)",
                  [&] {
                      client = connected(LocalApi::PlainWebSocketPort);
                      client->write(webSocketHandshake(LocalApi::PlainWebSocketPort));
                      spin(200);
                  },
                  [&] {
                      if (sentCount < 5 && client->bytesToWrite() == 0) {
                          client->write(frame);
                          ++sentCount;
                      }
                      client->readAll();
                      return sentCount < 5 || client->bytesToWrite() > 0;
                  },
                  [&] { client.reset(); });
    }
    {
        int sentCount = 0;
        const QByteArray body = notificationMessage(QString(7 * 1000 * 1000, QLatin1Char('n')), true);
        const QByteArray request = "POST /notification HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        std::unique_ptr<QTcpSocket> client;
        QByteArray status;
        bench.run("7 MB notifications over HTTP (x5)", [] {},
                  [&] {
                      if (!client || client->state() != QAbstractSocket::ConnectedState) {
                          if (sentCount >= 5)
                              return false;
                          client = connected(LocalApi::HttpPort);
                          client->write(request);
                          ++sentCount;
                      }
                      client->waitForReadyRead(1);
                      const QByteArray answer = client->readAll();
                      if (!answer.isEmpty() && status.isEmpty())
                          status = answer.left(answer.indexOf('\r'));
                      return true;
                  },
                  [&] {
                      bench.note(QStringLiteral("first answer \"%1\"").arg(QString::fromLatin1(status)));
                      client.reset();
                  });
    }
    {
        std::unique_ptr<QTcpSocket> client;
        int sentCount = 0;
        bench.run("20000 saved notifications (ws)",
                  [&] {
                      client = connected(LocalApi::PlainWebSocketPort);
                      client->write(webSocketHandshake(LocalApi::PlainWebSocketPort));
                      spin(200);
                  },
                  [&] {
                      for (int i = 0; i < 200 && sentCount < 20000 && client->bytesToWrite() < (1 << 20); ++i, ++sentCount)
                          client->write(clientFrame(0x1, notificationMessage(QStringLiteral("Saved notice %1").arg(sentCount), true)));
                      client->readAll();
                      return sentCount < 20000 || client->bytesToWrite() > 0;
                  },
                  [&] {
                      bench.note(QStringLiteral("%1 sent").arg(sentCount));
                      client.reset();
                  });
    }
    return 0;
}
