#include "agentready.h"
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

#include <memory>

// The softphone inside the program: loaded from the provisioned plugin list,
// registered at the fixture registrar, and reporting calls to local clients.
namespace {

const QString Program = QStringLiteral(VEXTO_REAL_PROGRAM);
const QString Domain = QStringLiteral("vexto.test");
const QString CallPop = QStringLiteral("Processing ScreenPop Request, ChannelType:Call, Event:");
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

QString xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) ? QString::fromLatin1(tool.readAllStandardOutput()) : QString();
}

// The program's visible offer popups: frameless windows of the popup's size
// (other windows of the shell share its title).
QStringList offerPopups(qint64 pid)
{
    QStringList popups;
    const QStringList found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                       QString::number(pid), QStringLiteral("--name"), QStringLiteral("^Form$")})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &window : found) {
        const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        if (geometry.contains(QLatin1String("WIDTH=300\n")) && geometry.contains(QLatin1String("HEIGHT=150\n")))
            popups << window;
    }
    return popups;
}

// The key goes to the focused window, as the agent's would.
bool pressOn(const QString &window, const QString &key)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window})
            == 0
        && QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key}) == 0;
}

// The call states one call reported to the local client, in order.
QStringList callStates(const JsonClient &client, const QString &callId)
{
    QStringList states;
    for (const QJsonObject &message : client.received) {
        const QJsonObject payload = message.value("payload").toObject();
        if (message.value("event_name").toString() == QLatin1String("call_state_change")
            && payload.value("item_uuid").toString() == callId)
            states << payload.value("call_state").toString();
    }
    return states;
}

// The call events the screen-pop engine processed, in order.
QStringList callPops()
{
    QStringList events;
    const QStringList files = LogFile::files(logFolder());
    for (auto file = files.crbegin(); file != files.crend(); ++file) {
        for (const QString &line : LogFile::lines(*file)) {
            const int at = line.indexOf(CallPop);
            if (at >= 0)
                events << line.mid(at + CallPop.size()).trimmed();
        }
    }
    return events;
}

// The agent's account at the fixture registrar, with the softphone enabled.
void provision(const SipRegistrar &registrar)
{
    QSettings settings(TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf"),
                       QSettings::IniFormat);
    settings.setValue("plugins/channel_plugin", compact({QJsonObject{{"enabled", true}, {"file_name", "Voxdock"}}}));
    settings.setValue("call/sip_account", registrar.agentAccounts(Domain));
    settings.setValue("call/sip_port", 5070);
    // The screen-pop engine logs each request it processes at trace level.
    settings.setValue("general_setting/log_level", 0);
}

// Ends the program however the test leaves.
struct RunningProgram
{
    ~RunningProgram()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        Processes::end(process.processId());
        process.waitForFinished(10000);
    }
    QProcess process;
};

} // namespace

class TestVoxdockProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void pluginFileHonoursTheContract();
    void loadsRegistersAndReportsCalls();
    void callAcceptedThroughThePopup();

private:
    // The fixture registrar, a registered peer, and the program with the agent
    // registered and a local client subscribed to calls.
    struct Agent
    {
        SipRegistrar registrar;
        SipPeerCore peer;
        RunningProgram running;
        std::unique_ptr<JsonClient> client;
    };
    void startAgent(Agent &agent);
};

void TestVoxdockProgram::startAgent(Agent &agent)
{
    QVERIFY(agent.registrar.start());
    QVERIFY(agent.peer.start());
    QVERIFY(agent.peer.registerAt(agent.registrar.proxy(SipRegistrar::Udp), "agent2", SipRegistrar::password(), Domain));
    QVERIFY(agent.peer.waitRegistered(WaitMs));
    provision(agent.registrar);
    QProcess &program = agent.running.process;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(program.waitForStarted());
    const QRegularExpression loaded(QStringLiteral(
        "Phone plugin is loaded, Version : 2\\.5\\.1\\.0 , Build Info : \\w{3} [ \\d]\\d \\d{4} - \\d\\d:\\d\\d:\\d\\d"));
    QVERIFY(!LogFile::waitForLine(logFolder(), loaded, StartTimeoutMs).isEmpty());
    const QRegularExpression running(QStringLiteral("WebSocket-Server \\(WS\\) is running (ws://127\\.0\\.0\\.1:\\d+)"));
    const QString serverLine = LogFile::waitForLine(logFolder(), running, StartTimeoutMs);
    QVERIFY(!serverLine.isEmpty());
    agent.client = std::make_unique<JsonClient>(
        QUrl(running.match(serverLine).captured(1) + QStringLiteral("/?subscribeEvents=call")));
    QVERIFY(agent.client->waitConnected());
    QVERIFY(!LogFile::waitForLine(logFolder(), AgentReady::line(), StartTimeoutMs).isEmpty());
}

// Each run of the program reads only its own log.
void TestVoxdockProgram::init()
{
    QDir(logFolder()).removeRecursively();
}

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
    Agent agent;
    startAgent(agent);
    if (QTest::currentTestFailed())
        return;
    SipPeerCore &peer = agent.peer;
    QProcess &program = agent.running.process;
    JsonClient &client = *agent.client;

    // Registered: the peer's call reaches the agent; a local client answers it.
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

// An incoming call taken as the agent takes it: the shell's offer popup,
// accepted with its keyboard shortcut; local clients follow the call's states
// and the screen-pop engine sees each step.
void TestVoxdockProgram::callAcceptedThroughThePopup()
{
    Agent agent;
    startAgent(agent);
    if (QTest::currentTestFailed())
        return;
    SipPeerCore &peer = agent.peer;
    QProcess &program = agent.running.process;
    JsonClient &client = *agent.client;

    // The customer calls: the offer popup shows, and the agent accepts it with Alt+A.
    QSignalSpy progress(&peer, &SipPeerCore::callProgress);
    QVERIFY(peer.call("sip:agent1@" + Domain, false));
    QTRY_VERIFY_WITH_TIMEOUT(!client.received.isEmpty()
                                 && client.received.last().value("event_name").toString() == QLatin1String("incoming_call"),
                             WaitMs);
    const QString callId = client.received.last().value("payload").toObject().value("item_uuid").toString();
    QStringList popups;
    QTRY_VERIFY_WITH_TIMEOUT(!(popups = offerPopups(program.processId())).isEmpty(), WaitMs);
    QCOMPARE(popups.size(), 1);
    QCOMPARE(callStates(client, callId), QStringList());
    QVERIFY(pressOn(popups.first(), QStringLiteral("alt+a")));

    // The call is answered; the popup is gone; the local client follows the call.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(progress.cbegin(), progress.cend(), [](const QList<QVariant> &p) {
        return p.at(0).value<SipPeerCore::CallProgress>() == SipPeerCore::Answered;
    }), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(callStates(client, callId).contains("CONNECTED"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(offerPopups(program.processId()).isEmpty(), WaitMs);

    // The customer hangs up.
    peer.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(callStates(client, callId).value(callStates(client, callId).size() - 1),
                              QStringLiteral("DISCONNECTED"), WaitMs);
    QCOMPARE(callStates(client, callId).count("CONNECTED"), 1);
    QCOMPARE(callStates(client, callId).count("DISCONNECTED"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(peer.liveCalls(), 0, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(callPops(),
                              (QStringList{"Incoming_Ringing", "Incoming_Answered", "Incoming_Dropped"}), WaitMs);

    QVERIFY(Processes::end(program.processId()));
    program.waitForFinished(10000);
}

VEXTO_TEST_MAIN(TestVoxdockProgram)
#include "tst_voxdockprogram.moc"
