#include "contractcheck.h"
#include "homeplugininterface.h"
#include "jsonclient.h"
#include "logfile.h"
#include "processes.h"
#include "rawhttpclient.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "socketenvelope.h"
#include "testhome.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPluginLoader>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

// The softphone inside the program: loaded from the provisioned plugin list,
// registered at the fixture registrar, and reporting calls to local clients.
namespace {

const QString Program = QStringLiteral(VEXTO_REAL_PROGRAM);
const QString Domain = QStringLiteral("vexto.test");
constexpr int StartTimeoutMs = 60000;
constexpr int WaitMs = 15000;

QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"))
        + QStringLiteral("/Logs");
}

QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QStringList callEvents(const JsonClient &client)
{
    QStringList names;
    for (const QJsonObject &message : client.received) {
        if (message.value("event_class").toString() == QLatin1String("call"))
            names << message.value("event_name").toString();
    }
    return names;
}

} // namespace

class TestVoxdockProgram : public QObject
{
    Q_OBJECT
private slots:
    void pluginFileHonoursTheContract();
    void loadsRegistersAndReportsCalls();
};

void TestVoxdockProgram::pluginFileHonoursTheContract()
{
    QPluginLoader loader(QFileInfo(Program).absolutePath() + QStringLiteral("/QvPlugins/HomePlugin/Voxdock.so"));
    QObject *plugin = loader.instance();
    QVERIFY2(plugin, qPrintable(loader.errorString()));
    QCOMPARE(loader.metaData().value("className").toString(), QStringLiteral("Voxdock"));
    QCOMPARE(loader.metaData().value("MetaData").toObject().value("Keys"), QJsonValue(QJsonArray()));
    QVERIFY(qobject_cast<HomePluginInterface *>(plugin));
    QCOMPARE(ContractCheck::missingHome(plugin), QStringList());
    QVERIFY(loader.unload());
}

void TestVoxdockProgram::loadsRegistersAndReportsCalls()
{
    SipRegistrar registrar;
    QVERIFY(registrar.start());
    SipPeerCore peer;
    QVERIFY(peer.start());
    QVERIFY(peer.registerAt(registrar.proxy(SipRegistrar::Udp), "agent2", SipRegistrar::password(), Domain));
    QVERIFY(peer.waitRegistered(WaitMs));

    {
        QSettings settings(TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf"),
                           QSettings::IniFormat);
        settings.setValue("plugins/channel_plugin",
                          compact({QJsonObject{{"enabled", true}, {"file_name", "Voxdock"}}}));
        settings.setValue("call/sip_account",
                          compact({QJsonObject{{"name", "Sales line"}, {"user_id", "agent1"}, {"domain", Domain},
                                               {"password", SipRegistrar::password()}, {"priority", 1},
                                               {"proxy", registrar.proxy(SipRegistrar::Udp)}}}));
        settings.setValue("call/sip_port", 5070);
    }

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(program.waitForStarted());
    const QRegularExpression loaded(QStringLiteral(
        "Phone plugin is loaded, Version : 2\\.5\\.1\\.0 , Build Info : \\w{3} [ \\d]\\d \\d{4} - \\d\\d:\\d\\d:\\d\\d"));
    QVERIFY(!LogFile::waitForLine(logFolder(), loaded, StartTimeoutMs).isEmpty());
    const QRegularExpression running(QStringLiteral("WebSocket-Server \\(WS\\) is running (ws://127\\.0\\.0\\.1:\\d+)"));
    const QString serverLine = LogFile::waitForLine(logFolder(), running, StartTimeoutMs);
    QVERIFY(!serverLine.isEmpty());
    JsonClient client(QUrl(running.match(serverLine).captured(1) + QStringLiteral("/?subscribeEvents=call")));
    QVERIFY(client.waitConnected());

    // Registered: the peer's call reaches the agent; a local client answers it.
    QTRY_VERIFY_WITH_TIMEOUT(registrar.log().contains("agent1"), WaitMs);
    QTest::qWait(500);
    QVERIFY(peer.call("sip:agent1@" + Domain, false));
    QTRY_VERIFY_WITH_TIMEOUT(callEvents(client).contains("incoming_call"), WaitMs);
    const QString callId = client.received.last().value("payload").toObject().value("item_uuid").toString();
    client.send({{"event_class", "call"}, {"event_name", "accept"}, {"payload", QJsonObject{{"item_uuid", callId}}}});
    QTRY_VERIFY_WITH_TIMEOUT(peer.inCall() && callEvents(client).contains("call_state_change"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(client.received.cbegin(), client.received.cend(), [](const QJsonObject &m) {
        return m.value("payload").toObject().value("call_state").toString() == QLatin1String("CONNECTED");
    }), WaitMs);
    peer.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(client.received.last().value("payload").toObject().value("call_state").toString(),
                              QStringLiteral("DISCONNECTED"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(peer.liveCalls(), 0, WaitMs);

    // A local client dials with a custom header.
    QSignalSpy received(&peer, &SipPeerCore::callReceived);
    client.send({{"event_class", "call"}, {"event_name", "make_call"},
                 {"payload", QJsonObject{{"destination_number", "agent2"}, {"sip_header", QJsonObject{{"X-CL-NUM", "5"}}}}}});
    QVERIFY(received.wait(WaitMs));
    QCOMPARE(peer.receivedHeader("X-CL-NUM"), QStringLiteral("5"));
    QVERIFY(peer.decline(486));
    QTRY_COMPARE_WITH_TIMEOUT(peer.liveCalls(), 0, WaitMs);

    // So does a GET on the local HTTP server, with a percent-encoded header value.
    RawHttpClient http(56988);
    http.send("GET /call?command=makecall&number=agent2&X-pcn=John%20Smith HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    WireResponse response;
    QVERIFY(http.next(response, WaitMs));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.headers.value("qv-status"), QByteArray("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, WaitMs);
    QCOMPARE(peer.receivedHeader("X-pcn"), QStringLiteral("John Smith"));
    QVERIFY(peer.decline(486));
    QTRY_COMPARE_WITH_TIMEOUT(peer.liveCalls(), 0, WaitMs);

    // No password in clear in any file of the program's home.
    QVERIFY(Processes::end(program.processId()));
    program.waitForFinished(10000);
    QDirIterator files(TestHome::current()->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains(SipRegistrar::password().toUtf8()), qPrintable(file.fileName()));
    }
}

VEXTO_TEST_MAIN(TestVoxdockProgram)
#include "tst_voxdockprogram.moc"
