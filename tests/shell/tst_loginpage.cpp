#include "logfile.h"
#include "processes.h"
#include "provisioningfixture.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <memory>

namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
const QString Org = QStringLiteral("Corvalent Network Systems");
const QString Password = QStringLiteral("pw-marker-3390");

QString logOf(qint64 pid)
{
    const QString folder = TestHome::current()->appDataDir(Org, QStringLiteral("Vexto")) + QStringLiteral("/Logs");
    return LogFile::lines(LogFile::ofProcess(folder, pid)).join(QLatin1Char('\n'));
}

QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The visible windows of the process with exactly this title.
QStringList windowsNamed(qint64 pid, const QString &title)
{
    QStringList named;
    const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                         QString::number(pid)})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &window : windows) {
        if (xdotool({QStringLiteral("getwindowname"), window}).trimmed() == title)
            named << window;
    }
    return named;
}

QString waitForWindow(qint64 pid, const QString &title, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QStringList windows = windowsNamed(pid, title);
        if (!windows.isEmpty())
            return windows.first();
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return {};
}

// Keys as the agent types them, into the focused window.
bool keys(const QString &window, const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) == 0
        && QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                                    QStringLiteral("20")} + arguments) == 0;
}

bool type(const QString &window, const QString &text)
{
    return QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) == 0
        && QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                         QStringLiteral("20"), text}) == 0;
}

} // namespace

// A person starts the program without options and logs in on its login page.
class TestLoginPage : public QObject
{
    Q_OBJECT
private slots:
    void agentLogsInOnThePage();
};

void TestLoginPage::agentLogsInOnThePage()
{
    ProvisioningFixture fixture;
    fixture.setScript({ProvisioningFixture::Reply::SeveralAccounts, {}, 0});
    QVERIFY(fixture.start());
    QProcess program;
    program.start(Program, {QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("no")});
    QVERIFY(program.waitForStarted());
    const std::unique_ptr<QProcess, void (*)(QProcess *)> ender(&program, [](QProcess *process) {
        Processes::end(process->processId());
        process->waitForFinished(10000);
    });
    const qint64 pid = program.processId();

    const QString page = waitForWindow(pid, QStringLiteral("Provisioning"), 60000);
    QVERIFY2(!page.isEmpty(), qPrintable(program.readAllStandardError().right(3000)));
    QVERIFY(windowsNamed(pid, QStringLiteral("Vexto")).isEmpty());
    // The page loads its views asynchronously, unseen from outside: a moment for the login view.
    // The password field has the focus; the shortcuts reach the others, Alt+G logs in.
    QTest::qWait(500);
    QVERIFY(type(page, Password));
    QVERIFY(keys(page, {QStringLiteral("alt+i")}));
    QVERIFY(type(page, fixture.address()));
    QVERIFY(keys(page, {QStringLiteral("alt+u")}));
    QVERIFY(type(page, QStringLiteral("1001")));
    QVERIFY(keys(page, {QStringLiteral("alt+g")}));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.requests().size(), 1, 20000);
    const QJsonObject body = fixture.requests().first().json();
    QCOMPARE(body.value(QStringLiteral("username")).toString(), QStringLiteral("1001"));
    QCOMPARE(body.value(QStringLiteral("password")).toString(), Password);

    // Two profiles: the second one, with the keyboard, once the profile view is there.
    QTRY_VERIFY_WITH_TIMEOUT(logOf(pid).contains(QStringLiteral("More than one account")), 20000);
    QTest::qWait(500);
    QVERIFY(keys(page, {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
    const QRegularExpression success(QStringLiteral("ProvisioningUser_Class +\\| Provisioning is successful"));
    QTRY_VERIFY2_WITH_TIMEOUT(success.match(logOf(pid)).hasMatch(), qPrintable(logOf(pid).right(3000)), 20000);
    QSettings agent(Org, QStringLiteral("Vexto1001-support"));
    QCOMPARE(agent.value(QStringLiteral("account_info/agent_id")).toString(), QStringLiteral("1001-support"));

    // After the success message the page closes and the main window comes.
    QVERIFY(!waitForWindow(pid, QStringLiteral("Vexto"), 20000).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(pid, QStringLiteral("Provisioning")).isEmpty(), 10000);

    // The login is remembered for the next start, its password sealed.
    QSettings remembered(Org, QStringLiteral("Vexto"));
    QCOMPARE(remembered.value(QStringLiteral("LoginCredentials/username_text")).toString(), QStringLiteral("1001"));
    QCOMPARE(remembered.value(QStringLiteral("LoginCredentials/provisioningIp_text")).toString(), fixture.address());
    QVERIFY(!remembered.value(QStringLiteral("LoginCredentials/password_text")).toString().isEmpty());
    QFile file(remembered.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(Password.toUtf8()));
    QVERIFY(!logOf(pid).contains(Password));
}

VEXTO_TEST_MAIN(TestLoginPage)
#include "tst_loginpage.moc"
