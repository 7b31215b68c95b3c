/*
 * Tests DetachedProcess::start by launching sh scripts that write their results to files in a
 * shared temporary directory, then polling until those files appear. Each script writes to a .part
 * file and renames it, so once the file exists its content is complete. The tests cover argument
 * passing with empty arguments, the choice of environment, starting in a new session, surviving a
 * closed stdout while SIGPIPE has its default action, reaping of children that end, and the error
 * text for a missing program.
 */
#include "process/detachedprocess.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

namespace {

// A shell that writes its lines to `file` in one step, so that a reader never sees half of them.
QStringList shellWriting(const QString &file, const QString &lines)
{
    // With sh -c, the word after the script becomes $0 ("sh") and file becomes $1. The script
    // saves $1 in out and shifts, so "$@" holds only the arguments the caller appends; %1 takes
    // the commands.
    return {QStringLiteral("-c"),
            QStringLiteral("out=$1; shift; { %1; } > \"$out.part\" && mv \"$out.part\" \"$out\"").arg(lines),
            QStringLiteral("sh"), file};
}

QStringList linesOf(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    // Every file written here ends in a newline, which leaves an empty last element; removing it
    // turns "a\n" into {"a"}.
    QStringList lines = QString::fromLocal8Bit(in.readAll()).split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
}

} // namespace

class TestDetachedProcess : public QObject
{
    Q_OBJECT
private slots:
    void startsAsGiven_data();
    void startsAsGiven();
    void outlivesWhatReadsItsOutput();
    void endedProgramIsReaped();
    void missingProgramFails_data();
    void missingProgramFails();

private:
    // One directory serves all slots; each slot uses its own file name inside it.
    QTemporaryDir m_dir;
};

void TestDetachedProcess::startsAsGiven_data()
{
    QTest::addColumn<bool>("ownEnvironment");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("home");
    // The first row expects MARK=own, set just before start, and the real home path. The second
    // row passes only MARK=given, so HOME is absent and the script prints "unset".
    QTest::newRow("this process's environment") << true << QStringLiteral("own") << QDir::homePath();
    QTest::newRow("a given environment") << false << QStringLiteral("given") << QStringLiteral("unset");
}

// A bare name found in PATH; arguments kept apart, empty ones included; the
// environment; a session of its own.
void TestDetachedProcess::startsAsGiven()
{
    QFETCH(bool, ownEnvironment);
    QFETCH(QString, mark);
    QFETCH(QString, home);
    // The data tag is the file name, so the two rows never share a file.
    const QString file = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    // The script prints each argument on its own line, then MARK and HOME, or "unset" for either.
    // It then compares field 6 of /proc/$$/stat, the session id, with its own pid; they are equal
    // only when the shell leads a new session.
    const QStringList arguments =
        shellWriting(file,
                     QStringLiteral("printf '%s\\n' \"$@\" \"${MARK-unset}\" \"${HOME-unset}\"; "
                                    "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo leads || echo joined"))
        + QStringList{QStringLiteral("a"), QStringLiteral("b c"), QString()};
    // MARK is set before start and removed right after, so only the start that inherits this
    // environment can see it.
    qputenv("MARK", "own");
    QString error;
    const bool started = ownEnvironment
        ? DetachedProcess::start(QStringLiteral("sh"), arguments, &error)
        : DetachedProcess::start(QStringLiteral("sh"), arguments, {QStringLiteral("MARK=given")}, &error);
    qunsetenv("MARK");
    QVERIFY2(started, qPrintable(error));
    // The child runs on its own, so the test polls until the file appears.
    QTRY_VERIFY(QFile::exists(file));
    QCOMPARE(linesOf(file),
             (QStringList{QStringLiteral("a"), QStringLiteral("b c"), QString(), mark, home, QStringLiteral("leads")}));
}

// Its output is this process's; once nothing reads it, a write there fails
// instead of ending the program. This process's own handling stays as it was.
void TestDetachedProcess::outlivesWhatReadsItsOutput()
{
    // As in a program that lets SIGPIPE end it.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    // before keeps the previous SIGPIPE action so it can be restored at the end.
    struct sigaction before = {};
    ::sigaction(SIGPIPE, &byDefault, &before);
    // stdout is pointed at a pipe whose read end is closed at once, so any write the child makes
    // to its stdout has no reader; the real stdout is saved in output and restored after start.
    int unread[2];
    QCOMPARE(::pipe(unread), 0);
    const int output = ::dup(STDOUT_FILENO);
    ::dup2(unread[1], STDOUT_FILENO);
    ::close(unread[0]);
    ::close(unread[1]);
    // The child sleeps, writes "lost" into the dead pipe, then writes the file; the file appears
    // only if that echo did not end the shell.
    const QString file = m_dir.filePath(QStringLiteral("alive"));
    const bool started = DetachedProcess::start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("sleep 0.2; echo lost; echo alive > \"$1.part\" && mv \"$1.part\" \"$1\""),
         QStringLiteral("sh"), file});
    ::dup2(output, STDOUT_FILENO);
    ::close(output);
    QVERIFY(started);
    QTRY_VERIFY(QFile::exists(file));
    QCOMPARE(linesOf(file), QStringList{QStringLiteral("alive")});
    // Restoring returns the action that was in place, which must still be SIG_DFL, so start left
    // this process's handling alone.
    struct sigaction after = {};
    ::sigaction(SIGPIPE, &before, &after);
    QVERIFY(after.sa_handler == SIG_DFL);
}

// A program that ends while this process runs leaves no zombie behind.
void TestDetachedProcess::endedProgramIsReaped()
{
    // The shell writes its own pid and exits at once.
    const QString file = m_dir.filePath(QStringLiteral("pid"));
    QVERIFY(DetachedProcess::start(QStringLiteral("sh"), shellWriting(file, QStringLiteral("echo $$"))));
    QTRY_VERIFY(QFile::exists(file));
    const QString pid = linesOf(file).value(0);
    QVERIFY(!pid.isEmpty());
    // /proc/<pid> stays while the ended child is unreaped and disappears once it is reaped.
    QTRY_VERIFY2(!QFile::exists(QStringLiteral("/proc/") + pid), qPrintable(pid));
}

void TestDetachedProcess::missingProgramFails_data()
{
    QTest::addColumn<QString>("program");
    // An absolute path and a PATH lookup must both fail, with the system's text for ENOENT.
    QTest::newRow("path") << QStringLiteral("/nonexistent/vexto-program");
    QTest::newRow("name not in PATH") << QStringLiteral("vexto-no-such-program");
}

void TestDetachedProcess::missingProgramFails()
{
    QFETCH(QString, program);
    QString error;
    QVERIFY(!DetachedProcess::start(program, {}, &error));
    QCOMPARE(error, QStringLiteral("No such file or directory"));
}

VEXTO_TEST_GUILESS_MAIN(TestDetachedProcess)
#include "tst_detachedprocess.moc"
