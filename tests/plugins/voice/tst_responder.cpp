#include "fileserverfixture.h"
#include "freeport.h"
#include "localapi/httpserver.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "rawhttpclient.h"
#include "recordingsfolder.h"
#include "responder.h"
#include "testmain.h"

#include <QPointer>

#include <memory>
#include <vector>

// A responder's life: it goes once its request is answered, and once the
// request itself is gone (the client left, the server gave up on it).
namespace {

const QUuid Call(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"));
constexpr int TimeOutMs = 300;
// A trickle well above nothing and far under this average, as a server that sends just enough not to stall.
constexpr qint64 MinimumRate = 1024;

QByteArray download(const QString &url, const QString &name)
{
    return R"({"request_name":"download_file","file_path":")" + url.toUtf8() + R"(","file_name":")" + name.toUtf8()
        + R"("})";
}

QString messageOf(const WireResponse &response)
{
    return QJsonDocument::fromJson(response.body).object().value(QStringLiteral("qv_msg")).toString();
}

QByteArray post(const QByteArray &body)
{
    return "POST /talkrelay HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
        + body;
}

} // namespace

class TestResponder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void freedOnceAnswered();
    void freedWhenTheRequestGoes_data();
    void freedWhenTheRequestGoes();
    void drippingDownloadAnsweredWithTheReason();
    void tricklingDownloadsGiveTheirPlacesBack();

private:
    HttpServer *m_server = nullptr;
    QPointer<Responder> m_responder;
    int m_commands = 0;
    // 0 keeps the downloader's own rate window.
    int m_rateWindowMs = 0;
    // 0 keeps the downloader's own minimum average and grace.
    int m_graceMs = 0;
};

void TestResponder::init()
{
    m_commands = 0;
    m_rateWindowMs = 0;
    m_graceMs = 0;
    m_server = new HttpServer;
    m_server->setTimeOut(TimeOutMs);
    QVERIFY(m_server->listen(QHostAddress(QHostAddress::LocalHost), FreePort::tcp(), 0));
    connect(m_server, &HttpServer::request, this, [this](qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) {
        m_responder = new Responder(req, resp, voice::RecordingsFolder::prefix(), {{Call, true}});
        if (m_rateWindowMs > 0)
            m_responder->setRateFloor(16 * 1024, m_rateWindowMs);
        if (m_graceMs > 0)
            m_responder->setMinimumRate(MinimumRate, m_graceMs);
        connect(m_responder, &Responder::sendEventsByID, this, [this] { ++m_commands; });
        m_responder->start();
    });
}

void TestResponder::cleanup()
{
    delete m_server;
    delete m_responder;
}

void TestResponder::freedOnceAnswered()
{
    RawHttpClient client(m_server->serverPort());
    client.send(post(R"({"request_name":"unmute_mic"})"));
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(messageOf(response), QStringLiteral("Already unmuted"));
    QVERIFY(QTest::qWaitFor([this] { return m_responder.isNull(); }, 5000));
}

void TestResponder::freedWhenTheRequestGoes_data()
{
    QTest::addColumn<bool>("clientLeaves");
    QTest::addColumn<int>("serverTimeOutMs");
    QTest::newRow("the client leaves") << true << TimeOutMs;
    QTest::newRow("the server gives up") << false << TimeOutMs;
    // The softphone stays silent past the responder's own bound, which answers nobody and frees it.
    QTest::newRow("the client leaves, the server waits") << true << Responder::SoftphoneWaitMs * 12;
}

void TestResponder::freedWhenTheRequestGoes()
{
    QFETCH(bool, clientLeaves);
    QFETCH(int, serverTimeOutMs);
    m_server->setTimeOut(serverTimeOutMs);
    {
        RawHttpClient client(m_server->serverPort());
        // A mute whose media state never comes.
        client.send(post(R"({"request_name":"mute_mic"})"));
        QVERIFY(QTest::qWaitFor([this] { return m_commands == 1; }, 5000));
        if (!clientLeaves) {
            WireResponse response;
            QVERIFY(!client.next(response, TimeOutMs / 2));
            QVERIFY(client.waitClosed(5000));
        }
    }
    QVERIFY(QTest::qWaitFor([this] { return m_responder.isNull(); }, Responder::SoftphoneWaitMs * 4));
}

// A server that sends a byte at a time never stalls: the rate floor ends the download, and the answer says so.
void TestResponder::drippingDownloadAnsweredWithTheReason()
{
    FileServerFixture files;
    QVERIFY(files.start());
    m_rateWindowMs = 600;
    m_server->setTimeOut(RawHttpClient::DefaultWaitMs);
    RawHttpClient client(m_server->serverPort());
    client.send(post(download(files.url(QStringLiteral("/drip")), QStringLiteral("drip.wav"))));
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(QJsonDocument::fromJson(response.body).object(),
             (QJsonObject{{QStringLiteral("qv_status"), 0},
                          {QStringLiteral("qv_msg"), QStringLiteral("Download stopped : slower than 16 KiB/s over 0.6 s")}}));
    QCOMPARE(Responder::runningDownloads(), 0);
}

// Downloads that trickle without stalling take every place: each gives its
// place back once its average since the start falls under the minimum, long
// before the rate floor's window is over, and the agent's next download is
// taken again.
void TestResponder::tricklingDownloadsGiveTheirPlacesBack()
{
    FileServerFixture files;
    QVERIFY(files.start());
    m_graceMs = 1500;
    m_server->setTimeOut(RawHttpClient::DefaultWaitMs);
    std::vector<std::unique_ptr<RawHttpClient>> trickling;
    for (int i = 0; i < Responder::MaxDownloads; ++i) {
        trickling.push_back(std::make_unique<RawHttpClient>(m_server->serverPort()));
        trickling.back()->send(post(download(files.url(QStringLiteral("/drip")), QStringLiteral("drip%1.wav").arg(i))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(Responder::runningDownloads(), Responder::MaxDownloads, 10000);
    RawHttpClient refused(m_server->serverPort());
    refused.send(post(download(files.url(QStringLiteral("/audio/tone.wav")), QStringLiteral("tone.wav"))));
    WireResponse response;
    QVERIFY(refused.next(response));
    QCOMPARE(response.status, 503);

    // Their deadline is the grace plus what they brought at the minimum rate: a few bytes.
    for (const auto &client : trickling) {
        QVERIFY(client->next(response, m_graceMs * 8));
        QCOMPARE(messageOf(response), QStringLiteral("Download stopped : slower than 1 KiB/s on average"));
    }
    QCOMPARE(Responder::runningDownloads(), 0);
    RawHttpClient agent(m_server->serverPort());
    agent.send(post(download(files.url(QStringLiteral("/audio/tone.wav")), QStringLiteral("tone.wav"))));
    QVERIFY(agent.next(response));
    QCOMPARE(response.status, 200);
    QCOMPARE(messageOf(response), QStringLiteral("Success"));
}

VEXTO_TEST_GUILESS_MAIN(TestResponder)
#include "tst_responder.moc"
