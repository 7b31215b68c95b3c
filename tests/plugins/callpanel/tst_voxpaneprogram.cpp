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

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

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
    void twoCallsInOneSessionAreRecorded();
};

void TestVoxpaneProgram::twoCallsInOneSessionAreRecorded()
{
    SipRegistrar registrar;
    QVERIFY(registrar.start());
    SipPeerCore caller;
    SipPeerCore second;
    for (auto [peer, user] : {std::pair{&caller, "agent2"}, std::pair{&second, "agent3"}}) {
        QVERIFY(peer->start());
        QVERIFY(peer->registerAt(registrar.proxy(SipRegistrar::Udp), user, SipRegistrar::password(), Domain));
        QVERIFY(peer->waitRegistered(WaitMs));
    }
    {
        QSettings settings(TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf"),
                           QSettings::IniFormat);
        settings.setValue("plugins/channel_plugin", compact({QJsonObject{{"enabled", true}, {"file_name", "Voxdock"}}}));
        settings.setValue("plugins/event_plugin", compact({QJsonObject{{"enabled", true}, {"file_name", "Rolodeck"}}}));
        settings.setValue("call/sip_account", registrar.agentAccounts(Domain));
        settings.setValue("call/sip_port", 5070);
        settings.setValue("general_setting/log_level", AgentReady::ProgramLogLevel);
    }

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(program.waitForStarted());
    const QRegularExpression running(QStringLiteral("WebSocket-Server \\(WS\\) is running (ws://127\\.0\\.0\\.1:\\d+)"));
    const QString serverLine = LogFile::waitForLine(appData() + "/Logs", running, StartTimeoutMs);
    QVERIFY(!serverLine.isEmpty());
    JsonClient client(QUrl(running.match(serverLine).captured(1) + QStringLiteral("/?subscribeEvents=call")));
    QVERIFY(client.waitConnected());
    QVERIFY(!LogFile::waitForLine(appData() + "/Logs", AgentReady::line(), StartTimeoutMs).isEmpty());

    // The customer calls; the agent accepts; the session's panel follows the call.
    QSignalSpy callerProgress(&caller, &SipPeerCore::callProgress);
    QVERIFY(caller.call("sip:agent1@" + Domain, false));
    QTRY_VERIFY_WITH_TIMEOUT(!lastCallEvent(client, "incoming_call").isEmpty(), WaitMs);
    const QJsonObject incoming = lastCallEvent(client, "incoming_call");
    client.send({{"event_class", "call"}, {"event_name", "accept"},
                 {"payload", QJsonObject{{"item_uuid", incoming.value("item_uuid")}}}});
    QTRY_VERIFY_WITH_TIMEOUT(saw(callerProgress, SipPeerCore::Answered), WaitMs);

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
    QVERIFY(Processes::end(program.processId()));
    program.waitForFinished(10000);
    QCOMPARE(historyRows(), (QStringList{"agent2 In CALL", "agent3 Out CALL"}));
}

VEXTO_TEST_MAIN(TestVoxpaneProgram)
#include "tst_voxpaneprogram.moc"
