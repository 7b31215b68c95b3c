/*
 * Checks the static StatesList helpers with Qt data-driven tests. labelOf and groupOf split a
 * status text at a ">>" marker, and parse turns a JSON object of keyed entries into a list that
 * menuOrder turns into ordered status texts. Malformed or empty input must give an empty result.
 */
#include "serverlink/stateslist.h"
#include "testmain.h"

#include <QJsonDocument>

class TestStatesList : public QObject {
    Q_OBJECT
private slots:
    void labelsAndGroups_data();
    void labelsAndGroups();
    void menuOrder_data();
    void menuOrder();
    void malformedListIsEmpty();
};

void TestStatesList::labelsAndGroups_data()
{
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("group");
    // Without a marker the whole text is the label, surrounding blanks included, and the group is
    // empty.
    QTest::newRow("plain, blanks kept") << QStringLiteral(" Ready ") << QStringLiteral(" Ready ") << QString();
    // With a marker, the blanks around it are trimmed from both the group before it and the label
    // after it.
    QTest::newRow("grouped") << QStringLiteral("Break >> Lunch") << QStringLiteral("Lunch") << QStringLiteral("Break");
    QTest::newRow("no blanks") << QStringLiteral("Break>>Tea") << QStringLiteral("Tea") << QStringLiteral("Break");
    // With two markers only the text between the first and second marker becomes the label; the
    // part after the second is dropped.
    QTest::newRow("two markers") << QStringLiteral("Break >> Tea >> Green") << QStringLiteral("Tea")
                                 << QStringLiteral("Break");
    // A marker with nothing after it still yields the group, with an empty label.
    QTest::newRow("empty state") << QStringLiteral("Break>>") << QString() << QStringLiteral("Break");
    QTest::newRow("empty") << QString() << QString() << QString();
}

void TestStatesList::labelsAndGroups()
{
    QFETCH(QString, statusText);
    QFETCH(QString, label);
    QFETCH(QString, group);
    QCOMPARE(StatesList::labelOf(statusText), label);
    QCOMPARE(StatesList::groupOf(statusText), group);
}

void TestStatesList::menuOrder_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("order");
    // Keys compare as numbers, not text, so "10" sorts after "2": 1→A, 2→B, 10→C.
    QTest::newRow("numeric order") << QStringLiteral("{\"2\":{\"status_text\":\"B\"},\"10\":{\"status_text\":\"C\"},"
                                                     "\"1\":{\"status_text\":\"A\"}}")
                                   << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    // "01" and "1" both read as 1, and only the entry given later in the document, "New", remains.
    QTest::newRow("same number, later name wins")
        << QStringLiteral("{\"01\":{\"status_text\":\"Old\"},\"1\":{\"status_text\":\"New\"}}")
        << QStringList{QStringLiteral("New")};
    // A key that is no number sorts as 0, so "x" comes before "3".
    QTest::newRow("names that are no number count as 0")
        << QStringLiteral("{\"x\":{\"status_text\":\"X\"},\"3\":{\"status_text\":\"Three\"}}")
        << QStringList{QStringLiteral("X"), QStringLiteral("Three")};
}

void TestStatesList::menuOrder()
{
    QFETCH(QString, list);
    QFETCH(QStringList, order);
    QCOMPARE(StatesList::menuOrder(StatesList::parse(list)), order);
}

void TestStatesList::malformedListIsEmpty()
{
    // Both a truncated document and a JSON array, which is not an object, must parse to an empty
    // list.
    QVERIFY(StatesList::parse(QStringLiteral("{\"1\":")).isEmpty());
    QVERIFY(StatesList::parse(QStringLiteral("[1,2]")).isEmpty());
    QVERIFY(StatesList::menuOrder(StatesList::parse(QString())).isEmpty());
}

VEXTO_TEST_GUILESS_MAIN(TestStatesList)
#include "tst_stateslist.moc"
