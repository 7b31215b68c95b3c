#include "logfile.h"
#include "processes.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <X11/Xlib.h>

namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);

QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"))
        + QStringLiteral("/Logs");
}

QStringList visibleWindows(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(10000);
    return QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Waits for a visible window of the process that is not in `known`.
QString waitForNewWindow(qint64 pid, const QStringList &known, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QStringList windows = visibleWindows(pid);
        for (const QString &window : windows) {
            if (!known.contains(window))
                return window;
        }
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return {};
}

// What the window manager sends when the agent clicks a window's close box.
bool clickCloseBox(const QString &window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.toULong();
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window.toULong(), False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

// Answers the question box with the keyboard, as the agent would.
bool pressKeys(const QString &window, const QStringList &keys)
{
    // To the focused box, not by "--window": a release sent to a box that closed on the press fails and leaves
    // the key held down, repeating into the next window.
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) == 0
        && QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys) == 0;
}

QStringList commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    const QList<QByteArray> parts = file.readAll().split('\0');
    for (const QByteArray &part : parts)
        arguments << QString::fromLocal8Bit(part);
    // The list ends with a NUL.
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

} // namespace

class TestRestart : public QObject
{
    Q_OBJECT
private slots:
    void closeBoxRestartsWithTheSameArguments();
};

void TestRestart::closeBoxRestartsWithTheSameArguments()
{
    // Several instances allowed: the local web socket servers take free ports, each log file names its process.
    const QStringList arguments{QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none"), QStringLiteral("-u"),
                                QStringLiteral("agent 7")};
    QProcess first;
    first.start(Program, arguments);
    QVERIFY(first.waitForStarted());
    const qint64 firstPid = first.processId();
    const QString started =
        LogFile::waitForLine(logFolder(), QRegularExpression(QStringLiteral("Process ID : %1 $").arg(firstPid)), 60000);
    QVERIFY2(!started.isEmpty(), qPrintable(first.readAllStandardError()));

    const QString mainWindow = waitForNewWindow(firstPid, {}, 30000);
    QVERIFY(!mainWindow.isEmpty());
    QVERIFY(clickCloseBox(mainWindow));
    const QString question = waitForNewWindow(firstPid, {mainWindow}, 30000);
    QVERIFY(!question.isEmpty());
    // Exit is the default button; the next one is Restart.
    QVERIFY(pressKeys(question, {QStringLiteral("Tab"), QStringLiteral("space")}));
    // Else whether the box is still up tells a lost key from a slow exit.
    QVERIFY2(first.waitForFinished(30000),
             qPrintable(QStringLiteral("windows still up: ") + visibleWindows(firstPid).join(QLatin1Char(' '))));
    QCOMPARE(first.exitCode(), 201);

    const QRegularExpression otherStart(QStringLiteral("Core Application Started, .* Process ID : (?!%1 )(\\d+) $")
                                            .arg(firstPid));
    const QString restarted = LogFile::waitForLine(logFolder(), otherStart, 60000);
    QVERIFY2(!restarted.isEmpty(), "no second start in the log");
    const qint64 newPid = otherStart.match(restarted).captured(1).toLongLong();
    QVERIFY(Processes::isAlive(newPid));
    const QStringList commandLine = commandLineOf(newPid);
    const bool ended = Processes::end(newPid);

    // The real program file, then the whole original argument list, the first element included.
    QCOMPARE(commandLine.value(0), Program);
    QCOMPARE(commandLine.mid(1), QStringList{Program} + arguments);
    QVERIFY(ended);
    const QString log = LogFile::lines(LogFile::ofProcess(logFolder(), firstPid)).join(QLatin1Char('\n'));
    QVERIFY(log.contains(QStringLiteral("| MainWindow_Class          | Restarting the application ")));
    QVERIFY(log.contains(QStringLiteral("| Main                      | Core Application Shutting-Down with error code : 201 ")));
}

VEXTO_TEST_MAIN(TestRestart)
#include "tst_restart.moc"
