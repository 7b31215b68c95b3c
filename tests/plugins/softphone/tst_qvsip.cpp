/*
 * Exercises the QvSIP engine on its own, with no call media: starting and stopping on each
 * transport, holding its SIP port against other sockets, keeping requests that arrive before any
 * account, refusing guarded operations while stopped, and logging what its setters store and what
 * the stack writes. Each test gets a new engine from init() with an EngineLog attached, and
 * cleanup() prints that log's lines when the test failed before deleting both. The helpers in the
 * anonymous namespace probe a port, hold a port from a child process, and send the engine an
 * INVITE to read back the head of its first response.
 */
#include "enginelog.h"
#include "freeport.h"
#include "hostileseries.h"
#include "qvsip.h"
#include "sipwords.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The writer name on the engine's own log lines; tests match log lines by level, writer and text,
// and stackLinesReachTheLog skips lines with this writer to keep only the stack's.
const QString Engine = QLatin1String(SipWords::WriterEngine);

// Whether something holds `port`. For UDP, a bind to any IPv4 address without sharing fails when
// the port is held. For TCP, a connect to localhost must succeed within one second, so a socket
// that is bound but not listening counts as free.
bool portTaken(QvSIP::ETransport transport, quint16 port)
{
    if (transport == QvSIP::UDP) {
        QUdpSocket probe;
        return !probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
    }
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(1000);
}

// TLS, like TCP, gets a port from FreePort::tcp(); only UDP takes a UDP port.
quint16 freePort(QvSIP::ETransport transport)
{
    return transport == QvSIP::UDP ? FreePort::udp() : FreePort::tcp();
}

// A socket another program (of this user or of `nobody`) binds to the
// engine's port, with address and port reuse as one that means to share it
// would; a child process holds it until the holder goes.
class PortHolder
{
public:
    // Used as both the uid and the gid of the child in bindAs().
    static constexpr uid_t Nobody = 65534;

    // Two pipes: the child writes one byte on `ready` with its bind result and then blocks reading
    // `release`, so its socket lives until the parent closes the write end of `release` in the
    // destructor. If either pipe fails, no child is forked and answered() stays false.
    PortHolder(QvSIP::ETransport transport, const char *host, quint16 port, uid_t uid)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        m_child = fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // 1 when bindAs() bound (and, for TCP, listened), else 0; the parent reads this byte.
            char bound = bindAs(transport, host, port, uid) ? 1 : 0;
            (void)!::write(ready[1], &bound, 1);
            (void)!::read(release[0], &bound, 1);
            // _exit leaves the process without running exit handlers or flushing stdio buffers
            // copied from the parent.
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The only writer of `release`: closing it frees the child.
        m_release = release[1];
        char bound = 0;
        // False when no byte came, for example when the child died before writing, which gives end
        // of file.
        m_answered = ::read(ready[0], &bound, 1) == 1;
        m_bound = bound == 1;
        ::close(ready[0]);
    }
    // `release` is closed before waitpid(): the child is blocked in read() until then, so waiting
    // first would never return.
    ~PortHolder()
    {
        if (m_release >= 0)
            ::close(m_release);
        if (m_child > 0)
            waitpid(m_child, nullptr, 0);
    }
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    bool answered() const { return m_answered; }
    bool bound() const { return m_bound; }

private:
    static bool bindAs(QvSIP::ETransport transport, const char *host, quint16 port, uid_t uid)
    {
        // setgid goes before setuid because, once the uid is no longer privileged, changing the
        // group is refused. A failed switch reports the port as not bound.
        if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0))
            return false;
        const int socket = ::socket(AF_INET, transport == QvSIP::UDP ? SOCK_DGRAM : SOCK_STREAM, 0);
        const int on = 1;
        // Both reuse options are set as a program meaning to share the port would; their results
        // are not checked.
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, host, &address.sin_addr);
        if (::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        // A TCP socket must also listen to hold the port the way a server does; for UDP the bind
        // is enough.
        return transport == QvSIP::UDP || listen(socket, 8) == 0;
    }

    // -1 while no child was forked; the destructor waits only for a positive pid.
    pid_t m_child = -1;
    // Write end of the release pipe, -1 when the pipes were not made.
    int m_release = -1;
    bool m_answered = false;
    bool m_bound = false;
};

// What the engine's port answers to a caller's INVITE (its first response's
// head); the caller's socket goes to `kept` when given.
QByteArray answerToInvite(QvSIP::ETransport transport, quint16 port, std::unique_ptr<QAbstractSocket> *kept = nullptr)
{
    // The agent the request is addressed to and its sender; HostileSeries::methodRequest() builds
    // the INVITE text from these fields.
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.host = QStringLiteral("127.0.0.1");
    target.port = port;
    target.transport = transport == QvSIP::UDP ? QStringLiteral("UDP") : QStringLiteral("TCP");
    target.senderHost = QStringLiteral("127.0.0.1");
    std::unique_ptr<QAbstractSocket> socket;
    if (transport == QvSIP::UDP) {
        socket = std::make_unique<QUdpSocket>();
        // The UDP socket binds to a localhost port picked by the system, so that port can be named
        // in the request as where answers go.
        if (!socket->bind(QHostAddress(QHostAddress::LocalHost)))
            return "no socket";
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        if (!socket->waitForConnected(5000))
            return "no connection";
    }
    // Written into the request so that the engine's response comes back to this socket.
    target.senderPort = socket->localPort();
    const QByteArray invite = HostileSeries::methodRequest(target, "INVITE");
    // UDP needs the destination with each datagram; TCP writes on the connection.
    if (auto *udp = qobject_cast<QUdpSocket *>(socket.get()))
        udp->writeDatagram(invite, QHostAddress::LocalHost, port);
    else
        socket->write(invite);
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            auto *udp = qobject_cast<QUdpSocket *>(socket.get());
            while (udp && udp->hasPendingDatagrams())
                answer += udp->receiveDatagram().data();
            if (!udp)
                answer += socket->readAll();
            // Keep-alives are removed before the check, so only SIP text counts; a blank line
            // marks the end of the first response's head.
            HostileSeries::dropKeepAlives(answer);
            return answer.contains("\r\n\r\n");
        },
        10000);
    // Hands the socket over, so that a TCP caller can watch the connection after the answer.
    if (kept)
        *kept = std::move(socket);
    return answer;
}

} // namespace

class TestQvSip : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void metaTypesCrossQueuedConnections();
    void startsAndStopsOnEachTransport_data();
    void startsAndStopsOnEachTransport();
    void portInUseFailsTheStart_data();
    void portInUseFailsTheStart();
    void sipPortIsTheEnginesAlone_data();
    void sipPortIsTheEnginesAlone();
    void tcpEngineListensAgainAfterItsConnections();
    void requestsBeforeTheAccountsWaitForThem_data();
    void requestsBeforeTheAccountsWaitForThem();
    void guardedOperationsOnStoppedEngine_data();
    void guardedOperationsOnStoppedEngine();
    void stopOnStoppedEngine();
    void settersLogWhatTheyStore_data();
    void settersLogWhatTheyStore();
    void transportOutsideTheEnumIsIgnored();
    void startsWithStunServer();
    void stackLinesReachTheLog_data();
    void stackLinesReachTheLog();

private:
    // The tests read stackInitializationStatus right after this returns, so they rely on start()
    // emitting it before it returns.
    void startOn(QvSIP::ETransport transport, quint16 port);
    // An account whose registrar never answers: the engine takes requests for it.
    void giveAccount();

    QvSIP *m_engine = nullptr;
    // Gathers every line the engine logs; cleanup() prints them when a test failed.
    std::unique_ptr<EngineLog> m_log;
};

void TestQvSip::init()
{
    m_engine = QvSIP::instance(nullptr);
    m_engine->setStackTimers(50, 5, 5);
    m_log = std::make_unique<EngineLog>(m_engine);
}

void TestQvSip::cleanup()
{
    // A failing test shows what the engine logged, as warnings.
    if (QTest::currentTestFailed()) {
        for (const EngineLog::Line &line : m_log->lines())
            qWarning("engine: %s", qPrintable(line.message));
    }
    m_log.reset();
    delete m_engine;
    m_engine = nullptr;
}

void TestQvSip::startOn(QvSIP::ETransport transport, quint16 port)
{
    m_engine->setSipPort(port);
    m_engine->setTransport(transport);
    m_engine->start();
}

void TestQvSip::giveAccount()
{
    // A free UDP port where nothing listens: the registration gets no answer, yet the account
    // exists and the id is not null.
    const QString silent = QStringLiteral("127.0.0.1:%1").arg(FreePort::udp());
    QVERIFY(!m_engine->registerAccount(QStringLiteral("agent1"), QStringLiteral("p"), QStringLiteral("127.0.0.1"),
                                       QString(), true, silent, 0, 60)
                 .isNull());
}

void TestQvSip::metaTypesCrossQueuedConnections()
{
    // Queued connections copy arguments through their meta types, so each type must be known to
    // QMetaType by name.
    for (const char *name : {"ECallState", "EMediaState", "ETransport", "ELogLevel", "SipHeader"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
    const QVariant headers = QVariant::fromValue(SipHeader{{QStringLiteral("X-sid"), QStringLiteral("abc")}});
    // The associative-container converter lets a receiver read it as a variant hash.
    QVERIFY(headers.canConvert<QVariantHash>());
    QCOMPARE(headers.value<QVariantHash>().value(QStringLiteral("X-sid")).toString(), QStringLiteral("abc"));

    QObject receiver;
    QList<QVariantList> received;
    // Both receivers are queued, so their lambdas run only when the event loop turns; that is why
    // `received` is still empty right after the emits.
    connect(
        m_engine, &QvSIP::incomingCall, &receiver,
        [&received](QUuid accId, QUuid callId, QString number, QString name, QHash<QString, QString> map) {
            received.append({accId, callId, number, name, QVariant::fromValue(map)});
        },
        Qt::QueuedConnection);
    connect(
        m_engine, &QvSIP::callStateChanged, &receiver,
        [&received](QUuid callId, QvSIP::ECallState state, QString remark, uint code) {
            received.append({callId, int(state), remark, code});
        },
        Qt::QueuedConnection);
    const QUuid call = QUuid::createUuid();
    // The signals are emitted directly, with no stack started.
    emit m_engine->callStateChanged(call, QvSIP::CONNECTED, QStringLiteral("OK"), 200);
    emit m_engine->incomingCall(QUuid(), call, QStringLiteral("100"), QStringLiteral("Ann"),
                                SipHeader{{QStringLiteral("i"), QStringLiteral("agent")}});
    QVERIFY(received.isEmpty());
    QTRY_COMPARE(received.size(), 2);
    // Queued calls are delivered in order: callStateChanged, emitted first, comes first.
    QCOMPARE(received.at(0).at(1).toInt(), int(QvSIP::CONNECTED));
    QCOMPARE(received.at(1).at(4).value<SipHeader>().value(QStringLiteral("i")), QStringLiteral("agent"));
}

void TestQvSip::startsAndStopsOnEachTransport_data()
{
    QTest::addColumn<QvSIP::ETransport>("transport");
    QTest::newRow("udp") << QvSIP::UDP;
    QTest::newRow("tcp") << QvSIP::TCP;
    QTest::newRow("tls") << QvSIP::TLS;
}

void TestQvSip::startsAndStopsOnEachTransport()
{
    QFETCH(QvSIP::ETransport, transport);
    // The certificate and key are set for every row; only the TLS row needs them.
    TestCertificate certificate;
    QVERIFY(certificate.isValid());
    m_engine->setTlsCertificateFile(certificate.certificateFile());
    m_engine->setTlsPrivateKeyFile(certificate.keyFile());
    QSignalSpy started(m_engine, &QvSIP::stackInitializationStatus);
    QSignalSpy stopped(m_engine, &QvSIP::stackShutdownStatus);
    const quint16 port = freePort(transport);

    startOn(transport, port);
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0), (QVariantList{true, QStringLiteral("SIP Stack is Running")}));
    QVERIFY(m_engine->isRunning());
    QVERIFY(m_log->has(QvSIP::LOG_INFO, Engine, QStringLiteral("QvSIP is Running")));
    // After the start the engine holds the port on its transport, and after the stop it has let it
    // go.
    QVERIFY(portTaken(transport, port));

    m_engine->stop();
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped.at(0), (QVariantList{true, QStringLiteral("SIP successfully stopped")}));
    QVERIFY(!m_engine->isRunning());
    QVERIFY(m_log->has(QvSIP::LOG_DEBUG, Engine, QStringLiteral("Hangup all calls")));
    QVERIFY(m_log->has(QvSIP::LOG_INFO, Engine, QStringLiteral("QvSIP is Stoped")));
    QVERIFY(!portTaken(transport, port));

    // A new start makes a new stack.
    startOn(transport, port);
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(1).at(0).toBool(), true);
}

void TestQvSip::portInUseFailsTheStart_data()
{
    QTest::addColumn<QvSIP::ETransport>("transport");
    QTest::newRow("udp") << QvSIP::UDP;
    QTest::newRow("tcp") << QvSIP::TCP;
}

void TestQvSip::portInUseFailsTheStart()
{
    QFETCH(QvSIP::ETransport, transport);
    // Only one holder is used, chosen by the transport, and both live until the test returns.
    QUdpSocket udpHolder;
    QTcpServer tcpHolder;
    const quint16 port = freePort(transport);
    if (transport == QvSIP::UDP)
        QVERIFY(udpHolder.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
    else
        QVERIFY(tcpHolder.listen(QHostAddress::AnyIPv4, port));
    QSignalSpy started(m_engine, &QvSIP::stackInitializationStatus);

    startOn(transport, port);
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0), (QVariantList{false, QStringLiteral("Sip Port already in use")}));
    QVERIFY(!m_engine->isRunning());
    QVERIFY(m_log->hasMatch(QvSIP::LOG_ERROR, Engine,
                            QRegularExpression(QStringLiteral("^Transport configuration Failed,Error: .+"))));
    // A failed start leaves the engine stopped, so registration is refused with a null id.
    QVERIFY(m_engine->registerAccount(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("d"), QString(), false,
                                      QString(), 0, 60)
                .isNull());

    // Another port works.
    startOn(transport, freePort(transport));
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(1), (QVariantList{true, QStringLiteral("SIP Stack is Running")}));
}

void TestQvSip::sipPortIsTheEnginesAlone_data()
{
    QTest::addColumn<QvSIP::ETransport>("transport");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("nobody");
    QTest::addColumn<bool>("first");
    // Two transports, two hosts, two users and two orders: 16 rows.
    for (const auto transport : {QvSIP::UDP, QvSIP::TCP}) {
        for (const QByteArray host : {"0.0.0.0", "127.0.0.1"}) {
            for (const bool nobody : {false, true}) {
                for (const bool first : {false, true})
                    QTest::addRow("%s, %s, %s, %s", transport == QvSIP::UDP ? "udp" : "tcp", host.constData(),
                                  nobody ? "nobody" : "this user", first ? "bound first" : "bound after")
                        << transport << host << nobody << first;
            }
        }
    }
}

// Another socket on the engine's port, of any user, bound to any address,
// before or after the engine: it never shares the port, so the customers'
// calls reach the engine or the engine says it could not start.
void TestQvSip::sipPortIsTheEnginesAlone()
{
    QFETCH(QvSIP::ETransport, transport);
    QFETCH(QByteArray, host);
    QFETCH(bool, nobody);
    QFETCH(bool, first);
    // Another user's socket or this user's own.
    const uid_t uid = nobody ? PortHolder::Nobody : getuid();
    const quint16 port = freePort(transport);
    QSignalSpy started(m_engine, &QvSIP::stackInitializationStatus);
    // The holder lives only inside this block, so the port is held throughout the start and
    // released on return.
    if (first) {
        PortHolder holder(transport, host.constData(), port, uid);
        QVERIFY(holder.answered());
        QVERIFY(holder.bound());
        startOn(transport, port);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0), (QVariantList{false, QStringLiteral("Sip Port already in use")}));
        QVERIFY(!m_engine->isRunning());
        return;
    }
    startOn(transport, port);
    QVERIFY(m_engine->isRunning());
    // The child binds after the engine: with the reuse options set, the bind still fails, so
    // bound() is false while answered() is true.
    PortHolder holder(transport, host.constData(), port, uid);
    QVERIFY(holder.answered());
    QVERIFY(!holder.bound());
    // Without an account the engine would keep the INVITE (see
    // requestsBeforeTheAccountsWaitForThem) and send no answer.
    giveAccount();
    const QByteArray answer = answerToInvite(transport, port);
    QVERIFY2(answer.startsWith("SIP/2.0 "), answer.left(200).constData());
}

// Connections the engine closed linger on its port for a while: a TCP
// engine started again on that port listens all the same.
void TestQvSip::tcpEngineListensAgainAfterItsConnections()
{
    const quint16 port = freePort(QvSIP::TCP);
    QSignalSpy started(m_engine, &QvSIP::stackInitializationStatus);
    startOn(QvSIP::TCP, port);
    QVERIFY(m_engine->isRunning());
    giveAccount();
    std::unique_ptr<QAbstractSocket> caller;
    const QByteArray answer = answerToInvite(QvSIP::TCP, port, &caller);
    QVERIFY2(answer.startsWith("SIP/2.0 "), answer.left(200).constData());
    // The engine closes the connection first: it lingers on the engine's side.
    m_engine->stop();
    QVERIFY(!m_engine->isRunning());
    // Waiting until the caller sees the connection closed shows the engine closed it first.
    QTRY_COMPARE(caller->state(), QAbstractSocket::UnconnectedState);

    startOn(QvSIP::TCP, port);
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(1), (QVariantList{true, QStringLiteral("SIP Stack is Running")}));
}

void TestQvSip::requestsBeforeTheAccountsWaitForThem_data()
{
    QTest::addColumn<QvSIP::ETransport>("transport");
    QTest::addColumn<QByteArray>("method");
    // Four methods on two transports: 8 rows.
    for (const char *method : {"INVITE", "MESSAGE", "OPTIONS", "SUBSCRIBE"}) {
        QTest::addRow("%s UDP", method) << QvSIP::UDP << QByteArray(method);
        QTest::addRow("%s TCP", method) << QvSIP::TCP << QByteArray(method);
    }
}

// A restarted engine is still registered before its accounts are back: a new
// request then is not refused as for nobody (a customer's call lost) but kept,
// and answered once the accounts are there, without its sender repeating it
// (over a connection it never would).
void TestQvSip::requestsBeforeTheAccountsWaitForThem()
{
    QFETCH(QvSIP::ETransport, transport);
    QFETCH(QByteArray, method);
    const bool tcp = transport == QvSIP::TCP;
    const quint16 port = tcp ? FreePort::tcp() : FreePort::udp();
    startOn(transport, port);
    QVERIFY(m_engine->isRunning());
    std::unique_ptr<QAbstractSocket> sender;
    if (tcp)
        sender = std::make_unique<QTcpSocket>();
    else
        sender = std::make_unique<QUdpSocket>();
    // Binding before connecting fixes the local port for TCP too, so it can be written into the
    // request as the sender's port.
    QVERIFY(sender->bind(QHostAddress(QHostAddress::LocalHost)));
    if (tcp) {
        sender->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(sender->waitForConnected(5000));
    }
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.host = QStringLiteral("127.0.0.1");
    target.port = port;
    target.transport = tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    target.senderHost = QStringLiteral("127.0.0.1");
    target.senderPort = sender->localPort();
    const QByteArray request = HostileSeries::methodRequest(target, method);
    auto *udp = qobject_cast<QUdpSocket *>(sender.get());
    // The whole request must go out in one write.
    if (udp)
        QCOMPARE(udp->writeDatagram(request, QHostAddress::LocalHost, port), qint64(request.size()));
    else
        QCOMPARE(sender->write(request), qint64(request.size()));
    // The engine logs exactly once that it kept the request.
    QTRY_VERIFY(m_log->countContaining(QStringLiteral("kept: the phone's accounts are not set up yet")) == 1);
    QByteArray answer;
    // Adds what has arrived so far to `answer`, without waiting.
    const auto read = [&] {
        while (udp && udp->hasPendingDatagrams())
            answer += udp->receiveDatagram().data();
        if (!udp)
            answer += sender->readAll();
        HostileSeries::dropKeepAlives(answer);
    };
    read();
    // No answer before an account exists.
    QVERIFY2(answer.isEmpty(), answer.left(200).constData());

    giveAccount();
    // Once an account is given, the kept request is answered within ten seconds, and not with 404.
    QVERIFY(QTest::qWaitFor([&] { read(); return answer.startsWith("SIP/2.0 "); }, 10000));
    QVERIFY2(!answer.startsWith("SIP/2.0 404"), answer.left(200).constData());
    QTRY_VERIFY(m_log->countContaining(QStringLiteral("requests kept for the phone's accounts are let in")) == 1);
}

void TestQvSip::guardedOperationsOnStoppedEngine_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
    // The texts are the engine's exact wording, spelling included, logged after
    // SipWords::GuardPrefix.
    QTest::newRow("register") << "register" << "Account Registartion failed";
    QTest::newRow("unregister") << "unregister" << "unregister account failed";
    QTest::newRow("pager") << "pager" << "Failed to send IM Message";
}

void TestQvSip::guardedOperationsOnStoppedEngine()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);
    QSignalSpy registrations(m_engine, &QvSIP::registrationStateChanged);
    if (operation == QLatin1String("register")) {
        QVERIFY(m_engine->registerAccount(QStringLiteral("agent"), QStringLiteral("pw"), QStringLiteral("vexto.test"),
                                          QStringLiteral("Agent"), false, QString(), 0, 60)
                    .isNull());
    } else if (operation == QLatin1String("unregister")) {
        m_engine->unregisterAccount(QUuid::createUuid());
    } else {
        QVERIFY(!m_engine->sendPager(QUuid::createUuid(), QStringLiteral("100"), QStringLiteral("hi")));
    }
    // The guard's error is the only line logged: the refused operation writes nothing else.
    QCOMPARE(m_log->lines().size(), 1);
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine, QLatin1String(SipWords::GuardPrefix) + text));
    QCOMPARE(registrations.size(), 0);
}

void TestQvSip::stopOnStoppedEngine()
{
    QSignalSpy stopped(m_engine, &QvSIP::stackShutdownStatus);
    // What stop() reports when the stack is not running; deleting the engine reports the same.
    const QString text = QStringLiteral("Failed to Stop SIP Stack,SIP stack is not running");
    m_engine->stop();
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped.at(0), (QVariantList{false, text}));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine, text));

    // Deleting a stopped engine runs its stop first.
    QSignalSpy stoppedAtDeletion(m_engine, &QvSIP::stackShutdownStatus);
    // Cleared so that only the lines written while the engine is deleted are checked; the log
    // outlives the engine here.
    m_log->clear();
    delete m_engine;
    m_engine = nullptr;
    QCOMPARE(stoppedAtDeletion.size(), 1);
    QCOMPARE(stoppedAtDeletion.at(0), (QVariantList{false, text}));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine, text));
}

void TestQvSip::settersLogWhatTheyStore_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("line");
    // Each value is text, turned into the setter's argument type below; transport "1" is logged as
    // TCP.
    QTest::newRow("log level") << "logLevel" << "4" << "QvSIP Log level set to 4";
    QTest::newRow("transport") << "transport" << "1" << "Transport set to TCP";
    // The CA, certificate and key paths are logged trimmed, while the STUN server is logged as
    // given, spaces included.
    QTest::newRow("ca trimmed") << "ca" << "  /etc/ca.pem " << "CA List file path :/etc/ca.pem";
    QTest::newRow("cert trimmed") << "cert" << " /etc/c.pem" << "Certificate file path :/etc/c.pem";
    QTest::newRow("key trimmed") << "key" << "/etc/k.pem  " << "PrivateKey file path :/etc/k.pem";
    QTest::newRow("verify off") << "verify" << "0" << "Verify Tls Certificate set to :0";
    QTest::newRow("stun untrimmed") << "stun" << " stun.test " << "Setting stun server : stun.test ";
}

void TestQvSip::settersLogWhatTheyStore()
{
    QFETCH(QString, setter);
    QFETCH(QString, value);
    QFETCH(QString, line);
    if (setter == QLatin1String("logLevel"))
        m_engine->setLogLevel(value.toInt());
    else if (setter == QLatin1String("transport"))
        m_engine->setTransport(QvSIP::ETransport(value.toInt()));
    else if (setter == QLatin1String("ca"))
        m_engine->setTlsCaFile(value);
    else if (setter == QLatin1String("cert"))
        m_engine->setTlsCertificateFile(value);
    else if (setter == QLatin1String("key"))
        m_engine->setTlsPrivateKeyFile(value);
    else if (setter == QLatin1String("verify"))
        m_engine->setVerifyTlsServer(value.toInt());
    else
        m_engine->setStunServer(value);
    // Each setter writes exactly one debug line.
    QCOMPARE(m_log->lines().size(), 1);
    QVERIFY2(m_log->has(QvSIP::LOG_DEBUG, Engine, line), qPrintable(m_log->lines().value(0).message));
}

void TestQvSip::transportOutsideTheEnumIsIgnored()
{
    m_engine->setTransport(QvSIP::TCP);
    // 7 is outside the enum: the engine logs the line with no name after it, and it still starts
    // on TCP, the transport set before.
    m_engine->setTransport(QvSIP::ETransport(7));
    QVERIFY(m_log->has(QvSIP::LOG_DEBUG, Engine, QStringLiteral("Transport set to ")));
    const quint16 port = FreePort::tcp();
    m_engine->setSipPort(port);
    m_engine->start();
    QVERIFY(m_engine->isRunning());
    QVERIFY(portTaken(QvSIP::TCP, port));
}

// STUN only serves media candidates; an unreachable server does not stop the start.
void TestQvSip::startsWithStunServer()
{
    QSignalSpy started(m_engine, &QvSIP::stackInitializationStatus);
    // A free UDP port where nothing answers as a STUN server.
    m_engine->setStunServer(QStringLiteral("127.0.0.1:%1").arg(FreePort::udp()));
    startOn(QvSIP::UDP, FreePort::udp());
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0), (QVariantList{true, QStringLiteral("SIP Stack is Running")}));
}

void TestQvSip::stackLinesReachTheLog_data()
{
    QTest::addColumn<bool>("messageLogging");
    QTest::newRow("messages logged") << true;
    QTest::newRow("messages not logged") << false;
}

// The stack's own lines arrive as trace lines written by the stack part,
// without their line end; whole SIP messages only with message logging on.
void TestQvSip::stackLinesReachTheLog()
{
    QFETCH(bool, messageLogging);
    m_engine->setLogLevel(4);
    m_engine->setMessageLogging(messageLogging);
    startOn(QvSIP::UDP, FreePort::udp());
    QVERIFY(m_engine->isRunning());
    // A REGISTER towards a port where nothing listens puts SIP on the wire.
    const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(FreePort::udp());
    QVERIFY(!m_engine->registerAccount(QStringLiteral("agent"), QStringLiteral("pw"), QStringLiteral("vexto.test"),
                                       QStringLiteral("Agent"), true, nowhere, 0, 60)
                 .isNull());
    // Waits until a REGISTER line appears, then 200 ms more, so the stack's lines around it are in
    // the log too.
    QTRY_VERIFY(m_log->countContaining(QStringLiteral("REGISTER")) > 0);
    QTest::qWait(200);

    QSet<QString> writers;
    bool dumpSeen = false;
    for (const EngineLog::Line &line : m_log->lines()) {
        // Lines of the engine and of the account are left out; every other writer is a part of the
        // stack.
        if (line.writtenBy == Engine || line.writtenBy == QLatin1String(SipWords::WriterAccount))
            continue;
        writers.insert(line.writtenBy);
        QCOMPARE(line.level, QvSIP::LOG_TRACE);
        QVERIFY2(!line.message.endsWith(QLatin1Char('\n')), qPrintable(line.message));
        // The full request line of the REGISTER appears only when whole messages are dumped, so it
        // must be seen exactly when message logging is on.
        dumpSeen = dumpSeen || line.message.contains(QStringLiteral("REGISTER sip:vexto.test SIP/2.0"));
    }
    QVERIFY(writers.contains(QStringLiteral("belle-sip")));
    QVERIFY(writers.contains(QStringLiteral("liblinphone")));
    QCOMPARE(dumpSeen, messageLogging);
}

VEXTO_TEST_GUILESS_MAIN(TestQvSip)
#include "tst_qvsip.moc"
