#include "hostilefound.h"
#include "mutationrun.h"
#include "qvsip.h"
#include "sipmutator.h"
#include "testmain.h"
#include "typedbodymutator.h"

#include <QDir>
#include <QtTest>

// Mutants of the messages two real phones exchange, sent to the engine
// straight and through the registrar, and inside dialogs and transactions a
// raw party of the run sets up with the engine: whatever comes, the engine
// keeps answering and keeps offering customers' calls. Fixed seeds, so a
// failure repeats; the packets since the engine's last sign of life are kept
// in the journal the failure names.
class TestSipMutation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typedBodiesBreakAgainstTheirSchemas_data();
    void typedBodiesBreakAgainstTheirSchemas();
    void tokensAreLengthenedTenAndHundredfold();
    void engineSurvivesMutants_data();
    void engineSurvivesMutants();
    void engineSurvivesMutantsInsideStates_data();
    void engineSurvivesMutantsInsideStates();
    void sequenceReplaysFromItsJournal();
    void foundSequencesLeaveTheEngineAnswering_data();
    void foundSequencesLeaveTheEngineAnswering();

private:
    // A run set up on the engine, its journal named by `name`; null with `error`.
    std::unique_ptr<MutationRun> startedRun(bool tcp, const QString &name, QString &error);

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

std::unique_ptr<MutationRun> TestSipMutation::startedRun(bool tcp, const QString &name, QString &error)
{
    // The journal is kept beside the test's output when the run fails.
    auto run = std::make_unique<MutationRun>(m_engine, tcp,
                                             QDir::current().filePath(QStringLiteral("sipmutation-%1.sip").arg(name)));
    if (!run->setUp(error))
        run.reset();
    return run;
}

void TestSipMutation::typedBodiesBreakAgainstTheirSchemas_data()
{
    QTest::addColumn<int>("document");
    for (int i = 0; i < TypedBodyMutator::documents().size(); ++i)
        QTest::newRow(TypedBodyMutator::documents().at(i).contentType.constData()) << i;
}

// Every draw breaks the document (none comes back whole), the same seed draws
// the same, and the breaks reach every level of the document: its root and
// its last part are each touched by some. A document already cut short (its
// root never closed) is broken further too.
void TestSipMutation::typedBodiesBreakAgainstTheirSchemas()
{
    QFETCH(int, document);
    const TypedBodyMutator::Document &original = TypedBodyMutator::documents().at(document);
    QRandomGenerator first(7);
    QRandomGenerator again(7);
    TypedBodyMutator mutator(first);
    TypedBodyMutator repeat(again);
    QSet<QByteArray> distinct;
    bool rootTouched = false;
    bool lastLineTouched = false;
    // The last line with markup: a multipart body's closing boundary is no part of the document.
    QByteArrayList lines = original.text.trimmed().split('\n');
    while (lines.size() > 1 && !lines.last().contains('<') && original.text.contains('<'))
        lines.removeLast();
    const QByteArray lastLine = lines.last();
    for (int i = 0; i < 300; ++i) {
        const QByteArray broken = mutator.mutateDocument(original);
        QCOMPARE(repeat.mutateDocument(original), broken);
        QVERIFY2(broken != original.text, qPrintable(QStringLiteral("draw %1 left the document whole").arg(i)));
        const QByteArray cut = original.text.left(original.text.size() * 2 / 3);
        QVERIFY(!mutator.mutateDocument({original.contentType, original.event, cut}).isEmpty());
        (void)repeat.mutateDocument({original.contentType, original.event, cut});
        distinct.insert(broken);
        const int root = original.text.indexOf('<', original.text.indexOf("?>") + 1);
        rootTouched = rootTouched || (root > 0 && broken.left(root + 4) != original.text.left(root + 4));
        lastLineTouched = lastLineTouched || !broken.contains(lastLine);
    }
    QVERIFY2(distinct.size() > 30, qPrintable(QString::number(distinct.size())));
    if (original.contentType.endsWith("xml"))
        QVERIFY(rootTouched);
    QVERIFY(lastLineTouched);
}

// The lengthened kinds each come out of a real INVITE: its branch, its tags
// and an ICE candidate's foundation, ten and a hundred times as long.
void TestSipMutation::tokensAreLengthenedTenAndHundredfold()
{
    const QByteArray invite =
        "INVITE sip:agent1@vexto.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bKq7\r\n"
        "From: <sip:agent2@vexto.test>;tag=fT4\r\nTo: <sip:agent1@vexto.test>\r\nCall-ID: c81\r\n"
        "CSeq: 20 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: 0\r\n\r\n"
        "v=0\r\no=agent2 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=candidate:Zf 1 UDP 2130706431 127.0.0.2 40000 typ host\r\n";
    SipMutator mutator(11);
    QSet<QByteArray> seen;
    for (int i = 0; i < 4000; ++i) {
        const QByteArray mutant = mutator.mutate(invite);
        for (const QByteArray &token : {QByteArray("z9hG4bKq7"), QByteArray("fT4"), QByteArray("Zf")}) {
            for (const int times : {10, 100}) {
                if (mutant.contains(token.repeated(times)) && !mutant.contains(token.repeated(times + 1)))
                    seen.insert(token + 'x' + QByteArray::number(times));
            }
        }
    }
    const QSet<QByteArray> expected = {"z9hG4bKq7x10", "z9hG4bKq7x100", "fT4x10", "fT4x100", "Zfx10", "Zfx100"};
    QCOMPARE(seen, expected);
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
    QString error;
    const std::unique_ptr<MutationRun> run = startedRun(tcp, QString::fromLatin1(QTest::currentDataTag()), error);
    QVERIFY2(run, qPrintable(error));
    // Every kind of exchange the mutants start from was captured (agent2 has
    // no TCP: its requests inside a dialog with a TCP agent do not go).
    QStringList expected = {QStringLiteral("REGISTER"), QStringLiteral("INVITE"), QStringLiteral("ACK"),
                            QStringLiteral("CANCEL"), QStringLiteral("MESSAGE"), QStringLiteral("SUBSCRIBE"),
                            QStringLiteral("SIP/2.0 200"), QStringLiteral("SIP/2.0 401"), QStringLiteral("SIP/2.0 603")};
    if (!tcp)
        expected << QStringLiteral("BYE") << QStringLiteral("REFER") << QStringLiteral("NOTIFY");
    const QStringList kinds = run->materialKinds();
    for (const QString &kind : expected)
        QVERIFY2(kinds.contains(kind), qPrintable(kind + QStringLiteral(" not in ") + kinds.join(',')));
    for (quint32 seed = firstSeed; seed < firstSeed + 8; ++seed)
        QVERIFY2(run->run(seed, 100, 25, error), qPrintable(error));
    qInfo("%lld mutants sent", run->sent());
}

void TestSipMutation::engineSurvivesMutantsInsideStates_data()
{
    engineSurvivesMutants_data();
}

// Each kind of state set up with real messages, then a few mutants inside
// it: answers to the agent's own call and REGISTER, requests after a REFER,
// answers and requests after a forked 2xx, re-INVITEs and UPDATEs while a
// blind transfer waits. A customer's call is offered after each.
void TestSipMutation::engineSurvivesMutantsInsideStates()
{
    QFETCH(bool, tcp);
    QFETCH(quint32, firstSeed);
    QString error;
    const auto run = startedRun(tcp, QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral("-states"), error);
    QVERIFY2(run, qPrintable(error));
    for (quint32 seed = firstSeed; seed < firstSeed + 2; ++seed) {
        for (const MutationSequence::Kind kind : MutationSequence::kinds())
            QVERIFY2(run->runSequence(kind, seed, 6, error), qPrintable(error));
    }
    qInfo("%d sequences, %lld packets sent", run->sequences(), run->sent());
}

// A sequence as journalled, written and read as a kept file is, replayed on a
// fresh engine: every message of the engine's it answered is heard again, so
// the party's packets go into the engine's new dialogs.
void TestSipMutation::sequenceReplaysFromItsJournal()
{
    QByteArray file;
    QString error;
    {
        const auto run = startedRun(false, QStringLiteral("journalled"), error);
        QVERIFY2(run, qPrintable(error));
        QVERIFY2(run->runSequence(MutationSequence::DuringTransfer, 1000, 6, error), qPrintable(error));
        file = HostileFound::write(run->lastSequence(), run->ports());
    }
    cleanup();
    init();
    const auto run = startedRun(false, QStringLiteral("replayed"), error);
    QVERIFY2(run, qPrintable(error));
    QList<HostileFound::Packet> packets;
    QVERIFY(HostileFound::read(file, run->ports(), packets));
    const auto heard = std::count_if(packets.cbegin(), packets.cend(), [](const HostileFound::Packet &packet) {
        return packet.source == HostileFound::Source::Heard;
    });
    // The agent's INVITE, its ACK, the transfer's INVITE and its REFER.
    QCOMPARE(heard, 4);
    QVERIFY2(run->replay(packets, error), qPrintable(error));
    QCOMPARE(run->replayMisses(), 0);
}

void TestSipMutation::foundSequencesLeaveTheEngineAnswering_data()
{
    QTest::addColumn<QString>("file");
    for (const QString &file : HostileFound::sequenceFiles())
        QTest::newRow(qPrintable(QFileInfo(file).fileName())) << file;
}

// Each sequence the mutation benchmark kept, replayed: its party's packets
// with the engine's new Call-IDs, tags and branches, the agent's steps taken again.
void TestSipMutation::foundSequencesLeaveTheEngineAnswering()
{
    if (HostileFound::sequenceFiles().isEmpty())
        QSKIP("no sequence kept yet");
    QFETCH(QString, file);
    QList<HostileFound::Packet> packets;
    // Read once for the transport, again once the ports are known.
    QVERIFY(HostileFound::readFile(file, {}, packets));
    QString error;
    const auto run = startedRun(packets.first().tcp, QStringLiteral("replay"), error);
    QVERIFY2(run, qPrintable(error));
    QVERIFY(HostileFound::readFile(file, run->ports(), packets));
    QVERIFY2(run->replay(packets, error), qPrintable(error));
}

VEXTO_TEST_GUILESS_MAIN(TestSipMutation)
#include "tst_sipmutation.moc"
