/*
 * Runs the local HTTP server against real loopback sockets. Each test gets a fresh server on a
 * free port with two Route receivers, "session" and "call", connected to its request signal. All
 * servers share one AllowedOrigins, built once from a stored startup URL. Requests go out as raw
 * bytes through RawHttpClient when Host, Origin, Referer or Sec-Fetch-* headers must be exact, and
 * through QNetworkAccessManager otherwise. initTestCase must run before init, because init hands
 * m_origins to each new server, and cleanup deletes the routes before the server they listen to.
 */
#include "datastore.h"
#include "floodlog.h"
#include "freeport.h"
#include "localapi/httpserver.h"
#include "logcapture.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "protocol/settingskeys.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "rawhttpclient.h"
#include "security/allowedorigins.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QSslCertificate>

using qhttp::server::QHttpRequest;
using qhttp::server::QHttpResponse;

namespace {

// The origin the tests treat as allowed. initTestCase stores AllowedPage + "/start" as the startup
// URL, and the origin rows expect this exact scheme and host to be accepted and echoed back.
const QByteArray AllowedPage("https://portal.corvalent.test");

QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &extra = QByteArray())
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// A receiver that answers only its own first path segment, as every route does.
class Route : public QObject
{
public:
    // Connects with this as the context object, so deleting the Route also removes its handler
    // from the server's request signal.
    Route(HttpServer *server, const QString &segment)
        : m_segment(segment)
    {
        connect(server, &HttpServer::request, this, [this](QHttpRequest *req, QHttpResponse *resp) {
            // The path is recorded before the segment check, so seen also lists requests meant for
            // other routes, without their query. everyReceiverSeesEveryRequest and
            // unownedPathIsNotFoundAtOnce rely on this.
            seen.append(req->url().path());
            // Splitting a path that starts with '/' yields an empty first element, so value(1) is
            // the first segment: "/session/x" gives "session" and "/call/" gives "call".
            // QStringList::value returns an empty string when that index is out of range.
            if (req->url().path().split(QLatin1Char('/')).value(1) != m_segment)
                return;
            // OPTIONS gets an Allow header and no body or content type.
            // everyResponseCarriesTheHeaders still expects text/plain for it, so that type comes
            // from the server.
            if (req->method() == qhttp::EHTTP_OPTIONS) {
                resp->addHeader("Allow", "GET,POST");
                resp->end();
                return;
            }
            resp->addHeader("content-type", "application/json");
            // Answers {"route":"<segment>"}, for example {"route":"call"}, which the
            // QNetworkAccessManager tests compare byte for byte.
            resp->end(R"({"route":")" + m_segment.toUtf8() + R"("})");
        });
    }
    // Left public so the tests can read it directly; it grows by one entry for each request the
    // server hands out.
    QStringList seen;

private:
    QString m_segment;
};

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyResponseCarriesTheHeaders_data();
    void everyResponseCarriesTheHeaders();
    void everyReceiverSeesEveryRequest();
    void unownedPathIsNotFoundAtOnce();
    void takenRequestWaitsForItsRoute();
    void originAndHostRules_data();
    void originAndHostRules();
    void floodOfRefusedRequestsWritesTwoLines();
    void sameRouteOverTlsAndPlain();
    void portInUse();

private:
    // Store and origins last for the whole test case; the server and both routes are rebuilt for
    // every test function.
    DataStore *m_store = nullptr;
    AllowedOrigins *m_origins = nullptr;
    HttpServer *m_server = nullptr;
    Route *m_session = nullptr;
    Route *m_call = nullptr;
};

void TestHttpServer::initTestCase()
{
    m_store = DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), this);
    // The startup URL is written before AllowedOrigins is built from the same store.
    m_store->writeInfo(QLatin1String(SettingsKeys::GeneralSettingGroup), QLatin1String(SettingsKeys::StartupUrlKey),
                       QString::fromLatin1(AllowedPage) + QStringLiteral("/start"), QStringLiteral("Test_Class"));
    m_origins = new AllowedOrigins(m_store, this);
}

void TestHttpServer::init()
{
    m_server = new HttpServer(this);
    m_server->setAllowedOrigins(m_origins);
    // FreePort::tcp picks the port. The last argument is 0 for this plain server and 1 for the TLS
    // server in sameRouteOverTlsAndPlain.
    QVERIFY(m_server->listen(QHostAddress(QHostAddress::LocalHost), FreePort::tcp(), 0));
    // Routes are connected after listen but before any client connects, "session" first and then
    // "call".
    m_session = new Route(m_server, QStringLiteral("session"));
    m_call = new Route(m_server, QStringLiteral("call"));
}

void TestHttpServer::cleanup()
{
    // Routes go first, while the server they are connected to still exists.
    delete m_session;
    delete m_call;
    delete m_server;
}

void TestHttpServer::everyResponseCarriesTheHeaders_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("contentType");
    // The rows cover a query string, a nested segment and a trailing slash. The segment rule in
    // Route must still find its route in each case, so all three answer 200.
    QTest::newRow("GET") << QByteArray("GET") << QByteArray("/session/x?y=1") << QByteArray("application/json");
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << QByteArray("/call") << QByteArray("text/plain");
    QTest::newRow("POST") << QByteArray("POST") << QByteArray("/call/") << QByteArray("application/json");
}

void TestHttpServer::everyResponseCarriesTheHeaders()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, contentType);
    RawHttpClient client(m_server->serverPort());
    // Only POST declares a body, and it declares an empty one; the other methods send only the
    // head.
    client.send(request(method, path, method == "POST" ? "Content-Length: 0\r\n" : ""));
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.headers.value("access-control-allow-origin"), QByteArray("*"));
    QCOMPARE(response.headers.value("access-control-allow-headers"), QByteArray("*"));
    QCOMPARE(response.headers.value("content-type"), contentType);
    QCOMPARE(response.headers.value("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(response.headers.value("mode"), QByteArray("no-cors"));
    // No Origin header is sent here, so there is nothing to vary on. originAndHostRules expects
    // Vary: Origin only when an origin is echoed back.
    QVERIFY(!response.headers.contains("vary"));
}

void TestHttpServer::everyReceiverSeesEveryRequest()
{
    QNetworkAccessManager manager;
    QNetworkReply *reply =
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/call?n=1").arg(m_server->serverPort()))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->readAll(), QByteArray(R"({"route":"call"})"));
    // The "session" route saw the request too, even though it did not answer, and the query "?n=1"
    // is not part of the recorded path.
    QCOMPARE(m_session->seen, QStringList{QStringLiteral("/call")});
    QCOMPARE(m_call->seen, QStringList{QStringLiteral("/call")});
    reply->deleteLater();
}

// No receiver takes it: answered once every receiver has seen it, never left to the time-out.
void TestHttpServer::unownedPathIsNotFoundAtOnce()
{
    RawHttpClient client(m_server->serverPort());
    client.send(request("GET", "/nobody"));
    WireResponse response;
    // The wait is a third of RequestTimeOutMs, so a 404 produced only by the time-out would arrive
    // too late and fail this check.
    QVERIFY(client.next(response, HttpServer::RequestTimeOutMs / 3));
    QCOMPARE(response.status, 404);
    QCOMPARE(response.body, QByteArray("No such route\n"));
    QCOMPARE(response.headers.value("access-control-allow-origin"), QByteArray("*"));
    QCOMPARE(m_session->seen, QStringList{QStringLiteral("/nobody")});
    QCOMPARE(m_call->seen, QStringList{QStringLiteral("/nobody")});
}

// A route that has set its status answers later (after the body, after a download): nobody answers for it.
void TestHttpServer::takenRequestWaitsForItsRoute()
{
    // Pins the time-out at 30000 ms, so the 100 ms silence checked below is far from it.
    QCOMPARE(int(HttpServer::RequestTimeOutMs), 30000);
    QPointer<QHttpResponse> later;
    // An extra receiver with the test object as context. Neither Route claims "/later", because
    // its first segment names neither of them.
    connect(m_server, &HttpServer::request, this, [&later](QHttpRequest *req, QHttpResponse *resp) {
        if (req->url().path() != QLatin1String("/later"))
            return;
        resp->setStatusCode(qhttp::ESTATUS_OK);
        // QPointer becomes null if the response object is destroyed, which QTRY_VERIFY below would
        // then never see as set.
        later = resp;
    });
    RawHttpClient client(m_server->serverPort());
    client.send(request("GET", "/later"));
    QTRY_VERIFY(!later.isNull());
    WireResponse response;
    // Nothing at all arrives for 100 ms: no 404 and no other answer is sent while the route holds
    // the response.
    QVERIFY(!client.next(response, 100));
    // Ending the held response is what finally sends the status and body set earlier.
    later->end("late");
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("late"));
}

void TestHttpServer::originAndHostRules_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allowOrigin");
    // A request without Origin, Referer or fetch metadata, as a local program sends it, gets the
    // wildcard.
    QTest::newRow("native client") << QByteArray() << 200 << QByteArray("*");
    QTest::newRow("allowed page") << QByteArray("Origin: " + AllowedPage + "\r\n") << 200 << AllowedPage;
    // A loopback host on any port is accepted, and its exact origin is echoed back.
    QTest::newRow("loopback page") << QByteArray("Origin: http://localhost:3000\r\n") << 200
                                   << QByteArray("http://localhost:3000");
    // Refused rows expect an empty allowOrigin, meaning no access-control-allow-origin header at
    // all.
    QTest::newRow("unknown page") << QByteArray("Origin: https://attacker.example\r\n") << 403 << QByteArray();
    QTest::newRow("opaque origin") << QByteArray("Origin: null\r\n") << 403 << QByteArray();
    // The Host header names a non-loopback name while the TCP peer is loopback; this is refused
    // before any receiver runs.
    QTest::newRow("rebound host") << QByteArray("Host: attacker.example:56988\r\n") << 403 << QByteArray();
    QTest::newRow("localhost host") << QByteArray("Host: localhost:56988\r\n") << 200 << QByteArray("*");

    // What browsers send without an Origin when a page loads or links to us.
    const QByteArray attackerReferer("Referer: https://attacker.example/page.html\r\n");
    QTest::newRow("image from another site")
        << QByteArray("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n" +
                      attackerReferer)
        << 403 << QByteArray();
    QTest::newRow("script from another site")
        << QByteArray("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: script\r\n" +
                      attackerReferer)
        << 403 << QByteArray();
    QTest::newRow("link clicked on another site")
        << QByteArray("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"
                      "Sec-Fetch-User: ?1\r\n" + attackerReferer)
        << 403 << QByteArray();
    QTest::newRow("cross-site without referer")
        << QByteArray("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n") << 403
        << QByteArray();
    // A Referer on another host under the same parent domain as the allowed page is refused; only
    // the allowed page's own origin counts.
    QTest::newRow("same-site page not allowed")
        << QByteArray("Sec-Fetch-Site: same-site\r\nSec-Fetch-Dest: image\r\nReferer: https://evil.corvalent.test/\r\n")
        << 403 << QByteArray();
    // Without an Origin header, the Referer's scheme and host decide, whatever its path and query.
    // The answer is then the wildcard, not an echoed origin.
    QTest::newRow("image on an allowed page")
        << QByteArray("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n"
                      "Referer: " + AllowedPage + "/agent/desk?x=1\r\n")
        << 200 << QByteArray("*");
    // When both headers are present, Origin decides over a Referer from a foreign site, and that
    // origin is echoed.
    QTest::newRow("fetch from an allowed page")
        << QByteArray("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\nOrigin: " + AllowedPage +
                      "\r\nReferer: https://attacker.example/\r\n")
        << 200 << AllowedPage;
    // Older engines send no fetch metadata at all.
    QTest::newRow("link on another site, older engine") << attackerReferer << 403 << QByteArray();
    QTest::newRow("image on an allowed page, older engine")
        << QByteArray("Referer: " + AllowedPage + "/agent/desk\r\n") << 200 << QByteArray("*");
    QTest::newRow("page on loopback, older engine")
        << QByteArray("Referer: http://127.0.0.1:3000/tool.html\r\n") << 200 << QByteArray("*");
    // A Referer that names no readable page is not a native client's missing one.
    QTest::newRow("referer with a bad escape")
        << QByteArray("Referer: http://evil.example/a%zz\r\n") << 403 << QByteArray();
    QTest::newRow("referer with a space") << QByteArray("Referer: http://evil.example/a b\r\n") << 403 << QByteArray();
    QTest::newRow("referer without a scheme") << QByteArray("Referer: evil.example/a\r\n") << 403 << QByteArray();
    // An allowed Origin is enough even though the Referer beside it cannot be read.
    QTest::newRow("unreadable referer beside an allowed origin")
        << QByteArray("Origin: " + AllowedPage + "\r\nReferer: http://evil.example/a%zz\r\n") << 200 << AllowedPage;
    // Sec-Fetch-Site "none" is what a browser sends for a typed address, and it is accepted with
    // the wildcard.
    QTest::newRow("typed address")
        << QByteArray("Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"
                      "Sec-Fetch-User: ?1\r\n")
        << 200 << QByteArray("*");
    QTest::newRow("same-origin fetch")
        << QByteArray("Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n"
                      "Referer: http://127.0.0.1/session\r\n")
        << 200 << QByteArray("*");
}

void TestHttpServer::originAndHostRules()
{
    QFETCH(QByteArray, headers);
    QFETCH(int, status);
    QFETCH(QByteArray, allowOrigin);
    RawHttpClient client(m_server->serverPort());
    // The default Host line is added only when the row brings no Host of its own, so the Host rows
    // replace it instead of adding a second one.
    const QByteArray host = headers.contains("Host:") ? QByteArray() : QByteArray("Host: 127.0.0.1\r\n");
    client.send("GET /session HTTP/1.1\r\n" + host + headers + "\r\n");
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, status);
    // A missing header reads back as an empty QByteArray, which matches the empty expectation of
    // the refused rows.
    QCOMPARE(response.headers.value("access-control-allow-origin"), allowOrigin);
    if (status == 403) {
        // Refused before any receiver saw it.
        QVERIFY(m_session->seen.isEmpty());
        // The server also closes the connection after a refusal.
        QVERIFY(client.waitClosed());
    } else if (allowOrigin != "*") {
        // Whenever a specific origin is echoed, the answer also says that it varies by Origin.
        QCOMPARE(response.headers.value("vary"), QByteArray("Origin"));
    }
}

// A page of another site sending request after request: the log gets the
// first refusal and one line counting them all.
void TestHttpServer::floodOfRefusedRequestsWritesTwoLines()
{
    // Each request uses its own connection, so this counts 50 separate refusals.
    constexpr int Requests = 50;
    LogCapture log;
    for (int i = 0; i < Requests; ++i) {
        RawHttpClient client(m_server->serverPort());
        client.send(request("GET", "/session", "Origin: https://attacker.example\r\n"));
        WireResponse response;
        QVERIFY(client.next(response));
        QCOMPARE(response.status, 403);
    }
    // The summary line is awaited for up to FloodLog::QuietMs plus ten seconds of slack.
    QTRY_COMPARE_WITH_TIMEOUT(log.linesWith(QStringLiteral("Flood over: ")), 1, FloodLog::QuietMs + 10000);
    // Only the first refusal is logged in full; the other 49 are folded into the count.
    QCOMPARE(log.linesWith(QStringLiteral("which is not allowed")), 1);
    // The summary line must carry the exact count, " 50 times in "; on failure the whole captured
    // log is printed.
    QVERIFY2(log.linesWith(QStringLiteral(" %1 times in ").arg(Requests)) == 1, qPrintable(log.text()));
}

void TestHttpServer::sameRouteOverTlsAndPlain()
{
    // A second, secure server with the test certificate, so the same route is served over TLS
    // beside the plain m_server.
    HttpServer secure;
    secure.setAllowedOrigins(m_origins);
    secure.setCertificateFile(QStringLiteral(VEXTO_TEST_CERTIFICATE));
    secure.setKeyFile(QStringLiteral(VEXTO_TEST_CERTIFICATE_KEY));
    QVERIFY(secure.listen(QHostAddress(QHostAddress::LocalHost), FreePort::tcp(), 1));
    // Only the secure server needs a new route; m_server already has its "session" route from
    // init.
    Route route(&secure, QStringLiteral("session"));

    QFile certificateFile(QStringLiteral(VEXTO_TEST_CERTIFICATE));
    QVERIFY(certificateFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({QSslCertificate(&certificateFile, QSsl::Pem)});
    QNetworkAccessManager manager;
    const QList<QUrl> urls{QUrl(QStringLiteral("https://127.0.0.1:%1/session").arg(secure.serverPort())),
                           QUrl(QStringLiteral("http://127.0.0.1:%1/session").arg(m_server->serverPort()))};
    for (const QUrl &url : urls) {
        QNetworkRequest outgoing(url);
        // Setting this on the plain http request changes nothing for that connection; it lets both
        // URLs go through one loop.
        outgoing.setSslConfiguration(tls);
        QNetworkReply *reply = manager.get(outgoing);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray(R"({"route":"session"})"));
        // The no-cors mode header comes from the server over both transports.
        QCOMPARE(reply->rawHeader("mode"), QByteArray("no-cors"));
        reply->deleteLater();
    }
}

void TestHttpServer::portInUse()
{
    HttpServer second;
    // Listening on a port the fixture's server already holds fails, and leaves this server not
    // listening.
    QVERIFY(!second.listen(QHostAddress(QHostAddress::LocalHost), m_server->serverPort(), 0));
    QVERIFY(!second.isListening());
    // The failed attempt does not disturb the server that holds the port.
    RawHttpClient client(m_server->serverPort());
    client.send(request("GET", "/session"));
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 200);
}

VEXTO_TEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
