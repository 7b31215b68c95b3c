#include "mutationrun.h"
#include "qvsip.h"
#include "testmain.h"

#include <QDir>
#include <QtTest>

// Mutants of the messages two real phones exchange, sent to the engine
// straight and through the registrar: whatever comes, the engine keeps
// answering and keeps offering customers' calls. Fixed seeds, so a failure
// repeats; the packets since the engine's last sign of life are kept in the
// journal the failure names.
class TestSipMutation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void engineSurvivesMutants_data();
    void engineSurvivesMutants();

private:
    QvSIP *m_engine = nullptr;
};

void TestSipMutation::init()
{
    m_engine = QvSIP::instance(nullptr);
}

void TestSipMutation::cleanup()
{
    delete m_engine;
    m_engine = nullptr;
}

void TestSipMutation::engineSurvivesMutants_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<quint32>("firstSeed");
    QTest::newRow("UDP") << false << 1000u;
    QTest::newRow("TCP") << true << 2000u;
}

void TestSipMutation::engineSurvivesMutants()
{
    QFETCH(bool, tcp);
    QFETCH(quint32, firstSeed);
    // Kept beside the test's output when the run fails.
    const QString journal =
        QDir::current().filePath(QStringLiteral("sipmutation-%1.sip").arg(tcp ? QStringLiteral("tcp") : QStringLiteral("udp")));
    MutationRun run(m_engine, tcp, journal);
    QString error;
    QVERIFY2(run.setUp(error), qPrintable(error));
    // Every kind of exchange the mutants start from was captured (agent2 has
    // no TCP: its requests inside a dialog with a TCP agent do not go).
    QStringList expected = {QStringLiteral("REGISTER"), QStringLiteral("INVITE"), QStringLiteral("ACK"),
                            QStringLiteral("CANCEL"), QStringLiteral("MESSAGE"), QStringLiteral("SUBSCRIBE"),
                            QStringLiteral("SIP/2.0 200"), QStringLiteral("SIP/2.0 401"), QStringLiteral("SIP/2.0 603")};
    if (!tcp)
        expected << QStringLiteral("BYE") << QStringLiteral("REFER") << QStringLiteral("NOTIFY");
    const QStringList kinds = run.materialKinds();
    for (const QString &kind : expected)
        QVERIFY2(kinds.contains(kind), qPrintable(kind + QStringLiteral(" not in ") + kinds.join(',')));
    for (quint32 seed = firstSeed; seed < firstSeed + 8; ++seed)
        QVERIFY2(run.run(seed, 100, 25, error), qPrintable(error));
    qInfo("%lld mutants sent", run.sent());
}

VEXTO_TEST_GUILESS_MAIN(TestSipMutation)
#include "tst_sipmutation.moc"
