#include "testmain.h"

#include <QDir>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// scripts/try.sh at a terminal, as a newcomer runs it: commands typed at its
// prompt, the stage's news printed over a half-typed one, and the two ways
// out, Ctrl+C and quit, each ending with the stop line, the program's logs
// copied and no temporary folder left behind.
namespace {

constexpr int StartTimeoutMs = 240000;
constexpr int AnswerTimeoutMs = 20000;
constexpr int StopTimeoutMs = 90000;
const QByteArray Prompt = QByteArrayLiteral("Vexto runs logged in as agent 4004.");
const QByteArray StopLine = QByteArrayLiteral("try: stopped; logs in ");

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

    // Where `text` begins in the output after `from`; -1 when it has not come within the time.
    int waitFor(const QByteArray &text, int from, int timeoutMs)
    {
        QTest::qWaitFor([&] { return m_output.indexOf(text, from) >= 0 || hasExited(); }, timeoutMs);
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

} // namespace

class TestTry : public QObject
{
    Q_OBJECT
private slots:
    void stopsCleanly_data();
    void stopsCleanly();
};

void TestTry::stopsCleanly_data()
{
    QTest::addColumn<QByteArray>("stopKeys");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl+C after a typed command") << QByteArray("\x03") << 130;
    QTest::newRow("quit with a stray space") << QByteArray("quit \n") << 0;
}

void TestTry::stopsCleanly()
{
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
    QVERIFY(terminal.type("lo\n"));
    QVERIFY2(terminal.waitFor("unknown command: hello", news, AnswerTimeoutMs) >= 0,
             terminal.output().mid(news).constData());

    const int before = terminal.output().size();
    QVERIFY(terminal.type(stopKeys));
    QVERIFY(terminal.waitForExit(StopTimeoutMs));
    QCOMPARE(terminal.exitCode(), exitCode);
    const int stop = terminal.output().indexOf(StopLine, before);
    QVERIFY2(stop >= 0, terminal.output().mid(before).constData());
    const QString logs = QString::fromLocal8Bit(terminal.output().mid(stop + StopLine.size()).split('\r').value(0).trimmed());
    QVERIFY2(!QDir(logs + QStringLiteral("/program-logs")).entryList(QDir::Files).isEmpty(), qPrintable(logs));
    // The logs stay; the try's home and the stage's folders (one with its private key) are gone.
    QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QDir(logs).dirName()});
}

VEXTO_TEST_GUILESS_MAIN(TestTry)
#include "tst_try.moc"
