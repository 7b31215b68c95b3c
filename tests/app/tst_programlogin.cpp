/*
 * Runs the built program as a separate process against a local provisioning fixture, once with
 * agent credentials over TLS and once with a system login, and checks what it sent and what it
 * left behind. Each data row starts the fixture and launches the program with the fixture's
 * address. It then waits on the program's own log file for the success line and stops the program.
 * Last it inspects the single provisioning request, the log text, the stored settings and the
 * agent's database file.
 */
#include "logfile.h"
#include "processes.h"
#include "protocol/appidentity.h"
#include "provisioningfixture.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
const QString Org = QLatin1String(AppIdentity::Organization);
const QString Marker = QStringLiteral("pw-marker-8812");

// The log folder under the test home's application data, where the program writes its log files.
QString logFolder()
{
    return TestHome::current()->appDataDir(Org, QStringLiteral("Vexto")) + QStringLiteral("/Logs");
}

// Runs the system whoami command and returns its output without the trailing newline; the system
// login row expects the sent system_id to start with this name.
QString whoami()
{
    QProcess process;
    process.start(QStringLiteral("whoami"), QStringList());
    process.waitForFinished();
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// With allow_multi every run writes its own log file.
QString logOf(qint64 pid)
{
    return LogFile::lines(LogFile::ofProcess(logFolder(), pid)).join(QLatin1Char('\n'));
}

} // namespace

// The program logs in from its command line against the provisioning fixture.
class TestProgramLogin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void logsInFromTheCommandLine_data();
    void logsInFromTheCommandLine();

private:
    QTemporaryDir m_certificates;
    QString m_certificate;
    QString m_key;
};

// Makes a certificate and key once, in a temporary folder that lives as long as the test object,
// so the TLS row can hand the same pair to both the fixture and the program.
void TestProgramLogin::initTestCase()
{
    const TestCertificate made(m_certificates.path());
    QVERIFY(made.isValid());
    m_certificate = made.certificateFile();
    m_key = made.keyFile();
}

// Each row gives whether the fixture uses TLS, the extra program arguments, the agent id expected
// in the request (empty for system login) and the log line naming the login path taken. In the TLS
// row --provisioning_ca_file is left last, so the certificate path appended in the test becomes
// its value.
void TestProgramLogin::logsInFromTheCommandLine_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("loginLine");
    QTest::newRow("credentials over https")
        << true << QStringList{"-l", "Cred", "-u", "4004", "-c", Marker, "-s", "Yes", "--provisioning_ca_file"}
        << QStringLiteral("4004") << QStringLiteral("Login with command line input and using credentials");
    QTest::newRow("system login") << false << QStringList{"-l", "sys", "-s", "no"} << QString()
                                  << QStringLiteral("Login with command line input and using system domain name");
}

void TestProgramLogin::logsInFromTheCommandLine()
{
    QFETCH(bool, tls);
    QFETCH(QStringList, arguments);
    QFETCH(QString, agent);
    QFETCH(QString, loginLine);
    ProvisioningFixture fixture;
    if (tls) {
        QVERIFY(fixture.useTls(m_certificate, m_key));
        arguments << m_certificate;
    }
    QVERIFY(fixture.start());
    QProcess program;
    program.start(Program, QStringList{"-m", "-p", fixture.address()} + arguments);
    QVERIFY(program.waitForStarted());
    // The deleter ends the program and waits up to ten seconds on every way out of the test,
    // including a failed QVERIFY or QCOMPARE that returns early, so no program outlives its row.
    const std::unique_ptr<QProcess, void (*)(QProcess *)> ender(&program, [](QProcess *process) {
        Processes::end(process->processId());
        process->waitForFinished(10000);
    });

    const qint64 pid = program.processId();
    const QRegularExpression success(QStringLiteral("ProvisioningUser_Class +\\| Provisioning is successful"));
    // Polls the program's log for up to sixty seconds; on timeout the failure message shows the
    // last 3000 characters of the program's standard error.
    QTRY_VERIFY2_WITH_TIMEOUT(success.match(logOf(pid)).hasMatch(), qPrintable(program.readAllStandardError().right(3000)),
                              60000);
    QVERIFY(Processes::end(pid));

    // Exactly one provisioning request is expected, and its secure flag must match whether the row
    // used TLS.
    QCOMPARE(fixture.requests().size(), 1);
    const ProvisioningFixture::Request request = fixture.requests().first();
    QCOMPARE(request.secure, tls);
    const QJsonObject body = request.json();
    QCOMPARE(body.value("username").toString(), agent);
    if (agent.isEmpty()) {
        QCOMPARE(body.value("login_type").toString(), QStringLiteral("system"));
        // For system login the username is empty, and system_id is the local user name followed by
        // '@'.
        QCOMPARE(body.value("system_id").toString(), whoami() + QLatin1Char('@'));
    } else {
        QCOMPARE(body.value("login_type").toString(), QStringLiteral("cred"));
        QCOMPARE(body.value("password").toString(), Marker);
    }

    const QString log = logOf(pid);
    QVERIFY(log.contains(loginLine));
    // The password marker is sent in the request body but must never reach the log.
    QVERIFY(!log.contains(Marker));
    // Settings live under the application name Vexto plus the agent id. In the system login row
    // agent is empty, so this is plain Vexto and the database file checked below is
    // vexto_.sqlite3.
    QSettings stored(Org, QStringLiteral("Vexto") + agent);
    QCOMPARE(stored.value(QStringLiteral("account_info/agent_id")).toString(), agent);
    // The web socket servers' ports, free ones under allow_multi.
    QVERIFY(stored.value(QStringLiteral("rti_info/RTI_WS_PORT")).toInt() > 0);
    QVERIFY(stored.value(QStringLiteral("rti_info/RTI_WSS_PORT")).toInt() > 0);
    QVERIFY(QFile::exists(TestHome::current()->appDataDir(Org, QStringLiteral("Vexto")) + QStringLiteral("/vexto_")
                          + agent + QStringLiteral(".sqlite3")));
}

VEXTO_TEST_MAIN(TestProgramLogin)
#include "tst_programlogin.moc"
