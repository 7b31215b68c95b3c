#include "mutationrun.h"

#include "freeport.h"
#include "hostileseries.h"
#include "rawsipparty.h"
#include "sipmutator.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "trywaits.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

namespace {

const QString Domain = QStringLiteral("vexto.test");
const QString CheckHeader = QStringLiteral("X-Mutation-Check");
// The mutants' sender, and the checks' own address apart from it.
const QHostAddress Stranger(QStringLiteral("127.0.0.2"));
const QHostAddress Checker(QStringLiteral("127.0.0.3"));
// The raw party of the sequences: called, registered at, calling.
const QHostAddress Party(QStringLiteral("127.0.0.4"));
const QString PartyUser = QStringLiteral("agent9");
// Between two mutants: the engine takes its turns meanwhile.
constexpr int PauseMs = 10;
// The engine's last lines, written beside the journal when a check fails.
constexpr int RecentLogLines = 400;

QByteArray startLine(const QByteArray &packet)
{
    return packet.left(packet.indexOf('\r'));
}

// A customer's phone tries again a call the registrar refused for load.
bool refusedForLoad(int status)
{
    return status == 500 || status == 503;
}

} // namespace

MutationRun::MutationRun(QvSIP *engine, bool tcp, const QString &journalPath, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_tcp(tcp)
    , m_journal(journalPath)
    , m_registrar(std::make_unique<SipRegistrar>())
    , m_peer(std::make_unique<SipPeerCore>())
{
    connect(m_engine, &QvSIP::logMessage, this,
            [this](QvSIP::ELogLevel, const QString &writtenBy, const QString &message) {
                captureDump(message);
                m_recentLog << writtenBy + QStringLiteral(": ") + message;
                if (m_recentLog.size() > RecentLogLines)
                    m_recentLog.removeFirst();
            });
    connect(m_engine, &QvSIP::incomingCall, this,
            [this](const QUuid &, const QUuid &callId, const QString &, const QString &,
                   const QHash<QString, QString> &headers) { onIncomingCall(callId, headers); });
}

MutationRun::~MutationRun()
{
    // The peer still logs through the engine as it stops.
    disconnect(m_engine, nullptr, this, nullptr);
    // An empty journal tells nothing: the run ended well.
    if (m_journal.isOpen() && m_journal.size() == 0)
        m_journal.remove();
}

HostileFound::Ports MutationRun::ports() const
{
    return {m_agentPort, m_registrar->port(SipRegistrar::Udp), m_peer->port(), m_party ? m_party->port() : quint16(0)};
}

QStringList MutationRun::materialKinds() const
{
    QStringList kinds;
    for (const QByteArray &packet : m_material) {
        const QByteArray start = startLine(packet);
        const QString kind = start.startsWith("SIP/")
            ? QString::fromLatin1(start.left(11))
            : QString::fromLatin1(start.left(start.indexOf(' ')));
        if (!kinds.contains(kind))
            kinds << kind;
    }
    return kinds;
}

// The stack writes each message it sends and reads, whole, after one line.
void MutationRun::captureDump(const QString &message)
{
    static const QRegularExpression dump(
        QStringLiteral("^channel \\[[^\\]]*\\]: (message sent to|received \\[\\d+\\] new bytes from) [^\\n]*\\n"));
    if (!m_capturing)
        return;
    const QRegularExpressionMatch match = dump.match(message);
    if (!match.hasMatch())
        return;
    QByteArray packet = message.mid(match.capturedLength()).toUtf8();
    // The engine's log drops the line ends a message without a body ends with.
    if (!packet.contains("\r\n\r\n"))
        packet += packet.endsWith("\r\n") ? "\r\n" : "\r\n\r\n";
    if (packet.startsWith("SIP/") || packet.contains(" SIP/2.0\r\n"))
        m_material << packet;
}

int MutationRun::captured(const QByteArray &start) const
{
    return int(std::count_if(m_material.cbegin(), m_material.cend(),
                             [&](const QByteArray &packet) { return packet.startsWith(start); }));
}

bool MutationRun::waitCaptured(const QByteArray &start, int count)
{
    return QTest::qWaitFor([&] { return captured(start) >= count; }, TryWaitMs);
}

bool MutationRun::setUp(QString &error)
{
    if (!m_journal.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("cannot write the journal ") + m_journal.fileName();
        return false;
    }
    if (!m_registrar->start(SipRegistrar::Udp | SipRegistrar::Tcp) || !m_peer->start()
        || !m_peer->registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent2"),
                               SipRegistrar::password(), Domain)
        || !m_peer->waitRegistered(TryWaitMs)) {
        error = QStringLiteral("registrar or agent2 did not start");
        return false;
    }
    m_udp = std::make_unique<QUdpSocket>();
    m_relay = std::make_unique<QUdpSocket>();
    if (!m_udp->bind(Stranger) || !m_relay->bind(Stranger)) {
        error = QStringLiteral("cannot bind the stranger's sockets");
        return false;
    }
    m_capturing = true;
    m_agentPort = m_tcp ? FreePort::tcp() : FreePort::udp();
    m_engine->setStackTimers(50, 0, 0);
    m_engine->setMessageLogging(true);
    m_engine->setTransport(m_tcp ? QvSIP::TCP : QvSIP::UDP);
    m_engine->setSipPort(m_agentPort);
    m_engine->start();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    m_engine->registerAccount(QStringLiteral("agent1"), SipRegistrar::password(), Domain, QStringLiteral("Agent One"),
                              true, m_registrar->proxy(m_tcp ? SipRegistrar::Tcp : SipRegistrar::Udp), 0, 300);
    if (!m_engine->isRunning() || !QTest::qWaitFor([&] { return !reports.isEmpty(); }, TryWaitMs)
        || !reports.first().at(1).toBool()) {
        error = QStringLiteral("agent1 did not register");
        return false;
    }
    const bool exchanged = exchange(error);
    m_capturing = false;
    return exchanged && registerAtParty(error);
}

// The agent's second account, whose registrar and proxy is the raw party.
bool MutationRun::registerAtParty(QString &error)
{
    m_party = std::make_unique<RawSipParty>(m_tcp, Party);
    if (!m_party->start()) {
        error = QStringLiteral("cannot start the raw party");
        return false;
    }
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    m_partyAccount = m_engine->registerAccount(PartyUser, SipRegistrar::password(), QStringLiteral("party.test"),
                                               QStringLiteral("Agent Nine"), true, m_party->proxy(), 0, 300);
    MutationSequence registrar(sequenceContext());
    const bool registered = QTest::qWaitFor(
        [&] {
            registrar.answerWaiting();
            return std::any_of(reports.cbegin(), reports.cend(), [this](const QList<QVariant> &report) {
                return report.at(0).toUuid() == m_partyAccount && report.at(1).toBool();
            });
        },
        TryWaitMs);
    if (!registered)
        error = QStringLiteral("agent1 did not register at the raw party");
    return registered;
}

// The sequence takes the engine's calls while it lasts, and no longer: the checks' calls are declined.
bool MutationRun::inSequence(const std::function<bool(MutationSequence &)> &steps)
{
    m_inSequence = true;
    m_lastSequence.clear();
    MutationSequence sequence(sequenceContext());
    const bool done = steps(sequence);
    m_sent += sequence.sent();
    m_inSequence = false;
    return done;
}

MutationSequence::Context MutationRun::sequenceContext()
{
    MutationSequence::Context context;
    context.engine = m_engine;
    context.party = m_party.get();
    context.partyAccount = m_partyAccount;
    context.partyUser = PartyUser;
    context.agentPort = m_agentPort;
    context.number = m_sequences;
    context.material = &m_material;
    context.journal = [this](const HostileFound::Packet &packet) { journal(packet); };
    return context;
}

// What two phones say to each other in an ordinary day, through the registrar.
bool MutationRun::exchange(QString &error)
{
    QSignalSpy pagers(m_engine, &QvSIP::pagerReceived);
    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    QSignalSpy progress(m_peer.get(), &SipPeerCore::callProgress);
    QSignalSpy peerCalls(m_peer.get(), &SipPeerCore::callReceived);
    const QString agent = QStringLiteral("sip:agent1@") + Domain;

    m_peer->setPresenceNote(QStringLiteral("Ready"));
    m_engine->addBuddy(QStringLiteral("agent2"));
    m_engine->enablePresence();
    m_peer->sendMessage(agent, QStringLiteral("hello"));
    if (!QTest::qWaitFor([&] { return !pagers.isEmpty(); }, TryWaitMs)) {
        error = QStringLiteral("agent1 did not receive agent2's message");
        return false;
    }
    m_engine->sendPager(pagers.first().at(0).toUuid(), QStringLiteral("agent2"), QStringLiteral("hi"));

    // A call answered, held, asked to transfer (declined), resumed and ended.
    m_peer->call(agent, false, {{CheckHeader, QStringLiteral("exchange")}});
    if (!QTest::qWaitFor([&] { return !incoming.isEmpty(); }, TryWaitMs)) {
        error = QStringLiteral("agent2's call was not offered");
        return false;
    }
    const QUuid call = incoming.first().at(1).toUuid();
    m_engine->acceptCall(call);
    const auto answered = [&] {
        return std::any_of(progress.cbegin(), progress.cend(), [](const QList<QVariant> &report) {
            return report.at(0).value<SipPeerCore::CallProgress>() == SipPeerCore::Answered;
        });
    };
    if (!QTest::qWaitFor(answered, TryWaitMs)) {
        error = QStringLiteral("agent2's call was not answered");
        return false;
    }
    // Over TCP agent2's requests inside the dialog do not go (it has no TCP):
    // none of these steps would be captured.
    if (!m_tcp) {
        m_peer->transferTo(QStringLiteral("sip:agent3@") + Domain);
        waitCaptured("REFER ", 2);
        // Each re-INVITE is over once its ACK has gone both ways.
        m_peer->hold();
        waitCaptured("ACK ", captured("ACK ") + 2);
        m_peer->resume();
        waitCaptured("ACK ", captured("ACK ") + 2);
    }
    m_peer->hangUp();
    if (!m_tcp)
        waitCaptured("BYE ", 2);

    // A call of the agent declined, and a caller who gives up while it rings.
    const int declines = captured("SIP/2.0 603");
    m_engine->makeCall(pagers.first().at(0).toUuid(), QStringLiteral("agent2"), {}, QUuid());
    if (QTest::qWaitFor([&] { return !peerCalls.isEmpty(); }, TryWaitMs))
        m_peer->decline(603);
    waitCaptured("SIP/2.0 603", declines + 2);
    incoming.clear();
    m_peer->call(agent, false, {{CheckHeader, QStringLiteral("exchange")}});
    if (QTest::qWaitFor([&] { return !incoming.isEmpty(); }, TryWaitMs))
        m_peer->hangUp();
    waitCaptured("CANCEL ", 2);
    (void)QTest::qWaitFor([&] { return m_peer->liveCalls() == 0; }, TryWaitMs);
    if (m_material.isEmpty()) {
        error = QStringLiteral("no message dumps captured");
        return false;
    }
    return true;
}

// A request relayed by the registrar must reach the agent: one outside a
// dialog by the agent's address of record, one inside by the agent's contact,
// as a proxy routes them.
QByteArray MutationRun::addressed(QByteArray packet, bool relayed) const
{
    if (!relayed || packet.startsWith("SIP/"))
        return packet;
    const int first = packet.indexOf(' ');
    const int second = packet.indexOf(' ', first + 1);
    const int end = packet.indexOf("\r\n");
    if (first < 0 || second < 0 || end < second)
        return packet;
    // The stranger sends it: answers come back to the stranger, never to agent2.
    static const QRegularExpression via(QStringLiteral("\r\n(Via|v):[^\r]*"), QRegularExpression::CaseInsensitiveOption);
    packet = QString::fromLatin1(packet).remove(via).toLatin1();
    const int startEnd = packet.indexOf("\r\n");
    packet.insert(startEnd, "\r\nVia: SIP/2.0/UDP " + Stranger.toString().toLatin1() + ':'
                                + QByteArray::number(m_relay->localPort()) + ";rport;branch=z9hG4bK"
                                + QByteArray::number(m_sent, 16) + 'r' + QByteArray::number(qHash(packet), 16));
    static const QRegularExpression toTag(QStringLiteral("\r\n(To|t):[^\r]*;tag="),
                                          QRegularExpression::CaseInsensitiveOption);
    const QByteArray target = toTag.match(QString::fromLatin1(packet)).hasMatch()
        ? "sip:agent1@127.0.0.1:" + QByteArray::number(m_agentPort)
        : "sip:agent1@" + Domain.toUtf8();
    return packet.replace(first + 1, second - first - 1, target);
}

void MutationRun::send(const HostileFound::Packet &packet)
{
    journal(packet);
    ++m_sent;
    if (packet.relayed) {
        m_relay->writeDatagram(packet.bytes, QHostAddress::LocalHost, m_registrar->port(SipRegistrar::Udp));
    } else if (!packet.tcp) {
        m_udp->writeDatagram(packet.bytes, QHostAddress::LocalHost, m_agentPort);
    } else {
        // The engine may close a connection whose stream it cannot read: the next packet opens another.
        if (!m_tcpSocket || m_tcpSocket->state() != QAbstractSocket::ConnectedState) {
            m_tcpSocket = std::make_unique<QTcpSocket>();
            m_tcpSocket->bind(Stranger);
            m_tcpSocket->connectToHost(QHostAddress::LocalHost, m_agentPort);
            m_tcpSocket->waitForConnected(TryWaitMs);
        }
        m_tcpSocket->write(packet.bytes);
        m_tcpSocket->waitForBytesWritten(TryWaitMs);
        m_tcpSocket->readAll();
    }
    while (m_udp->hasPendingDatagrams())
        m_udp->receiveDatagram();
    while (m_relay->hasPendingDatagrams())
        m_relay->receiveDatagram();
}

bool MutationRun::run(quint32 seed, int count, int checkEvery, QString &failure)
{
    SipMutator mutator(seed);
    for (int i = 0; i < count; ++i) {
        const QByteArray &base = m_material.at(mutator.pick(m_material.size()));
        HostileFound::Packet packet;
        // A REGISTER relayed would speak to the registrar, not to the engine.
        // Over TCP the registrar relays on one connection to the engine, whose
        // framing a mutant's Content-Length decides: only straight mutants.
        packet.relayed = !m_tcp && !base.startsWith("SIP/") && !base.startsWith("REGISTER ") && mutator.pick(4) == 0;
        packet.tcp = m_tcp && !packet.relayed;
        packet.bytes = addressed(mutator.mutate(base), packet.relayed);
        send(packet);
        QTest::qWait(PauseMs);
        if ((i + 1) % checkEvery == 0 || i + 1 == count) {
            if (!check(++m_checks % 4 == 0, failure)) {
                keepRecentLog();
                failure = QStringLiteral("seed %1, packet %2: %3; packets since the last check in %4")
                              .arg(seed)
                              .arg(i + 1)
                              .arg(failure, m_journal.fileName());
                return false;
            }
        }
    }
    return true;
}

bool MutationRun::runSequence(MutationSequence::Kind kind, quint32 seed, int mutants, QString &failure)
{
    SipMutator mutator(seed);
    QString error;
    const bool set = inSequence([&](MutationSequence &sequence) { return sequence.run(kind, mutator, mutants, error); });
    ++m_sequences;
    if (set && check(true, failure))
        return true;
    keepRecentLog();
    failure = QStringLiteral("seed %1, %2: %3; the sequence in %4")
                  .arg(seed)
                  .arg(MutationSequence::name(kind), set ? failure : QStringLiteral("not set up, ") + error,
                       m_journal.fileName());
    return false;
}

// A stranger's packets go as run() sent them, a sequence's steps as it took them.
bool MutationRun::replay(const QList<HostileFound::Packet> &packets, QString &failure)
{
    inSequence([&](MutationSequence &sequence) {
        for (const HostileFound::Packet &packet : packets) {
            if (packet.source == HostileFound::Source::Stranger)
                send(packet);
            else
                sequence.replay(packet);
            QTest::qWait(PauseMs);
        }
        sequence.settle();
        m_replayMisses = sequence.missed();
        return true;
    });
    if (!check(true, failure)) {
        keepRecentLog();
        return false;
    }
    return true;
}

// The journal is emptied only once a customer's call was offered: a packet
// may leave the engine answering OPTIONS but no longer taking calls.
bool MutationRun::check(bool withCall, QString &failure)
{
    if (!probe(failure) || (withCall && !customerOffered(failure)))
        return false;
    if (withCall)
        clearJournal();
    return true;
}

void MutationRun::keepRecentLog()
{
    QFile log(m_journal.fileName() + QStringLiteral(".log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    log.write(m_recentLog.join(QLatin1Char('\n')).toUtf8());
    // What the registrar did with the last requests it took.
    const QStringList registrar = m_registrar->log().split(QLatin1Char('\n'));
    log.write("\n--- registrar\n" + registrar.mid(std::max(0, registrar.size() - RecentLogLines)).join(QLatin1Char('\n')).toUtf8());
}

// Any answer to an OPTIONS of the checker's, 503 for load included: the engine reads and answers.
bool MutationRun::probe(QString &failure)
{
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.host = QStringLiteral("127.0.0.1");
    target.port = m_agentPort;
    target.transport = m_tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    target.senderHost = Checker.toString();
    std::unique_ptr<QAbstractSocket> socket;
    if (m_tcp)
        socket = std::make_unique<QTcpSocket>();
    else
        socket = std::make_unique<QUdpSocket>();
    socket->bind(Checker);
    if (m_tcp) {
        socket->connectToHost(QHostAddress::LocalHost, m_agentPort);
        if (!socket->waitForConnected(TryWaitMs)) {
            failure = QStringLiteral("the engine took no connection");
            return false;
        }
    }
    target.senderPort = socket->localPort();
    const QByteArray options = HostileSeries::request(target, "OPTIONS", "Checker");
    const QByteArray callId = options.mid(options.indexOf("Call-ID: ") + 9).split('\r').first();
    auto *udp = qobject_cast<QUdpSocket *>(socket.get());
    QElapsedTimer sinceSent;
    QByteArray answer;
    const bool answered = QTest::qWaitFor(
        [&] {
            if (!sinceSent.isValid() || (udp && sinceSent.elapsed() >= 1000)) {
                if (udp)
                    udp->writeDatagram(options, QHostAddress::LocalHost, m_agentPort);
                else
                    socket->write(options);
                sinceSent.start();
            }
            while (udp && udp->hasPendingDatagrams())
                answer += udp->receiveDatagram().data();
            if (!udp)
                answer += socket->readAll();
            // The engine's keep-alive on the connection may come before the answer.
            HostileSeries::dropKeepAlives(answer);
            return answer.startsWith("SIP/2.0 ") && answer.contains(callId);
        },
        TryWaitMs);
    if (!answered)
        failure = answer.isEmpty() ? QStringLiteral("no answer to an OPTIONS")
                                   : QStringLiteral("no answer to an OPTIONS, only: ") + QString::fromLatin1(answer.left(80));
    return answered;
}

// agent2 calls through the registrar with a mark of this check: the engine offers it (and this run declines it).
bool MutationRun::customerOffered(QString &failure)
{
    m_checkToken = "check-" + QByteArray::number(m_checks);
    m_offered = false;
    QSignalSpy progress(m_peer.get(), &SipPeerCore::callProgress);
    QElapsedTimer waited;
    waited.start();
    while (!m_offered && waited.elapsed() < 2 * TryWaitMs) {
        progress.clear();
        m_peer->call(QStringLiteral("sip:agent1@") + Domain, false,
                     {{CheckHeader, QString::fromLatin1(m_checkToken)}});
        // Offered, or refused: the call's end says which.
        (void)QTest::qWaitFor(
            [&] {
                return m_offered || std::any_of(progress.cbegin(), progress.cend(), [](const QList<QVariant> &report) {
                           const auto step = report.at(0).value<SipPeerCore::CallProgress>();
                           return step == SipPeerCore::Failed || step == SipPeerCore::Ended;
                       });
            },
            TryWaitMs);
        const bool busy = !m_offered && !progress.isEmpty() && refusedForLoad(progress.last().at(1).toInt());
        if (!m_offered && !busy)
            break;
        // As a customer's phone: not again at once.
        QTest::qWait(200);
    }
    if (!m_offered) {
        failure = QStringLiteral("a customer's call was not offered (%1)")
                      .arg(progress.isEmpty() ? QStringLiteral("no answer")
                                              : QStringLiteral("ended with %1").arg(progress.last().at(1).toInt()));
        return false;
    }
    if (!QTest::qWaitFor([&] { return m_peer->liveCalls() == 0; }, TryWaitMs)) {
        failure = QStringLiteral("the customer's declined call did not end");
        return false;
    }
    return true;
}

// Calls the mutants start are declined at once, and the checks' calls once seen: none holds a call slot.
void MutationRun::onIncomingCall(const QUuid &callId, const QHash<QString, QString> &headers)
{
    if (m_capturing || m_inSequence)
        return;
    if (headers.value(CheckHeader).toLatin1() == m_checkToken)
        m_offered = true;
    QTimer::singleShot(0, m_engine, [engine = m_engine, callId] { engine->rejectCall(callId); });
}

void MutationRun::journal(const HostileFound::Packet &packet)
{
    if (m_inSequence)
        m_lastSequence << packet;
    m_journal.write(HostileFound::write({packet}, ports()));
    m_journal.flush();
}

void MutationRun::clearJournal()
{
    m_journal.resize(0);
    m_journal.seek(0);
}
