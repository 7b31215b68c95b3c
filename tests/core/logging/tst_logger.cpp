/*
 * Checks the process-wide logger: the fixed columns of a line, the dated file name in the Logs
 * folder, the level threshold, routing of Qt's own messages, clipping and escaping of message
 * text, size bounds on file and folder, owner-only permissions, and behaviour under several
 * threads. Most slots share one logger made in initTestCase and reread its current file through
 * LogFile::lines. QtTest runs the slots in declaration order, so level changes carry over from one
 * slot to the next. filesAreOwnerOnly and deletedWhileOtherThreadsLog swap m_logger for new
 * instances. Two slots start the logger_probe program so a named instance and a fatal line can
 * each run in a process of their own.
 */
#include "logfile.h"
#include "logging/logger.h"
#include "protocol/appidentity.h"
#include "testmain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace {

// Matches a line as read back: the level name padded to six characters (only Unknown takes seven),
// a HH:mm:ss time, a tag padded to at least 25 characters and never cut, then the message with one
// trailing space and no line end.
const QRegularExpression LineFormat(
    QStringLiteral(R"(^( Trace| Debug| Info | Warn | Error| Fatal|Unknown) \| \d\d:\d\d:\d\d \| .{25,} \| .* $)"));

// Rereads the whole current file on each call, so later calls also see lines written since the
// last one.
QStringList logLines(Logger *logger)
{
    return LogFile::lines(logger->logFilePath());
}

// The probe must sit next to the test binary. The result is its exit code after a normal exit and
// -1 after a crash or abort, which is how fatalLineEndsProcess tells that the probe ended.
int runProbe(const QStringList &arguments)
{
    QProcess probe;
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/logger_probe"), arguments);
    probe.waitForFinished(20000);
    return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void lineFormat_data();
    void lineFormat();
    void fileNameAndFolder();
    void threshold();
    void setLogLevelLine();
    void qtMessagesAreSystemLines();
    void longMessagesAreClipped_data();
    void longMessagesAreClipped();
    void concurrentWritersKeepLinesWhole();
    void outsideTextMakesOneLine_data();
    void outsideTextMakesOneLine();
    void fileAndFolderStayBounded();
    void filesAreOwnerOnly();
    void deletedWhileOtherThreadsLog();
    void instanceNameInFileName();
    void fatalLineEndsProcess();
    // Last: purging with a later "today" also removes this run's own file.
    void purgeByAge_data();
    void purgeByAge();

private:
    // Deleted and replaced by some slots, and deleted for good in cleanupTestCase.
    Logger *m_logger = nullptr;
};

void TestLogger::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    m_logger = Logger::instance();
    // Once the logger exists, a later call with a name returns the same object, so the name has no
    // effect.
    QCOMPARE(Logger::instance(QStringLiteral("ignored")), m_logger);
}

void TestLogger::cleanupTestCase()
{
    delete m_logger;
}

void TestLogger::lineFormat_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("expected");
    // Levels run 0 Trace to 5 Fatal, and 9 falls back to Unknown. "Main" is padded with 21 spaces
    // to fill the 25-character tag column, while a 30-character tag widens its line. Each line
    // ends with a space before CR LF.
    QTest::newRow("info, short tag") << 2 << QStringLiteral("Main")
                                     << QStringLiteral(" Info  | 10:11:12 | Main                      | hello \r\n");
    QTest::newRow("error, 25 chars") << 4 << QString(25, QLatin1Char('t'))
                                     << QStringLiteral(" Error | 10:11:12 | ") + QString(25, QLatin1Char('t'))
                                            + QStringLiteral(" | hello \r\n");
    QTest::newRow("trace, 30 chars kept whole") << 0 << QString(30, QLatin1Char('x'))
                                                << QStringLiteral(" Trace | 10:11:12 | ") + QString(30, QLatin1Char('x'))
                                                       + QStringLiteral(" | hello \r\n");
    QTest::newRow("unknown level") << 9 << QStringLiteral("Main")
                                   << QStringLiteral("Unknown | 10:11:12 | Main                      | hello \r\n");
    QTest::newRow("fatal") << 5 << QStringLiteral("Main")
                           << QStringLiteral(" Fatal | 10:11:12 | Main                      | hello \r\n");
}

void TestLogger::lineFormat()
{
    QFETCH(int, level);
    QFETCH(QString, tag);
    QFETCH(QString, expected);
    // The time is passed in, so the expected text does not depend on the clock.
    QCOMPARE(Logger::formatLine(level, tag, QStringLiteral("hello"), QTime(10, 11, 12)), expected);
}

void TestLogger::fileNameAndFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/Logs");
    // The default instance has an empty name, which leaves a double underscore; a named one
    // becomes Vexto_<name>__<date>.log, as instanceNameInFileName shows.
    QCOMPARE(m_logger->logFilePath(),
             folder + QStringLiteral("/Vexto__") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                 + QStringLiteral(".log"));
    QVERIFY(QFile::exists(m_logger->logFilePath()));
}

void TestLogger::threshold()
{
    // Threshold 2 is Info, so Debug (1) is dropped and Info is kept. The loop below also checks
    // every line that earlier slots left in the file.
    m_logger->setLogLevel(2);
    m_logger->write(LogLevel::Debug, QStringLiteral("Test_Class"), QStringLiteral("dropped debug"));
    m_logger->write(LogLevel::Info, QStringLiteral("Test_Class"), QStringLiteral("kept info"));
    const QStringList lines = logLines(m_logger);
    QVERIFY(!lines.join('\n').contains(QStringLiteral("dropped debug")));
    QVERIFY(lines.last().startsWith(QStringLiteral(" Info  | ")));
    QVERIFY(lines.last().endsWith(QStringLiteral("| Test_Class                | kept info ")));
    for (const QString &line : lines)
        QVERIFY2(LineFormat.match(line).hasMatch(), qPrintable(line));
}

void TestLogger::setLogLevelLine()
{
    m_logger->setLogLevel(4);
    // The new level is announced under the tag Logger_Class, and that announcement passes through
    // the threshold: it appears when going to 4 but not when going to 5.
    QVERIFY(logLines(m_logger).last().contains(QStringLiteral("| Logger_Class              | Log Level set to : 4 ")));
    const int before = logLines(m_logger).size();
    m_logger->setLogLevel(5);
    QCOMPARE(logLines(m_logger).size(), before);
    // Level 0 lets every later line through, which the following slots rely on.
    m_logger->setLogLevel(0);
}

void TestLogger::qtMessagesAreSystemLines()
{
    // Qt's message output goes through the logger under the tag System: warning maps to Warn,
    // debug to Debug and critical to Error.
    qWarning("a qt warning");
    QVERIFY(logLines(m_logger).last().startsWith(QStringLiteral(" Warn  | ")));
    QVERIFY(logLines(m_logger).last().endsWith(QStringLiteral("| System                    | a qt warning ")));
    qDebug("a qt debug line");
    QVERIFY(logLines(m_logger).last().startsWith(QStringLiteral(" Debug | ")));
    qCritical("a qt critical line");
    QVERIFY(logLines(m_logger).last().startsWith(QStringLiteral(" Error | ")));
}

void TestLogger::longMessagesAreClipped_data()
{
    QTest::addColumn<bool>("throughQt");
    QTest::newRow("a writer tag") << false;
    QTest::newRow("Qt's message output") << true;
}

// A peer's 8 MB answer quoted in a message makes one line of bounded length.
void TestLogger::longMessagesAreClipped()
{
    QFETCH(bool, throughQt);
    m_logger->setLogLevel(0);
    // Eight million characters make one message, sent either as a writer's message or through Qt's
    // handler.
    const QString huge = QStringLiteral("start") + QString(8 * 1000 * 1000, QLatin1Char('x'));
    if (throughQt)
        qWarning().noquote() << huge;
    else
        m_logger->write(LogLevel::Error, QStringLiteral("Test_Class"), huge);
    const QString last = logLines(m_logger).last();
    // The 100 characters above the message bound cover the level, time and tag columns.
    QVERIFY2(last.size() < Logger::MaxMessageChars + 100, qPrintable(QString::number(last.size())));
    // The message keeps exactly MaxMessageChars characters and then " [...]": "start" uses 5 of
    // them, so MaxMessageChars - 5 x's follow.
    QVERIFY(last.contains(QStringLiteral("| start") + QString(Logger::MaxMessageChars - 5, QLatin1Char('x'))
                          + QStringLiteral(" [...] ")));
    QVERIFY2(LineFormat.match(last).hasMatch(), qPrintable(last.left(200)));
}

void TestLogger::outsideTextMakesOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    // The embedded line feed would otherwise forge an Error line; written as the two characters
    // \n, it stays in the same line.
    QTest::newRow("line feed") << QStringLiteral("a\n Error | 10:00:00 | Main | forged") << QStringLiteral("a\\n Error | 10:00:00 | Main | forged");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a\\r\\nb");
    QTest::newRow("lone CR") << QStringLiteral("a\rb") << QStringLiteral("a\\rb");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a\\tb");
    QTest::newRow("terminal escape") << QStringLiteral("a\x1b[2Jb") << QStringLiteral("a\\x1b[2Jb");
    QTest::newRow("NUL") << QString(QStringLiteral("a0b")).replace(QLatin1Char('0'), QChar(0)) << QStringLiteral("a\\x00b");
    QTest::newRow("DEL and NEL") << QStringLiteral("a\x7f\u0085b") << QStringLiteral("a\\x7f\\x85b");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a\\u2028b\\u2029c");
    QTest::newRow("plain text untouched") << QStringLiteral("caf\u00e9 \\ ok") << QStringLiteral("caf\u00e9 \\ ok");
}

// Whatever a peer or a page put in a message, and in a plugin's writer tag, it
// stays within its own line.
void TestLogger::outsideTextMakesOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    m_logger->setLogLevel(0);
    const int before = logLines(m_logger).size();
    // The same text goes into both tag and message, so both are escaped the same way.
    m_logger->write(LogLevel::Info, QStringLiteral("Tag") + text, text);
    const QStringList lines = logLines(m_logger);
    // Exactly one new line shows that no control character split the entry.
    QCOMPARE(lines.size(), before + 1);
    QVERIFY2(lines.last().endsWith(QStringLiteral(" | ") + written + QLatin1Char(' ')), qPrintable(lines.last()));
    QVERIFY2(lines.last().contains(QStringLiteral("Tag") + written), qPrintable(lines.last()));
    QVERIFY2(LineFormat.match(lines.last()).hasMatch(), qPrintable(lines.last()));
}

// A message flood fills neither the file nor the folder past their bounds.
void TestLogger::fileAndFolderStayBounded()
{
    m_logger->setLogLevel(0);
    const QString folder = m_logger->logFolder();
    // The planted file is only three days old, far from the 15-day purge age, so only the folder
    // size bound can remove it.
    const QString old = folder + QStringLiteral("/Vexto__2000-01-01.log");
    {
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(12 * 1024, 'o'));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    }
    constexpr qint64 FileBytes = 8 * 1024;
    constexpr qint64 FolderBytes = 20 * 1024;
    // Each flood line is about 560 bytes, so 100 of them (about 55 KB) overflow an 8 KiB file
    // several times. Current and previous parts can hold up to 16 KiB; adding the planted 12 KiB
    // gives 28 KiB, above the 20 KiB folder bound, so the oldest file has to go.
    m_logger->setSizeLimits(FileBytes, FolderBytes);
    for (int i = 0; i < 100; ++i)
        m_logger->write(LogLevel::Info, QStringLiteral("Test_Class"), QStringLiteral("flood %1 ").arg(i) + QString(500, QLatin1Char('f')));
    // The default limits are restored so that later slots are not rolled over.
    m_logger->setSizeLimits(Logger::MaxFileBytes, Logger::MaxFolderBytes);

    const QFileInfo current(m_logger->logFilePath());
    const QFileInfo previous(Logger::previousPartPath(m_logger->logFilePath()));
    QVERIFY(current.size() <= FileBytes);
    // On rollover the full file moves to previousPartPath and writing resumes in a new current
    // file.
    QVERIFY(previous.exists() && previous.size() <= FileBytes);
    QVERIFY(logLines(m_logger).last().contains(QStringLiteral("flood 99 ")));
    QVERIFY(LogFile::lines(previous.absoluteFilePath()).last().contains(QStringLiteral("flood ")));
    // The oldest file went to keep the folder within its bound.
    QVERIFY(!QFile::exists(old));
    qint64 total = 0;
    // Hidden files count toward the folder bound too.
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        total += file.size();
    QVERIFY2(total <= FolderBytes, qPrintable(QString::number(total)));
}

void TestLogger::concurrentWritersKeepLinesWhole()
{
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads write 200 warnings each, which makes 800 lines.
        threads << QThread::create([t] {
            for (int i = 0; i < 200; ++i)
                qWarning("thread %d line %d with some padding text to make the line longer", t, i);
        });
        threads.last()->start();
    }
    for (QThread *thread : qAsConst(threads)) {
        QVERIFY(thread->wait(20000));
        delete thread;
    }
    int threaded = 0;
    for (const QString &line : logLines(m_logger)) {
        QVERIFY2(LineFormat.match(line).hasMatch(), qPrintable(line));
        threaded += line.contains(QStringLiteral("with some padding text")) ? 1 : 0;
    }
    // Every line matches the format and none is lost: this phrase appears in no line from an
    // earlier slot.
    QCOMPARE(threaded, 800);
}

void TestLogger::filesAreOwnerOnly()
{
    const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // 0600 for the file and 0700 for the folder.
    QCOMPARE(QFileInfo(m_logger->logFilePath()).permissions() & all, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(QFileInfo(m_logger->logFolder()).permissions() & all,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A file an earlier version left readable is closed up when it is opened again.
    const QString file = m_logger->logFilePath();
    const QString folder = m_logger->logFolder();
    // The logger is deleted first so that the next instance() call builds a new logger that opens
    // the same file again.
    delete m_logger;
    // The loosened permissions stand for a file and folder that others could read; the new
    // instance must narrow them again.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(folder, all & ~(QFile::WriteGroup | QFile::WriteOther)));
    m_logger = Logger::instance();
    QCOMPARE(QFileInfo(m_logger->logFilePath()).permissions() & all, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(QFileInfo(m_logger->logFolder()).permissions() & all,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestLogger::deletedWhileOtherThreadsLog()
{
    QAtomicInt stop(0);
    QList<QThread *> threads;
    for (int t = 0; t < 3; ++t) {
        // acquire/release on stop pairs the threads' read with the main thread's store.
        threads << QThread::create([&stop] {
            while (!stop.loadAcquire())
                qWarning("background line while the logger comes and goes");
        });
        threads.last()->start();
    }
    // Each round destroys and recreates the logger while three threads keep writing through Qt's
    // handler; the test passes if nothing crashes and no line is torn.
    for (int round = 0; round < 200; ++round) {
        delete m_logger;
        m_logger = Logger::instance();
    }
    stop.storeRelease(1);
    for (QThread *thread : qAsConst(threads)) {
        QVERIFY(thread->wait(20000));
        delete thread;
    }
    for (const QString &line : logLines(m_logger))
        QVERIFY2(LineFormat.match(line).hasMatch(), qPrintable(line));
}

void TestLogger::purgeByAge_data()
{
    QTest::addColumn<int>("daysLater");
    QTest::addColumn<bool>("kept");
    // The file made now counts as 15 days old when "today" is 15 days later and is kept; at 16
    // days it is past the limit and deleted.
    QTest::newRow("15 days old is kept") << 15 << true;
    QTest::newRow("16 days old is deleted") << 16 << false;
}

void TestLogger::purgeByAge()
{
    QFETCH(int, daysLater);
    QFETCH(bool, kept);
    // Any file of the folder is judged by its age, whatever its extension.
    const QString other = m_logger->logFolder() + QStringLiteral("/other.txt");
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    m_logger->purgeOldLogs(15, QDate::currentDate().addDays(daysLater));
    QCOMPARE(QFile::exists(other), kept);
    QFile::remove(other);
}

void TestLogger::instanceNameInFileName()
{
    // The probe logs at Info (2) with the threshold at Info, so its line passes.
    QCOMPARE(runProbe({QStringLiteral("4711"), QStringLiteral("2"), QStringLiteral("from probe")}), 0);
    const QString name = QStringLiteral("Vexto_4711__") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral(".log");
    const QStringList lines = LogFile::lines(m_logger->logFolder() + QLatin1Char('/') + name);
    // One line means the named instance wrote nothing else to its own file, such as a level
    // announcement.
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith(QStringLiteral("| Probe_Class               | from probe ")));
}

void TestLogger::fatalLineEndsProcess()
{
    // The fatal line has to be on disk before the probe process ends abnormally.
    QCOMPARE(runProbe({QStringLiteral("fatal"), QStringLiteral("5"), QStringLiteral("the end")}), -1);
    const QString name = QStringLiteral("Vexto_fatal__") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral(".log");
    const QStringList lines = LogFile::lines(m_logger->logFolder() + QLatin1Char('/') + name);
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.last().startsWith(QStringLiteral(" Fatal | ")));
    QVERIFY(lines.last().endsWith(QStringLiteral("| the end ")));
}

VEXTO_TEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
