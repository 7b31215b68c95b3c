/*
 * Runs the real program as a separate process, with the connector enabled in its config file and
 * pointed at a CrmFixture over TLS, then checks the connector through what the program exposes:
 * its log files, the fixture's recorded token request, its local HTTP server and its local
 * WebSocket. The steps follow start-up order: the banner and the token request come before any
 * click-to-dial request, and the process is ended last and must exit normally with code 0.
 */
#include "crmfixture.h"
#include "jsonclient.h"
#include "logfile.h"
#include "processes.h"
#include "protocol/agentsocketwords.h"
#include "protocol/localapiwords.h"
#include "rawhttpclient.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
// The Host header written in post() repeats this port number, so the two must change together.
const quint16 HttpPort = 56988;

// LogFile searches the log files kept in this folder under the test home's application data
// directory.
QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"))
        + QStringLiteral("/Logs");
}

QByteArray post(const QByteArray &path, const QByteArray &extraHeaders, const QByteArray &body)
{
    // The request is written by hand so that extra headers such as Origin can be added; for
    // "tonumber=2001" the Content-Length is 13.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:56988\r\n" + extraHeaders
        + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

} // namespace

// The connector as the real program loads it from its plugin folder.
class TestCrmProgram : public QObject
{
    Q_OBJECT
private slots:
    void loadedByTheProgram();
};

void TestCrmProgram::loadedByTheProgram()
{
    TestCertificate certificate;
    CrmFixture fixture;
    // The fixture must have its certificate and be started before its URLs are written into the
    // settings.
    QVERIFY(fixture.useTls(certificate.certificateFile(), certificate.keyFile()) && fixture.start());
    {
        // The block scope destroys QSettings, which writes the file before the program is started.
        QSettings settings(TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf"),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("plugins/channel_plugin"),
                          QStringLiteral(R"([{"enabled":true,"file_name":"Crmbridge"}])"));
        settings.setValue(QStringLiteral("general_setting/log_level"), 0);
        // This CA file makes the program trust the fixture's test certificate.
        settings.setValue(QStringLiteral("general_setting/provisioning_ca_file"), certificate.certificateFile());
        settings.setValue(QStringLiteral("account_info/agent_id"), QStringLiteral("agent-7"));
        settings.setValue(QStringLiteral("account_info/tenant"), QStringLiteral("acme"));
        settings.setValue(QStringLiteral("zoho/zoho_user_id"), QStringLiteral("zu-42"));
        settings.setValue(QStringLiteral("zoho/access_token_gen_url"), fixture.tokenUrl());
        settings.setValue(QStringLiteral("zoho/zoho_client_zone"), QStringLiteral("EU"));
        settings.setValue(QStringLiteral("zoho/api_host_template"), fixture.apiHostTemplate());
    }

    QProcess process;
    process.start(Program, {QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(process.waitForStarted());
    // The test waits up to 90 s for the banner; if the line never appears, the program's stderr is
    // shown.
    const QString banner = LogFile::waitForLine(
        logFolder(), QRegularExpression(QStringLiteral(R"(Crmbridge_Class +\| Zoho plugin is loaded, Version : 2\.7\.0\.1 , )")),
        90000);
    QVERIFY2(!banner.isEmpty(), qPrintable(process.readAllStandardError()));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.tokenRequests().size(), 1, 30000);
    QVERIFY(fixture.tokenRequests().first().secure);
    QVERIFY(!LogFile::waitForLine(logFolder(), QRegularExpression(QStringLiteral("Access token received")), 10000)
                 .isEmpty());

    RawHttpClient client(HttpPort);
    client.send(post("/zoho/clicktodial", QByteArray(), "tonumber=2001"));
    WireResponse response;
    QVERIFY(client.next(response, 10000));
    QCOMPARE(response.status, 200);
    // The program's local HTTP server accepts the click-to-dial request and answers with this JSON
    // body, and the log then shows the request being handled.
    QCOMPARE(response.body,
             QByteArray("{\n    \"code\": \"SUCCESS\",\n    \"message\": \"Request is done\",\n    \"status\": \"success\"\n}\n"));
    QVERIFY(!LogFile::waitForLine(logFolder(),
                                  QRegularExpression(QStringLiteral(
                                      R"(Responder +\| Zoho API request received, Request : clicktodial , )")),
                                  10000)
                 .isEmpty());

    // A web page of a foreign origin is stopped by the server before the route sees it.
    RawHttpClient foreign(HttpPort);
    foreign.send(post("/zoho/clicktodial", "Origin: https://foreign.example\r\n", "tonumber=2002"));
    QVERIFY(foreign.next(response, 10000));
    QCOMPARE(response.status, 403);
    // The wait lets any late log line be written before the log files are counted; exactly one
    // request line means the second request never reached the route.
    QTest::qWait(300);
    QStringList requestLines;
    for (const QString &file : LogFile::files(logFolder()))
        requestLines += LogFile::lines(file).filter(QStringLiteral("Zoho API request received"));
    QCOMPARE(requestLines.size(), 1);

    // Registered on the bus: local clients learn "ZOHO" among the channels.
    JsonClient channels(QUrl(QStringLiteral("ws://127.0.0.1:29257")));
    QVERIFY(channels.waitForMessages(1));
    // The channel names are read from the payload of the first message the WebSocket client
    // receives.
    const QJsonArray names = channels.received.first()
                                 .value(QLatin1String(LocalApi::PayloadKey))
                                 .toObject()
                                 .value(QLatin1String(AgentSocket::Channels))
                                 .toArray();
    QVERIFY2(names.contains(QStringLiteral("ZOHO")), QJsonDocument(names).toJson());
    channels.socket.close();

    QVERIFY(Processes::end(process.processId()));
    // The process passes if it finished within 10 s or had already stopped, and it must have
    // exited normally with code 0.
    QVERIFY(process.waitForFinished(10000) || process.state() == QProcess::NotRunning);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

VEXTO_TEST_MAIN(TestCrmProgram)
#include "tst_crmprogram.moc"
