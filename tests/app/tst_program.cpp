/*
 * Runs the built program as a child process and checks what it shows from outside: standard output
 * and exit codes, the start and shutdown lines in its log folder, its command line and memory maps
 * under /proc, its core-file limit, and the ring-tone list it writes into its settings file. Most
 * tests start it, wait on a log line or a settings change as the sign that a stage was reached,
 * inspect /proc for that pid, then end it with Processes::end or a signal. heldAtDisplay stops the
 * program inside its window-system set-up, so some checks run before any later start-up work.
 * Settings are always read through fresh copies, because QSettings keeps a file's content per
 * name.
 */
#include "logfile.h"
#include "processes.h"
#include "protocol/appidentity.h"
#include "protocol/settingskeys.h"
#include "rawhttpclient.h"
#include "testaudiooutput.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>

#include <csignal>
#include <sys/resource.h>

namespace {

// Path of the program under test, fixed at build time; every test starts this binary.
const QString Program = QStringLiteral(VEXTO_PROGRAM);
// Passed as the password with -c; the tests then require it to be absent from /proc cmdline, the
// log and standard error.
const QString Marker = QStringLiteral("pw-marker-7741");

// The program's log folder inside the test home, the folder that LogFile searches for start lines
// and per-process files.
QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"))
        + QStringLiteral("/Logs");
}

// Runs the program to its end as from a terminal with no window system, and its standard output.
QString runToEnd(const QStringList &arguments, int *exitCode)
{
    // With no display variables Qt cannot reach a window system, so only output that comes before
    // any window appears is seen; the wait is up to 30 s, then the exit code and stdout are taken
    // as they are.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(variable));
    process.setProcessEnvironment(environment);
    process.start(Program, arguments);
    process.waitForFinished(30000);
    *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// /proc cmdline separates arguments with NUL bytes; turning each into a space lets tests match "-l
// none" as a substring, e.g. "prog\0-l\0none\0" becomes "prog -l none ".
QString commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll().replace('\0', ' '));
}

// The settings file as it is now, under a name this process has not read yet.
// A QSettings on the file itself once went on reading it without the tone list
// for a minute while the file held it: QSettings keeps a file's content per name.
QString snapshotOf(const QString &file)
{
    // The counter gives each call a new name (settings-1.conf, settings-2.conf, …); QFile::copy
    // does not overwrite an existing file, so a reused name would keep the old snapshot.
    static int taken = 0;
    const QString copy = TestHome::current()->path() + QStringLiteral("/settings-%1.conf").arg(++taken);
    QFile::copy(file, copy);
    return copy;
}

// The processes whose parent is pid.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    // Only entries whose stat file opens and whose parent field equals pid are kept.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so count from its closing bracket.
        const QByteArray line = stat.readAll();
        // Example: "812 (a b) S 42 …" cut two bytes past the last ')' gives "S 42 …", so field 0
        // is the state and field 1 the parent pid 42.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            children << entry.toLongLong();
    }
    return children;
}

// The environment of a program held inside the application's set-up by
// `display`, a display that never answers (listening once this returns).
QProcessEnvironment heldAtDisplay(QTcpServer &display)
{
    // Display N of X11 listens on TCP port 6000+N, so this tries 6010 to 6099 and keeps the first
    // free one; if all are taken the loop stops at 100 and the server is not listening, which
    // callers check with isListening.
    int displayNumber = 10;
    while (displayNumber < 100 && !display.listen(QHostAddress::LocalHost, quint16(6000 + displayNumber)))
        ++displayNumber;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral("127.0.0.1:%1").arg(displayNumber));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void version();
    void help();
    void unknownOptionEndsWithoutADisplay();
    void startLogsAndHidesPassword();
    void passwordHiddenBeforeTheWindowSystem();
    void noCoreFileUnlessAsked_data();
    void noCoreFileUnlessAsked();
    void allowMultiNamesLogAfterPid();
    void skippedProvisioningPublishesRingTones();
    void noWebEngineWithoutAWebPlugin();
    void soundLibrariesWaitForThePlayer_data();
    void soundLibrariesWaitForThePlayer();
    void savedNotificationRingsThroughThePlayer();
};

// The program's sound-device scan must not reach a sound server that another
// test runs meanwhile: one that starts or stops under it holds the scan, and
// with it the ring-tone list, for minutes.
void TestProgram::initTestCase()
{
    // The returned path is the file the test audio output writes played sound into; empty means
    // the install failed.
    QVERIFY(!TestAudioOutput::install(TestHome::current()->path()).isEmpty());
}

void TestProgram::version()
{
    int exitCode = -1;
    // The whole standard output must match exactly, trailing newline included, with no window
    // system present.
    QCOMPARE(runToEnd({QStringLiteral("--version")}, &exitCode), QStringLiteral("Vexto 2.5.1.0\n"));
    QCOMPARE(exitCode, 0);
}

void TestProgram::help()
{
    int exitCode = -1;
    // Each expected line is only looked for as a substring, so other lines and their order may
    // change.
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
    for (const QString &line : expected)
        QVERIFY2(help.contains(line), qPrintable(line));
}

void TestProgram::unknownOptionEndsWithoutADisplay()
{
    int exitCode = -1;
    // An unknown option must give no standard output and exit code 1 when no window system is
    // present.
    QCOMPARE(runToEnd({QStringLiteral("--no-such-option")}, &exitCode), QString());
    QCOMPARE(exitCode, 1);
}

void TestProgram::startLogsAndHidesPassword()
{
    QProcess process;
    // Provisioning is skipped (-l none) and the marker is given as the password.
    process.start(Program, {QStringLiteral("-l"), QStringLiteral("none"), QStringLiteral("-c"), Marker});
    QVERIFY(process.waitForStarted());
    // The pattern needs this run's pid followed by a space, so lines from earlier runs, or a pid
    // such as 12 against 123, do not match.
    const QString start = LogFile::waitForLine(
        logFolder(), QRegularExpression(QStringLiteral("Core Application Started.*Process ID : %1 ").arg(process.processId())),
        60000);
    QVERIFY2(!start.isEmpty(), qPrintable(process.readAllStandardError()));
    // Checks the whole line shape: padded level and module fields, an ISO start time, the version,
    // and a build stamp in the C __DATE__ form with a space-padded day.
    QVERIFY(QRegularExpression(QStringLiteral(R"(^ Info  \| \d\d:\d\d:\d\d \| Main                      \| Core )"
                                              R"(Application Started, Start Date and Time : \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d , )"
                                              R"(Version : 2\.5\.1\.0 , Build Info : \w{3} [ \d]\d \d{4} - \d\d:\d\d:\d\d, Process ID : \d+ $)"))
                .match(start)
                .hasMatch());
    // The password value has gone from the visible command line while the other arguments are
    // still there.
    QVERIFY(!commandLineOf(process.processId()).contains(Marker));
    QVERIFY(commandLineOf(process.processId()).contains(QStringLiteral("-l none")));

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QString log = LogFile::lines(LogFile::files(logFolder()).first()).join(QLatin1Char('\n'));
    QVERIFY(log.contains(QStringLiteral("| Main                      | Core Application Shutting-Down with error code : 0 ")));
    QVERIFY(!log.contains(Marker));
    QVERIFY(!QString::fromUtf8(process.readAllStandardError()).contains(Marker));
}

void TestProgram::passwordHiddenBeforeTheWindowSystem()
{
    QTcpServer display;
    QProcess process;
    process.setProcessEnvironment(heldAtDisplay(display));
    QVERIFY(display.isListening());
    process.start(Program, {QStringLiteral("-l"), QStringLiteral("none"), QStringLiteral("-mc") + Marker});
    QVERIFY(process.waitForStarted());
    // A connection to the fake display means the program has reached the window-system set-up, so
    // the command line read next shows whether the password was hidden before that point.
    QVERIFY(display.waitForNewConnection(30000));
    const QString shown = commandLineOf(process.processId());
    // The program is stuck waiting on the display, so it is killed rather than ended gracefully.
    process.kill();
    process.waitForFinished(10000);
    QVERIFY(shown.contains(QStringLiteral("-l none -mc")));
    QVERIFY2(!shown.contains(Marker), qPrintable(shown));
}

void TestProgram::noCoreFileUnlessAsked_data()
{
    QTest::addColumn<bool>("asked");
    QTest::newRow("by default") << false;
    QTest::newRow("asked for in the environment") << true;
}

// Read while a display that never answers holds the program in the
// application's set-up: before it has read any secret.
void TestProgram::noCoreFileUnlessAsked()
{
    QFETCH(bool, asked);
    // The soft core limit is raised to the hard one so the child inherits a non-zero limit; the
    // program can then only have lowered it by itself.
    rlimit own{};
    QCOMPARE(getrlimit(RLIMIT_CORE, &own), 0);
    own.rlim_cur = own.rlim_max;
    QCOMPARE(setrlimit(RLIMIT_CORE, &own), 0);
    if (own.rlim_max == 0)
        QSKIP("this machine allows no core files at all");
    QTcpServer display;
    QProcessEnvironment environment = heldAtDisplay(display);
    QVERIFY(display.isListening());
    QProcess process;
    // The address sanitizer of a test build turns core files off by itself.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':'))
                           + QStringLiteral("disable_coredump=0"));
    // The variable is removed in the default row so a value in the outer environment cannot leak
    // in.
    if (asked)
        environment.insert(QLatin1String(AppIdentity::CoreDumpsVariable), QStringLiteral("1"));
    else
        environment.remove(QLatin1String(AppIdentity::CoreDumpsVariable));
    process.setProcessEnvironment(environment);
    process.start(Program, {QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(process.waitForStarted());
    QVERIFY(display.waitForNewConnection(30000));
    QFile limits(QStringLiteral("/proc/%1/limits").arg(process.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    // The limits row reads "Max core file size  <soft>  <hard>  bytes"; dropping the label,
    // collapsing spaces and taking the first word gives the soft limit, e.g. "unlimited" or "0".
    const QString coreLine = QString::fromLatin1(limits.readAll())
                                 .split(QLatin1Char('\n'))
                                 .filter(QStringLiteral("Max core file size"))
                                 .value(0);
    process.kill();
    process.waitForFinished(10000);
    const QString soft =
        coreLine.mid(QStringLiteral("Max core file size").size()).simplified().section(QLatin1Char(' '), 0, 0);
    // When asked, the inherited soft limit must survive, printed as "unlimited" for RLIM_INFINITY;
    // otherwise the program must have set it to 0.
    QCOMPARE(soft,
             asked ? (own.rlim_cur == RLIM_INFINITY ? QStringLiteral("unlimited") : QString::number(own.rlim_cur))
                   : QStringLiteral("0"));
}

void TestProgram::allowMultiNamesLogAfterPid()
{
    QProcess process;
    process.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(process.waitForStarted());
    // With -m the log file is found by the process id rather than by the shared folder's start
    // line.
    const QString file = LogFile::ofProcess(logFolder(), process.processId());
    QTRY_VERIFY_WITH_TIMEOUT(LogFile::lines(file).join(QLatin1Char('\n')).contains(QStringLiteral("Core Application Started")),
                             60000);
    QVERIFY(Processes::end(process.processId()));
    process.waitForFinished(10000);
}

void TestProgram::skippedProvisioningPublishesRingTones()
{
    const QString settingsFile =
        TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf");
    // Removing the key first makes its return show that this start wrote it; the temporary
    // QSettings writes the removal when it is destroyed.
    QSettings(settingsFile, QSettings::IniFormat)
        .remove(QLatin1String(SettingsKeys::MultimediaGroup) + QLatin1Char('/')
                + QLatin1String(SettingsKeys::AudioFilesKey));
    QProcess process;
    process.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(process.waitForStarted());
    // Provisioning state 3 reaches the ring-tone player, which lists the tones beside the program.
    const auto listed = [&settingsFile] {
        return QSettings(snapshotOf(settingsFile), QSettings::IniFormat)
            .value(QLatin1String(SettingsKeys::MultimediaGroup) + QLatin1Char('/')
                   + QLatin1String(SettingsKeys::AudioFilesKey))
            .toString();
    };
    // The exact serialized list expected, in this order.
    const QString tones = QStringLiteral(R"([{"text":"Beep Beep"},{"text":"Toy"}])");
    // Else the settings file and the program's own log show what it did meanwhile
    // (line by line: a failure's own message is cut short).
    if (!QTest::qWaitFor([&] { return listed() == tones; }, 60000)) {
        // On timeout the settings file and this process's log lines are printed one per line, then
        // the comparison below fails.
        QFile settings(settingsFile);
        settings.open(QIODevice::ReadOnly);
        const QStringList shown = QString::fromUtf8(settings.readAll()).split(QLatin1Char('\n'))
            + LogFile::lines(LogFile::ofProcess(logFolder(), process.processId()));
        for (const QString &line : shown)
            qInfo().noquote() << line;
    }
    QCOMPARE(listed(), tones);
    QVERIFY(Processes::end(process.processId()));
    process.waitForFinished(10000);
}

void TestProgram::noWebEngineWithoutAWebPlugin()
{
    QSettings settings(TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf"),
                       QSettings::IniFormat);
    const QString tones = QLatin1String(SettingsKeys::MultimediaGroup) + QLatin1Char('/')
        + QLatin1String(SettingsKeys::AudioFilesKey);
    settings.remove(tones);
    // The removal must reach the file before the program starts, or the program could still see
    // the old list.
    settings.sync();
    QProcess process;
    process.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(process.waitForStarted());
    // The tones are listed once the main window is up and the plugins have loaded.
    QTRY_VERIFY_WITH_TIMEOUT(QSettings(snapshotOf(settings.fileName()), QSettings::IniFormat).contains(tones), 60000);
    // Checked only once the tones are listed, so plugin loading has finished; no web-engine
    // library may be mapped.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(!maps.readAll().contains("libQt5WebEngine"));
    // The program must have started no child processes at all.
    QCOMPARE(childrenOf(process.processId()), QList<qint64>());
    QVERIFY(Processes::end(process.processId()));
    process.waitForFinished(10000);
}

void TestProgram::soundLibrariesWaitForThePlayer_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("playerUsed");
    // The provisioning page reports nothing to the player until a log-in ends.
    QTest::newRow("provisioning page") << QStringList{QStringLiteral("-m")} << false;
    // Skipped provisioning reaches the player, so its libraries are expected to load.
    QTest::newRow("provisioning skipped")
        << QStringList{QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")} << true;
}

void TestProgram::soundLibrariesWaitForThePlayer()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, playerUsed);
    QSettings settings(TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf"),
                       QSettings::IniFormat);
    const QString tones =
        QLatin1String(SettingsKeys::MultimediaGroup) + QLatin1Char('/') + QLatin1String(SettingsKeys::AudioFilesKey);
    settings.remove(tones);
    settings.sync();
    QProcess process;
    process.start(Program, arguments);
    QVERIFY(process.waitForStarted());
    // Waiting for this pid's start line ensures the maps below describe a program that has started
    // up.
    QVERIFY2(!LogFile::waitForLine(
                  logFolder(), QRegularExpression(QStringLiteral("Process ID : %1 ").arg(process.processId())), 60000)
                  .isEmpty(),
             qPrintable(process.readAllStandardError()));
    // Only the row that uses the player has a tone list to wait for; the other row reads the maps
    // right after the start line.
    if (playerUsed)
        QTRY_VERIFY_WITH_TIMEOUT(QSettings(snapshotOf(settings.fileName()), QSettings::IniFormat).contains(tones),
                                 60000);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // Each library must be mapped exactly when the player is used; its name is the failure
    // message.
    for (const char *library : {"libvexto-ringtone.so", "libQt5Multimedia", "libpulse"})
        QVERIFY2(mapped.contains(library) == playerUsed, library);
    QVERIFY(Processes::end(process.processId()));
    process.waitForFinished(10000);
}

void TestProgram::savedNotificationRingsThroughThePlayer()
{
    // Installing again returns the file the test output writes played samples into.
    const QString played = TestAudioOutput::install(TestHome::current()->path());
    QSettings settings(TestHome::current()->configHome() + QStringLiteral("/Corvalent Network Systems/Vexto.conf"),
                       QSettings::IniFormat);
    // The ring device is pointed at the test output at full volume, so the played bytes should
    // equal the tone file.
    settings.setValue(QLatin1String(SettingsKeys::MultimediaGroup) + QLatin1Char('/')
                          + QLatin1String(SettingsKeys::RingDeviceKey),
                      TestAudioOutput::DeviceName);
    settings.setValue(QLatin1String(SettingsKeys::MultimediaGroup) + QLatin1Char('/')
                          + QLatin1String(SettingsKeys::RingVolumeKey),
                      100);
    // Left by earlier starts; its return marks this start's provisioning report.
    settings.remove(QLatin1String(SettingsKeys::MultimediaGroup) + QLatin1Char('/')
                    + QLatin1String(SettingsKeys::AudioFilesKey));
    settings.sync();

    QProcess process;
    process.start(Program, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(process.waitForStarted());
    QVERIFY2(!LogFile::waitForLine(logFolder(),
                                   QRegularExpression(QStringLiteral("Process ID : %1 ").arg(process.processId())),
                                   60000)
                  .isEmpty(),
             qPrintable(process.readAllStandardError()));
    // Provisioning state 3 has reached the player once the tones are listed.
    QTRY_VERIFY_WITH_TIMEOUT(QSettings(snapshotOf(settings.fileName()), QSettings::IniFormat)
                                 .contains(QLatin1String(SettingsKeys::MultimediaGroup) + QLatin1Char('/')
                                           + QLatin1String(SettingsKeys::AudioFilesKey)),
                             30000);

    // The shell's notification route asks the player, through the queued chain, for the saved-notice tone.
    const QByteArray body =
        R"({"event_class":"notification","event_name":"message","payload":{"message":"hi","save_message":true}})";
    // The plain HTTP server's port, the same one the local-servers tests use.
    RawHttpClient client(56988);
    // Content-Length comes from the body itself, so editing the JSON keeps the request valid.
    client.send("POST /notification HTTP/1.1\r\nHost: 127.0.0.1:56988\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 200);
    // The expected tone file lies in a ringtone folder beside the test binary.
    QFile tone(QCoreApplication::applicationDirPath() + QStringLiteral("/ringtone/Private_Notification.wav"));
    QVERIFY(tone.open(QIODevice::ReadOnly));
    const QByteArray expected = tone.readAll();
    auto playedBytes = [&] {
        QFile file(played);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The output file grows while it plays, so the sizes must match before the bytes are compared.
    QTRY_COMPARE_WITH_TIMEOUT(playedBytes().size(), expected.size(), 10000);
    QCOMPARE(playedBytes(), expected);

    // Ends the program so it does not outlive the test or hold the shared ports for the next one.
    QVERIFY(Processes::end(process.processId()));
    process.waitForFinished(10000);
}

VEXTO_TEST_MAIN(TestProgram)
#include "tst_program.moc"
