/*
 * Tests ApplicationManager by writing a small shell script as the maintenance tool and storing its
 * path in the DataStore under the update group's tool path key. The script saves its arguments,
 * NUL-separated, to a file that toolArguments reads back, and then runs a body chosen by the test.
 * Each case can so check both the status signal from checkForUpdates and the exact arguments
 * passed. Missing or unstartable tools must report no update and leave a given last log line.
 * startUpdate must pass a repository and extra arguments through, and report when it cannot start.
 * initTestCase sets up the logger and data store the cases use.
 */
#include "datastore.h"
#include "logfile.h"
#include "logging/logger.h"
#include "protocol/appidentity.h"
#include "protocol/settingskeys.h"
#include "testmain.h"
#include "update/applicationmanager.h"

#include <QSignalSpy>


namespace {

// Builds a path inside the current test home directory.
QString homeFile(const QString &name)
{
    return TestHome::current()->path() + QLatin1Char('/') + name;
}

// A maintenance tool that records its arguments, then runs `body`.
QString fakeTool(const QString &body, bool executable = true)
{
    // The script is placed in the test home and rewritten by every case.
    const QString path = homeFile(QStringLiteral("maintenancetool"));
    QFile::remove(path);
    // The old argument file is removed, so a case whose tool never runs reads no arguments left by
    // an earlier case.
    QFile::remove(homeFile(QStringLiteral("tool-args")));
    QFile tool(path);
    tool.open(QIODevice::WriteOnly);
    // printf '%s\0' ends each argument with a NUL, so arguments with blanks stay whole. %1 becomes
    // the argument file and %2 the body.
    tool.write(QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1'\n%2\n")
                   .arg(homeFile(QStringLiteral("tool-args")), body)
                   .toUtf8());
    tool.close();
    // Without the owner execute bit the script cannot be started; the unstartable cases pass false
    // here.
    if (executable)
        tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner);
    DataStore::current()->writeInfo(SettingsKeys::AppUpdateGroup, SettingsKeys::MaintenanceToolPathKey, path,
                                    QStringLiteral("tst_applicationmanager"));
    return path;
}

QStringList toolArguments()
{
    QFile file(homeFile(QStringLiteral("tool-args")));
    // No argument file means the tool never ran, which gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    const QList<QByteArray> parts = file.readAll().split('\0');
    // Each argument ends in a NUL, so split leaves an empty last part, which the loop skips. For
    // example, "--checkupdates\0" splits into two parts and yields one argument.
    for (int i = 0; i + 1 < parts.size(); ++i)
        arguments.append(QString::fromUtf8(parts.at(i)));
    return arguments;
}

QString lastLogLine()
{
    // Last line of the logger's current file; the log checks rely on it.
    return LogFile::lines(Logger::instance()->logFilePath()).last();
}

} // namespace

class TestApplicationManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void toolAnswers_data();
    void toolAnswers();
    void missingToolMeansNoUpdate_data();
    void missingToolMeansNoUpdate();
    void unstartableToolMeansNoUpdate();
    void updaterGetsRepositoryAndArguments();
    void unstartableUpdaterIsReported();
};

void TestApplicationManager::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    // Trace level, so every logged line reaches the file.
    Logger::instance()->setLogLevel(LogLevel::Trace);
    // Creates the shared DataStore parented to the application, which DataStore::current() returns
    // in the cases.
    DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
}

void TestApplicationManager::toolAnswers_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("available");
    // Output holding "no updates available" in exactly this case means no update. The next row
    // shows the match is case-sensitive, and empty output still counts as an update.
    QTest::newRow("no updates") << QStringLiteral("echo 'Loading... There are currently no updates available.'")
                                << false;
    QTest::newRow("other case") << QStringLiteral("echo 'No Updates Available'") << true;
    QTest::newRow("update listed") << QStringLiteral("echo '<updates><update name=\"Vexto\" version=\"2.6.0\"/></updates>'")
                                   << true;
    QTest::newRow("nothing printed") << QString() << true;
    // A non-zero exit code or a crash means no update, whatever was printed.
    QTest::newRow("failure exit code") << QStringLiteral("echo 'no updates available'; exit 3") << false;
    QTest::newRow("crashed") << QStringLiteral("echo partial; kill -SEGV $$") << false;
}

void TestApplicationManager::toolAnswers()
{
    QFETCH(QString, body);
    QFETCH(bool, available);
    fakeTool(body);
    ApplicationManager manager;
    QSignalSpy status(&manager, &ApplicationManager::applicationUpdateStatus);
    manager.checkForUpdates();
    // The status arrives asynchronously and must be emitted exactly once.
    QVERIFY(status.wait(10000));
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().at(0).toBool(), available);
    // The check runs the tool with --checkupdates as its only argument.
    QCOMPARE(toolArguments(), QStringList{QStringLiteral("--checkupdates")});
}

void TestApplicationManager::missingToolMeansNoUpdate_data()
{
    QTest::addColumn<QVariant>("setting");
    // A null setting leaves the default tool path, which the case first asserts does not exist.
    QTest::newRow("default path") << QVariant();
    QTest::newRow("configured path") << QVariant(homeFile(QStringLiteral("no-such-tool")));
}

void TestApplicationManager::missingToolMeansNoUpdate()
{
    QFETCH(QVariant, setting);
    QVERIFY(!QFile::exists(ApplicationManager::defaultToolPath()));
    DataStore::current()->writeInfo(SettingsKeys::AppUpdateGroup, SettingsKeys::MaintenanceToolPathKey, setting,
                                    QStringLiteral("tst_applicationmanager"));
    ApplicationManager manager;
    QSignalSpy status(&manager, &ApplicationManager::applicationUpdateStatus);
    manager.checkForUpdates();
    // No wait: with a missing tool the status must already have been emitted when checkForUpdates
    // returns.
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().at(0).toBool(), false);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("| System                    | Vexto Maintenance tool path not exist ")));
}

void TestApplicationManager::unstartableToolMeansNoUpdate()
{
    fakeTool(QStringLiteral("echo hi"), false);
    ApplicationManager manager;
    QSignalSpy status(&manager, &ApplicationManager::applicationUpdateStatus);
    manager.checkForUpdates();
    QVERIFY(status.wait(10000));
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().at(0).toBool(), false);
    // The message goes on with the process error text, so only its start is matched.
    QVERIFY(lastLogLine().contains(QStringLiteral("| ApplicationManager_Class  | Maintenance tool could not be started: ")));
}

void TestApplicationManager::updaterGetsRepositoryAndArguments()
{
    fakeTool(QString());
    // The repository URL and the argument with a blank must each reach the tool as a single
    // argument.
    QVERIFY(ApplicationManager::startUpdate(QStringLiteral("https://updates.example/repo one"),
                                            {QStringLiteral("--verbose"), QStringLiteral("two words")}));
    // Polls, since the tool may still be writing its arguments when startUpdate returns.
    QTRY_COMPARE(toolArguments(), (QStringList{QStringLiteral("--set-temp-repository"),
                                               QStringLiteral("https://updates.example/repo one"),
                                               QStringLiteral("--start-updater"), QStringLiteral("--verbose"),
                                               QStringLiteral("two words")}));
}

void TestApplicationManager::unstartableUpdaterIsReported()
{
    const QString tool = fakeTool(QString(), false);
    // startUpdate returns false when the tool cannot be started.
    QVERIFY(!ApplicationManager::startUpdate(QStringLiteral("repo"), {}));
    QVERIFY(lastLogLine().contains(QStringLiteral(" Error | ")));
    // The error line ends with the tool path and a trailing blank.
    QVERIFY(lastLogLine().endsWith(QStringLiteral("| ApplicationManager_Class  | Failed to start the updater: ") + tool
                                   + QLatin1Char(' ')));
}

VEXTO_TEST_GUILESS_MAIN(TestApplicationManager)
#include "tst_applicationmanager.moc"
