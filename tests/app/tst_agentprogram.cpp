#include "contactcentreserver.h"
#include "jsonclient.h"
#include "logfile.h"
#include "processes.h"
#include "protocol/agentsocketwords.h"
#include "protocol/buswords.h"
#include "protocol/localapiwords.h"
#include "provisioningfixture.h"
#include "serverlink/servermessages.h"
#include "socketenvelope.h"
#include "testmain.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QWebSocket>

// The server link inside the program: its traffic with the local web socket
// clients is wired at start-up.
namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
constexpr int StartTimeoutMs = 60000;

QString key(const char *word)
{
    return QLatin1String(word);
}

QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"))
        + QStringLiteral("/Logs");
}

// The plain local server's address; with allow_multi its port is a free one.
QUrl localServer()
{
    const QRegularExpression running(
        QStringLiteral("WebSocket-Server \\(WS\\) is running (ws://127\\.0\\.0\\.1:\\d+)"));
    const QString line = LogFile::waitForLine(logFolder(), running, StartTimeoutMs);
    return QUrl(running.match(line).captured(1) + QLatin1Char('/'));
}

QString allLogs()
{
    QStringList lines;
    const QStringList files = LogFile::files(logFolder());
    for (const QString &file : files)
        lines << LogFile::lines(file);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestAgentProgram : public QObject {
    Q_OBJECT
private slots:
    void init();
    void localClientsMeetTheServerLink();
    void provisioningOpensTheServerLink();
};

void TestAgentProgram::init()
{
    QDir(logFolder()).removeRecursively();
}

void TestAgentProgram::localClientsMeetTheServerLink()
{
    QProcess program;
    program.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(program.waitForStarted());
    const QUrl local = localServer();
    QVERIFY(local.isValid());

    JsonClient client(local);
    QVERIFY(client.waitForMessages(1));
    QCOMPARE(client.received.first().value(key(LocalApi::EventNameKey)).toString(), key(AgentSocket::Info));
    QCOMPARE(client.received.first()
                 .value(key(LocalApi::PayloadKey))
                 .toObject()
                 .value(key(AgentSocket::AgentState))
                 .toString(),
             QStringLiteral("Offline"));

    client.socket.sendTextMessage(
        QString::fromUtf8(buildSocketMessage(key(LocalApi::AgentManagerClass), key(AgentSocket::Login), QJsonObject())
                              .toJson(QJsonDocument::Compact)));
    QVERIFY(client.waitForMessages(2));
    QCOMPARE(client.received.at(1),
             buildSocketReply(SocketStatus::Failure, key(LocalApi::AgentManagerClass), key(AgentSocket::Login),
                              QJsonObject(), key(AgentSocket::NotConnected))
                 .object());

    client.socket.close();
    QVERIFY(Processes::end(program.processId()));
    program.waitForFinished(10000);
}

void TestAgentProgram::provisioningOpensTheServerLink()
{
    ContactCentreServer contactCentre;
    QVERIFY(contactCentre.start());
    QJsonObject account = ProvisioningFixture::sampleAccount(QStringLiteral("4004"), QStringLiteral("Support"));
    QJsonObject general = account.value(QStringLiteral("general_setting")).toObject();
    general.insert(QStringLiteral("state_change_url"), contactCentre.url().toString());
    // Trace, so the screen-pop engine's line shows.
    general.insert(QStringLiteral("log_level"), 0);
    account.insert(QStringLiteral("general_setting"), general);
    ProvisioningFixture provisioning;
    provisioning.setScript({ProvisioningFixture::Reply::Accounts, QJsonArray{account}, 0});
    QVERIFY(provisioning.start());

    QProcess program;
    program.start(Program,
                  {QStringLiteral("-m"), QStringLiteral("-p"), provisioning.address(), QStringLiteral("-l"),
                   QStringLiteral("cred"), QStringLiteral("-u"), QStringLiteral("4004"), QStringLiteral("-c"),
                   QStringLiteral("pw"), QStringLiteral("-s"), QStringLiteral("no")});
    QVERIFY(program.waitForStarted());
    const QJsonObject connect = contactCentre.waitForFrame(key(ServerMessages::Connect), 1, StartTimeoutMs);
    QVERIFY2(!connect.isEmpty(), qPrintable(program.readAllStandardError().right(3000)));
    QCOMPARE(connect.value(key(ServerMessages::Auth)).toObject(),
             (QJsonObject{{key(ServerMessages::AuthAgentId), QStringLiteral("4004")},
                          {key(ServerMessages::AuthTenantId), QStringLiteral("acme")},
                          {key(ServerMessages::AuthPassword), QStringLiteral("agent-secret-4004")}}));
    QVERIFY(connect.value(key(ServerMessages::Channels)).toArray().contains(key(AgentBus::AgentManagerName)));

    // Local clients now meet the provisioned agent.
    JsonClient client(localServer());
    QVERIFY(client.waitForMessages(1));
    const QJsonObject agent = client.received.first()
                                  .value(key(LocalApi::PayloadKey))
                                  .toObject()
                                  .value(key(AgentSocket::AgentInfo))
                                  .toObject();
    QCOMPARE(agent.value(key(AgentSocket::AgentId)).toString(), QStringLiteral("4004"));
    client.socket.close();

    // The agent's own state reaches the screen-pop engine.
    contactCentre.push({{key(ServerMessages::EventName), key(ServerMessages::AgentStateChanged)},
                        {key(ServerMessages::Data),
                         QJsonObject{{key(ServerMessages::StateChangeTime), QStringLiteral("1700000000000")},
                                     {key(ServerMessages::StateDescription), QStringLiteral("Ready")},
                                     {key(ServerMessages::State), QStringLiteral("READY")}}}});
    QVERIFY(!LogFile::waitForLine(logFolder(),
                                  QRegularExpression(QStringLiteral(
                                      "Processing ScreenPop Request, ChannelType:AgentStates, Event:Ready")),
                                  10000)
                 .isEmpty());

    QVERIFY(Processes::end(program.processId()));
    program.waitForFinished(10000);
    // The program says goodbye to the server on its way out, and never logs the password.
    QVERIFY(!contactCentre.waitForFrame(key(ServerMessages::Disconnect)).isEmpty());
    QVERIFY(!allLogs().contains(QStringLiteral("agent-secret-4004")));
}

VEXTO_TEST_MAIN(TestAgentProgram)
#include "tst_agentprogram.moc"
