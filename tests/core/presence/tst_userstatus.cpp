/*
 * Checks how UserStatus picks its colour from its numeric state and display text, and when it
 * emits statusColorChanged. A fresh object is grey with display text Unknown. A table of state and
 * text pairs maps each pair to grey, green or red, and every row calls setState before
 * setDispState.
 */
#include "presence/userstatus.h"
#include "testmain.h"

#include <QColor>
#include <QSignalSpy>

class TestUserStatus : public QObject {
    Q_OBJECT
private slots:
    void freshIsGreyAndUnknown();
    // State -1 is grey only for the exact texts Unknown and Offline or an empty string; other text
    // is red, and case matters ("offline" is red). State 1 is grey, 3 to 7 and 9 are green, and 0,
    // 2, 8, 10, 101 and -2 are red.
    void colourRule_data();
    void colourRule();
    void everyStateWriteSignals();
};

void TestUserStatus::freshIsGreyAndUnknown()
{
    UserStatus status;
    QCOMPARE(status.getStatusColor(), QColor(QStringLiteral("grey")));
    QCOMPARE(status.getDispState(), QStringLiteral("Unknown"));
    // The statusColor property must return the same colour as the getter.
    QCOMPARE(status.property("statusColor").value<QColor>(), QColor(QStringLiteral("grey")));
}

void TestUserStatus::colourRule_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("dispState");
    QTest::addColumn<QString>("colour");
    QTest::newRow("-1 Unknown") << -1 << QStringLiteral("Unknown") << QStringLiteral("grey");
    QTest::newRow("-1 Offline") << -1 << QStringLiteral("Offline") << QStringLiteral("grey");
    QTest::newRow("-1 empty") << -1 << QString() << QStringLiteral("grey");
    QTest::newRow("-1 offline, lower case") << -1 << QStringLiteral("offline") << QStringLiteral("red");
    QTest::newRow("-1 other text") << -1 << QStringLiteral("On call") << QStringLiteral("red");
    QTest::newRow("1") << 1 << QStringLiteral("Ready") << QStringLiteral("grey");
    for (int green : {3, 4, 5, 6, 7, 9})
        QTest::addRow("%d", green) << green << QStringLiteral("Ready") << QStringLiteral("green");
    for (int red : {0, 2, 8, 10, 101, -2})
        QTest::addRow("%d", red) << red << QStringLiteral("Unknown") << QStringLiteral("red");
}

void TestUserStatus::colourRule()
{
    QFETCH(int, state);
    QFETCH(QString, dispState);
    QFETCH(QString, colour);
    UserStatus status;
    status.setState(state);
    status.setDispState(dispState);
    QCOMPARE(status.getStatusColor(), QColor(colour));
    QCOMPARE(status.getDispState(), dispState);
}

// Every setState emits statusColorChanged even when the value does not change, so two calls with 3
// give a count of 2. setDispState and setName add nothing.
void TestUserStatus::everyStateWriteSignals()
{
    UserStatus status;
    QSignalSpy changed(&status, &UserStatus::statusColorChanged);
    status.setState(3);
    status.setState(3);
    QCOMPARE(changed.count(), 2);
    status.setDispState(QStringLiteral("Away"));
    status.setName(QStringLiteral("Grace"));
    QCOMPARE(changed.count(), 2);
}

VEXTO_TEST_GUILESS_MAIN(TestUserStatus)
#include "tst_userstatus.moc"
