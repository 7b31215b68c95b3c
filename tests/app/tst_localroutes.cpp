#include "jsonclient.h"
#include "logfile.h"
#include "memorytrim.h"
#include "processes.h"
#include "programhome.h"
#include "protocol/localapiwords.h"
#include "pulseaudioserver.h"
#include "rawhttpclient.h"
#include "socketenvelope.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Every route of the real program's local HTTP server, with the softphone, the
// chat and the recorded-audio plugins loaded: each request, a path nobody
// serves included, gets its answer at once, a client that keeps its
// connection makes all its requests over that one connection, and clients
// that pipeline without reading cannot take the program's memory, nor can web
// socket clients that send without reading.
namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
constexpr int StartTimeoutMs = 60000;
// A route that answers at once does so in milliseconds; unanswered, a client waited for the server's 30 s time-out.
constexpr int AnswerWithinMs = 1000;
constexpr int KeptRequests = 100;
// A hostile local program's flood: clients that send requests back to back and never read an answer.
constexpr int Pipeliners = 140;
constexpr int FloodMs = 8000;
constexpr int PushEveryMs = 20;
constexpr qint64 MemoryGivenBackWithin = 64ll * 1024 * 1024;
constexpr int MemoryWaitMs = 30000;
// The sanitizer's allocator keeps what is freed (no release to the system, a
// quarantine: scripts/sanitizer-options.sh), so after a flood of large
// buffers the program's resident memory comes back only in a build without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool HeapGivenBack = false;
#else
constexpr bool HeapGivenBack = true;
#endif

struct Row {
    const char *name;
    QByteArray method;
    QByteArray target;
    QByteArray body;
    int status;
};

QByteArray envelope(const QByteArray &eventClass, const QByteArray &eventName, const QByteArray &payload = "{}")
{
    return R"({"event_class":")" + eventClass + R"(","event_name":")" + eventName + R"(","payload":)" + payload + '}';
}

QList<Row> routeTable()
{
    const QByteArray noChat = envelope("chat", "transcript", R"({"item_uuid":"aaaaaaaa-0000-4000-8000-0000000000c1"})");
    return {
        {"root", "GET", "/", {}, 404},
        {"unknown path", "POST", "/nothing", envelope("session", "channel_info"), 404},
        {"unknown path, OPTIONS", "OPTIONS", "/unknown/deeper", {}, 404},
        {"route in capitals", "GET", "/Session", {}, 404},
        {"session version", "GET", "/session", {}, 200},
        {"session options", "OPTIONS", "/session", {}, 200},
        {"session channels", "POST", "/session", envelope("session", "channel_info"), 200},
        {"session, another class", "POST", "/session", envelope("audio", "play"), 200},
        {"session, unknown name", "POST", "/session", envelope("session", "rename"), 200},
        {"session, DELETE", "DELETE", "/session", {}, 405},
        {"session, not JSON", "POST", "/session", "channel_info please", 400},
        {"session, a JSON array", "POST", "/session", "[1,2]", 400},
        {"update without a repository", "GET", "/update/setup/win", {}, 404},
        {"audio options", "OPTIONS", "/audio", {}, 200},
        {"audio without a name", "POST", "/audio", envelope("audio", "play"), 200},
        {"audio, GET", "GET", "/audio", {}, 405},
        {"audio, not JSON", "POST", "/audio", "{", 400},
        {"notification", "POST", "/notification",
         envelope("notification", "message", R"({"message":"route table","save_message":false})"), 200},
        {"notification, PUT", "PUT", "/notification", envelope("notification", "message"), 405},
        {"notification, not JSON", "POST", "/notification", "message", 400},
        {"screen pop version", "GET", "/screenpop", {}, 200},
        {"screen pop, unknown name", "POST", "/screenpop", envelope("screenpop", "rewind"), 200},
        {"screen pop, not JSON", "POST", "/screenpop", "\"text\"", 400},
        {"call options", "OPTIONS", "/call", {}, 200},
        {"call, another command", "GET", "/call?command=dial&number=2001", {}, 400},
        {"call, empty number", "GET", "/call?command=makecall&number=", {}, 400},
        {"call, DELETE", "DELETE", "/call", {}, 400},
        {"call, query and no body", "POST", "/call?x=1", {}, 400},
        {"call, not JSON", "POST", "/call", "make_call", 400},
        {"call, another class", "POST", "/call", envelope("chat", "make_call"), 200},
        {"call, unknown name", "POST", "/call", envelope("call", "hangup"), 200},
        {"transcript options", "OPTIONS", "/chat/transcript", {}, 200},
        {"transcript, no chat open", "POST", "/chat/transcript", noChat, 503},
        {"transcript without an id", "POST", "/chat/transcript", envelope("chat", "transcript"), 200},
        {"transcript, GET", "GET", "/chat/transcript", {}, 405},
        {"transcript, not JSON", "POST", "/chat/transcript", "transcript", 400},
        {"chat without transcript", "POST", "/chat", noChat, 404},
        {"talkrelay options", "OPTIONS", "/talkrelay", {}, 200},
        {"talkrelay play without calls", "POST", "/talkrelay", R"({"request_name":"play_file","file_name":"x.wav"})",
         200},
        {"talkrelay mute without calls", "POST", "/talkrelay", R"({"request_name":"mute_mic"})", 200},
        {"talkrelay without a body", "GET", "/talkrelay", {}, 200},
        {"talkrelay, not JSON", "POST", "/talkrelay", "play", 200},
    };
}

QByteArray request(const Row &row)
{
    QByteArray bytes = row.method + ' ' + row.target + " HTTP/1.1\r\nHost: 127.0.0.1:"
        + QByteArray::number(LocalApi::HttpPort) + "\r\n";
    if (!row.body.isEmpty())
        bytes += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(row.body.size()) + "\r\n";
    return bytes + "\r\n" + row.body;
}

QJsonObject registerEvents()
{
    return buildSocketMessage(QLatin1String(LocalApi::SocketClass), QLatin1String(LocalApi::RegisterEventsReply),
                              {{QLatin1String(LocalApi::EventsKey), QJsonArray{QLatin1String(LocalApi::AgentManagerClass)}}})
        .object();
}

// A masked text frame, as web socket clients send them.
QByteArray maskedTextFrame(const QByteArray &text)
{
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    QByteArray frame("\x81", 1);
    if (text.size() < 126) {
        frame += char(0x80 | text.size());
    } else {
        frame += char(0x80 | 126);
        frame += char(text.size() >> 8);
        frame += char(text.size() & 0xff);
    }
    frame += QByteArray(mask, 4);
    for (int i = 0; i < text.size(); ++i)
        frame += char(text.at(i) ^ mask[i % 4]);
    return frame;
}

QByteArray webSocketHandshake(quint16 port)
{
    return "GET /?subscribeEvents=agent_manager HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n";
}

bool hasRegisterReply(const JsonClient &client)
{
    return std::any_of(client.received.cbegin(), client.received.cend(), [](const QJsonObject &message) {
        return message.value(QStringLiteral("req_event_name")).toString() == QLatin1String(LocalApi::RegisterEventsReply);
    });
}

// A client of a flood: sends on and never reads.
class Flooder
{
public:
    virtual ~Flooder() = default;
    // Has sent, or was hung up on: no longer waiting in the system's queue of new connections.
    virtual bool isSettled() const = 0;
    // Sends on from where it stopped until the connection takes no more for now.
    virtual void push(const QByteArray &requests) = 0;
};

// Sends the same request over and over on one connection, as much as the
// connection takes, and never reads: its receive buffer is small, so the
// answers soon wait in the server. `opening` goes first, once.
class Pipeliner : public Flooder
{
public:
    explicit Pipeliner(quint16 port, const QByteArray &opening = QByteArray())
        : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
        , m_opening(opening)
    {
        // Small buffers on this side: the answers soon wait in the server, and
        // each push is a small copy, so the probes' own turns stay short.
        const int small = 4096;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const int sending = 64 * 1024;
        ::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &sending, sizeof sending);
        ::fcntl(m_socket, F_SETFL, O_NONBLOCK);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    ~Pipeliner() { ::close(m_socket); }
    Pipeliner(const Pipeliner &) = delete;
    Pipeliner &operator=(const Pipeliner &) = delete;

    bool isSettled() const override { return m_sent || m_closed; }

    void push(const QByteArray &requests) override
    {
        while (!m_closed && m_openingSent < m_opening.size()) {
            const ssize_t sent = ::send(m_socket, m_opening.constData() + m_openingSent,
                                        size_t(m_opening.size() - m_openingSent), MSG_NOSIGNAL);
            if (sent < 0) {
                m_closed = errno != EAGAIN && errno != EINPROGRESS && errno != ENOTCONN;
                return;
            }
            m_openingSent += int(sent);
        }
        while (!m_closed) {
            const ssize_t sent = ::send(m_socket, requests.constData() + m_offset, size_t(requests.size() - m_offset),
                                        MSG_NOSIGNAL);
            if (sent < 0) {
                // Not connected yet, or full; anything else: the server hung up.
                m_closed = errno != EAGAIN && errno != EINPROGRESS && errno != ENOTCONN;
                return;
            }
            m_sent = true;
            m_offset = (m_offset + int(sent)) % requests.size();
        }
    }

private:
    int m_socket;
    QByteArray m_opening;
    int m_openingSent = 0;
    int m_offset = 0;
    bool m_sent = false;
    bool m_closed = false;
};

// The same over TLS: it reads only what its handshake needs.
class TlsPipeliner : public Flooder
{
public:
    explicit TlsPipeliner(quint16 port)
    {
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        QObject::connect(&m_socket, &QSslSocket::encrypted, [this] { m_socket.setReadBufferSize(1); });
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }

    bool isSettled() const override
    {
        return m_socket.isEncrypted() || m_socket.state() == QAbstractSocket::UnconnectedState;
    }

    void push(const QByteArray &requests) override
    {
        const qint64 queued = m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite();
        if (m_socket.isEncrypted() && queued < TlsQueuedBytes)
            m_socket.write(requests);
    }

private:
    // What waits to be sent at most: about what the system takes from a plain pipeliner.
    static constexpr qint64 TlsQueuedBytes = 64 * 1024;
    QSslSocket m_socket;
};

std::unique_ptr<Flooder> flooder(bool tls)
{
    if (tls)
        return std::make_unique<TlsPipeliner>(LocalApi::HttpsPort);
    return std::make_unique<Pipeliner>(LocalApi::HttpPort);
}

// Waits until the program's resident memory is back within the bound of `start`; says why not.
QString memoryNotGivenBack(qint64 pid, qint64 start, qint64 peak)
{
    if (QTest::qWaitFor([&] { return Processes::residentBytes(pid) - start < MemoryGivenBackWithin; }, MemoryWaitMs))
        return QString();
    return QStringLiteral("resident %1 MiB after the flood, %2 MiB at its start, %3 MiB at its peak")
        .arg(Processes::residentBytes(pid) >> 20)
        .arg(start >> 20)
        .arg(peak >> 20);
}

// The status of the answer to `bytes` sent on a new connection, over TLS or
// not; 0 when no whole answer came within `timeoutMs`.
int statusOf(bool tls, const QByteArray &bytes, int timeoutMs)
{
    if (!tls) {
        RawHttpClient client(LocalApi::HttpPort);
        client.send(bytes);
        WireResponse response;
        return client.next(response, timeoutMs) ? response.status : 0;
    }
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), LocalApi::HttpsPort);
    socket.write(bytes);
    static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *(\\d+)\r\n"),
                                           QRegularExpression::CaseInsensitiveOption);
    QByteArray answer;
    const bool whole = QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            const int headEnd = answer.indexOf("\r\n\r\n");
            const QRegularExpressionMatch match = length.match(QString::fromLatin1(answer.left(headEnd + 2)));
            return headEnd > 0 && match.hasMatch() && answer.size() >= headEnd + 4 + match.captured(1).toInt();
        },
        timeoutMs);
    return whole ? answer.mid(9, 3).toInt() : 0;
}

} // namespace

class TestLocalRoutes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyRequestAnsweredAtOnce_data();
    void everyRequestAnsweredAtOnce();
    void keptConnectionServesEveryRoute();
    void pipeliningClientsGiveTheMemoryBack_data();
    void pipeliningClientsGiveTheMemoryBack();
    void webSocketFloodGivesTheMemoryBack();

private:
    PulseAudioServer m_sound;
    QProcess m_program;
    // The plain web socket server's address: the tests' program listens on a port of its own.
    QUrl m_webSocketUrl;
};

void TestLocalRoutes::initTestCase()
{
    QVERIFY(m_sound.start());
    ProgramHome::writeSettings({{"plugins/channel_plugin", ProgramHome::pluginList({"Voxdock", "Chatdock", "Talkrelay"})},
                                {"plugins/event_plugin", QStringLiteral("[]")}});
    m_webSocketUrl = QUrl(ProgramHome::startUntilServing(m_program, Program, StartTimeoutMs));
    QVERIFY(m_webSocketUrl.isValid() && m_webSocketUrl.port() > 0);
    for (const char *banner : {"Phone plugin is loaded", "Chat plugin is loaded", "Talkrelay plugin is loaded"}) {
        QVERIFY2(!LogFile::waitForLine(ProgramHome::logFolder(), QRegularExpression(QLatin1String(banner)),
                                       StartTimeoutMs)
                      .isEmpty(),
                 banner);
    }
    QVERIFY(!LogFile::waitForLine(ProgramHome::logFolder(), QRegularExpression(QStringLiteral("'HTTP' server is running")),
                                  StartTimeoutMs)
                 .isEmpty());
    // The first answer waits for whatever start-up work is still queued.
    RawHttpClient first(LocalApi::HttpPort);
    first.send(request({"warm-up", "GET", "/session", {}, 200}));
    WireResponse response;
    QVERIFY(first.next(response));
}

void TestLocalRoutes::cleanupTestCase()
{
    if (m_program.state() != QProcess::NotRunning)
        QVERIFY(ProgramHome::stop(m_program));
}

void TestLocalRoutes::everyRequestAnsweredAtOnce_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    for (const Row &row : routeTable())
        QTest::newRow(row.name) << request(row) << row.status;
}

void TestLocalRoutes::everyRequestAnsweredAtOnce()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    RawHttpClient client(LocalApi::HttpPort);
    QElapsedTimer clock;
    clock.start();
    client.send(bytes);
    WireResponse response;
    // Waits past the bound, so that a late answer shows as late rather than as none.
    QVERIFY(client.next(response, AnswerWithinMs * 10));
    QVERIFY2(clock.elapsed() < AnswerWithinMs, qPrintable(QStringLiteral("answered after %1 ms").arg(clock.elapsed())));
    QCOMPARE(response.status, status);
    // A refusal says why.
    if (status >= 400)
        QVERIFY(!response.body.trimmed().isEmpty());
}

// HTTP/1.1 keeps the connection unless the client says otherwise, on every route and for every answer.
void TestLocalRoutes::keptConnectionServesEveryRoute()
{
    const QList<Row> rows = routeTable();
    RawHttpClient client(LocalApi::HttpPort);
    bool closed = false;
    connect(&client.socket, &QTcpSocket::disconnected, this, [&closed] { closed = true; });
    for (int i = 0; i < KeptRequests; ++i) {
        const Row &row = rows.at(i % rows.size());
        client.send(request(row));
        WireResponse response;
        QVERIFY2(client.next(response), row.name);
        QVERIFY2(response.status == row.status, row.name);
        QVERIFY2(!response.headers.value("connection").contains("close"), row.name);
        QVERIFY2(!closed, row.name);
    }
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

// Clients that pipeline and never read take no more of the program's memory
// than their bounded share, others are still answered at once meanwhile, and
// what they held is given back once they have gone.
void TestLocalRoutes::pipeliningClientsGiveTheMemoryBack_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("HTTP") << false;
    QTest::newRow("HTTPS") << true;
}

void TestLocalRoutes::pipeliningClientsGiveTheMemoryBack()
{
    QFETCH(bool, tls);
    const qint64 pid = m_program.processId();
    const qint64 start = Processes::residentBytes(pid);
    QVERIFY(start > 0);
    const QByteArray requests = request({"flood", "GET", "/screenpop", {}, 200}).repeated(100);
    std::vector<std::unique_ptr<Flooder>> flood;
    for (int i = 0; i < Pipeliners; ++i)
        flood.push_back(flooder(tls));
    QTimer pusher;
    connect(&pusher, &QTimer::timeout, this, [&] {
        for (const auto &client : flood)
            client->push(requests);
    });
    pusher.start(PushEveryMs);
    // The system's queue of new connections has taken them all (a full queue
    // would hold a probe's connection back a second, before the program sees it).
    QVERIFY(QTest::qWaitFor(
        [&] { return std::all_of(flood.cbegin(), flood.cend(), [](const auto &client) { return client->isSettled(); }); },
        MemoryWaitMs));

    // The burst of connections costs the program as much from any clients; the
    // probes measure what the pipelining costs everyone else from then on.
    QVERIFY(statusOf(tls, request({"first", "GET", "/session", {}, 200}), RawHttpClient::DefaultWaitMs) == 200);
    QElapsedTimer flooding;
    flooding.start();
    qint64 slowest = 0;
    qint64 peak = start;
    int probes = 0;
    while (flooding.elapsed() < FloodMs) {
        QElapsedTimer clock;
        clock.start();
        const int status = statusOf(tls, request({"probe", "GET", "/session", {}, 200}), AnswerWithinMs * 10);
        QVERIFY2(status == 200, qPrintable(QStringLiteral("probe %1: status %2 after %3 ms")
                                               .arg(probes)
                                               .arg(status)
                                               .arg(clock.elapsed())));
        slowest = qMax(slowest, clock.elapsed());
        peak = qMax(peak, Processes::residentBytes(pid));
        ++probes;
    }
    // A probe's handshake takes the sanitizer's build most of a second on a
    // busy machine; a probe held behind the flood waited ten and more.
    const qint64 within = tls ? 3 * AnswerWithinMs : AnswerWithinMs;
    QVERIFY2(slowest < within,
             qPrintable(QStringLiteral("slowest of %1 probes answered after %2 ms").arg(probes).arg(slowest)));

    pusher.stop();
    flood.clear();
    // Still answered once the flooders have gone, after their hang-ups.
    QElapsedTimer after;
    after.start();
    QCOMPARE(statusOf(tls, request({"after", "GET", "/session", {}, 200}), AnswerWithinMs * 10), 200);
    const qint64 afterMs = after.elapsed();
    // TLS connections hold buffers large enough that the sanitizer's allocator keeps more than the bound.
    if (HeapGivenBack || !tls) {
        const QString notGivenBack = memoryNotGivenBack(pid, start, peak);
        QVERIFY2(notGivenBack.isEmpty(), qPrintable(notGivenBack));
    }
    qInfo("resident %lld MiB at the start, %lld MiB at the peak, %lld MiB after; slowest probe %lld ms, %lld ms "
          "after the flood",
          start >> 20, peak >> 20, Processes::residentBytes(pid) >> 20, slowest, afterMs);
}

// Web socket clients that send subscriptions back to back and never read: the
// program's other clients and newcomers are still answered at once, during the
// flood and after it.
void TestLocalRoutes::webSocketFloodGivesTheMemoryBack()
{
    const qint64 pid = m_program.processId();
    const qint64 start = Processes::residentBytes(pid);
    QVERIFY(start > 0);
    const quint16 port = quint16(m_webSocketUrl.port());
    const QByteArray frames =
        maskedTextFrame(QJsonDocument(registerEvents()).toJson(QJsonDocument::Compact)).repeated(100);
    std::vector<std::unique_ptr<Pipeliner>> flood;
    for (int i = 0; i < Pipeliners; ++i)
        flood.push_back(std::make_unique<Pipeliner>(port, webSocketHandshake(port)));
    QTimer pusher;
    connect(&pusher, &QTimer::timeout, this, [&] {
        for (const auto &client : flood)
            client->push(frames);
    });
    pusher.start(PushEveryMs);
    QVERIFY(QTest::qWaitFor(
        [&] { return std::all_of(flood.cbegin(), flood.cend(), [](const auto &client) { return client->isSettled(); }); },
        MemoryWaitMs));

    const QUrl url = m_webSocketUrl;
    // The burst of handshakes costs the program as much from any clients; the
    // probes measure what the flood costs everyone else from then on. A
    // newcomer in the burst's first second is turned away (no flooder may give
    // way yet), and tries again as clients do.
    QVERIFY(QTest::qWaitFor(
        [&] {
            JsonClient first(url);
            if (!first.waitConnected(AnswerWithinMs * 10))
                return false;
            first.send(registerEvents());
            return QTest::qWaitFor([&] { return hasRegisterReply(first); }, AnswerWithinMs * 10);
        },
        MemoryWaitMs));
    QElapsedTimer flooding;
    flooding.start();
    qint64 slowestHttp = 0;
    qint64 slowestSocket = 0;
    qint64 peak = start;
    int probes = 0;
    while (flooding.elapsed() < FloodMs) {
        QElapsedTimer clock;
        clock.start();
        RawHttpClient probe(LocalApi::HttpPort);
        probe.send(request({"probe", "GET", "/session", {}, 200}));
        WireResponse response;
        QVERIFY2(probe.next(response, AnswerWithinMs * 10), qPrintable(QStringLiteral("HTTP probe %1").arg(probes)));
        QCOMPARE(response.status, 200);
        slowestHttp = qMax(slowestHttp, clock.elapsed());

        // A newcomer gets in past the flooders and has its subscription answered.
        JsonClient newcomer(url);
        QVERIFY2(newcomer.waitConnected(AnswerWithinMs * 10), qPrintable(QStringLiteral("newcomer %1").arg(probes)));
        clock.start();
        newcomer.send(registerEvents());
        QVERIFY2(QTest::qWaitFor([&] { return hasRegisterReply(newcomer); }, AnswerWithinMs * 10),
                 qPrintable(QStringLiteral("web socket probe %1").arg(probes)));
        slowestSocket = qMax(slowestSocket, clock.elapsed());
        peak = qMax(peak, Processes::residentBytes(pid));
        ++probes;
    }
    QVERIFY2(slowestHttp < AnswerWithinMs && slowestSocket < AnswerWithinMs,
             qPrintable(QStringLiteral("slowest of %1 probes answered after %2 ms (HTTP), %3 ms (web socket)")
                            .arg(probes)
                            .arg(slowestHttp)
                            .arg(slowestSocket)));

    pusher.stop();
    flood.clear();
    // Still answered once the flooders have gone.
    JsonClient after(url);
    QVERIFY(after.waitConnected());
    after.send(registerEvents());
    QVERIFY(QTest::qWaitFor([&] { return hasRegisterReply(after); }, AnswerWithinMs * 10));
    if (HeapGivenBack) {
        const QString notGivenBack = memoryNotGivenBack(pid, start, peak);
        QVERIFY2(notGivenBack.isEmpty(), qPrintable(notGivenBack));
    } else {
        QTest::qWait(MemoryTrim::DelayMs * 2);
    }
    qInfo("resident %lld MiB at the start, %lld MiB at the peak, %lld MiB after; slowest probes %lld ms (HTTP), "
          "%lld ms (web socket)",
          start >> 20, peak >> 20, Processes::residentBytes(pid) >> 20, slowestHttp, slowestSocket);
}

VEXTO_TEST_GUILESS_MAIN(TestLocalRoutes)
#include "tst_localroutes.moc"
