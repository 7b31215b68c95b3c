/*
 * Runs the whole program as a child process against two local servers: a contact-centre server and
 * a provisioning fixture whose one account enables the contacts plugin. The test waits in the
 * program's log files for the plugin's load banner. It then waits for the contact synchronisation
 * frame the server link sends, and connects a JSON client to the program's local web socket server
 * to find the plugin's name among the channels. Finally it ends the process and requires a normal
 * exit with code 0 and no error line from the plugin in any log file. Logs are wiped first so that
 * lines from an earlier run cannot satisfy the waits.
 */
#include "contactcentreserver.h"
#include "jsonclient.h"
#include "logfile.h"
#include "processes.h"
#include "protocol/agentsocketwords.h"
#include "protocol/buswords.h"
#include "protocol/localapiwords.h"
#include "provisioningfixture.h"
#include "serverlink/servermessages.h"
#include "testmain.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

// The contact manager inside the real program, with a provisioned agent
// whose profile enables it and a contact-centre server of our own.
namespace {

const QString Program = QStringLiteral(VEXTO_BIN_DIR "/Vexto");
// Used for each wait on startup, log lines and frames.
constexpr int StartTimeoutMs = 60000;

QString key(const char *word)
{
    return QLatin1String(word);
}

// The program's log folder under the app data directory of the test home.
QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"))
        + QStringLiteral("/Logs");
}

// Starts from a sample account and adds the server's URL as state_change_url, plus a plugins block
// with no channel plugins and one enabled event plugin named by file.
QJsonObject accountWithContactManager(const QUrl &server)
{
    QJsonObject account = ProvisioningFixture::sampleAccount(QStringLiteral("4004"), QStringLiteral("Support"));
    QJsonObject general = account.value(QStringLiteral("general_setting")).toObject();
    general.insert(QStringLiteral("state_change_url"), server.toString());
    account.insert(QStringLiteral("general_setting"), general);
    account.insert(QStringLiteral("plugins"),
                   QJsonObject{{QStringLiteral("channel_plugin"), QJsonArray()},
                               {QStringLiteral("event_plugin"),
                                QJsonArray{QJsonObject{{QStringLiteral("enabled"), true},
                                                       {QStringLiteral("file_name"), QStringLiteral("Rolodeck")}}}}});
    return account;
}

// The plain local web socket server's address, from the program's log.
QUrl localServer()
{
    // Captures the ws address, host and port, that the program logs.
    const QRegularExpression running(
        QStringLiteral("WebSocket-Server \\(WS\\) is running (ws://127\\.0\\.0\\.1:\\d+)"));
    const QString line = LogFile::waitForLine(logFolder(), running, StartTimeoutMs);
    return QUrl(running.match(line).captured(1) + QLatin1Char('/'));
}

} // namespace

class TestRolodeckProgram : public QObject
{
    Q_OBJECT
private slots:
    void loadsAndAsksTheServerForContacts();
};

void TestRolodeckProgram::loadsAndAsksTheServerForContacts()
{
    // Removed so that banners or errors from an earlier run are not found.
    QDir(logFolder()).removeRecursively();
    ContactCentreServer contactCentre;
    QVERIFY(contactCentre.start());
    ProvisioningFixture provisioning;
    provisioning.setScript({ProvisioningFixture::Reply::Accounts, QJsonArray{accountWithContactManager(contactCentre.url())}, 0});
    QVERIFY(provisioning.start());

    QProcess program;
    // The child's stderr goes to this test's stderr.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(Program, {QStringLiteral("-m"), QStringLiteral("-p"), provisioning.address(), QStringLiteral("-l"),
                            QStringLiteral("cred"), QStringLiteral("-u"), QStringLiteral("4004"), QStringLiteral("-c"),
                            QStringLiteral("pw"), QStringLiteral("-s"), QStringLiteral("no")});
    QVERIFY(program.waitForStarted());

    const QRegularExpression banner(QStringLiteral(
        R"(^ Info  \| \d\d:\d\d:\d\d \| Rolodeck {17} \| Rolodeck plugin is loaded, Version : 2\.5\.0\.0 , Build Info : .+ - \d\d:\d\d:\d\d )"));
    QVERIFY(!LogFile::waitForLine(logFolder(), banner, StartTimeoutMs).isEmpty());

    // The page's ready notice makes the server link ask for a contact synchronisation.
    const QJsonObject sync = contactCentre.waitForFrame(key(ServerMessages::ContactSync), 1, StartTimeoutMs);
    QVERIFY(!sync.isEmpty());
    QCOMPARE(sync.value(key(ServerMessages::SessionId)).toString(), contactCentre.sessionId());
    // The frame carries an empty data object.
    QCOMPARE(sync.value(key(ServerMessages::Data)).toObject(), QJsonObject());

    // Registered on the bus: local clients learn it among the channels.
    JsonClient client(localServer());
    // The channel list is read from the payload of the first message the client receives.
    QVERIFY(client.waitForMessages(1));
    const QJsonArray channels = client.received.first()
                                    .value(key(LocalApi::PayloadKey))
                                    .toObject()
                                    .value(key(AgentSocket::Channels))
                                    .toArray();
    QVERIFY2(channels.contains(key(AgentBus::ContactsName)), QJsonDocument(channels).toJson());
    client.socket.close();

    QVERIFY(Processes::end(program.processId()));
    // Waiting can report false when the process has already ended, so NotRunning is accepted too.
    QVERIFY(program.waitForFinished(10000) || program.state() == QProcess::NotRunning);
    // Unloading the plugin with its page and bus end point ends the program cleanly.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QStringList errors;
    const QStringList files = LogFile::files(logFolder());
    for (const QString &file : files) {
        const QStringList lines = LogFile::lines(file);
        for (const QString &line : lines) {
            // Only error-level lines written by the plugin count.
            if (line.startsWith(QLatin1String(" Error")) && line.contains(QLatin1String("| Rolodeck ")))
                errors << line;
        }
    }
    QCOMPARE(errors, QStringList());
}

VEXTO_TEST_MAIN(TestRolodeckProgram)
#include "tst_rolodeckprogram.moc"
