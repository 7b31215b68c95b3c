/*
 * Tests SafeFileName. part escapes one value into a path component using percent codes, and
 * isUnsafe judges a finished file name. An escaped part must pass isUnsafe once a prefix is added,
 * and must stay under its base directory after the path is cleaned.
 */
#include "safefilename.h"
#include "testmain.h"

#include <QDir>

class TestSafeFileName : public QObject
{
    Q_OBJECT
private slots:
    void part_data();
    void part();
    void distinctValuesStayDistinct();
    void isUnsafe_data();
    void isUnsafe();
};

void TestSafeFileName::part_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("digits") << QStringLiteral("1001") << QStringLiteral("1001");
    QTest::newRow("mail-like") << QStringLiteral("agent.one@corp") << QStringLiteral("agent.one@corp");
    QTest::newRow("tenant with space") << QStringLiteral("Acme Inc") << QStringLiteral("Acme Inc");
    QTest::newRow("empty") << QString() << QString();
    // "." and ".." are escaped whole only when they are the entire value; in "../x" the dots stay
    // and only the separator is escaped. '%' itself becomes %25, so distinct values never share a
    // result.
    QTest::newRow("parent") << QStringLiteral("..") << QStringLiteral("%2E%2E");
    QTest::newRow("current") << QStringLiteral(".") << QStringLiteral("%2E");
    QTest::newRow("climb") << QStringLiteral("../x") << QStringLiteral("..%2Fx");
    QTest::newRow("separator") << QStringLiteral("a/b") << QStringLiteral("a%2Fb");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a%5Cb");
    QTest::newRow("control") << QStringLiteral("a\nb") << QStringLiteral("a%0Ab");
    QTest::newRow("percent") << QStringLiteral("50%") << QStringLiteral("50%25");
}

void TestSafeFileName::part()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    const QString safe = SafeFileName::part(value);
    QCOMPARE(safe, expected);
    QVERIFY(!safe.contains(QLatin1Char('/')));
    // Checked with a prefix in front, as a name built from the part would have.
    QVERIFY(!SafeFileName::isUnsafe(QStringLiteral("Vexto") + safe));
    // For the empty value, the path cleans from "/base//f" to "/base/f", which is still under the
    // base.
    QCOMPARE(QDir::cleanPath(QStringLiteral("/base/") + safe + QStringLiteral("/f")).startsWith("/base/"), true);
}

void TestSafeFileName::distinctValuesStayDistinct()
{
    // Without escaping '%', both "a/b" and the literal "a%2Fb" would map to "a%2Fb".
    QVERIFY(SafeFileName::part(QStringLiteral("a/b")) != SafeFileName::part(QStringLiteral("a%2Fb")));
    QVERIFY(SafeFileName::part(QStringLiteral("..")) != SafeFileName::part(QStringLiteral("%2E%2E")));
}

void TestSafeFileName::isUnsafe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unsafe");
    QTest::newRow("parent") << QStringLiteral("..") << true;
    QTest::newRow("current") << QStringLiteral(".") << true;
    QTest::newRow("separator") << QStringLiteral("Vexto../x") << true;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << true;
    QTest::newRow("control") << QStringLiteral("a\tb") << true;
    // Dots in a name are fine unless the whole name is "." or "..". A separator, backslash or
    // control character anywhere makes the name unsafe.
    QTest::newRow("climb made safe") << QStringLiteral("Vexto..%2Fx") << false;
    QTest::newRow("dots inside") << QStringLiteral("agent..one") << false;
    QTest::newRow("plain") << QStringLiteral("Vexto1001") << false;
}

void TestSafeFileName::isUnsafe()
{
    QFETCH(QString, name);
    QFETCH(bool, unsafe);
    QCOMPARE(SafeFileName::isUnsafe(name), unsafe);
}

VEXTO_TEST_GUILESS_MAIN(TestSafeFileName)
#include "tst_safefilename.moc"
