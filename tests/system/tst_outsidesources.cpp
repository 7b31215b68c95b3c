#include "shiftstage.h"
#include "sourcetable.h"
#include "testmain.h"

// Every outside source that can make the program write or keep something,
// each driven as fast as it goes for a few seconds against the program logged
// in on the shift stage (the same table bench/run-store-bench.sh prints for
// longer): each stays within the program's bounds on disk (log files, log
// folder, pages' site storage and cache, pages' console lines), in the
// processes its pages may take, and without swelling the program itself.
namespace {

constexpr int DriveSeconds = 4;
constexpr int StageWaitMs = 20000;
constexpr qint64 MiB = qint64(1) << 20;
// A log file becomes the previous part once it reaches 16 MiB: one line past at most.
constexpr qint64 LogFileBytes = 16 * MiB + 64 * 1024;
constexpr qint64 LogFolderBytes = 64 * MiB + 64 * 1024;
// Pages' site storage, 128 MiB together, and the HTTP cache, 128 MiB, with the
// profile's own small files.
constexpr qint64 WebProfileBytes = 256 * MiB + 16 * MiB;
// Pages' console lines reach the log for the page automation only, 10 a
// second per page, and one line says how many were left out.
constexpr int ConsoleLinesPerSecond = 10;
// What a source may add to the log in a drive: a flood of refused requests is
// one line and its count, not a line per request.
constexpr qint64 LogGrowthBytes = 2 * MiB;
// Pages run in renderer processes of the web engine: at most the tabs opened
// for the agent (20 unless set) and the spare tab, beside the engine's own
// (zygotes, GPU, network, storage) and the SIP engine.
constexpr int PopTabLimit = 20;
constexpr int OtherProcesses = 10;
// The memory a source may add to the program's own process, sanitizers
// included (they give no freed memory back): a page's console flood of 4 s
// takes it up by 280 MiB as its lines wait to be let through or counted; a
// program that kept what it took in would go past it within the drive.
constexpr qint64 ProgramGrowthKiB = 512 * 1024;

} // namespace

Q_DECLARE_METATYPE(SourceTable::Row)

class TestOutsideSources : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sourceStaysWithinBounds_data();
    void sourceStaysWithinBounds();

private:
    ShiftStage m_stage;
    std::unique_ptr<SourceTable> m_table;
};

void TestOutsideSources::initTestCase()
{
    m_stage.setUnattended(true);
    QVERIFY(m_stage.start(false, StageWaitMs));
    m_table = std::make_unique<SourceTable>(m_stage, DriveSeconds);
    const QString missing = m_table->start(QStringLiteral(VEXTO_PROGRAM));
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("the program did not log in: no sign of ") + missing));
    m_table->run();
    qInfo().noquote() << SourceTable::header();
    for (const SourceTable::Row &row : m_table->rows())
        qInfo().noquote() << SourceTable::format(row);
}

void TestOutsideSources::sourceStaysWithinBounds_data()
{
    QTest::addColumn<SourceTable::Row>("row");
    for (const SourceTable::Row &row : m_table->rows())
        QTest::newRow(qPrintable(row.source)) << row;
}

void TestOutsideSources::sourceStaysWithinBounds()
{
    QFETCH(SourceTable::Row, row);
    const QString figures = SourceTable::format(row);
    QVERIFY2(row.after.largestLogFileBytes <= LogFileBytes, qPrintable(figures));
    QVERIFY2(row.after.logBytes <= LogFolderBytes, qPrintable(figures));
    QVERIFY2(row.after.logBytes - row.before.logBytes <= LogGrowthBytes, qPrintable(figures));
    QVERIFY2(row.after.webBytes <= WebProfileBytes, qPrintable(figures));
    // The drive, the settling after it and a second either side.
    QVERIFY2(row.after.consoleLines - row.before.consoleLines <= ConsoleLinesPerSecond * (DriveSeconds + 4) + 1,
             qPrintable(figures));
    QVERIFY2(row.after.processes <= PopTabLimit + OtherProcesses, qPrintable(figures));
    // The login's row starts before the program does.
    if (row.before.programResidentKiB > 0)
        QVERIFY2(row.after.programResidentKiB - row.before.programResidentKiB <= ProgramGrowthKiB, qPrintable(figures));
}

VEXTO_TEST_GUILESS_MAIN(TestOutsideSources)
#include "tst_outsidesources.moc"
