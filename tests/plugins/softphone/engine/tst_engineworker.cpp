/*
 * Tests the softphone's Phone controller, whose SIP stack runs in a separate engine worker
 * process, against a local registrar and two SIP peers, and ends, stops or poisons that worker to
 * check what the agent sees. Each test row gets a fresh data store and two registered peers from
 * init. startAgent provisions one account, starts the phone and installs signal spies; the helpers
 * count over these spies to find cut calls, engine-stop log lines and restart notices. cleanup
 * drops the spies and the phone, then waits until every worker is gone before the peers and
 * registrar go, so no row inherits another row's worker.
 */
#include "datastore.h"
#include "freeport.h"
#include "hostileseries.h"
#include "phone.h"
#include "phonewords.h"
#include "processes.h"
#include "quarantine.h"
#include "readjournal.h"
#include "remotesipengine.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "testhome.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

using namespace softphone;

namespace {

const QString Org = QStringLiteral("Vexto Tests");
const QString Call = QLatin1String(PhoneWords::GroupCall);
const QString Provisioning = QLatin1String(PhoneWords::WriterProvisioning);
const QString Domain = QStringLiteral("vexto.test");
// The poison test binds its socket to this address, so its datagrams come from the same host that
// its SDP names.
const QHostAddress Stranger(QStringLiteral("127.0.0.7"));
// Every wait here is bounded by 30 s; the poison test gives its first settle twice that.
constexpr int WaitMs = 30000;

// The engine workers this process started and that still run.
QList<qint64> workerPids()
{
    // Matches by process name among this test's own children, so only workers started by this
    // process count; the list is empty once the phone's engine is gone.
    return Processes::childrenNamed(QCoreApplication::applicationPid(), QStringLiteral("vexto-sip-engine"));
}

// Zero when no worker or several workers run; callers check for > 0 before calling kill, since
// kill with pid 0 would signal the whole process group.
pid_t soleWorker()
{
    const QList<qint64> pids = workerPids();
    return pids.size() == 1 ? pid_t(pids.first()) : 0;
}

// The number of spied emissions whose argument list matches, e.g. the state changes of one call
// that reached DISCONNECTED.
int count(const QSignalSpy &spy, const std::function<bool(const QList<QVariant> &)> &match)
{
    return int(std::count_if(spy.cbegin(), spy.cend(), match));
}

// A bodyless INVITE head whose Call-ID and Via sender are fixed, so only the branch and CSeq vary
// between the journal test's messages; head("z9hG4bK-3", "2 INVITE") differs from the journaled
// one only in its branch.
QByteArray head(const QByteArray &branch, const QByteArray &cseq)
{
    return "INVITE sip:agent1@vexto.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.7:5099;branch=" + branch
        + "\r\nCall-ID: poison-1@127.0.0.7\r\nCSeq: " + cseq + "\r\nContent-Length: 0\r\n\r\n";
}

} // namespace

// The controller on the engine's worker process, against Kamailio and a
// customer's phone: whatever ends or stops the worker costs the calls of the
// moment, never the program, and the phone is back at once.
class TestEngineWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void journalAndQuarantineKnowTheMessage();
    void endedWorkerCutsItsCallsAndComesBack_data();
    void endedWorkerCutsItsCallsAndComesBack();
    void silentWorkerIsReplaced();
    void workerThatKeepsEndingBacksOff();
    void poisonCostsOneWorkerAtMost_data();
    void poisonCostsOneWorkerAtMost();

private:
    void startAgent();
    bool waitRegistered();
    // The customer calls the agent; the call's id as offered, or null.
    QUuid customerCalls();
    int workerEnds() const;
    QStringList engineNotices() const;

    DataStore *m_store = nullptr;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::unique_ptr<SipPeerCore> m_customer;
    std::unique_ptr<SipPeerCore> m_second;
    std::unique_ptr<Phone> m_phone;
    std::unique_ptr<QSignalSpy> m_logs;
    std::unique_ptr<QSignalSpy> m_states;
    std::unique_ptr<QSignalSpy> m_offers;
    std::unique_ptr<QSignalSpy> m_notices;
    // Counts init calls, so the rows get stores named engineworker-1, engineworker-2 and so on.
    int m_run = 0;
    // The UDP port the agent's account is provisioned with; the poison test's straight rows send
    // to it.
    quint16 m_agentPort = 0;
};

void TestEngineWorker::initTestCase()
{
    m_store = DataStore::instance(Org, QStringLiteral("engineworker-0"), qApp);
}

void TestEngineWorker::init()
{
    // The pre-increment means the first row already uses engineworker-1 and never reuses the store
    // name opened in initTestCase.
    m_store->reopen(Org, QStringLiteral("engineworker-%1").arg(++m_run), qApp);
    m_registrar = std::make_unique<SipRegistrar>();
    QVERIFY(m_registrar->start(SipRegistrar::Udp));
    // Both peers, 2001 and 2002, must be registered at the registrar's UDP proxy before any test,
    // so the registrar can route their calls to the agent.
    m_customer = std::make_unique<SipPeerCore>();
    QVERIFY(m_customer->start());
    QVERIFY(m_customer->registerAt(m_registrar->proxy(SipRegistrar::Udp), "2001", SipRegistrar::password(), Domain));
    QVERIFY(m_customer->waitRegistered(WaitMs));
    m_second = std::make_unique<SipPeerCore>();
    QVERIFY(m_second->start());
    QVERIFY(m_second->registerAt(m_registrar->proxy(SipRegistrar::Udp), "2002", SipRegistrar::password(), Domain));
    QVERIFY(m_second->waitRegistered(WaitMs));
}

void TestEngineWorker::cleanup()
{
    // What the phone logged tells why a check failed.
    if (QTest::currentTestFailed() && m_logs) {
        // Argument 2 of logMessage is the line's text, the same field that workerEnds matches.
        for (const QList<QVariant> &line : qAsConst(*m_logs))
            qWarning("phone: %s", qPrintable(line.at(2).toString()));
    }
    if (QTest::currentTestFailed() && m_registrar)
        qWarning("registrar: %s", qPrintable(m_registrar->log()));
    // The spies go before the phone they watch. The phone goes before the wait, and QTRY_VERIFY
    // fails the row if any worker outlives the phone.
    m_offers.reset();
    m_states.reset();
    m_notices.reset();
    m_logs.reset();
    m_phone.reset();
    QTRY_VERIFY(workerPids().isEmpty());
    // The peers and the registrar are torn down only after no worker remains.
    m_second.reset();
    m_customer.reset();
    m_registrar.reset();
}

void TestEngineWorker::startAgent()
{
    // The spies are attached before any settings are loaded or the phone is started, so no
    // emission from the start is missed.
    m_phone = std::make_unique<Phone>();
    m_logs = std::make_unique<QSignalSpy>(m_phone.get(), &Phone::logMessage);
    m_states = std::make_unique<QSignalSpy>(m_phone.get(), &Phone::callStateChanged);
    m_offers = std::make_unique<QSignalSpy>(m_phone.get(), &Phone::incomingCall);
    m_notices = std::make_unique<QSignalSpy>(m_phone.get(), &Phone::pushNotification);
    m_phone->setDataStore(m_store);
    // A fresh port per run. It is written to provisioning before loadSettings reads it.
    m_agentPort = FreePort::udp();
    m_store->writeGroupInfo(Call, {{"sip_port", m_agentPort}, {"siplogLevel_index", 3}}, Provisioning);
    // A single account, agent1 at the test domain, routed through the registrar's UDP proxy with
    // the registrar's shared password.
    const QJsonArray accounts{QJsonObject{{"name", "agent1"},
                                          {"display_name", "Agent agent1"},
                                          {"domain", Domain},
                                          {"user_id", "agent1"},
                                          {"password", SipRegistrar::password()},
                                          {"priority", 1},
                                          {"proxy", m_registrar->proxy(SipRegistrar::Udp)}}};
    m_store->writeInfo(Call, QStringLiteral("sip_account"),
                       QString::fromUtf8(QJsonDocument(accounts).toJson(QJsonDocument::Compact)), Provisioning);
    // loadSettings must come after the writes above. initializePhone starts the engine, and the
    // test goes on only once registration is seen.
    m_phone->loadSettings();
    m_phone->initializePhone();
    QVERIFY(waitRegistered());
}

bool TestEngineWorker::waitRegistered()
{
    return QTest::qWaitFor(
        [&] {
            const QList<SipAccount> accounts = m_phone->accounts();
            // Registration counts only when the stack runs, the first account is registered and a
            // default account id is set. A replacement worker must bring all three back, so the
            // tests call this after each end.
            return m_phone->isStackRunning() && !accounts.isEmpty() && accounts.first().registered
                && !m_phone->defaultAccountId().isNull();
        },
        WaitMs);
}

QUuid TestEngineWorker::customerCalls()
{
    // Counting the offers from before the call keeps an earlier offer from satisfying the wait.
    const int before = m_offers->size();
    if (!m_customer->call(QStringLiteral("sip:agent1@") + Domain, false))
        return QUuid();
    if (!QTest::qWaitFor([&] { return m_offers->size() > before; }, WaitMs))
        return QUuid();
    // Argument 1 of incomingCall is the id of the offered call.
    return m_offers->last().at(1).toUuid();
}

int TestEngineWorker::workerEnds() const
{
    return count(*m_logs, [](const QList<QVariant> &line) {
        // Counts engine-stop log lines; the tests expect exactly 1 after a single end, and at most
        // 1 in the poison test.
        return line.at(2).toString().startsWith(QLatin1String("The phone engine stopped: "));
    });
}

QStringList TestEngineWorker::engineNotices() const
{
    QStringList notices;
    for (const QList<QVariant> &notice : qAsConst(*m_notices)) {
        // Only notices that start with "The phone" are kept, e.g. "The phone restarted…" and "The
        // phone engine keeps stopping…".
        if (notice.at(0).toString().startsWith(QLatin1String("The phone")))
            notices << notice.at(0).toString();
    }
    return notices;
}

// The worker's journal shows what the stack was reading when the worker ended;
// the quarantine knows that message again, however it comes back.
void TestEngineWorker::journalAndQuarantineKnowTheMessage()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal"));
    QVERIFY(ReadJournal::create(path));
    // Neither group nor others may read the journal, so the masked permissions must be empty.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    QVERIFY(ReadJournal::open(path));
    const QByteArray first = head("z9hG4bK-1", "1 INVITE");
    // begin marks a message as being read and end closes that mark. The first message is begun and
    // ended; the second is left open, so it is the one in flight.
    ReadJournal::begin(QStringLiteral("127.0.0.7:5099"), first.constData(), size_t(first.size()));
    ReadJournal::end();
    const QByteArray second = head("z9hG4bK-2", "2 INVITE") + "v=0\r\n";
    ReadJournal::begin(QStringLiteral("127.0.0.7:5099"), second.constData(), size_t(second.size()));
    const QList<ReadJournal::Entry> entries = ReadJournal::read(path);
    // Entry 0 is the newest, still-open message with CSeq "2 INVITE"; entry 1 is the finished
    // first message.
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries.at(0).inFlight);
    QVERIFY(!entries.at(1).inFlight);
    QCOMPARE(entries.at(0).mark.callId, QStringLiteral("poison-1@127.0.0.7"));
    QCOMPARE(entries.at(0).mark.cseq, QStringLiteral("2 INVITE"));
    ReadJournal::end();
    // Once end is called, the newest entry is no longer in flight.
    QVERIFY(!ReadJournal::read(path).first().inFlight);

    Quarantine::add(entries.at(0).mark, 60000);
    // A message counts as held when find returns a match with a non-empty source.
    const auto held = [](const QString &source, const QByteArray &bytes) {
        return !Quarantine::find(source, bytes.constData(), size_t(bytes.size())).source.isEmpty();
    };
    // The same head relayed from elsewhere, with other bytes after it (a connection's next message).
    QVERIFY(held(QStringLiteral("127.0.0.9:5060"), second + "INVITE sip:x SIP/2.0\r\n"));
    // The sender's retransmission with another branch: the same transaction.
    QVERIFY(held(QStringLiteral("127.0.0.7:5099"), head("z9hG4bK-3", "2 INVITE")));
    // Its CANCEL, and another sender's message of the same Call-ID, go through.
    QVERIFY(!held(QStringLiteral("127.0.0.7:5099"), head("z9hG4bK-2", "2 CANCEL")));
    QVERIFY(!held(QStringLiteral("127.0.0.8:5099"), head("z9hG4bK-4", "2 INVITE")));
    // A mark that names only a source quarantines everything from that sender, whatever its
    // Call-ID, branch or method, so even an OPTIONS with a new CSeq is held.
    MessageMark source;
    source.source = QStringLiteral("127.0.0.8:5099");
    Quarantine::add(source, 60000);
    QVERIFY(held(QStringLiteral("127.0.0.8:5099"), head("z9hG4bK-5", "9 OPTIONS")));
}

void TestEngineWorker::endedWorkerCutsItsCallsAndComesBack_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("answered");
    // Each signal is tried while the call rings and once it is connected; SIGKILL cannot be caught
    // by the worker, SIGSEGV can.
    QTest::newRow("SIGSEGV while ringing") << SIGSEGV << false;
    QTest::newRow("SIGKILL while ringing") << SIGKILL << false;
    QTest::newRow("SIGSEGV mid-call") << SIGSEGV << true;
    QTest::newRow("SIGKILL mid-call") << SIGKILL << true;
}

// The worker ends under a call: the call is reported cut with the reason, the
// agent is told, a new worker registers and the customer's next call is offered.
void TestEngineWorker::endedWorkerCutsItsCallsAndComesBack()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, answered);
    startAgent();
    const QUuid callId = customerCalls();
    QVERIFY(!callId.isNull());
    // Answered rows wait for CONNECTED, so the kill lands during a live call.
    if (answered) {
        m_phone->sendAcceptCall(callId);
        QTRY_VERIFY_WITH_TIMEOUT(count(*m_states, [&](const QList<QVariant> &s) {
                                     return s.at(0).toUuid() == callId && s.at(1).toInt() == QvSIP::CONNECTED;
                                 }) > 0,
                                 WaitMs);
    }
    // Exactly one worker must run. Its pid is kept so the replacement can be told apart from it.
    const pid_t worker = soleWorker();
    QVERIFY(worker > 0);
    QVERIFY(::kill(worker, signalNumber) == 0);
    // Times the span from the kill to the next offer; it is reported by qInfo below, not asserted.
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    // Another customer calls at once: the registrar's repeats reach the next worker.
    const int offersBefore = m_offers->size();
    QVERIFY(m_second->call(QStringLiteral("sip:agent1@") + Domain, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_offers->size() > offersBefore, WaitMs);
    qInfo("the next customer's call was offered %lld ms after the worker ended", sinceEnd.elapsed());
    // The second call is hung up at once, so only the first call's states matter from here on.
    m_phone->startHangup(m_offers->last().at(1).toUuid());

    // The killed call must be reported DISCONNECTED with CutRemark exactly once, never repeated.
    QTRY_VERIFY_WITH_TIMEOUT(count(*m_states, [&](const QList<QVariant> &s) {
                                 return s.at(0).toUuid() == callId && s.at(1).toInt() == QvSIP::DISCONNECTED
                                     && s.at(2).toString() == QLatin1String(RemoteSipEngine::CutRemark);
                             }) == 1,
                             WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(count(*m_notices, [](const QList<QVariant> &n) {
                                 return n.at(0).toString().startsWith(QLatin1String("The phone restarted"));
                             }) == 1,
                             WaitMs);
    QCOMPARE(workerEnds(), 1);
    QVERIFY(waitRegistered());
    // The replacement must be the only worker, with a pid different from the killed one.
    QTRY_VERIFY(soleWorker() > 0 && soleWorker() != worker);

    QTRY_VERIFY_WITH_TIMEOUT(!m_second->inCall(), WaitMs);
    // The first customer's phone still holds the cut call: it gives up and calls again.
    m_customer->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!m_customer->inCall(), WaitMs);
    const QUuid again = customerCalls();
    QVERIFY(!again.isNull());
    QCOMPARE(m_phone->activeCallCount(), 1);
    m_phone->startHangup(again);
    QTRY_COMPARE_WITH_TIMEOUT(m_phone->activeCallCount(), 0, WaitMs);
}

// A worker that stops answering (stopped, not ended) is killed by the
// watchdog within a few seconds and replaced.
void TestEngineWorker::silentWorkerIsReplaced()
{
    startAgent();
    const pid_t worker = soleWorker();
    QVERIFY(worker > 0);
    // SIGSTOP freezes the worker without ending it, so only its silence can reveal it; the
    // matching log line must appear exactly once.
    QVERIFY(::kill(worker, SIGSTOP) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(count(*m_logs, [](const QList<QVariant> &line) {
                                 return line.at(2).toString().startsWith(
                                     QLatin1String("The phone engine stopped: it was stopped: it did not answer"));
                             }) == 1,
                             WaitMs);
    QVERIFY(waitRegistered());
    // After the stopped worker is replaced, a customer's call must still be offered.
    QVERIFY(!customerCalls().isNull());
}

void TestEngineWorker::poisonCostsOneWorkerAtMost_data()
{
    QTest::addColumn<bool>("relayed");
    QTest::newRow("relayed by the registrar") << true;
    QTest::newRow("straight, and sent again") << false;
}

// Workers that end soon after their start come back later and later, and the
// agent is told when.
void TestEngineWorker::workerThatKeepsEndingBacksOff()
{
    startAgent();
    const QStringList expected{QStringLiteral("The phone restarted after its engine stopped; calls in progress were cut."),
                               QStringLiteral("The phone engine keeps stopping; calls in progress were cut. It starts "
                                              "again in 1 s."),
                               QStringLiteral("The phone engine keeps stopping; calls in progress were cut. It starts "
                                              "again in 2 s.")};
    // Each round kills the current worker and waits for the next notice. The first end brings the
    // restart notice; the later ends, coming soon after a start, bring delays of 1 s and then 2 s.
    for (int end = 0; end < expected.size(); ++end) {
        const pid_t worker = soleWorker();
        QVERIFY(worker > 0);
        QVERIFY(::kill(worker, SIGKILL) == 0);
        // The count must reach exactly end + 1; e.g. at end = 2 the third notice, "again in 2 s",
        // must be the last one.
        QTRY_COMPARE_WITH_TIMEOUT(engineNotices().size(), end + 1, WaitMs);
        QCOMPARE(engineNotices().last(), expected.at(end));
        QVERIFY(waitRegistered());
    }
    // After three ends and the back-off, the phone still takes calls.
    QVERIFY(!customerCalls().isNull());
}

// A request the stack could not take (an ICE foundation far past its limit),
// relayed by the registrar or sent straight and then again by its sender: at
// most the worker that read it ends; the same message is kept from the next
// one, and the next customer's call is offered.
void TestEngineWorker::poisonCostsOneWorkerAtMost()
{
    QFETCH(bool, relayed);
    startAgent();
    QUdpSocket stranger;
    QVERIFY(stranger.bind(Stranger));
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.host = Domain;
    // Relayed rows send to the registrar's UDP port and the others straight to the agent's
    // provisioned port, both from the stranger socket.
    target.port = relayed ? m_registrar->port(SipRegistrar::Udp) : m_agentPort;
    target.transport = QStringLiteral("UDP");
    target.senderHost = Stranger.toString();
    target.senderPort = stranger.localPort();
    // A 140-byte candidate foundation.
    const QByteArray foundation(140, 'f');
    const QByteArray sdp = "v=0\r\no=caller 1 1 IN IP4 127.0.0.7\r\ns=-\r\nc=IN IP4 127.0.0.7\r\nt=0 0\r\n"
                           "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\nm=audio 40010 RTP/AVP 0\r\n"
                           "a=candidate:"
        + foundation + " 1 UDP 2130706431 127.0.0.7 40010 typ host\r\n";
    const QByteArray invite =
        HostileSeries::request(target, "INVITE", "Caller", {"Content-Type: application/sdp"}, sdp);
    const int offersBefore = m_offers->size();
    // The whole INVITE must go out as one datagram.
    QCOMPARE(stranger.writeDatagram(invite, QHostAddress::LocalHost, target.port), qint64(invite.size()));
    // Done once the worker that read it has ended and another is back, or the
    // INVITE was refused (a final answer) or offered.
    QByteArray answers;
    // Collects the first line of every reply. The wait settles on any 3xx–6xx final answer, on an
    // offer, or once one worker has ended and the phone is registered again.
    const auto settled = [&] {
        while (stranger.hasPendingDatagrams()) {
            QByteArray datagram(int(stranger.pendingDatagramSize()), Qt::Uninitialized);
            stranger.readDatagram(datagram.data(), datagram.size());
            answers += datagram.left(datagram.indexOf("\r\n")) + '\n';
        }
        const bool refused =
            QRegularExpression(QStringLiteral("SIP/2.0 [3-6]\\d\\d")).match(QString::fromLatin1(answers)).hasMatch();
        return refused || m_offers->size() > offersBefore || (workerEnds() == 1 && waitRegistered());
    };
    // Allows up to 60 s; on failure the collected answers are printed.
    QVERIFY2(QTest::qWaitFor(settled, 2 * WaitMs), answers.constData());
    const int ended = workerEnds();
    // Only for a straight send that cost a worker: sending the same INVITE again must add another
    // log line about the message the engine was reading when it stopped, showing that the next
    // worker kept it out.
    if (!relayed && ended == 1) {
        const int kept = count(*m_logs, [](const QList<QVariant> &line) {
            return line.at(2).toString().contains(QLatin1String("that the phone engine was reading when it stopped"));
        });
        QCOMPARE(stranger.writeDatagram(invite, QHostAddress::LocalHost, target.port), qint64(invite.size()));
        QTRY_VERIFY_WITH_TIMEOUT(count(*m_logs, [](const QList<QVariant> &line) {
                                     return line.at(2).toString().contains(
                                         QLatin1String("that the phone engine was reading when it stopped"));
                                 }) > kept,
                                 WaitMs);
    }
    // An offered INVITE is hung up so that customerCalls below starts from a phone with no ringing
    // call.
    if (m_offers->size() > offersBefore)
        m_phone->startHangup(m_offers->last().at(1).toUuid());
    qInfo("workers ended: %d, answers: %s", ended, answers.trimmed().replace('\n', "; ").constData());
    QVERIFY(waitRegistered());
    QVERIFY(!customerCalls().isNull());
    // In either row, at most one worker may have ended.
    QVERIFY2(workerEnds() <= 1, qPrintable(QString::number(workerEnds())));
}

VEXTO_TEST_GUILESS_MAIN(TestEngineWorker)
#include "tst_engineworker.moc"
