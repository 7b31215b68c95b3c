// The panel inside the real program: the softphone's accepted offer opens a
// session with the panel, a local client places a second call into it, and
// the ended calls land in the program's item history.
#include "agentready.h"
#include "jsonclient.h"
#include "logfile.h"
#include "processes.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "testhome.h"
#include "testmain.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const QString Program = QStringLiteral(VEXTO_REAL_PROGRAM);
const QString Domain = QStringLiteral("vexto.test");
constexpr int StartTimeoutMs = 60000;
constexpr int WaitMs = 15000;

QString appData()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"));
}

QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QJsonObject lastCallEvent(const JsonClient &client, const QString &name)
{
    for (int i = client.received.size() - 1; i >= 0; --i) {
        if (client.received.at(i).value("event_name").toString() == name)
            return client.received.at(i).value("payload").toObject();
    }
    return {};
}

// Whether the program told the local client that one call is connected.
bool programConnected(const JsonClient &client, const QString &callId)
{
    return std::any_of(client.received.cbegin(), client.received.cend(), [&callId](const QJsonObject &message) {
        const QJsonObject payload = message.value("payload").toObject();
        return message.value("event_name").toString() == QLatin1String("call_state_change")
            && payload.value("item_uuid").toString() == callId
            && payload.value("call_state").toString() == QLatin1String("CONNECTED");
    });
}

bool saw(const QSignalSpy &progress, SipPeerCore::CallProgress wanted)
{
    return std::any_of(progress.cbegin(), progress.cend(), [wanted](const QList<QVariant> &p) {
        return p.at(0).value<SipPeerCore::CallProgress>() == wanted;
    });
}

QStringList historyRows()
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "history");
        db.setDatabaseName(appData() + "/vexto_shared.sqlite3");
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (!db.open())
            return rows;
        QSqlQuery query("SELECT cust_id, item_sub_type, item_type FROM ItemHistory ORDER BY cust_id", db);
        while (query.next())
            rows << query.value(0).toString() + " " + query.value(1).toString() + " " + query.value(2).toString();
    }
    QSqlDatabase::removeDatabase("history");
    return rows;
}

} // namespace

class TestVoxpaneProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void twoCallsInOneSessionAreRecorded();
    void endedEngineCutsTheCallAndLeavesTheProgram();

private:
    // The program with the softphone and the contact manager, registered, and a local client following its calls.
    void startProgram();
    // The customer calls and the agent accepts; the call's incoming_call payload.
    QJsonObject customerCallAnswered();

    std::unique_ptr<SipRegistrar> m_registrar;
    std::unique_ptr<SipPeerCore> m_caller;
    std::unique_ptr<SipPeerCore> m_second;
    std::unique_ptr<QSignalSpy> m_callerProgress;
    std::unique_ptr<QProcess> m_program;
    std::unique_ptr<JsonClient> m_client;
};

void TestVoxpaneProgram::init()
{
    m_registrar = std::make_unique<SipRegistrar>();
    QVERIFY(m_registrar->start());
    m_caller = std::make_unique<SipPeerCore>();
    m_second = std::make_unique<SipPeerCore>();
    for (auto [peer, user] : {std::pair{m_caller.get(), "agent2"}, std::pair{m_second.get(), "agent3"}}) {
        QVERIFY(peer->start());
        QVERIFY(peer->registerAt(m_registrar->proxy(SipRegistrar::Udp), user, SipRegistrar::password(), Domain));
        QVERIFY(peer->waitRegistered(WaitMs));
    }
    m_callerProgress = std::make_unique<QSignalSpy>(m_caller.get(), &SipPeerCore::callProgress);
}

void TestVoxpaneProgram::cleanup()
{
    m_client.reset();
    if (m_program) {
        Processes::end(m_program->processId());
        m_program->waitForFinished(10000);
    }
    m_program.reset();
    // The next function's program starts afresh: its log, its history.
    QDir(appData()).removeRecursively();
    m_callerProgress.reset();
    m_second.reset();
    m_caller.reset();
    m_registrar.reset();
}

void TestVoxpaneProgram::startProgram()
{
    {
        QSettings settings(TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf"),
                           QSettings::IniFormat);
        settings.setValue("plugins/channel_plugin", compact({QJsonObject{{"enabled", true}, {"file_name", "Voxdock"}}}));
        settings.setValue("plugins/event_plugin", compact({QJsonObject{{"enabled", true}, {"file_name", "Rolodeck"}}}));
        settings.setValue("call/sip_account", m_registrar->agentAccounts(Domain));
        settings.setValue("call/sip_port", 5070);
        settings.setValue("general_setting/log_level", AgentReady::ProgramLogLevel);
    }
    m_program = std::make_unique<QProcess>();
    m_program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program->start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(m_program->waitForStarted());
    const QRegularExpression running(QStringLiteral("WebSocket-Server \\(WS\\) is running (ws://127\\.0\\.0\\.1:\\d+)"));
    const QString serverLine = LogFile::waitForLine(appData() + "/Logs", running, StartTimeoutMs);
    QVERIFY(!serverLine.isEmpty());
    m_client = std::make_unique<JsonClient>(
        QUrl(running.match(serverLine).captured(1) + QStringLiteral("/?subscribeEvents=call")));
    QVERIFY(m_client->waitConnected());
    QVERIFY(!LogFile::waitForLine(appData() + "/Logs", AgentReady::line(), StartTimeoutMs).isEmpty());
}

QJsonObject TestVoxpaneProgram::customerCallAnswered()
{
    if (!m_caller->call("sip:agent1@" + Domain, false))
        return {};
    if (!QTest::qWaitFor([&] { return !lastCallEvent(*m_client, "incoming_call").isEmpty(); }, WaitMs))
        return {};
    const QJsonObject incoming = lastCallEvent(*m_client, "incoming_call");
    m_client->send({{"event_class", "call"}, {"event_name", "accept"},
                    {"payload", QJsonObject{{"item_uuid", incoming.value("item_uuid")}}}});
    if (!QTest::qWaitFor([&] { return saw(*m_callerProgress, SipPeerCore::Answered); }, WaitMs))
        return {};
    return incoming;
}

void TestVoxpaneProgram::twoCallsInOneSessionAreRecorded()
{
    startProgram();
    JsonClient &client = *m_client;
    SipPeerCore &caller = *m_caller;
    SipPeerCore &second = *m_second;
    QSignalSpy &callerProgress = *m_callerProgress;

    // The customer calls; the agent accepts; the session's panel follows the call.
    const QJsonObject incoming = customerCallAnswered();
    QVERIFY(!incoming.isEmpty());

    // A local client places a second call into the same session: the panel
    // dials it and puts the first call on hold.
    QSignalSpy rung(&second, &SipPeerCore::callReceived);
    client.send({{"event_class", "call"}, {"event_name", "make_call"},
                 {"payload", QJsonObject{{"destination_number", "agent3"}, {"call_type", 2},
                                         {"session_uuid", incoming.value("session_uuid")}}}});
    QVERIFY(rung.wait(WaitMs));
    QVERIFY(second.answer());
    QTRY_VERIFY_WITH_TIMEOUT(saw(callerProgress, SipPeerCore::HeldByRemote), WaitMs);
    // The hold comes when the second call is dialled, not when it is answered.
    // The callee's BYE goes straight to the program while its 200 OK passes
    // the proxy: hang up only once the program has the answer, or the BYE may
    // overtake it and be refused, leaving the program a call that never ends.
    QTRY_VERIFY_WITH_TIMEOUT(!lastCallEvent(client, "dialing_call").isEmpty(), WaitMs);
    const QString dialled = lastCallEvent(client, "dialing_call").value("item_uuid").toString();
    QTRY_VERIFY_WITH_TIMEOUT(programConnected(client, dialled), WaitMs);
    if (!qEnvironmentVariableIsEmpty("VEXTO_CALLPANEL_SCREENSHOT")) {
        QTest::qWait(3000);
        QProcess::execute("import", {"-window", "root", qEnvironmentVariable("VEXTO_CALLPANEL_SCREENSHOT")});
    }

    second.hangUp();
    caller.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(caller.liveCalls() == 0 && second.liveCalls() == 0, WaitMs);

    // The contact manager stores one record per call as each call ends.
    QTRY_COMPARE_WITH_TIMEOUT(historyRows(), (QStringList{"agent2 In CALL", "agent3 Out CALL"}), WaitMs);
    QVERIFY(Processes::end(m_program->processId()));
    m_program->waitForFinished(10000);
    QCOMPARE(historyRows(), (QStringList{"agent2 In CALL", "agent3 Out CALL"}));
}

// The SIP engine's process ends mid-call: the program lives on, the local
// client and the item history learn the call was cut, the phone registers
// again and the next customer's call is offered.
void TestVoxpaneProgram::endedEngineCutsTheCallAndLeavesTheProgram()
{
    startProgram();
    const QJsonObject incoming = customerCallAnswered();
    QVERIFY(!incoming.isEmpty());
    const QString callId = incoming.value("item_uuid").toString();
    QTRY_VERIFY_WITH_TIMEOUT(programConnected(*m_client, callId), WaitMs);
    const QList<qint64> workers = Processes::childrenNamed(m_program->processId(), QStringLiteral("vexto-sip-engine"));
    QCOMPARE(workers.size(), 1);
    LogFile::Tail log(LogFile::ofProcess(appData() + "/Logs", m_program->processId()));
    QVERIFY(::kill(pid_t(workers.first()), SIGSEGV) == 0);

    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_client->received.cbegin(), m_client->received.cend(),
                                         [&callId](const QJsonObject &message) {
                                             const QJsonObject payload = message.value("payload").toObject();
                                             return message.value("event_name").toString() == "call_state_change"
                                                 && payload.value("item_uuid").toString() == callId
                                                 && payload.value("call_state").toString() == "DISCONNECTED";
                                         }),
                             WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("the phone engine stopped; the call was cut")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(AgentReady::line().match(log.text()).hasMatch(), WaitMs);
    QCOMPARE(m_program->state(), QProcess::Running);
    QTRY_COMPARE_WITH_TIMEOUT(historyRows(), QStringList{"agent2 In CALL"}, WaitMs);

    // The second customer's call is offered by the new engine.
    QVERIFY(m_second->call("sip:agent1@" + Domain, false));
    QTRY_VERIFY_WITH_TIMEOUT(lastCallEvent(*m_client, "incoming_call").value("item_uuid").toString() != callId, WaitMs);
    QCOMPARE(m_program->state(), QProcess::Running);
}

VEXTO_TEST_MAIN(TestVoxpaneProgram)
#include "tst_voxpaneprogram.moc"
