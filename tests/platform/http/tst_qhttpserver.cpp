#include "connectiongate.h"
#include "floodlog.h"
#include "httproute.h"
#include "logcapture.h"
#include "qhttpconnection.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "processes.h"
#include "qhttpserver.h"
#include "rawhttpclient.h"
#include "stallmeter.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QSslKey>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>

using qhttp::server::QHttpConnection;
using qhttp::server::QHttpRequest;
using qhttp::server::QHttpResponse;
using qhttp::server::QHttpServer;

namespace {

// What a receiver saw of one request.
struct Seen {
    QPointer<QHttpRequest> request;
    QPointer<QHttpResponse> response;
    int method = -1;
    QString path;
    QString query;
    qhttp::THeaderHash headers;
};

// The longest the test waits for an answer, a hang-up or a count; the server
// under test gives up on a silent client only well after it, so that a slow
// machine delivering a large body is never taken for a client gone silent.
constexpr int WaitMs = 30000;
constexpr int ServerTimeOutMs = 2 * WaitMs;
// What "/large" answers with.
constexpr int LargeBytes = 256 * 1024;
// Tens of MB, past the size that the C library takes from the heap, so that a
// copy of it always shows in the resident memory.
constexpr int HugeBytes = 40 * 1024 * 1024;

// Every 4 KiB page its own letter, so that a misplaced piece shows.
QByteArray patterned(int size)
{
    QByteArray bytes(size, 'x');
    for (int i = 0; i < size; i += 4096)
        bytes[i] = char('a' + (i / 4096) % 26);
    return bytes;
}

qint64 residentBytes()
{
    return Processes::residentBytes(QCoreApplication::applicationPid());
}

} // namespace

class TestQHttpServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void requestHeadAndAnswer();
    void headerReplaceAndHeadRequest();
    void keepAliveAndClose_data();
    void keepAliveAndClose();
    void lowDelayOnceAWriteFollowsAnother_data();
    void lowDelayOnceAWriteFollowsAnother();
    void bodySplitAcrossPackets();
    void chunkedBody();
    void pipelinedAnswersKeepOrder();
    void answersLargerThanTheSocketTakesAtOnce();
    void hugeAnswerReachesASlowReaderWhole();
    void stoppedReaderHoldsNoFurtherCopy();
    void hugeAnswerKeepsTheLoopTurning();
    void answeredExchangesAreReleased_data();
    void answeredExchangesAreReleased();
    void oversizeRequests_data();
    void oversizeRequests();
    void collectLimit();
    void nothingHandedOverAfterRefusal();
    void unansweredPipelineIsBounded();
    void unreadAnswersHoldLaterRequests();
    void collectedBodiesShareOneBudget();
    void routeBodiesAreSmall();
    void fullServerDropsEveryoneWaiting();
    void fullServerKeepsWhoIsServed();
    void requestHeadMustArriveInTime();
    void floodOfRefusedClientsWritesTwoLines_data();
    void floodOfRefusedClientsWritesTwoLines();
    void malformedRequests_data();
    void malformedRequests();
    void clientGoneBeforeAnswer();
    void unansweredRequestTimesOut();
    void heldAnswerOutlivesTheTimeOut();
    void idleConnectionTimesOut();
    void slowReaderOutlastsTheTimeOut();
    void curlClient();
    void qtClientOverTls();
    void pipeliningFloodLeavesRoomForProbes_data();
    void pipeliningFloodLeavesRoomForProbes();

private:
    // Answers "/echo" at once with the collected body once it has arrived,
    // "/large" at once with LargeBytes, and leaves everything else to the test.
    void serve(QHttpRequest *request, QHttpResponse *response);
    QHttpServer *secureServer();

    QHttpServer *m_server = nullptr;
    QList<Seen> m_seen;
};

void TestQHttpServer::init()
{
    m_seen.clear();
    m_server = new QHttpServer(this);
    m_server->setTimeOut(ServerTimeOutMs);
    connect(m_server, &QHttpServer::newRequest, this, &TestQHttpServer::serve);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestQHttpServer::cleanup()
{
    delete m_server;
    m_server = nullptr;
}

void TestQHttpServer::serve(QHttpRequest *request, QHttpResponse *response)
{
    m_seen.append({request, response, int(request->method()), request->url().path(), request->url().query(),
                   request->headers()});
    if (request->url().path() == QLatin1String("/large")) {
        response->end(QByteArray(LargeBytes, 'x'));
        return;
    }
    if (!request->url().path().startsWith(QLatin1String("/echo")))
        return;
    request->collectData();
    connect(request, &QHttpRequest::end, response, [request, response] {
        response->addHeader("Content-Type", "text/plain");
        response->end(request->collectedData());
    });
}

void TestQHttpServer::requestHeadAndAnswer()
{
    QNetworkAccessManager manager;
    QNetworkRequest outgoing(QUrl(QStringLiteral("http://127.0.0.1:%1/echo/a%20b?x=1&y=two").arg(m_server->serverPort())));
    outgoing.setRawHeader("X-Custom", "Value");
    outgoing.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = manager.post(outgoing, QByteArray(R"({"k":1})"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray(R"({"k":1})"));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->rawHeader("Content-Length"), QByteArray("7"));
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].method, int(qhttp::EHTTP_POST));
    QCOMPARE(m_seen[0].path, QStringLiteral("/echo/a b"));
    QCOMPARE(m_seen[0].query, QStringLiteral("x=1&y=two"));
    QCOMPARE(m_seen[0].headers.value("x-custom"), QByteArray("Value"));
    QCOMPARE(m_seen[0].headers.value("content-type"), QByteArray("application/json"));
    reply->deleteLater();
}

void TestQHttpServer::headerReplaceAndHeadRequest()
{
    RawHttpClient client(m_server->serverPort());
    client.send("HEAD /head HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + RawHttpClient::get("/plain"));
    QTRY_COMPARE(m_seen.size(), 2);
    QHttpResponse *head = m_seen[0].response;
    QCOMPARE(m_seen[0].method, int(qhttp::EHTTP_HEAD));
    head->addHeader("Content-Type", "text/plain");
    head->addHeader("content-TYPE", "application/json");
    head->setStatusCode(qhttp::ESTATUS_OK);
    head->end("not sent");
    QHttpResponse *plain = m_seen[1].response;
    plain->setStatusCode(404);
    plain->addHeader("Bad\r\nName", "split\r\nset-cookie: x=1");
    plain->end("missing");
    WireResponse first;
    WireResponse second;
    // The HEAD answer announces the length but carries no body, so the next
    // response starts right after its head.
    QVERIFY(client.next(first, WaitMs, true));
    QCOMPARE(first.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(first.headers.value("content-length"), QByteArray("8"));
    QVERIFY(first.body.isEmpty());
    QVERIFY(client.next(second));
    QCOMPARE(second.status, 404);
    QCOMPARE(second.body, QByteArray("missing"));
    QVERIFY(!second.headers.contains("set-cookie"));
}

void TestQHttpServer::keepAliveAndClose_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answerHeader");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QByteArray>("connectionHeader");
    QTest::newRow("1.1 keep-alive") << RawHttpClient::get("/k") << QByteArray() << false << QByteArray();
    QTest::newRow("1.1 close asked") << RawHttpClient::get("/k", "Connection: close\r\n") << QByteArray() << true << QByteArray("close");
    QTest::newRow("answer says close") << RawHttpClient::get("/k") << QByteArray("close") << true << QByteArray("close");
    QTest::newRow("1.0 default") << QByteArray("GET /k HTTP/1.0\r\n\r\n") << QByteArray() << true << QByteArray("close");
    QTest::newRow("1.0 keep-alive") << QByteArray("GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << QByteArray()
                                    << false << QByteArray("keep-alive");
}

void TestQHttpServer::keepAliveAndClose()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answerHeader);
    QFETCH(bool, closes);
    QFETCH(QByteArray, connectionHeader);
    RawHttpClient client(m_server->serverPort());
    client.send(request);
    QTRY_COMPARE(m_seen.size(), 1);
    QSignalSpy done(m_seen[0].response.data(), &QHttpResponse::done);
    if (!answerHeader.isEmpty())
        m_seen[0].response->addHeader("Connection", answerHeader);
    m_seen[0].response->end("one");
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("one"));
    QCOMPARE(response.headers.value("connection"), connectionHeader);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done[0][0].toBool(), closes);
    if (closes) {
        QVERIFY(client.waitClosed());
        return;
    }
    client.send(request);
    QTRY_COMPARE(m_seen.size(), 2);
    m_seen[1].response->end("two");
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("two"));
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

void TestQHttpServer::lowDelayOnceAWriteFollowsAnother_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("answers");
    QTest::addColumn<int>("lowDelay");
    QTest::newRow("one answer") << RawHttpClient::get("/k") << 1 << 0;
    QTest::newRow("second answer") << RawHttpClient::get("/k") << 2 << 1;
    QTest::newRow("answer after continue")
        << QByteArray("POST /k HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi") << 1
        << 1;
}

// Nagle's delay would hold back a write that follows unacknowledged data (a
// second answer, an answer after "100 Continue") until the client's delayed
// acknowledgement; the first write goes alone and needs no socket option.
void TestQHttpServer::lowDelayOnceAWriteFollowsAnother()
{
    QFETCH(QByteArray, request);
    QFETCH(int, answers);
    QFETCH(int, lowDelay);
    RawHttpClient client(m_server->serverPort());
    for (int i = 0; i < answers; ++i) {
        client.send(request);
        QTRY_COMPARE(m_seen.size(), i + 1);
        QTRY_VERIFY(m_seen[i].request->isComplete());
        m_seen[i].response->end("answer");
        WireResponse response;
        do
            QVERIFY(client.next(response));
        while (response.status == 100);
        QCOMPARE(response.status, 200);
    }
    const QList<QTcpSocket *> sockets = m_server->findChildren<QTcpSocket *>();
    QCOMPARE(sockets.size(), 1);
    QCOMPARE(sockets.first()->socketOption(QAbstractSocket::LowDelayOption).toInt(), lowDelay);
}

void TestQHttpServer::bodySplitAcrossPackets()
{
    RawHttpClient client(m_server->serverPort());
    const QByteArray body(100000, 'b');
    const QByteArray request = RawHttpClient::post("/echo", body);
    for (int offset = 0; offset < request.size(); offset += 7001) {
        client.send(request.mid(offset, 7001));
        QTest::qWait(1);
    }
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, body);
    // The head was handed over once, before the body was complete.
    QCOMPARE(m_seen.size(), 1);
}

void TestQHttpServer::chunkedBody()
{
    RawHttpClient client(m_server->serverPort());
    client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
    QTest::qWait(20);
    client.send("6\r\n world\r\n0\r\n\r\n");
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("hello world"));
}

void TestQHttpServer::pipelinedAnswersKeepOrder()
{
    RawHttpClient client(m_server->serverPort());
    client.send(RawHttpClient::get("/1") + RawHttpClient::post("/echo", "second") + RawHttpClient::get("/3"));
    QTRY_COMPARE(m_seen.size(), 3);
    // Answers in reverse order still go out in request order.
    m_seen[2].response->end("third");
    m_seen[0].response->end("first");
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("first"));
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("second"));
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("third"));
    QCOMPARE(m_seen[1].path, QStringLiteral("/echo"));
}

void TestQHttpServer::answersLargerThanTheSocketTakesAtOnce()
{
    // More than the kernel takes in one go while the client reads nothing: the
    // rest is queued, the next answer waits behind it, and the hang-up after the
    // last answer comes only once everything is out.
    RawHttpClient client(m_server->serverPort());
    client.send(RawHttpClient::get("/big") + RawHttpClient::get("/small") + RawHttpClient::get("/last", "Connection: close\r\n"));
    QTRY_COMPARE(m_seen.size(), 3);
    const QByteArray big = patterned(6 * 1024 * 1024);
    m_seen[0].response->end(big);
    m_seen[1].response->end("small");
    m_seen[2].response->end(big.left(3 * 1024 * 1024));
    WireResponse response;
    QVERIFY(client.next(response, WaitMs));
    QCOMPARE(response.body.size(), big.size());
    QVERIFY(response.body == big);
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("small"));
    QVERIFY(client.next(response, WaitMs));
    QVERIFY(response.body == big.left(3 * 1024 * 1024));
    QVERIFY(client.waitClosed());
}

void TestQHttpServer::hugeAnswerReachesASlowReaderWhole()
{
    RawHttpClient client(m_server->serverPort());
    client.socket.setReadBufferSize(64 * 1024);
    client.send(RawHttpClient::get("/huge") + RawHttpClient::get("/after"));
    QTRY_COMPARE(m_seen.size(), 2);
    const QByteArray huge = patterned(HugeBytes);
    // Answered first, it still goes out after the huge one.
    m_seen[1].response->end("after");
    m_seen[0].response->end(huge);
    WireResponse response;
    QVERIFY(client.next(response, 2 * WaitMs));
    QCOMPARE(response.headers.value("content-length"), QByteArray::number(HugeBytes));
    QCOMPARE(response.body.size(), HugeBytes);
    QVERIFY(response.body == huge);
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("after"));
}

// The answer's body is handed to the kernel from where it lies, a piece at a
// time: a client that reads nothing costs no copy of it.
void TestQHttpServer::stoppedReaderHoldsNoFurtherCopy()
{
    RawHttpClient client(m_server->serverPort());
    client.socket.setReadBufferSize(4096);
    client.send(RawHttpClient::get("/huge"));
    QTRY_COMPARE(m_seen.size(), 1);
    QByteArray huge = patterned(HugeBytes);
    const qint64 before = residentBytes();
    m_seen[0].response->end(huge);
    QTRY_VERIFY(client.socket.bytesAvailable() > 0);
    const qint64 grown = residentBytes() - before;
    QVERIFY2(grown < HugeBytes / 4, qPrintable(QStringLiteral("%1 bytes more resident").arg(grown)));
    // The route lets go of its body: the connection keeps the only reference.
    huge.clear();
    client.socket.setReadBufferSize(0);
    WireResponse response;
    QVERIFY(client.next(response, 2 * WaitMs));
    QVERIFY(response.body == patterned(HugeBytes));
}

// A program's window on this thread keeps turning while a reply of tens of MB
// goes to another process; the bound is loose, the figure is the benchmark's.
void TestQHttpServer::hugeAnswerKeepsTheLoopTurning()
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("-w"), QStringLiteral("%{size_download}"),
                                        QStringLiteral("http://127.0.0.1:%1/huge").arg(m_server->serverPort())});
    QTRY_COMPARE_WITH_TIMEOUT(m_seen.size(), 1, WaitMs);
    const QByteArray huge = patterned(HugeBytes);
    StallMeter meter;
    meter.start();
    m_seen[0].response->end(huge);
    QTRY_COMPARE_WITH_TIMEOUT(curl.state(), QProcess::NotRunning, 2 * WaitMs);
    // The meter notes a stall when the loop turns again.
    QTest::qWait(50);
    meter.stop();
    QCOMPARE(curl.readAllStandardOutput(), QByteArray::number(HugeBytes));
    QVERIFY2(meter.longestBusyMs() < 2000,
             qPrintable(QStringLiteral("%1 ms, of which busy %2 ms").arg(meter.longestMs()).arg(meter.longestBusyMs())));
}

void TestQHttpServer::answeredExchangesAreReleased_data()
{
    QTest::addColumn<QByteArray>("connectionHeader");
    QTest::addColumn<bool>("closes");
    QTest::newRow("keep-alive") << QByteArray() << false;
    QTest::newRow("close") << QByteArray("Connection: close\r\n") << true;
}

void TestQHttpServer::answeredExchangesAreReleased()
{
    QFETCH(QByteArray, connectionHeader);
    QFETCH(bool, closes);
    RawHttpClient client(m_server->serverPort());
    const QByteArray body(1000, 'b');
    client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + connectionHeader
                + "Content-Length: 1000\r\n\r\n" + body);
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, body);
    if (closes)
        QVERIFY(client.waitClosed());
    QCOMPARE(m_seen.size(), 1);
    // The request, its answer and the body it held go once the answer is out.
    QTRY_VERIFY(m_seen.value(0).request.isNull());
    QTRY_VERIFY(m_seen.value(0).response.isNull());
    QCOMPARE(QHttpRequest::collectedBytesTotal(), qint64(0));
    if (!closes)
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

void TestQHttpServer::oversizeRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("delivered");
    const QByteArray bigHeader = "X-Big: " + QByteArray(qhttp::MaxHeadBytes, 'h') + "\r\n";
    QTest::newRow("one huge header") << RawHttpClient::get("/h", bigHeader) << 0;
    QByteArray many;
    for (int i = 0; i < 2000; ++i)
        many += "X-" + QByteArray::number(i) + ": " + QByteArray(40, 'v') + "\r\n";
    QTest::newRow("many headers") << RawHttpClient::get("/h", many) << 0;
    QTest::newRow("huge target") << RawHttpClient::get("/" + QByteArray(qhttp::MaxHeadBytes + 10, 'p')) << 0;
    QTest::newRow("declared body") << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: " +
                                                 QByteArray::number(qhttp::MaxBodyBytes + 1) + "\r\n\r\nabc")
                                   << 0;
    QByteArray chunked = "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray chunk(1024 * 1024, 'c');
    for (int i = 0; i < 9; ++i)
        chunked += "100000\r\n" + chunk + "\r\n";
    QTest::newRow("chunked body") << chunked << 1;
}

void TestQHttpServer::oversizeRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, delivered);
    RawHttpClient client(m_server->serverPort());
    client.send(RawHttpClient::get("/before") + request);
    QTRY_VERIFY(!m_seen.isEmpty());
    m_seen[0].response->end("before");
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("before"));
    QVERIFY(client.next(response, WaitMs));
    QCOMPARE(response.status, 413);
    QCOMPARE(response.headers.value("connection"), QByteArray("close"));
    QVERIFY(client.waitClosed());
    QCOMPARE(m_seen.size(), 1 + delivered);
}

void TestQHttpServer::collectLimit()
{
    connect(m_server, &QHttpServer::newRequest, this, [](QHttpRequest *request, QHttpResponse *) {
        if (request->url().path() == QLatin1String("/small"))
            request->collectData(10);
    });
    RawHttpClient client(m_server->serverPort());
    client.send(RawHttpClient::post("/small", "0123456789"));
    QTRY_COMPARE(m_seen.size(), 1);
    QTRY_VERIFY(m_seen[0].request->isComplete());
    QCOMPARE(m_seen[0].request->collectedData(), QByteArray("0123456789"));
    m_seen[0].response->end();
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 200);

    client.send(RawHttpClient::post("/small", "0123456789A"));
    QTRY_COMPARE(m_seen.size(), 2);
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 413);
    QVERIFY(client.waitClosed());
    QVERIFY(!m_seen[1].request || !m_seen[1].request->isComplete());
}

void TestQHttpServer::nothingHandedOverAfterRefusal()
{
    connect(m_server, &QHttpServer::newRequest, this, [](QHttpRequest *request, QHttpResponse *) {
        if (request->url().path() == QLatin1String("/small"))
            request->collectData(10);
    });
    RawHttpClient client(m_server->serverPort());
    // The refused request waits behind an unanswered one; the one after it
    // would never be answered, so its receivers must not see it.
    client.send(RawHttpClient::get("/first") + RawHttpClient::post("/small", "0123456789A") + RawHttpClient::get("/after"));
    QTRY_COMPARE(m_seen.size(), 2);
    m_seen[0].response->end("first");
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("first"));
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 413);
    QVERIFY(client.waitClosed());
    QCOMPARE(m_seen.size(), 2);
    QCOMPARE(m_seen[1].path, QStringLiteral("/small"));
}

void TestQHttpServer::unansweredPipelineIsBounded()
{
    RawHttpClient client(m_server->serverPort());
    QByteArray flood;
    for (int i = 0; i < 4 * qhttp::MaxPendingExchanges; ++i)
        flood += RawHttpClient::get("/nobody/" + QByteArray::number(i));
    client.send(flood);
    QTRY_COMPARE(m_seen.size(), qhttp::MaxPendingExchanges);
    QTest::qWait(100);
    QCOMPARE(m_seen.size(), qhttp::MaxPendingExchanges);
    // Those taken in are still answered, in order; the refusal follows them.
    for (const Seen &seen : qAsConst(m_seen))
        seen.response->end(seen.path.toUtf8());
    WireResponse response;
    for (int i = 0; i < qhttp::MaxPendingExchanges; ++i) {
        QVERIFY(client.next(response));
        QCOMPARE(response.body, "/nobody/" + QByteArray::number(i));
    }
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 503);
    QVERIFY(client.waitClosed());
}

// A client pipelines requests on its kept connection and reads none of the
// answers: they wait for it in bounded buffers, and so do its later requests,
// instead of every answer piling up in the server.
void TestQHttpServer::unreadAnswersHoldLaterRequests()
{
    // About 20 answers fit in the system's buffers and the kit's bound.
    constexpr int Requests = 100;
    RawHttpClient client(m_server->serverPort());
    client.socket.setReadBufferSize(4096);
    client.send(RawHttpClient::get("/large").repeated(Requests));
    QTRY_VERIFY(m_seen.size() >= 4);
    // What the system's buffers take and the kit's bound, far from every answer at once.
    QTest::qWait(500);
    QVERIFY2(m_seen.size() < Requests / 2, qPrintable(QString::number(m_seen.size())));
    // Once the client reads, the rest follows in order.
    client.socket.setReadBufferSize(0);
    WireResponse response;
    for (int i = 0; i < Requests; ++i) {
        QVERIFY(client.next(response));
        QCOMPARE(response.body.size(), LargeBytes);
    }
    QCOMPARE(m_seen.size(), Requests);
}

void TestQHttpServer::collectedBodiesShareOneBudget()
{
    // Each client stops one byte short of its body, so every body stays held.
    const int bodyBytes = 7 * 1024 * 1024;
    const int fitting = int(qhttp::MaxCollectedBytesTotal / bodyBytes);
    const QByteArray head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            QByteArray::number(bodyBytes) + "\r\n\r\n";
    const QByteArray partial = head + QByteArray(bodyBytes - 1, 'b');
    QList<RawHttpClient *> holders;
    for (int i = 0; i < fitting; ++i) {
        holders << new RawHttpClient(m_server->serverPort());
        holders.last()->send(partial);
    }
    QTRY_COMPARE_WITH_TIMEOUT(QHttpRequest::collectedBytesTotal(), qint64(fitting) * (bodyBytes - 1), WaitMs);

    RawHttpClient over(m_server->serverPort());
    over.send(partial);
    WireResponse response;
    QVERIFY(over.next(response, WaitMs));
    QCOMPARE(response.status, 503);
    QVERIFY(over.waitClosed());

    // The budget comes back as the holders leave.
    qDeleteAll(holders);
    QTRY_COMPARE_WITH_TIMEOUT(QHttpRequest::collectedBytesTotal(), qint64(0), WaitMs);
    RawHttpClient later(m_server->serverPort());
    later.send(RawHttpClient::post("/echo", QByteArray(bodyBytes, 'c')));
    QVERIFY(later.next(response, WaitMs));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body.size(), bodyBytes);
}

void TestQHttpServer::routeBodiesAreSmall()
{
    QList<QJsonObject> handled;
    connect(m_server, &QHttpServer::newRequest, this, [this, &handled](QHttpRequest *request, QHttpResponse *response) {
        if (request->url().path() != QLatin1String("/route"))
            return;
        HttpRoute::serve(request, response, "POST", this,
                         [&handled](const QJsonObject &body, const HttpRoute::Reply &reply) {
                             handled << body;
                             reply.send("{}");
                         });
    });
    const QByteArray padding(qhttp::MaxCommandBodyBytes - 16, ' ');
    const QByteArray fits = R"({"a":1})" + padding;
    RawHttpClient client(m_server->serverPort());
    client.send(RawHttpClient::post("/route", fits));
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 200);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(handled.first().value("a").toInt(), 1);

    RawHttpClient big(m_server->serverPort());
    big.send(RawHttpClient::post("/route", fits + QByteArray(32, ' ')));
    QVERIFY(big.next(response));
    QCOMPARE(response.status, 413);
    QCOMPARE(handled.size(), 1);
}

// One local process holding the server with heads that never end (every client
// has the same address), reconnecting each one as soon as it is dropped.
void TestQHttpServer::fullServerDropsEveryoneWaiting()
{
    m_server->setConnectionLimit(3);
    QList<RawHttpClient *> slow;
    for (int i = 0; i < 3; ++i) {
        slow << new RawHttpClient(m_server->serverPort());
        slow.last()->send("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        QTRY_COMPARE(m_server->connectionCount(), i + 1);
    }
    // Past the hold every unfinished head gives way to the first newcomer, not one per newcomer.
    QTest::qWait(ConnectionGate::MinHoldMs + 200);
    RawHttpClient normal(m_server->serverPort());
    normal.send(RawHttpClient::post("/echo", "hi"));
    WireResponse response;
    QVERIFY(normal.next(response));
    QCOMPARE(response.body, QByteArray("hi"));
    // Well before the kit would hang up on them for their unfinished heads.
    for (RawHttpClient *client : qAsConst(slow))
        QVERIFY(client->waitClosed(QHttpConnection::HeadTimeOutMs / 2));
    QTRY_COMPARE(m_server->connectionCount(), 1);
    // The places are free at once for the next newcomers.
    RawHttpClient second(m_server->serverPort());
    second.send(RawHttpClient::post("/echo", "again"));
    QVERIFY(second.next(response));
    QCOMPARE(response.body, QByteArray("again"));
    normal.send(RawHttpClient::post("/echo", "still"));
    QVERIFY(normal.next(response));
    QCOMPARE(response.body, QByteArray("still"));
    QCOMPARE(m_server->connectionCount(), 2);
    qDeleteAll(slow);
}

// A flood of connections that never send a byte, one local process making them
// as fast as it can.
void TestQHttpServer::fullServerKeepsWhoIsServed()
{
    LogCapture log;
    m_server->setConnectionLimit(3);
    // A request in hand whose answer takes its time, as a download does.
    RawHttpClient working(m_server->serverPort());
    working.send(RawHttpClient::get("/slow"));
    QTRY_COMPARE(m_seen.size(), 1);
    // A client whose head comes a little after its connection.
    RawHttpClient late(m_server->serverPort());
    QTRY_COMPARE(m_server->connectionCount(), 2);
    QList<RawHttpClient *> flood;
    for (int i = 0; i < 12; ++i)
        flood << new RawHttpClient(m_server->serverPort());
    QTest::qWait(300);
    late.send(RawHttpClient::post("/echo", "late"));
    WireResponse response;
    QVERIFY(late.next(response));
    QCOMPARE(response.body, QByteArray("late"));
    // The flood is taken in and dropped, while the request being worked on stays.
    QTRY_VERIFY(std::all_of(flood.cbegin(), flood.cend(), [](RawHttpClient *client) {
        client->socket.readAll();
        return client->socket.state() != QAbstractSocket::ConnectedState;
    }));
    QCOMPARE(working.socket.state(), QAbstractSocket::ConnectedState);
    m_seen[0].response->end("worked");
    QVERIFY(working.next(response));
    QCOMPARE(response.body, QByteArray("worked"));
    qDeleteAll(flood);
    // The flood wrote its first refusal, and one line with its count once it was over.
    QTRY_COMPARE_WITH_TIMEOUT(log.linesWith(QStringLiteral("Local server flood over: ")), 1, ConnectionGate::FloodOverMs + 5000);
    QCOMPARE(log.linesWith(QStringLiteral("Local server full")), 1);

    // Every place taken by a request being worked on: a newcomer waits for a place, it takes nobody's.
    m_seen.clear();
    QList<RawHttpClient *> busy;
    for (int i = 0; i < 3; ++i) {
        busy << new RawHttpClient(m_server->serverPort());
        busy.last()->send(RawHttpClient::get("/slow", "Connection: close\r\n"));
        QTRY_COMPARE(m_seen.size(), i + 1);
    }
    RawHttpClient waiting(m_server->serverPort());
    waiting.send(RawHttpClient::post("/echo", "waited"));
    QTest::qWait(ConnectionGate::MinHoldMs + 500);
    QVERIFY(waiting.buffer.isEmpty() && waiting.socket.bytesAvailable() == 0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(busy.at(i)->socket.state(), QAbstractSocket::ConnectedState);
    m_seen[1].response->end("done");
    QVERIFY(busy.at(1)->next(response));
    QCOMPARE(response.body, QByteArray("done"));
    QVERIFY(waiting.next(response));
    QCOMPARE(response.body, QByteArray("waited"));
    for (int i : {0, 2})
        QCOMPARE(busy.at(i)->socket.state(), QAbstractSocket::ConnectedState);
    qDeleteAll(busy);
}

// A local program opening connection after connection that each earn a
// refusal: the log gets the first refusal and one line counting them all.
void TestQHttpServer::floodOfRefusedClientsWritesTwoLines_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("refusal");
    QByteArray piled;
    for (int i = 0; i <= qhttp::MaxPendingExchanges; ++i)
        piled += RawHttpClient::get("/nobody");
    QTest::newRow("heads never finished") << QByteArray("GET /echo HTTP/1.1\r\nX-Slow: ")
                                          << QStringLiteral("sent no whole request head within");
    QTest::newRow("requests piled up unanswered") << piled << QStringLiteral("requests waiting: refused");
}

void TestQHttpServer::floodOfRefusedClientsWritesTwoLines()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, refusal);
    constexpr int Clients = 40;
    LogCapture log;
    QList<RawHttpClient *> flood;
    for (int i = 0; i < Clients; ++i) {
        flood << new RawHttpClient(m_server->serverPort());
        flood.last()->send(sent);
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.linesWith(QStringLiteral("Flood over: ")), 1,
                              QHttpConnection::HeadTimeOutMs + FloodLog::QuietMs + WaitMs);
    QCOMPARE(log.linesWith(refusal), 1);
    QVERIFY2(log.linesWith(QStringLiteral(" %1 times in ").arg(Clients)) == 1, qPrintable(log.text()));
    qDeleteAll(flood);
}

void TestQHttpServer::requestHeadMustArriveInTime()
{
    m_server->setTimeOut(60000);
    RawHttpClient served(m_server->serverPort());
    served.send(RawHttpClient::post("/echo", "a"));
    WireResponse response;
    QVERIFY(served.next(response));

    // One byte a second, as a slow client sends: never a whole head.
    RawHttpClient trickler(m_server->serverPort());
    const QByteArray head = RawHttpClient::get("/echo", "X-Pad: 0123456789012345678901234567890123456789\r\n");
    QElapsedTimer clock;
    clock.start();
    for (int sent = 0; clock.elapsed() < QHttpConnection::HeadTimeOutMs + 10000; ++sent) {
        if (trickler.socket.state() != QAbstractSocket::ConnectedState)
            break;
        QVERIFY(sent < head.size() - 4);
        trickler.send(head.mid(sent, 1));
        QTest::qWait(1000);
    }
    QVERIFY(trickler.waitClosed(1000));
    // A served client that sat idle that long keeps its connection.
    served.send(RawHttpClient::post("/echo", "b"));
    QVERIFY(served.next(response));
    QCOMPARE(response.body, QByteArray("b"));
}

void TestQHttpServer::malformedRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("garbage") << QByteArray("\x01\x02\x03 hello\r\n\r\n");
    QTest::newRow("bad request line") << QByteArray("GET / HTTP/1.1 extra\r\n\r\n");
    QTest::newRow("bad header") << QByteArray("GET / HTTP/1.1\r\nNo colon here\r\n\r\n");
    QTest::newRow("bad content length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n");
    QTest::newRow("two content lengths") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab");
    QTest::newRow("bad chunk") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    QTest::newRow("tls to plain port") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
}

void TestQHttpServer::malformedRequests()
{
    QFETCH(QByteArray, request);
    RawHttpClient client(m_server->serverPort());
    client.send(request);
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 400);
    QCOMPARE(response.headers.value("connection"), QByteArray("close"));
    QVERIFY(client.waitClosed());
    // The server keeps serving others.
    RawHttpClient other(m_server->serverPort());
    other.send(RawHttpClient::post("/echo", "still here"));
    QVERIFY(other.next(response));
    QCOMPARE(response.body, QByteArray("still here"));
}

void TestQHttpServer::clientGoneBeforeAnswer()
{
    {
        RawHttpClient client(m_server->serverPort());
        client.send(RawHttpClient::get("/slow") + RawHttpClient::get("/slower"));
        QTRY_COMPARE(m_seen.size(), 2);
        client.socket.abort();
    }
    QHttpResponse *first = m_seen[0].response;
    QHttpResponse *second = m_seen[1].response;
    QSignalSpy destroyed(m_seen[0].request.data(), &QObject::destroyed);
    QSignalSpy done(first, &QHttpResponse::done);
    QTest::qWait(50);
    // The objects outlive the client until answered: raw pointers still work.
    QVERIFY(m_seen[0].response && m_seen[1].response);
    first->addHeader("a", "b");
    first->end("nobody listens");
    second->end("nobody either");
    second->end("twice");
    QTRY_COMPARE(destroyed.size(), 1);
    QTRY_VERIFY(!m_seen[1].response);
    QCOMPARE(done.size(), 0);
}

void TestQHttpServer::unansweredRequestTimesOut()
{
    m_server->setTimeOut(200);
    RawHttpClient client(m_server->serverPort());
    // Started before the server can see the connection: a clock started once the test
    // noticed the request began up to a busy event loop's turn late.
    QElapsedTimer clock;
    clock.start();
    client.send(RawHttpClient::get("/nobody"));
    QTRY_COMPARE(m_seen.size(), 1);
    QSignalSpy destroyed(m_seen[0].response.data(), &QObject::destroyed);
    QVERIFY(client.waitClosed(WaitMs));
    QVERIFY(clock.elapsed() >= 150);
    QVERIFY(client.buffer.isEmpty());
    QTRY_COMPARE(destroyed.size(), 1);
}

// A route that bounds its own work (a download) answers after the server's time-out.
void TestQHttpServer::heldAnswerOutlivesTheTimeOut()
{
    m_server->setTimeOut(200);
    RawHttpClient client(m_server->serverPort());
    client.send(RawHttpClient::get("/download"));
    QTRY_COMPARE(m_seen.size(), 1);
    m_seen[0].response->holdOpen(3000);
    QTest::qWait(1000);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    m_seen[0].response->end("bounded");
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, QByteArray("bounded"));
    // Once answered, the server's own time-out applies again.
    QVERIFY(client.waitClosed(2000));
}

void TestQHttpServer::idleConnectionTimesOut()
{
    m_server->setTimeOut(300);
    RawHttpClient client(m_server->serverPort());
    // Activity keeps the connection: each answered request starts a new period.
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(150);
        client.send(RawHttpClient::post("/echo", "x"));
        WireResponse response;
        QVERIFY(client.next(response));
    }
    QVERIFY(client.waitClosed(WaitMs));
}

// The time-out is for idle connections: one whose answer is still being read,
// however long that takes, keeps it.
void TestQHttpServer::slowReaderOutlastsTheTimeOut()
{
    // Wide enough that a busy machine's slow turn of the loop is not a pause.
    constexpr int TimeOutMs = 2000;
    constexpr int PauseMs = 300;
    constexpr qint64 ReadBytes = 1024 * 1024;
    m_server->setTimeOut(TimeOutMs);
    RawHttpClient client(m_server->serverPort());
    client.socket.setReadBufferSize(ReadBytes);
    client.send(RawHttpClient::get("/huge"));
    QTRY_COMPARE(m_seen.size(), 1);
    const QByteArray huge = patterned(24 * ReadBytes);
    m_seen[0].response->end(huge);
    QElapsedTimer reading;
    reading.start();
    QByteArray received;
    while (client.socket.state() == QAbstractSocket::ConnectedState && !received.endsWith(huge)) {
        QTest::qWait(PauseMs);
        received += client.socket.read(ReadBytes);
    }
    received += client.socket.readAll();
    QVERIFY2(reading.elapsed() > 2 * TimeOutMs, "the client read faster than the test means");
    QVERIFY(received.endsWith(huge));
}

void TestQHttpServer::curlClient()
{
    QTemporaryFile upload;
    QVERIFY(upload.open());
    // Large enough for curl to ask with Expect: 100-continue first.
    const QByteArray body(1536 * 1024, 'u');
    upload.write(body);
    upload.flush();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess curl;
    // Two URLs on one connection. curl would send the body after a second
    // without the interim answer; waiting longer than the test makes a
    // missing "100 Continue" fail it.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--expect100-timeout"), QStringLiteral("60"),
                                        QStringLiteral("-w"), QStringLiteral("|%{http_code}|%{num_connects}\n"),
                                        QStringLiteral("--data-binary"), QLatin1Char('@') + upload.fileName(),
                                        base + QStringLiteral("/echo"), base + QStringLiteral("/echo")});
    QSignalSpy finished(&curl, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    QVERIFY(finished.wait(WaitMs));
    const QList<QByteArray> lines = curl.readAllStandardOutput().split('\n');
    QCOMPARE(lines.value(0), body + "|200|1");
    QCOMPARE(lines.value(1), body + "|200|0");
    QCOMPARE(m_seen.size(), 2);
    QCOMPARE(m_seen[0].headers.value("expect"), QByteArray("100-continue"));
}

QHttpServer *TestQHttpServer::secureServer()
{
    QFile certificateFile(QStringLiteral(VEXTO_TEST_CERTIFICATE));
    QFile keyFile(QStringLiteral(VEXTO_TEST_CERTIFICATE_KEY));
    certificateFile.open(QIODevice::ReadOnly);
    keyFile.open(QIODevice::ReadOnly);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    auto *secure = new QHttpServer(this);
    secure->setSslConfiguration(configuration);
    connect(secure, &QHttpServer::newRequest, this, &TestQHttpServer::serve);
    secure->listen(QHostAddress::LocalHost, 0);
    return secure;
}

void TestQHttpServer::qtClientOverTls()
{
    QHttpServer *secure = secureServer();
    QVERIFY(secure->isListening());
    QFile certificateFile(QStringLiteral(VEXTO_TEST_CERTIFICATE));
    QVERIFY(certificateFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certificateFile, QSsl::Pem);

    QNetworkAccessManager manager;
    QNetworkRequest outgoing(QUrl(QStringLiteral("https://127.0.0.1:%1/echo").arg(secure->serverPort())));
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.setCaCertificates({certificate});
    outgoing.setSslConfiguration(client);
    outgoing.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    QNetworkReply *reply = manager.post(outgoing, QByteArray("over tls"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("over tls"));
    reply->deleteLater();
    // Larger than one piece the socket is given at a time.
    const QByteArray large = patterned(6 * 1024 * 1024);
    reply = manager.post(outgoing, large);
    QSignalSpy largeFinished(reply, &QNetworkReply::finished);
    QVERIFY(largeFinished.wait(WaitMs));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(reply->readAll() == large);
    reply->deleteLater();
    delete secure;
}

// Clients that pipeline large answers and never read fill the server; a
// newcomer, over TLS as well as plain, is still answered in a moment.
void TestQHttpServer::pipeliningFloodLeavesRoomForProbes_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS") << true;
}

void TestQHttpServer::pipeliningFloodLeavesRoomForProbes()
{
    QFETCH(bool, tls);
    constexpr int Limit = 8;
    constexpr int Pipeliners = 12;
    constexpr int Probes = 20;
    // A newcomer may wait for the gate's hold on the pipeliners; a probe was once held 10 s.
    constexpr int AnsweredWithinMs = 5000;
    QHttpServer *server = tls ? secureServer() : m_server;
    QVERIFY(server->isListening());
    server->setConnectionLimit(Limit);
    // A pipeliner reads nothing; a probe reads its answer.
    const auto open = [tls, server](QObject *parent, bool reads) {
        QTcpSocket *socket = tls ? new QSslSocket(parent) : new QTcpSocket(parent);
        if (!reads)
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        if (!tls) {
            socket->setReadBufferSize(reads ? 0 : 1);
            socket->connectToHost(QHostAddress::LocalHost, server->serverPort());
            return socket;
        }
        auto *secure = static_cast<QSslSocket *>(socket);
        secure->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Reading stops only once the handshake, which needs it, is through.
        if (!reads)
            QObject::connect(secure, &QSslSocket::encrypted, secure, [secure] { secure->setReadBufferSize(1); });
        secure->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->serverPort());
        return socket;
    };
    QObject flood;
    QList<QTcpSocket *> pipeliners;
    for (int i = 0; i < Pipeliners; ++i)
        pipeliners << open(&flood, false);
    const QByteArray requests = RawHttpClient::get("/large").repeated(32);
    QTimer pusher;
    connect(&pusher, &QTimer::timeout, &flood, [&] {
        for (QTcpSocket *socket : qAsConst(pipeliners)) {
            const auto *secure = qobject_cast<QSslSocket *>(socket);
            const qint64 queued = socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
            if (socket->state() == QAbstractSocket::ConnectedState && queued < 64 * 1024)
                socket->write(requests);
        }
    });
    pusher.start(20);
    QTRY_VERIFY(server->connectionCount() >= Limit);

    qint64 slowest = 0;
    for (int i = 0; i < Probes; ++i) {
        QElapsedTimer clock;
        clock.start();
        QObject owner;
        QTcpSocket *probe = open(&owner, true);
        probe->write(RawHttpClient::post("/echo", "probe"));
        QByteArray answer;
        const bool answered = QTest::qWaitFor(
            [&] {
                answer += probe->readAll();
                return answer.endsWith("probe");
            },
            WaitMs);
        QVERIFY2(answered,
                 qPrintable(QStringLiteral("probe %1 unanswered: %2").arg(i).arg(QString::fromLatin1(answer))));
        slowest = qMax(slowest, clock.elapsed());
    }
    QVERIFY2(slowest < AnsweredWithinMs, qPrintable(QStringLiteral("slowest probe answered after %1 ms").arg(slowest)));
    if (tls)
        delete server;
}

VEXTO_TEST_GUILESS_MAIN(TestQHttpServer)
#include "tst_qhttpserver.moc"
