#include "floodlog.h"
#include "logcapture.h"
#include "testmain.h"

#include <QRegularExpression>
#include <QSignalSpy>

// What a flood of outside events makes the log write: its first event's line
// and one count line once it is quiet, however many events came.
namespace {
constexpr int QuietMs = 200;
const char Refused[] = "client refused";
const char Dropped[] = "client dropped";
} // namespace

class TestFloodLog : public QObject
{
    Q_OBJECT
private slots:
    void floodIsItsFirstLineAndACount_data();
    void floodIsItsFirstLineAndACount();
    void kindsFloodApartAndAgain();
    void eventsCloserThanTheQuietAreOneFlood();
};

void TestFloodLog::floodIsItsFirstLineAndACount_data()
{
    QTest::addColumn<int>("events");
    QTest::newRow("one event, no count") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("a thousand") << 1000;
}

void TestFloodLog::floodIsItsFirstLineAndACount()
{
    QFETCH(int, events);
    LogCapture log;
    FloodLog floods(nullptr, FloodLog::CountLine::Written, QuietMs);
    QSignalSpy over(&floods, &FloodLog::over);
    int firsts = 0;
    for (int i = 0; i < events; ++i)
        firsts += floods.note(Refused) ? 1 : 0;
    QCOMPARE(firsts, 1);
    if (events == 1) {
        QVERIFY(!over.wait(QuietMs * 3));
        QVERIFY(log.warnings().isEmpty());
        return;
    }
    QVERIFY(over.wait());
    QCOMPARE(over.size(), 1);
    QCOMPARE(over[0][0].toByteArray(), QByteArray(Refused));
    QCOMPARE(over[0][1].toULongLong(), quint64(events));
    QCOMPARE(log.warnings().size(), 1);
    const QRegularExpression countLine(
        QStringLiteral("^Flood over: \"client refused\" %1 times in [0-9.]+ s, only the first written$").arg(events));
    QVERIFY2(countLine.match(log.warnings().first()).hasMatch(), qPrintable(log.warnings().first()));
}

void TestFloodLog::kindsFloodApartAndAgain()
{
    LogCapture log;
    FloodLog floods(nullptr, FloodLog::CountLine::LeftToReceiver, QuietMs);
    QSignalSpy over(&floods, &FloodLog::over);
    QVERIFY(floods.note(Refused));
    QVERIFY(floods.note(Dropped));
    QVERIFY(!floods.note(Refused));
    QVERIFY(!floods.note(Dropped));
    QVERIFY(!floods.note(Dropped));
    QTRY_COMPARE(over.size(), 2);
    QHash<QByteArray, quint64> counted;
    for (const QList<QVariant> &flood : qAsConst(over))
        counted.insert(flood.at(0).toByteArray(), flood.at(1).toULongLong());
    QCOMPARE(counted, (QHash<QByteArray, quint64>{{Refused, 2}, {Dropped, 3}}));
    // The receiver writes its own line.
    QVERIFY(log.warnings().isEmpty());
    // Once quiet, the next event starts a flood of its own.
    QVERIFY(floods.note(Refused));
    QVERIFY(!floods.note(Refused));
    QVERIFY(over.wait());
    QCOMPARE(over.last().at(1).toULongLong(), quint64(2));
}

void TestFloodLog::eventsCloserThanTheQuietAreOneFlood()
{
    FloodLog floods(nullptr, FloodLog::CountLine::LeftToReceiver, QuietMs);
    QSignalSpy over(&floods, &FloodLog::over);
    QVERIFY(floods.note(Refused));
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!over.wait(QuietMs / 2));
        QVERIFY(!floods.note(Refused));
    }
    QVERIFY(over.wait());
    QCOMPARE(over[0][1].toULongLong(), quint64(5));
    QVERIFY(over[0][2].toDouble() >= 0.2);
}

VEXTO_TEST_GUILESS_MAIN(TestFloodLog)
#include "tst_floodlog.moc"
