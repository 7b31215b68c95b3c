/*
 * Tests the update check of a MainWindow against a shell-script maintenance tool written into a
 * temporary directory and named in the settings. init creates a new window and routes every
 * ModalQuestion to a lambda that records the question and returns m_answer, so no dialog blocks;
 * cleanup deletes the window and removes the answerer. The tool appends each call's arguments to a
 * calls file beside itself, which init deletes and toolCalls reads back, so each test sees only
 * its own calls. Settings written by earlier tests remain for later ones, and Qt Test runs the
 * slots in declared order.
 */
#include "datastore.h"
#include "mainwindow.h"
#include "modalquestion.h"
#include "plugins/pluginfactory.h"
#include "protocol/settingskeys.h"
#include "shellfixture.h"
#include "testmain.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

using namespace ShellFixture;

class TestUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noRepository();
    void toolMissing();
    void noUpdate();
    // Before the tests whose accepted updates end the event loop: that mark stays for the process.
    void unstartableUpdaterKeepsTheProgram();
    void updateOffered_data();
    void updateOffered();

private:
    void installTool(const QByteArray &answer);
    void checkFromMenu();
    QStringList toolCalls() const;

    // Holds the tool script and its calls file for the whole run.
    QTemporaryDir m_toolDir;
    MainWindow *m_window = nullptr;
    // Every question shown since init, in order, as the answerer received them.
    QList<ModalQuestion> m_questions;
    // Button index the answerer returns; -1 until a test sets it.
    int m_answer = -1;
};

namespace {

// Written into the settings; the expected updater call contains it verbatim.
const QString Repository = QStringLiteral("http://127.0.0.1:8080/repo/");

} // namespace

void TestUpdate::initTestCase()
{
    startCore();
    newPluginFactory();
    QVERIFY(m_toolDir.isValid());
}

void TestUpdate::init()
{
    m_window = new MainWindow;
    m_questions.clear();
    ModalQuestion::setAnswerer([this](const ModalQuestion &question) {
        m_questions << question;
        return m_answer;
    });
    QFile::remove(m_toolDir.filePath(QStringLiteral("calls")));
}

void TestUpdate::cleanup()
{
    delete m_window;
    ModalQuestion::setAnswerer({});
}

// A maintenance tool of our own: records each call and answers the check with `answer`.
void TestUpdate::installTool(const QByteArray &answer)
{
    const QString path = m_toolDir.filePath(QStringLiteral("maintenancetool"));
    QFile tool(path);
    QVERIFY(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The answer is pasted between single quotes in the script, so it must contain none; any other
    // first argument gets no output, and every call exits 0.
    tool.write("#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
               "[ \"$1\" = \"--checkupdates\" ] && echo '" + answer + "'\nexit 0\n");
    tool.close();
    // Owner-only read, write and execute; without the execute bit the tool could not be run.
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    store()->writeInfo(SettingsKeys::AppUpdateGroup, SettingsKeys::MaintenanceToolPathKey, path, QStringLiteral("test"));
}

void TestUpdate::checkFromMenu()
{
    // Triggers every entry labelled "Check for Update" in the menu named mainMenu; if none
    // matches, nothing happens.
    const QList<QAction *> entries = m_window->findChild<QMenu *>(QStringLiteral("mainMenu"))->actions();
    for (QAction *entry : entries) {
        if (entry->text() == QLatin1String("Check for Update"))
            entry->trigger();
    }
}

QStringList TestUpdate::toolCalls() const
{
    QFile calls(m_toolDir.filePath(QStringLiteral("calls")));
    // No calls file means the tool has not run since init, giving an empty list.
    if (!calls.open(QIODevice::ReadOnly))
        return {};
    // One entry per call, blank lines dropped.
    return QString::fromUtf8(calls.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestUpdate::noRepository()
{
    QSignalSpy notified(m_window, &MainWindow::pushNotification);
    const int mark = logMark();
    // With no repository set the check stops at once: one notification with the flag false and one
    // error line from MainWindow_Class.
    checkFromMenu();
    QCOMPARE(notified.count(), 1);
    QCOMPARE(notified.first(), (QVariantList{QStringLiteral("Repository url is not set"), false}));
    QCOMPARE(logLinesSince(mark).filter(QStringLiteral(" Error | ")).filter(QStringLiteral("| MainWindow_Class          | Repository url is not set ")).size(), 1);
}

void TestUpdate::toolMissing()
{
    // A path to a file that does not exist.
    store()->writeInfo(SettingsKeys::AppUpdateGroup, SettingsKeys::MaintenanceToolPathKey,
                       m_toolDir.filePath(QStringLiteral("absent")), QStringLiteral("test"));
    store()->writeGroupInfo(SettingsKeys::AppUpdateGroup, {{SettingsKeys::RepositoryKey, Repository}}, QStringLiteral("test"));
    QSignalSpy notified(m_window, &MainWindow::pushNotification);
    const int mark = logMark();
    // Here provisioningResponse(0) starts the check; the missing tool yields the no-update
    // notification plus a System log line.
    m_window->provisioningResponse(0);
    QCOMPARE(notified.count(), 1);
    QCOMPARE(notified.first(), (QVariantList{QStringLiteral("No update available"), false}));
    QCOMPARE(logLinesSince(mark).filter(QStringLiteral("| System                    | Vexto Maintenance tool path not exist ")).size(), 1);
}

void TestUpdate::noUpdate()
{
    installTool("Checking the repository: no updates available.");
    store()->writeGroupInfo(SettingsKeys::AppUpdateGroup, {{SettingsKeys::RepositoryKey, Repository}}, QStringLiteral("test"));
    // The spy is created after this call, so only notifications from the menu check onward are
    // counted.
    m_window->provisioningResponse(0);
    QSignalSpy notified(m_window, &MainWindow::pushNotification);
    checkFromMenu();
    QTRY_COMPARE(notified.count(), 1);
    QCOMPARE(notified.first(), (QVariantList{QStringLiteral("No update available"), false}));
    // A single call with only --checkupdates, and no question asked.
    QCOMPARE(toolCalls(), QStringList{QStringLiteral("--checkupdates")});
    QVERIFY(m_questions.isEmpty());
}

void TestUpdate::updateOffered_data()
{
    // forced sets ForceTheUpdateKey, answer is the button index the question returns, started says
    // whether the updater must run.
    QTest::addColumn<bool>("forced");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("started");
    // Answer 0 on the Yes/No question starts the updater and 1 declines it; the forced question
    // has only Ok, so 0 starts it.
    QTest::newRow("yes") << false << 0 << true;
    QTest::newRow("no") << false << 1 << false;
    QTest::newRow("forced") << true << 0 << true;
}

void TestUpdate::updateOffered()
{
    QFETCH(bool, forced);
    QFETCH(int, answer);
    QFETCH(bool, started);
    installTool("Updates: vexto 2.6 (in other case: No Updates Available)");
    store()->writeGroupInfo(SettingsKeys::AppUpdateGroup,
                            {{SettingsKeys::RepositoryKey, Repository}, {SettingsKeys::ForceTheUpdateKey, forced},
                             {SettingsKeys::ArgumentsKey, QStringList{QStringLiteral("--verbose"), QStringLiteral("--silent")}}},
                            QStringLiteral("test"));
    m_answer = answer;
    m_window->provisioningResponse(0);
    QTRY_COMPARE(m_questions.size(), 1);
    const ModalQuestion &question = m_questions.first();
    if (forced) {
        QCOMPARE(question.text, QStringLiteral("<font color='black'> Critical updates available, Please Update </font>"));
        QCOMPARE(question.buttons.size(), 1);
        QCOMPARE(question.buttons.first().standard, QMessageBox::Ok);
        // Escape counts as Ok.
        QCOMPARE(question.escapeButton, 0);
    } else {
        QCOMPARE(question.text,
                 QStringLiteral("<font color='black'> Update is available for Vexto, Would you like to update?</font>"));
        QCOMPARE(question.buttons.size(), 2);
        QCOMPARE(question.buttons.at(0).standard, QMessageBox::Yes);
        QCOMPARE(question.buttons.at(1).standard, QMessageBox::No);
    }
    // The expected second call: the repository as temporary repository, --start-updater, then the
    // configured arguments in order.
    const QString updater = QStringLiteral("--set-temp-repository ") + Repository + QStringLiteral(" --start-updater --verbose --silent");
    if (started)
        QTRY_COMPARE(toolCalls(), (QStringList{QStringLiteral("--checkupdates"), updater}));
    // When nothing should start, 300 ms gives a late updater call time to land before the check.
    QTest::qWait(started ? 0 : 300);
    QCOMPARE(toolCalls().contains(updater), started);
}

void TestUpdate::unstartableUpdaterKeepsTheProgram()
{
    // A tool that answers the check and then can no longer be started.
    const QString path = m_toolDir.filePath(QStringLiteral("maintenancetool"));
    QFile tool(path);
    QVERIFY(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The script prints an update and then clears its own execute bits, so the check succeeds but
    // launching the updater afterwards cannot.
    tool.write("#!/bin/sh\necho 'Updates: vexto 2.6'\nchmod a-x \"$0\"\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    store()->writeInfo(SettingsKeys::AppUpdateGroup, SettingsKeys::MaintenanceToolPathKey, path, QStringLiteral("test"));
    store()->writeGroupInfo(SettingsKeys::AppUpdateGroup, {{SettingsKeys::RepositoryKey, Repository}},
                            QStringLiteral("test"));
    m_answer = 0;
    const int mark = logMark();

    // A loop of our own sees whether the main window ends the program once the agent said yes.
    QEventLoop loop;
    // Polls every 20 ms and exits the loop with 42 once a question was asked; after 10 s without
    // one the loop exits with -1.
    QTimer asked;
    connect(&asked, &QTimer::timeout, &loop, [&] {
        if (!m_questions.isEmpty())
            loop.exit(42);
    });
    asked.start(20);
    QTimer::singleShot(10000, &loop, [&] { loop.exit(-1); });
    m_window->provisioningResponse(0);
    // 42 means the poll ended the loop, not anything else; the failed start must also be logged
    // exactly once.
    QCOMPARE(loop.exec(), 42);
    QCOMPARE(logLinesSince(mark).filter(QStringLiteral("| ApplicationManager_Class  | Failed to start the updater: ")).size(), 1);
}

VEXTO_TEST_MAIN(TestUpdate)
#include "tst_update.moc"
