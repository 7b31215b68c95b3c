/*
 * Runs the built program as a child process and checks its command-line interface and start-up
 * behaviour. Version and help text go to standard output with exit code 0. The start and shutdown
 * lines appear in the log. A password given with -c never shows in the live command line, the log
 * or standard error. Under -m the log file is named by process id. With provisioning skipped, a
 * ring-tone list is written to the settings. Long-running children are ended by SIGTERM or
 * Processes::end and then waited for.
 */
#include "logfile.h"
#include "processes.h"
#include "settingskeys.h"
#include "testmain.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <csignal>

namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
// Distinct text passed as the password, so any leak into the log, standard error or the process
// command line can be found by plain search.
const QString Marker = QStringLiteral("pw-marker-7741");

QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"))
        + QStringLiteral("/Logs");
}

// Runs the program for up to 30 seconds. The exit code is stored through exitCode, and all
// standard output is returned decoded as UTF-8.
QString runToEnd(const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.start(Program, arguments);
    process.waitForFinished(30000);
    *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Linux keeps a process's arguments in /proc/<pid>/cmdline, each ended by a NUL byte. Replacing
// those bytes with blanks lets flag pairs such as "-l none" be found as substrings.
QString commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll().replace('\0', ' '));
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT
private slots:
    void version();
    void help();
    void startLogsAndHidesPassword();
    void allowMultiNamesLogAfterPid();
    void skippedProvisioningPublishesRingTones();
};

void TestProgram::version()
{
    int exitCode = -1;
    // The output must match exactly, trailing newline included.
    QCOMPARE(runToEnd({QStringLiteral("--version")}, &exitCode), QStringLiteral("Vexto 2.5.1.0\n"));
    QCOMPARE(exitCode, 0);
}

void TestProgram::help()
{
    int exitCode = -1;
    const QString help = runToEnd({QStringLiteral("--help")}, &exitCode);
    QCOMPARE(exitCode, 0);
    const QStringList expected{
        QStringLiteral("Description: Omni-Channel desktop client for Harbrix agents"),
        QStringLiteral("-m, --allow_multi                     Allow multiple vexto instance."),
        QStringLiteral("-l, --prov_type <Provision-Type>      Provision Type: cred/sys/none."),
        QStringLiteral("-p, --prov_server <Provision-Server>  Server domain or IP address."),
        QStringLiteral("-s, --use_secure <Use-Secure>         Use secure: yes/no."),
        QStringLiteral("-u, --user_id <User-ID>               User Id."),
        QStringLiteral("-c, --password <Password>             User Password."),
    };
    // Each expected line is checked as a substring, so other help text and line order don't
    // matter. A failure names the missing line.
    for (const QString &line : expected)
        QVERIFY2(help.contains(line), qPrintable(line));
}

void TestProgram::startLogsAndHidesPassword()
{
    QProcess process;
    process.start(Program, {QStringLiteral("-l"), QStringLiteral("none"), QStringLiteral("-c"), Marker});
    QVERIFY(process.waitForStarted());
    // The pattern includes this child's process id, so a start line left by an earlier run in the
    // same folder is not taken. The wait lasts up to 60 seconds.
    const QString start = LogFile::waitForLine(
        logFolder(), QRegularExpression(QStringLiteral("Core Application Started.*Process ID : %1 ").arg(process.processId())),
        60000);
    // On failure the child's standard error is shown.
    QVERIFY2(!start.isEmpty(), qPrintable(process.readAllStandardError()));
    // Pins the whole start line layout: level and time columns, the padded component column, an
    // ISO start timestamp, the version, and a build date with a blank-padded day. The line ends in
    // the process id and a trailing blank.
    QVERIFY(QRegularExpression(QStringLiteral(R"(^ Info  \| \d\d:\d\d:\d\d \| Main                      \| Core )"
                                              R"(Application Started, Start Date and Time : \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d , )"
                                              R"(Version : 2\.5\.1\.0 , Build Info : \w{3} [ \d]\d \d{4} - \d\d:\d\d:\d\d, Process ID : \d+ $)"))
                .match(start)
                .hasMatch());
    // The password must be gone from the live command line while the other arguments stay visible
    // there.
    QVERIFY(!commandLineOf(process.processId()).contains(Marker));
    QVERIFY(commandLineOf(process.processId()).contains(QStringLiteral("-l none")));

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    // Reads the first log file the folder lists and joins its lines for substring checks.
    const QString log = LogFile::lines(LogFile::files(logFolder()).first()).join(QLatin1Char('\n'));
    QVERIFY(log.contains(QStringLiteral("| Main                      | Core Application Shutting-Down with error code : 0 ")));
    QVERIFY(!log.contains(Marker));
    QVERIFY(!QString::fromUtf8(process.readAllStandardError()).contains(Marker));
}

void TestProgram::allowMultiNamesLogAfterPid()
{
    QProcess process;
    process.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(process.waitForStarted());
    // Under -m the expected file name carries the child's process id before the current date in
    // yyyy-MM-dd form.
    const QString file = logFolder() + QStringLiteral("/Vexto_%1__%2.log")
                                           .arg(process.processId())
                                           .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    // Polls the file until the start line appears or 60 seconds pass.
    QTRY_VERIFY_WITH_TIMEOUT(LogFile::lines(file).join(QLatin1Char('\n')).contains(QStringLiteral("Core Application Started")),
                             60000);
    QVERIFY(Processes::end(process.processId()));
    process.waitForFinished(10000);
}

void TestProgram::skippedProvisioningPublishesRingTones()
{
    // The program's settings are read back from the test home's config directory in INI format.
    const QString settingsFile =
        TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf");
    QProcess process;
    // -l none skips provisioning, and -m lets this instance run beside others.
    process.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(process.waitForStarted());
    // Provisioning state 3 reaches the ring-tone player, which lists the tones beside the program.
    QTRY_COMPARE_WITH_TIMEOUT(QSettings(settingsFile, QSettings::IniFormat)
                                  .value(QLatin1String(SettingsKeys::MultimediaGroup) + QLatin1Char('/')
                                         + QLatin1String(SettingsKeys::AudioFilesKey))
                                  .toString(),
                              QStringLiteral(R"([{"text":"Beep Beep"},{"text":"Toy"}])"), 60000);
    // The child is ended only after the list has appeared, or after the 60-second wait fails.
    QVERIFY(Processes::end(process.processId()));
    process.waitForFinished(10000);
}

VEXTO_TEST_MAIN(TestProgram)
#include "tst_program.moc"
