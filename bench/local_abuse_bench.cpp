// Replays abuse of the local servers against a running program and prints, for
// each attack, the program's peak resident memory, its memory a few seconds
// later, and how long a normal request takes while the attack runs.
// Usage: local_abuse_bench <pid of the program> [seconds per attack]
// Only loopback; every attack stops by itself after its count or its time.
#include "protocol/localapiwords.h"
#include "protocol/routewords.h"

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

namespace {

const QHostAddress Loopback(QHostAddress::LocalHost);

qint64 rssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QByteArray webSocketHandshake(quint16 port)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

// One masked client frame (text 0x1 or ping 0x9).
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

struct Figures {
    qint64 peakKiB = 0;
    qint64 afterKiB = 0;
    std::vector<qint64> latenciesMs;
    int probesFailed = 0;
    QString note;
};

// A normal request on a fresh connection: OPTIONS of the notification route, answered at once.
qint64 probeOnce(int timeoutMs)
{
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(Loopback, LocalApi::HttpPort);
    socket.write("OPTIONS /notification HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (clock.elapsed() < timeoutMs && !answer.contains("\r\n\r\n")
           && socket.state() != QAbstractSocket::UnconnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        socket.waitForReadyRead(5);
        answer += socket.readAll();
    }
    return answer.contains("\r\n\r\n") ? clock.elapsed() : -1;
}

class Bench
{
public:
    Bench(qint64 pid, int seconds)
        : m_pid(pid)
        , m_seconds(seconds)
    {
    }

    // Runs `attack` (which sets itself up and then gets a step per turn until it
    // says it is done or the time is up), sampling memory and probing latency.
    void run(const char *name, const std::function<void()> &start, const std::function<bool()> &step,
             const std::function<void()> &stop)
    {
        Figures figures;
        const qint64 before = rssKiB(m_pid);
        figures.peakKiB = before;
        start();
        QElapsedTimer clock;
        clock.start();
        qint64 nextProbe = 0;
        while (clock.elapsed() < m_seconds * 1000) {
            const bool more = step();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            figures.peakKiB = std::max(figures.peakKiB, rssKiB(m_pid));
            if (clock.elapsed() >= nextProbe) {
                const qint64 latency = probeOnce(5000);
                if (latency < 0)
                    ++figures.probesFailed;
                else
                    figures.latenciesMs.push_back(latency);
                nextProbe = clock.elapsed() + 100;
            }
            if (!more)
                break;
        }
        const qint64 attackMs = clock.elapsed();
        stop();
        // What the program still works through after the attack counts to its peak.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            figures.peakKiB = std::max(figures.peakKiB, rssKiB(m_pid));
        }
        figures.afterKiB = rssKiB(m_pid);
        std::sort(figures.latenciesMs.begin(), figures.latenciesMs.end());
        const qint64 median = figures.latenciesMs.empty() ? -1 : figures.latenciesMs[figures.latenciesMs.size() / 2];
        const qint64 worst = figures.latenciesMs.empty() ? -1 : figures.latenciesMs.back();
        std::printf("%-34s %6lld ms  RSS before %7lld KiB  peak %7lld KiB  3 s after %7lld KiB  "
                    "normal request median %4lld ms max %5lld ms (%d failed)%s\n",
                    name, attackMs, before, figures.peakKiB, figures.afterKiB, median, worst,
                    figures.probesFailed, qPrintable(m_note.isEmpty() ? QString() : QStringLiteral("  ") + m_note));
        std::fflush(stdout);
        m_note.clear();
    }

    void note(const QString &text) { m_note = text; }

private:
    qint64 m_pid;
    int m_seconds;
    QString m_note;
};

// Keeps the socket's own buffer small: the attack writes as fast as the program reads.
void feed(QTcpSocket *socket, const QByteArray &chunk, qint64 *sent, qint64 limit)
{
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024 && *sent < limit) {
        socket->write(chunk);
        *sent += chunk.size();
    }
}

std::unique_ptr<QTcpSocket> connected(quint16 port, qint64 readBuffer = 0)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(Loopback, port);
    socket->waitForConnected(3000);
    if (readBuffer > 0)
        socket->setReadBufferSize(readBuffer);
    return socket;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: local_abuse_bench <pid> [seconds per attack]\n");
        return 2;
    }
    const qint64 pid = QByteArray(argv[1]).toLongLong();
    const int seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 20;
    Bench bench(pid, seconds);
    QElapsedTimer idle;
    idle.start();
    bench.run("no attack (2 s)", [] {}, [&] { return idle.elapsed() < 2000; }, [] {});

    {
        std::unique_ptr<QTcpSocket> socket;
        qint64 sent = 0;
        const QByteArray requests = QByteArray("GET /nobody HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(1024);
        bench.run("pipelined unanswered (96 MiB)", [&] { socket = connected(LocalApi::HttpPort, 4096); },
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
                          socket->connectToHost(Loopback, LocalApi::PlainWebSocketPort);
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
