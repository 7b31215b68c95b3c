#include "logfile.h"
#include "otheruser.h"
#include "processes.h"
#include "rawhttpclient.h"
#include "testmain.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebSocket>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The program's local servers on their fixed ports: start-up lines, a port
// already taken, and a second instance that wakes the first.
namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
constexpr quint16 PlainWebSocketPort = 29257;
constexpr quint16 HttpPort = 56988;
constexpr int StartTimeoutMs = 60000;

QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto")) +
           QStringLiteral("/Logs");
}

QString waitForLog(const QString &text, int timeoutMs = StartTimeoutMs)
{
    return LogFile::waitForLine(logFolder(), QRegularExpression(QRegularExpression::escape(text)), timeoutMs);
}

QString allLog()
{
    QStringList lines;
    const QStringList files = LogFile::files(logFolder());
    for (const QString &file : files)
        lines << LogFile::lines(file);
    return lines.join(QLatin1Char('\n'));
}

// The server answers once the program's event loop runs, which on a loaded machine
// can take a while after the listening line: wait for the answer, not a fixed time.
bool webSocketAccepts(const QByteArray &origin)
{
    QWebSocket client(QString::fromLatin1(origin));
    bool refused = false;
    QObject::connect(&client, &QWebSocket::disconnected, [&refused] { refused = true; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/?subscribeEvents=agent_manager").arg(PlainWebSocketPort)));
    const bool answered = QTest::qWaitFor(
        [&] { return refused || client.state() == QAbstractSocket::ConnectedState; }, StartTimeoutMs);
    const bool accepted = answered && !refused;
    client.close();
    return accepted;
}

// A client of the first instance, which stays connected while that instance runs untouched.
bool watch(QWebSocket &watcher)
{
    watcher.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(PlainWebSocketPort)));
    // The first instance answers the handshake once its event loop is free of start-up work.
    return QTest::qWaitFor([&] { return watcher.state() == QAbstractSocket::ConnectedState; }, 20000);
}

// Answers the program's modal question with the keyboard, as the agent would.
bool answerQuestion(qint64 pid, const QString &key)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid)});
    if (!search.waitForFinished(30000))
        return false;
    const QString window = QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n')).value(0).trimmed();
    if (window.isEmpty())
        return false;
    // The key goes to the focused box, not by "--window": the box closes on the press, and a release sent to the
    // dead window fails and leaves the key held down, repeating into the next box.
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) == 0 &&
           QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key}) == 0;
}

// A window property of 32-bit items, its first item; 0 when unset.
unsigned long windowProperty(Display *display, Window window, const char *name)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char *data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &left,
                           &data) != Success || !data)
        return 0;
    const unsigned long value = items > 0 && format == 32 ? *reinterpret_cast<unsigned long *>(data) : 0;
    XFree(data);
    return value;
}

// A light window manager on the test's display: it keeps minimised windows iconic and,
// like a desktop's, does not hand the focus to a program that was not asked for it.
class WindowManager
{
public:
    WindowManager() : m_display(XOpenDisplay(nullptr)) {}
    ~WindowManager()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
        if (!m_display)
            return;
        // The manager leaves its check window's id on the root: the next one is known by its own.
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, CheckProperty, False));
        XCloseDisplay(m_display);
    }

    bool start()
    {
        if (!m_display)
            return false;
        m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        return m_process.waitForStarted()
            && QTest::qWaitFor([this] { return rootProperty(CheckProperty) != 0; }, 30000);
    }
    QString problem() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

    unsigned long activeWindow() { return rootProperty("_NET_ACTIVE_WINDOW"); }
    bool isViewable(unsigned long window)
    {
        XWindowAttributes attributes = {};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

private:
    static constexpr char CheckProperty[] = "_NET_SUPPORTING_WM_CHECK";

    unsigned long rootProperty(const char *name)
    {
        return windowProperty(m_display, DefaultRootWindow(m_display), name);
    }

    Display *m_display;
    QProcess m_process;
};

// The first visible window of the process, of that title if one is given; 0 when none
// shows in time. Searched again until found: a search fails outright when a window
// it looks at goes away meanwhile, as the window manager reparents them.
unsigned long windowOf(qint64 pid, const QString &title = QString())
{
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                          QString::number(pid)};
    if (!title.isEmpty())
        arguments << QStringLiteral("--name") << QStringLiteral("^%1$").arg(title);
    unsigned long window = 0;
    (void)QTest::qWaitFor(
        [&] {
            QProcess search;
            search.start(QStringLiteral("xdotool"), arguments);
            search.waitForFinished(10000);
            window = QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n')).value(0).trimmed().toULong();
            return window != 0;
        },
        StartTimeoutMs);
    return window;
}

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

class TestLocalServers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void serversRunAndGuardTheirDoors();
    void httpPortInUseOnlyLogs();
    void secondInstance_data();
    void secondInstance();
    void wakeUpBringsTheWindowForward_data();
    void wakeUpBringsTheWindowForward();
    void anotherUsersProgramIsLeftAlone_data();
    void anotherUsersProgramIsLeftAlone();

private:
    void startFirst(QProcess &process);
};

void TestLocalServers::init()
{
    QDir(logFolder()).removeRecursively();
}

void TestLocalServers::startFirst(QProcess &process)
{
    process.start(Program, {QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(process.waitForStarted());
    QVERIFY2(!waitForLog(QStringLiteral("Vexto 'HTTP' server is running")).isEmpty(),
             qPrintable(process.readAllStandardError()));
}

void TestLocalServers::serversRunAndGuardTheirDoors()
{
    QProcess program;
    startFirst(program);
    const QString log = allLog();
    QVERIFY(log.contains(QStringLiteral("| Main                      | Vexto WebSocket-Secure-Server (WSS) is running wss://127.0.0.1:29256 ")));
    QVERIFY(log.contains(QStringLiteral("| Main                      | Vexto WebSocket-Server (WS) is running ws://127.0.0.1:29257 ")));
    QVERIFY(log.contains(QStringLiteral("| Main                      | Vexto 'HTTPS' server is running ")));

    QVERIFY(webSocketAccepts(QByteArray()));
    QVERIFY(!webSocketAccepts("https://attacker.example"));
    RawHttpClient client(HttpPort);
    client.send("GET /call?command=makecall&number=1 HTTP/1.1\r\nHost: 127.0.0.1:56988\r\nOrigin: https://attacker.example\r\n\r\n");
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 403);

    // The screen-pop engine answers its route on the plain server.
    RawHttpClient screenPop(HttpPort);
    screenPop.send("GET /screenpop HTTP/1.1\r\nHost: 127.0.0.1:56988\r\n\r\n");
    QVERIFY(screenPop.next(response));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("Vexto App Version 2.5.1.0"));

    QVERIFY(Processes::end(program.processId()));
    program.waitForFinished(10000);
}

void TestLocalServers::httpPortInUseOnlyLogs()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, HttpPort));
    QProcess program;
    program.start(Program, {QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(program.waitForStarted());
    const QString failure = waitForLog(QStringLiteral("Failed to start Vexto 'HTTP' Server"));
    QVERIFY2(failure.startsWith(QStringLiteral(" Error | ")), qPrintable(failure));
    // The program runs on and serves the rest.
    QVERIFY(webSocketAccepts(QByteArray()));
    QCOMPARE(program.state(), QProcess::Running);
    QVERIFY(Processes::end(program.processId()));
    program.waitForFinished(10000);
    QCOMPARE(program.exitCode(), 0);
}

void TestLocalServers::secondInstance_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("wakes");
    QTest::newRow("yes") << QStringLiteral("Return") << true;
    QTest::newRow("no") << QStringLiteral("Escape") << false;
}

void TestLocalServers::secondInstance()
{
    QFETCH(QString, key);
    QFETCH(bool, wakes);
    QProcess first;
    startFirst(first);
    QWebSocket watcher;
    QVERIFY(watch(watcher));

    QProcess second;
    second.start(Program, {QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(second.waitForStarted());
    QVERIFY(!waitForLog(QStringLiteral("Failed to start WebSocket-Server (WS) Server")).isEmpty());
    QVERIFY(!waitForLog(QStringLiteral("Vexto is already running for this user: asking whether to bring it forward"))
                 .isEmpty());
    QVERIFY(answerQuestion(second.processId(), key));
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    const QString log = allLog();
    QCOMPARE(log.contains(QStringLiteral("| VextoWakeUp               | Vexto is connecetd and 'Vexto Wake up Don't Sleep'  ")), wakes);
    // The second instance started nothing after the question.
    QCOMPARE(log.count(QStringLiteral("Vexto 'HTTP' server is running")), 1);
    QVERIFY(!log.contains(QStringLiteral("Failed to start Vexto 'HTTP' Server")));
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(watcher.state(), QAbstractSocket::ConnectedState);
    QVERIFY(Processes::end(first.processId()));
    first.waitForFinished(10000);
}

void TestLocalServers::wakeUpBringsTheWindowForward_data()
{
    QTest::addColumn<bool>("minimised");
    QTest::newRow("minimised") << true;
    QTest::newRow("covered by another program's window") << false;
}

// The agent starts the program again to find its window, answers Yes, and the
// running program's main window comes up in front, with the keyboard.
void TestLocalServers::wakeUpBringsTheWindowForward()
{
    QFETCH(bool, minimised);
    WindowManager manager;
    QVERIFY2(manager.start(), qPrintable(manager.problem()));
    QProcess first;
    startFirst(first);
    const auto stopper = qScopeGuard([&first] {
        Processes::end(first.processId());
        first.waitForFinished(10000);
    });
    const unsigned long mainWindow = windowOf(first.processId(), QStringLiteral("Vexto"));
    QVERIFY(mainWindow);
    QWebSocket watcher;
    QVERIFY(watch(watcher));

    QWidget other;
    other.setWindowTitle(QStringLiteral("Another program"));
    other.resize(1280, 1024);
    if (minimised) {
        QVERIFY(xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), QString::number(mainWindow)}));
    } else {
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(other.winId())}));
    }
    QTRY_VERIFY(manager.activeWindow() != mainWindow);

    QProcess second;
    second.start(Program, {QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(second.waitForStarted());
    // The agent clicks the question box, then presses Return.
    const unsigned long question = windowOf(second.processId());
    QVERIFY(question);
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(question)}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(second.waitForFinished(30000));
    QVERIFY(!waitForLog(QStringLiteral("Vexto is connecetd and 'Vexto Wake up Don't Sleep'")).isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(manager.isViewable(mainWindow) && manager.activeWindow() == mainWindow, 20000);
}

// An agent of the next shift starts the program while the first agent's runs:
// the ports are machine-wide, so the second start says so and ends, and the
// first program is not woken. Beside another instance (-m) the web socket
// ports are free ones, but the HTTP ports are not: it says so too.
void TestLocalServers::anotherUsersProgramIsLeftAlone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain start") << QStringList{QStringLiteral("-l"), QStringLiteral("none")};
    QTest::newRow("beside another instance")
        << QStringList{QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")};
}

void TestLocalServers::anotherUsersProgramIsLeftAlone()
{
    QFETCH(QStringList, arguments);
    OtherUser second;
    if (!second.isReady())
        QSKIP(qPrintable(second.problem()));
    QProcess first;
    startFirst(first);
    QWebSocket watcher;
    QVERIFY(watch(watcher));

    QProcess next;
    second.start(next, Program, arguments);
    QVERIFY(next.waitForStarted());
    const auto stopper = qScopeGuard([&next] { Processes::end(next.processId()); });
    const QString secondLogs =
        second.appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto")) + QStringLiteral("/Logs");
    const QString said = LogFile::waitForLine(
        secondLogs, QRegularExpression(QStringLiteral("Vexto is running for another user on this computer")),
        StartTimeoutMs);
    QVERIFY2(said.contains(QStringLiteral("| Main                      | Vexto is running for another user on this "
                                          "computer; its local services cannot start here")),
             qPrintable(said));
    QVERIFY(answerQuestion(next.processId(), QStringLiteral("Return")));
    QVERIFY(next.waitForFinished(30000));
    QCOMPARE(next.exitStatus(), QProcess::NormalExit);
    QCOMPARE(next.exitCode(), 1);

    QVERIFY(!allLog().contains(QStringLiteral("VextoWakeUp")));
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(watcher.state(), QAbstractSocket::ConnectedState);
    QVERIFY(Processes::end(first.processId()));
    first.waitForFinished(10000);
}

VEXTO_TEST_MAIN(TestLocalServers)
#include "tst_localservers.moc"
