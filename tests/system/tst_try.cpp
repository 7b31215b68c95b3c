#include "programhome.h"
#include "protocol/localapiwords.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// scripts/try.sh at a terminal, as a newcomer runs it: commands typed at its
// prompt (with Delete and a function key among them), the stage's news printed
// over a half-typed one, and every way out: Ctrl+C, Ctrl+C again while it
// stops, the terminal closed, quit. Each ends with the program's logs copied,
// no process of the try left and no temporary folder but the logs, and the
// program starts again on its fixed ports. The stage's lines are read whole
// when a read's time-out falls inside one.
namespace {

constexpr int StartTimeoutMs = 240000;
constexpr int AnswerTimeoutMs = 20000;
constexpr int StopTimeoutMs = 90000;
const QByteArray Prompt = QByteArrayLiteral("Vexto runs logged in as agent 4004.");
const QByteArray StoppingLine = QByteArrayLiteral("try: stopping...");
const QByteArray StopLine = QByteArrayLiteral("try: stopped; logs in ");
constexpr int ProgramStartTimeoutMs = 60000;

// One run of the script on a terminal of its own, the test at the keyboard.
class Terminal
{
public:
    ~Terminal()
    {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGTERM);
            waitForExit(StopTimeoutMs);
        }
        if (m_master >= 0)
            ::close(m_master);
    }

    bool start(const QString &temporaryFolder)
    {
        const QByteArray script = QByteArrayLiteral(VEXTO_SOURCE_DIR "/scripts/try.sh");
        const QByteArray build = QDir(QStringLiteral(VEXTO_SOURCE_DIR)).relativeFilePath(QStringLiteral(VEXTO_BUILD_DIR)).toLocal8Bit();
        const QByteArray temporary = temporaryFolder.toLocal8Bit();
        winsize size = {40, 160, 0, 0};
        m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            ::setenv("TMPDIR", temporary.constData(), 1);
            ::setenv("VEXTO_TRY_BUILD", build.constData(), 1);
            ::setenv("VEXTO_JOBS", "2", 1);
            ::setenv("TERM", "xterm", 1);
            ::execl("/bin/bash", "bash", script.constData(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        m_reader = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        QObject::connect(m_reader.get(), &QSocketNotifier::activated, [this] {
            char buffer[4096];
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got <= 0)
                m_reader->setEnabled(false);
            else
                m_output.append(buffer, int(got));
        });
        return true;
    }

    bool type(const QByteArray &keys)
    {
        return ::write(m_master, keys.constData(), size_t(keys.size())) == keys.size();
    }

    // The terminal's window closed: the script is sent SIGHUP and its terminal is gone.
    void hangUp()
    {
        m_reader.reset();
        ::close(m_master);
        m_master = -1;
    }

    // Where `text` begins in the output after `from`; -1 when it has not come within the time.
    int waitFor(const QByteArray &text, int from, int timeoutMs)
    {
        (void)QTest::qWaitFor([&] { return m_output.indexOf(text, from) >= 0 || hasExited(); }, timeoutMs);
        return m_output.indexOf(text, from);
    }

    bool waitForExit(int timeoutMs)
    {
        if (!QTest::qWaitFor([this] { return hasExited(); }, timeoutMs))
            return false;
        drain();
        return true;
    }
    int exitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status); }
    const QByteArray &output() const { return m_output; }

private:
    // What the script wrote last can still wait in the terminal once it has exited.
    void drain()
    {
        if (m_master < 0)
            return;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_master, buffer, sizeof buffer)) > 0)
            m_output.append(buffer, int(got));
    }

    bool hasExited()
    {
        if (!m_exited && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_exited = true;
        return m_exited;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    int m_status = 0;
    bool m_exited = false;
    std::unique_ptr<QSocketNotifier> m_reader;
    QByteArray m_output;
};

QString commandLine(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().replace('\0', ' ')) : QString();
}

// The test is the reaper of every orphan of its children: whatever the try
// left running shows here, however it detached (setsid, a daemon's fork).
// Those that have ended are reaped on the way.
QStringList livingDescendants()
{
    QStringList living;
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(thread));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &id : file.readAll().split(' ')) {
            const pid_t pid = pid_t(id.trimmed().toInt());
            if (pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) == pid)
                continue;
            living << QStringLiteral("%1 %2").arg(pid).arg(commandLine(pid));
        }
    }
    return living;
}

// A start of the program after the try: it claims the fixed web socket port,
// which the try's program would still hold (and so ask, on no one's display,
// to bring itself forward) had the try left it running.
QString nextProgramAddress()
{
    QDir(ProgramHome::logFolder()).removeRecursively();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VEXTO_BUILD_DIR "/bin/Vexto"), {QStringLiteral("-l"), QStringLiteral("none")});
    if (!program.waitForStarted())
        return QString();
    const QString address = ProgramHome::servingAddress(ProgramStartTimeoutMs);
    ProgramHome::stop(program);
    return address;
}

enum class Stop { Keys, KeysAgainWhileStopping, TerminalClosed };

} // namespace

Q_DECLARE_METATYPE(Stop)

class TestTry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void stopsCleanly_data();
    void stopsCleanly();
    void saysWhenThePortsAreTaken();
    void readsLinesCutByATimeOut_data();
    void readsLinesCutByATimeOut();
};

void TestTry::initTestCase()
{
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
}

void TestTry::stopsCleanly_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<QByteArray>("stopKeys");
    // -1: a closed terminal hears no exit code.
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl+C") << Stop::Keys << QByteArray("\x03") << 130;
    QTest::newRow("Ctrl+C again while it stops") << Stop::KeysAgainWhileStopping << QByteArray("\x03") << 130;
    QTest::newRow("terminal closed") << Stop::TerminalClosed << QByteArray() << -1;
    QTest::newRow("quit with a stray space") << Stop::Keys << QByteArray("quit \n") << 0;
}

void TestTry::stopsCleanly()
{
    QFETCH(Stop, stop);
    QFETCH(QByteArray, stopKeys);
    QFETCH(int, exitCode);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    Terminal terminal;
    QVERIFY(terminal.start(temporary.path()));
    const int ready = terminal.waitFor(Prompt, 0, StartTimeoutMs);
    QVERIFY2(ready >= 0, terminal.output().right(4000).constData());

    // Half a command when the stage's first call is announced: the prompt shows again with it.
    QVERIFY(terminal.type("hel"));
    const int news = terminal.waitFor("customer calls agent1", ready, StartTimeoutMs);
    QVERIFY2(news >= 0, terminal.output().mid(ready).constData());
    QVERIFY2(terminal.waitFor("> hel", news, AnswerTimeoutMs) >= 0, terminal.output().mid(news).constData());
    // Delete and F5 send sequences that are no text of the command.
    QVERIFY(terminal.type("\x1b[3~\x1b[15~lo\n"));
    QVERIFY2(terminal.waitFor("unknown command: hello", news, AnswerTimeoutMs) >= 0,
             terminal.output().mid(news).constData());

    const int before = terminal.output().size();
    if (stop == Stop::TerminalClosed) {
        terminal.hangUp();
    } else {
        QVERIFY(terminal.type(stopKeys));
    }
    if (stop == Stop::KeysAgainWhileStopping) {
        QVERIFY2(terminal.waitFor(StoppingLine, before, StopTimeoutMs) >= 0, terminal.output().mid(before).constData());
        QVERIFY(terminal.type(stopKeys));
    }
    QVERIFY(terminal.waitForExit(StopTimeoutMs));
    if (exitCode >= 0) {
        QCOMPARE(terminal.exitCode(), exitCode);
        QVERIFY2(terminal.output().indexOf(StopLine, before) >= 0, terminal.output().mid(before).constData());
    }
    QTRY_VERIFY2(livingDescendants().isEmpty(), qPrintable(livingDescendants().join('\n')));

    // The logs stay, with the program's; the try's home and the stage's folders (one with its private key) are gone.
    const QStringList left = QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(QLatin1String("vexto-try-logs.")), qPrintable(left.first()));
    const QDir programLogs(temporary.filePath(left.first() + QStringLiteral("/program-logs")));
    QVERIFY2(!programLogs.entryList(QDir::Files).isEmpty(), qPrintable(programLogs.path()));

    QCOMPARE(nextProgramAddress(), QStringLiteral("ws://127.0.0.1:%1").arg(LocalApi::PlainWebSocketPort));
}

// A program that holds the fixed ports (the user's own, or one a try left)
// would leave the try's program asking, on no one's display, to bring it
// forward: the try says so instead and starts nothing.
void TestTry::saysWhenThePortsAreTaken()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, LocalApi::PlainWebSocketPort));
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    Terminal terminal;
    QVERIFY(terminal.start(temporary.path()));
    QVERIFY(terminal.waitForExit(StartTimeoutMs));
    QCOMPARE(terminal.exitCode(), 1);
    QVERIFY2(terminal.output().contains("try: Vexto's local ports are taken"), terminal.output().right(4000).constData());
    QVERIFY2(terminal.output().contains(":" + QByteArray::number(LocalApi::PlainWebSocketPort)),
             terminal.output().right(4000).constData());
    QTRY_VERIFY2(livingDescendants().isEmpty(), qPrintable(livingDescendants().join('\n')));
    QVERIFY(QDir(temporary.path()).isEmpty());
}

void TestTry::readsLinesCutByATimeOut_data()
{
    QTest::addColumn<QByteArray>("beforeTimeOut");
    QTest::addColumn<QByteArray>("afterTimeOut");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("the provisioning line cut")
        << QByteArray("PROVISIONING http://127.0.0.1:4") << QByteArray("1234/\n")
        << QStringList{"PROVISIONING http://127.0.0.1:41234/"};
    QTest::newRow("a whole line, then one cut")
        << QByteArray("call: ringing\ns: http://127.0.0.1:8") << QByteArray("080/page\n")
        << QStringList{"call: ringing", "s: http://127.0.0.1:8080/page"};
    QTest::newRow("cut before the line break") << QByteArray("chat: hello") << QByteArray("\n")
                                               << QStringList{"chat: hello"};
}

// The stage's lines as try.sh reads them, with a time-out falling inside one:
// the first part waits in the pipe before the reader starts, the rest follows
// once the reader has said it timed out.
void TestTry::readsLinesCutByATimeOut()
{
    QFETCH(QByteArray, beforeTimeOut);
    QFETCH(QByteArray, afterTimeOut);
    QFETCH(QStringList, lines);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QByteArray fifo = temporary.filePath(QStringLiteral("stage")).toLocal8Bit();
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int stage = ::open(fifo.constData(), O_RDWR);
    QVERIFY(stage >= 0);
    QCOMPARE(::write(stage, beforeTimeOut.constData(), size_t(beforeTimeOut.size())), ssize_t(beforeTimeOut.size()));

    const QString script = QStringLiteral(
        ". \"$1\"; exec 5<\"$2\"; left=$3\n"
        "while (( left > 0 )); do\n"
        "    if stage_line 0.2; then printf 'line: %s\\n' \"$line\"; (( --left )); else echo 'timed out'; fi\n"
        "done\n");
    QProcess reader;
    reader.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("reader"),
                                          QStringLiteral(VEXTO_SOURCE_DIR "/scripts/stagelines.sh"),
                                          QString::fromLocal8Bit(fifo), QString::number(lines.size())});
    QByteArray output;
    QVERIFY(QTest::qWaitFor(
        [&] {
            reader.waitForReadyRead(100);
            output += reader.readAllStandardOutput();
            return output.contains("timed out");
        },
        AnswerTimeoutMs));
    QCOMPARE(::write(stage, afterTimeOut.constData(), size_t(afterTimeOut.size())), ssize_t(afterTimeOut.size()));
    QVERIFY(reader.waitForFinished(AnswerTimeoutMs));
    ::close(stage);
    output += reader.readAllStandardOutput();

    QStringList read;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("line: "))
            read << QString::fromUtf8(line.mid(6));
    }
    QCOMPARE(read, lines);
}

VEXTO_TEST_GUILESS_MAIN(TestTry)
#include "tst_try.moc"
