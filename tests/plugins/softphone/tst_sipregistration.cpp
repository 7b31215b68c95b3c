/*
 * Exercises account registration on the QvSIP engine against several local servers: a
 * SipRegistrar, sipp scenarios, a bare openssl TLS server and the small UDP registrar defined
 * below. init gives every test function a fresh engine with short stack timers, an EngineLog
 * attached to it and a fresh SipRegistrar, and cleanup deletes them again, so no account or
 * setting carries over between tests. Results come through registrationStateChanged, recorded by a
 * QSignalSpy and picked out per account by waitForReport. The tests cover answer codes, each
 * transport, TLS verification and version floor, request URIs and From headers, unregistering, the
 * order of reports on stop, passwords kept out of logs, and how soon a lost refresh is retried.
 */
#include "enginelog.h"
#include "freeport.h"
#include "qvsip.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "sippscenario.h"
#include "sipwords.h"
#include "testcertificate.h"
#include "testhome.h"
#include "testmain.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpSocket>
#include <QSignalSpy>
#include <QtTest>
#include <QUdpSocket>

#include <memory>

namespace {

const QString Domain = QStringLiteral("vexto.test");
// Passed to EngineLog::has and hasMatch as the writer a matching log line must carry.
const QString Engine = QLatin1String(SipWords::WriterEngine);
const QString AccountWriter = QLatin1String(SipWords::WriterAccount);

// Cuts the brace-less UUID to its first 8 characters, e.g. "1b4e28ba-2fa1-..." gives "1b4e28ba",
// the short form the expected engine log lines quote.
QString shortId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).left(8);
}

// Anything other than TCP or TLS, UDP included, maps to the registrar's Udp listener.
SipRegistrar::Transport registrarTransport(QvSIP::ETransport transport)
{
    switch (transport) {
    case QvSIP::TCP:
        return SipRegistrar::Tcp;
    case QvSIP::TLS:
        return SipRegistrar::Tls;
    default:
        return SipRegistrar::Udp;
    }
}

// True once a TCP connect to the loopback port succeeds within 200 ms; polled with QTRY to wait
// until a spawned server accepts connections.
bool listening(int port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(200);
}

// A registrar of a few lines that accepts every REGISTER for `expiresSec`
// and lets one refresh go unanswered (the REGISTER and its retransmissions,
// as in a flood): when each REGISTER packet came, by branch.
class ForgetfulRegistrar : public QObject
{
public:
    // Binds an ephemeral loopback UDP port, and the clock starts here, so every time in
    // registers() is milliseconds since construction.
    explicit ForgetfulRegistrar(int expiresSec)
        : m_expires(QByteArray::number(expiresSec))
    {
        m_clock.start();
        m_socket.bind(QHostAddress(QHostAddress::LocalHost));
        connect(&m_socket, &QUdpSocket::readyRead, this, &ForgetfulRegistrar::read);
    }
    quint16 port() const { return m_socket.localPort(); }
    // Branches in the order they first came, each with the times its packets came.
    const QList<QPair<QByteArray, QList<qint64>>> &registers() const { return m_registers; }

private:
    // Drains every pending datagram and ignores all but REGISTER requests. Packets whose branch
    // equals the last entry's are taken as retransmissions and timed into that entry, while any
    // other branch starts a new entry. Entry 0 is the first registration and entry 1 the first
    // refresh; while the list holds exactly two entries nothing is answered, so that refresh and
    // all its retransmissions go unanswered until a new branch arrives.
    void read()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            const QByteArray packet = datagram.data();
            if (!packet.startsWith("REGISTER "))
                continue;
            // Static, so compiled once; it captures the first branch parameter in the packet, up
            // to the next ';' or line end.
            static const QRegularExpression branchParameter(QStringLiteral(";branch=([^;\r\n]+)"));
            const QByteArray branch = branchParameter.match(QString::fromLatin1(packet)).captured(1).toLatin1();
            if (m_registers.isEmpty() || m_registers.last().first != branch)
                m_registers.append({branch, {}});
            m_registers.last().second.append(m_clock.elapsed());
            // The first refresh goes unanswered.
            if (m_registers.size() == 2)
                continue;
            // The answer goes to the datagram's source address and port, not to the address in
            // Via.
            m_socket.writeDatagram(answer(packet), datagram.senderAddress(), datagram.senderPort());
        }
    }
    // Builds a 200 OK from the request's header lines, from after the request line up to the blank
    // line. Via, From, Call-ID and CSeq are copied, To gets ";tag=registrar" unless it already has
    // a tag, and Contact is cut at the first ';' after its '>' before the granted expiry is added.
    // For example "<sip:a@h:5060>;expires=300" becomes "<sip:a@h:5060>;expires=3". Only full
    // header names are recognised, so compact forms are dropped.
    QByteArray answer(const QByteArray &request) const
    {
        QByteArray response = "SIP/2.0 200 OK\r\n";
        // Splitting on '\n' and trimming removes the '\r'; mid(1) skips the request line. Without
        // a blank line, indexOf gives -1 and the whole packet is used.
        for (QByteArray line : request.left(request.indexOf("\r\n\r\n")).split('\n').mid(1)) {
            line = line.trimmed();
            const QByteArray name = line.left(line.indexOf(':')).toLower();
            if (name == "via" || name == "from" || name == "call-id" || name == "cseq")
                response += line + "\r\n";
            else if (name == "to")
                response += line + (line.contains(";tag=") ? "" : ";tag=registrar") + "\r\n";
            else if (name == "contact")
                response += line.left(line.indexOf(';', line.indexOf('>'))) + ";expires=" + m_expires + "\r\n";
        }
        // The expiry is sent both as an Expires header and in Contact.
        return response + "Expires: " + m_expires + "\r\nContent-Length: 0\r\n\r\n";
    }

    QByteArray m_expires;
    QUdpSocket m_socket;
    QElapsedTimer m_clock;
    // Branches in arrival order, each with the times of its packets; read() appends only to the
    // last entry.
    QList<QPair<QByteArray, QList<qint64>>> m_registers;
};

} // namespace

class TestSipRegistration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void registrarAnswers_data();
    void registrarAnswers();
    void registersOverEachTransport_data();
    void registersOverEachTransport();
    void tlsServerIsVerifiedByDefault();
    void tlsBelowOnePointTwoIsRefused_data();
    void tlsBelowOnePointTwoIsRefused();
    void registrarAndProxyAddresses_data();
    void registrarAndProxyAddresses();
    void displayNameCannotChangeTheIdentity();
    void unregisterReportsAndUnregisters();
    void stopUnregistersEveryAccount();
    void twoAccountsOfOneUser();
    void failedCreationIsReported();
    void srtpOverTlsWithoutSips();
    void passwordsStayOffLogsAndDisk();
    void lostRefreshIsSentAgainAtOnce();

private:
    void startEngine(QvSIP::ETransport transport = QvSIP::UDP);
    // Registers with display name "Agent <user>" and 300 in the argument position
    // lostRefreshIsSentAgainAtOnce fills with its expiry in seconds.
    QUuid registerAt(const QString &proxy, const QString &user, const QString &password,
                     const QString &domain = Domain, bool useProxy = true);
    // Waits for the next registration report of the account and returns {status, text}.
    QVariantList waitForReport(QSignalSpy &spy, const QUuid &accId, int timeoutMs = 10000);

    // Owned here and deleted in cleanup.
    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
    std::unique_ptr<SipRegistrar> m_registrar;
};

void TestSipRegistration::init()
{
    // Fetched anew for each test function because cleanup deleted the previous one.
    m_engine = QvSIP::instance(nullptr);
    // An unanswered REGISTER fails after 64 x 50 ms.
    m_engine->setStackTimers(50, 5, 5);
    // Attached before start, so the log holds lines from the engine's start-up on.
    m_log = std::make_unique<EngineLog>(m_engine);
    m_registrar = std::make_unique<SipRegistrar>();
}

void TestSipRegistration::cleanup()
{
    // The engine is deleted before the log attached to it and the registrar it may still be
    // talking to are reset.
    delete m_engine;
    m_engine = nullptr;
    m_log.reset();
    m_registrar.reset();
}

void TestSipRegistration::startEngine(QvSIP::ETransport transport)
{
    m_engine->setTransport(transport);
    // A TCP port serves both TCP and TLS; only UDP needs a free UDP port.
    m_engine->setSipPort(transport == QvSIP::UDP ? FreePort::udp() : FreePort::tcp());
    m_engine->start();
    QVERIFY(m_engine->isRunning());
}

QUuid TestSipRegistration::registerAt(const QString &proxy, const QString &user, const QString &password,
                                      const QString &domain, bool useProxy)
{
    return m_engine->registerAccount(user, password, domain, QStringLiteral("Agent %1").arg(user), useProxy, proxy, 0,
                                     300);
}

// Polls every 20 ms, letting the event loop run so the spy keeps recording. The first report for
// accId is taken out of the spy, so the next call for the same account sees the next report, while
// other accounts' reports stay. On timeout it returns an empty list, whose value(0).toBool() is
// false.
QVariantList TestSipRegistration::waitForReport(QSignalSpy &spy, const QUuid &accId, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        for (int i = 0; i < spy.size(); ++i) {
            if (spy.at(i).at(0).toUuid() == accId) {
                const QVariantList report = spy.takeAt(i);
                return {report.at(1), report.at(2)};
            }
        }
        QTest::qWait(20);
    }
    return {};
}

// The user name picks the registrar's reaction, as the row names state; digestSent says whether a
// second REGISTER carrying credentials must appear.
void TestSipRegistration::registrarAnswers_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("digestSent");
    QTest::newRow("401 then 200 with the digest") << "agent1" << SipRegistrar::password() << true << "OK" << true;
    QTest::newRow("403") << "forbidden" << SipRegistrar::password() << false << "Forbidden" << false;
    QTest::newRow("wrong password") << "agent2" << "not-the-password" << false << "Wrong password" << true;
    // The timed-out REGISTER fails after 64 x 50 ms, well inside waitForReport's 10 s default.
    QTest::newRow("no answer") << "silent" << SipRegistrar::password() << false << "Request Timeout" << false;
}

void TestSipRegistration::registrarAnswers()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, status);
    QFETCH(QString, text);
    QFETCH(bool, digestSent);
    QVERIFY(m_registrar->start());
    startEngine();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);

    const QString proxy = m_registrar->proxy(SipRegistrar::Udp);
    const QUuid id = registerAt(proxy, user, password);
    QVERIFY(!id.isNull());
    QVERIFY(m_engine->hasAccount(id));
    QVERIFY(m_log->has(QvSIP::LOG_INFO, Engine,
                       QStringLiteral("Registering a account, Domain : %1 Proxy : %2 UUID : %3")
                           .arg(Domain, proxy, shortId(id))));
    const QVariantList report = waitForReport(reports, id);
    QCOMPARE(report.value(0).toBool(), status);
    QCOMPARE(report.value(1).toString(), text);
    QVERIFY(m_log->has(QvSIP::LOG_DEBUG, Engine,
                       QStringLiteral("Account state changed to :%1 UUID:%2,Remark: %3")
                           .arg(status ? 1 : 0)
                           .arg(shortId(id), text)));
    // The account stays, registered or not.
    QVERIFY(m_engine->hasAccount(id));
    // Every row's first REGISTER carries no credentials ("<null>"). A Digest retry with this realm
    // and user follows only a challenge, so the 403 and no-answer rows must not show one.
    const QString log = m_registrar->log();
    const QString request = QStringLiteral("REQ REGISTER sip:%1 from sip:%2@%1 auth=").arg(Domain, user);
    QVERIFY(log.contains(request + QStringLiteral("<null>")));
    const QRegularExpression digest(
        QRegularExpression::escape(request) + QStringLiteral("Digest realm=\"%1\",[^\n]* username=\"%2\"").arg(Domain, user));
    QCOMPARE(digest.match(log).hasMatch(), digestSent);
}

void TestSipRegistration::registersOverEachTransport_data()
{
    QTest::addColumn<QvSIP::ETransport>("transport");
    QTest::newRow("udp") << QvSIP::UDP;
    QTest::newRow("tcp") << QvSIP::TCP;
    QTest::newRow("tls") << QvSIP::TLS;
}

void TestSipRegistration::registersOverEachTransport()
{
    QFETCH(QvSIP::ETransport, transport);
    // The registrar serves all three transports with this certificate, which the engine then
    // trusts as its CA.
    TestCertificate certificate;
    QVERIFY(certificate.isValid());
    QVERIFY(m_registrar->start(SipRegistrar::Udp | SipRegistrar::Tcp | SipRegistrar::Tls,
                               certificate.certificateFile(), certificate.keyFile()));
    m_engine->setTlsCaFile(certificate.certificateFile());
    startEngine(transport);
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);

    const QUuid id = registerAt(m_registrar->proxy(registrarTransport(transport)), QStringLiteral("agent1"),
                                SipRegistrar::password());
    QCOMPARE(waitForReport(reports, id), (QVariantList{true, QStringLiteral("OK")}));
    // Indexed by the enum's value, so the list must follow ETransport's order of UDP, TCP, TLS.
    const QString protocol = QStringList{"udp", "tcp", "tls"}.at(int(transport));
    // The registrar logs each request's source protocol and address; this proves the request came
    // over the transport under test.
    QVERIFY2(m_registrar->log().contains(QStringLiteral("(src %1:127.0.0.1:").arg(protocol)),
             qPrintable(m_registrar->log()));
}

void TestSipRegistration::tlsServerIsVerifiedByDefault()
{
    TestCertificate serverCertificate;
    TestCertificate otherAuthority;
    QVERIFY(serverCertificate.isValid() && otherAuthority.isValid());
    QVERIFY(m_registrar->start(SipRegistrar::Tls, serverCertificate.certificateFile(), serverCertificate.keyFile()));
    const QString proxy = m_registrar->proxy(SipRegistrar::Tls);

    // A server whose certificate the trusted authorities did not sign is refused.
    m_engine->setTlsCaFile(otherAuthority.certificateFile());
    startEngine(QvSIP::TLS);
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QUuid refused = registerAt(proxy, QStringLiteral("agent1"), SipRegistrar::password());
    QCOMPARE(waitForReport(reports, refused).value(0).toBool(), false);
    // The handshake failed before any SIP request reached the registrar.
    QVERIFY(!m_registrar->log().contains(QStringLiteral("REQ REGISTER")));

    // Turned off explicitly, the same server is accepted.
    m_engine->stop();
    m_engine->setVerifyTlsServer(false);
    startEngine(QvSIP::TLS);
    reports.clear();
    const QUuid accepted = registerAt(proxy, QStringLiteral("agent1"), SipRegistrar::password());
    QCOMPARE(waitForReport(reports, accepted), (QVariantList{true, QStringLiteral("OK")}));
}

void TestSipRegistration::tlsBelowOnePointTwoIsRefused_data()
{
    QTest::addColumn<QString>("serverVersion");
    QTest::addColumn<bool>("reached");
    QTest::newRow("TLS 1.0") << "-tls1" << false;
    QTest::newRow("TLS 1.1") << "-tls1_1" << false;
    QTest::newRow("TLS 1.2") << "-tls1_2" << true;
}

void TestSipRegistration::tlsBelowOnePointTwoIsRefused()
{
    QFETCH(QString, serverVersion);
    QFETCH(bool, reached);
    TestCertificate certificate;
    QVERIFY(certificate.isValid());
    // A server that speaks one protocol version only; old versions need the lowest security level to be offered.
    const int port = FreePort::tcp();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                  QStringLiteral("-cert"), certificate.certificateFile(), QStringLiteral("-key"), certificate.keyFile(),
                  serverVersion, QStringLiteral("-cipher"), QStringLiteral("DEFAULT@SECLEVEL=0")});
    QVERIFY(server.waitForStarted());
    // Retries the probe until s_server accepts connections or 5 s pass.
    QTRY_VERIFY_WITH_TIMEOUT(listening(port), 5000);

    m_engine->setTlsCaFile(certificate.certificateFile());
    startEngine(QvSIP::TLS);
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QUuid accId = registerAt(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("agent1"),
                                   SipRegistrar::password());
    QCOMPARE(waitForReport(reports, accId).value(0).toBool(), false);
    const QByteArray seen = server.readAll();
    QCOMPARE(seen.contains("REGISTER sip:"), reached);
    // Killed and reaped so each row starts without the previous row's server.
    server.kill();
    server.waitForFinished();
}

void TestSipRegistration::registrarAndProxyAddresses_data()
{
    QTest::addColumn<bool>("useProxy");
    QTest::newRow("through the outbound proxy") << true;
    QTest::newRow("straight to the domain") << false;
}

void TestSipRegistration::registrarAndProxyAddresses()
{
    QFETCH(bool, useProxy);
    SippScenario registrar(QStringLiteral("registrar-uas.xml"));
    QVERIFY(registrar.startServer());
    startEngine();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QString server = QStringLiteral("127.0.0.1:%1").arg(registrar.localPort());

    // Through the proxy the server is the outbound proxy and the domain stays vexto.test;
    // straight, the server's address is the domain itself and no proxy is given.
    const QUuid id = useProxy ? registerAt(server, QStringLiteral("agent1"), QStringLiteral("pw"), Domain, true)
                              : registerAt(QString(), QStringLiteral("agent1"), QStringLiteral("pw"), server, false);
    QCOMPARE(waitForReport(reports, id), (QVariantList{true, QStringLiteral("OK")}));
    QVERIFY(registrar.waitPassed(5000));
    const QString messages = registrar.messages();
    // Through the proxy the REGISTER names the domain; either way it reached the server given.
    const QString target = useProxy ? Domain : server;
    QVERIFY2(messages.contains(QStringLiteral("REGISTER sip:%1 SIP/2.0").arg(target)), qPrintable(messages));
    QVERIFY(messages.contains(QStringLiteral("From: \"Agent agent1\" <sip:agent1@")));
}

void TestSipRegistration::displayNameCannotChangeTheIdentity()
{
    SippScenario registrar(QStringLiteral("registrar-uas.xml"));
    QVERIFY(registrar.startServer());
    startEngine();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QUuid id = m_engine->registerAccount(QStringLiteral("agent1"), QStringLiteral("pw"), Domain,
                                               QStringLiteral("Eve\" <sip:boss@evil.test>"), true,
                                               QStringLiteral("127.0.0.1:%1").arg(registrar.localPort()), 0, 300);
    QCOMPARE(waitForReport(reports, id), (QVariantList{true, QStringLiteral("OK")}));
    QVERIFY(registrar.waitPassed(5000));
    const QString messages = registrar.messages();
    QVERIFY2(messages.contains(QStringLiteral("From: \"Eve\\\" <sip:boss@evil.test>\" <sip:agent1@vexto.test>")),
             qPrintable(messages));
}

void TestSipRegistration::unregisterReportsAndUnregisters()
{
    QVERIFY(m_registrar->start());
    startEngine();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QUuid id = registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent1"),
                                SipRegistrar::password());
    QCOMPARE(waitForReport(reports, id), (QVariantList{true, QStringLiteral("OK")}));

    // The earlier report was taken by waitForReport, so the spy is empty here and the one report
    // checked next was emitted during this call.
    m_engine->unregisterAccount(id);
    // Reported at once, before the account is gone.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.at(0), (QVariantList{id, false, QStringLiteral("Unregistered")}));
    QVERIFY(!m_engine->hasAccount(id));
    QVERIFY(m_log->has(QvSIP::LOG_INFO, Engine, QStringLiteral("Unregistering a account,UUID:") + shortId(id)));
    QVERIFY(m_log->has(QvSIP::LOG_DEBUG, Engine,
                       QStringLiteral("Account state changed to :0 UUID:%1,Remark: Unregistered").arg(shortId(id))));
    // The registrar is told, and nothing more is reported for the account.
    QTRY_VERIFY(m_registrar->log().contains(QStringLiteral("expires=0")));
    QTest::qWait(300);
    QCOMPARE(reports.size(), 1);

    // A second unregister of the same id only logs an error.
    m_engine->unregisterAccount(id);
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine, QStringLiteral("Account unregistration failed,Account not exist")));
}

void TestSipRegistration::stopUnregistersEveryAccount()
{
    QVERIFY(m_registrar->start());
    startEngine();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    QSignalSpy stopped(m_engine, &QvSIP::stackShutdownStatus);
    const QUuid first = registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent1"),
                                   SipRegistrar::password());
    const QUuid second = registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent2"),
                                    SipRegistrar::password());
    QCOMPARE(waitForReport(reports, first).value(0).toBool(), true);
    QCOMPARE(waitForReport(reports, second).value(0).toBool(), true);

    // The lambdas are connected with context as receiver, so they are disconnected when context
    // leaves scope. Because order is read right after stop() returns, both reports and the
    // shutdown status were emitted inside stop(): each account's Unregistered report in
    // registration order, then the shutdown status.
    QList<QVariantList> order;
    QObject context;
    connect(m_engine, &QvSIP::registrationStateChanged, &context,
            [&order](QUuid id, bool status, QString text) { order.append({id, status, text}); });
    connect(m_engine, &QvSIP::stackShutdownStatus, &context,
            [&order](bool status, QString remark) { order.append({status, remark}); });
    m_engine->stop();
    QCOMPARE(order.size(), 3);
    QCOMPARE(order.at(0), (QVariantList{first, false, QStringLiteral("Unregistered")}));
    QCOMPARE(order.at(1), (QVariantList{second, false, QStringLiteral("Unregistered")}));
    QCOMPARE(order.at(2), (QVariantList{true, QStringLiteral("SIP successfully stopped")}));
    QVERIFY(!m_engine->hasAccount(first));
    const QString log = m_registrar->log();
    // Retransmissions may add more de-registrations, hence at least two.
    QVERIFY2(log.count(QStringLiteral("expires=0")) >= 2, qPrintable(log));
}

void TestSipRegistration::twoAccountsOfOneUser()
{
    QVERIFY(m_registrar->start());
    startEngine();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QString proxy = m_registrar->proxy(SipRegistrar::Udp);
    const QUuid first = registerAt(proxy, QStringLiteral("agent1"), SipRegistrar::password());
    const QUuid second = registerAt(proxy, QStringLiteral("agent1"), SipRegistrar::password());
    // One user can hold two accounts at once, each with its own id and registration.
    QVERIFY(first != second);
    QCOMPARE(waitForReport(reports, first), (QVariantList{true, QStringLiteral("OK")}));
    QCOMPARE(waitForReport(reports, second), (QVariantList{true, QStringLiteral("OK")}));
    QVERIFY(m_engine->hasAccount(first) && m_engine->hasAccount(second));
}

void TestSipRegistration::failedCreationIsReported()
{
    startEngine();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    // The space in the user name makes account creation fail at once: the report is already in the
    // spy when registerAccount returns, and the id is still a real one.
    const QUuid id = m_engine->registerAccount(QStringLiteral("agent one"), QStringLiteral("pw"), Domain,
                                               QStringLiteral("Agent"), false, QString(), 0, 300);
    QVERIFY(!id.isNull());
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.at(0), (QVariantList{id, false, QStringLiteral("Failed to create account")}));
    QVERIFY(m_log->hasMatch(QvSIP::LOG_ERROR, AccountWriter,
                            QRegularExpression(QStringLiteral("^Failed to create account,Error : .+"))));
    // It stays in the table, never registered.
    QVERIFY(m_engine->hasAccount(id));
}

// With SRTP on, the engine's media must be encrypted, while its own
// signalling stays on sip: URIs over TLS, as a registrar and peers expect.
void TestSipRegistration::srtpOverTlsWithoutSips()
{
    TestCertificate certificate;
    QVERIFY(certificate.isValid());
    QVERIFY(m_registrar->start(SipRegistrar::Udp | SipRegistrar::Tls, certificate.certificateFile(),
                               certificate.keyFile()));
    m_engine->setTlsCaFile(certificate.certificateFile());
    // The registrar listens on UDP for the peer and on TLS for the engine.
    m_engine->setSrtpMode(1);
    startEngine(QvSIP::TLS);
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QUuid id = registerAt(m_registrar->proxy(SipRegistrar::Tls), QStringLiteral("agent1"),
                                SipRegistrar::password());
    QCOMPARE(waitForReport(reports, id), (QVariantList{true, QStringLiteral("OK")}));
    // The request URI must be sip:, not sips:, even with SRTP on over TLS.
    QVERIFY(m_registrar->log().contains(QStringLiteral("REQ REGISTER sip:%1 ").arg(Domain)));

    SipPeerCore peer;
    QVERIFY(peer.start());
    QVERIFY(peer.registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent2"), SipRegistrar::password(),
                            Domain));
    QVERIFY(peer.waitRegistered(10000));
    QSignalSpy progress(&peer, &SipPeerCore::callProgress);

    // Plain RTP is refused ...
    QVERIFY(peer.call(QStringLiteral("sip:agent1@%1").arg(Domain), false));
    QTRY_VERIFY(!progress.isEmpty());
    // An offer without SRTP is answered 488 and the peer's call fails.
    QCOMPARE(progress.at(0), (QVariantList{QVariant::fromValue(SipPeerCore::Failed), 488}));
    // ... SRTP rings.
    progress.clear();
    QVERIFY(peer.call(QStringLiteral("sip:agent1@%1").arg(Domain), true));
    QTRY_VERIFY(!progress.isEmpty());
    QCOMPARE(progress.at(0).at(0).value<SipPeerCore::CallProgress>(), SipPeerCore::Ringing);

    // Stopping the engine keeps its stack running long enough to end the call.
    progress.clear();
    // stop() must return within 2.5 s, and the peer's last progress must not be Answered, so the
    // ringing call ended rather than being taken up.
    QElapsedTimer clock;
    clock.start();
    m_engine->stop();
    QVERIFY(clock.elapsed() < 2500);
    QTRY_VERIFY(!progress.isEmpty());
    QVERIFY(progress.last().at(0).value<SipPeerCore::CallProgress>() != SipPeerCore::Answered);
}

// A marker password is used at every log level with whole SIP messages logged:
// it shows on no log line and in no file under the test's home.
void TestSipRegistration::passwordsStayOffLogsAndDisk()
{
    const QString marker = SipRegistrar::password();
    QVERIFY(m_registrar->start());
    m_engine->setLogLevel(6);
    m_engine->setMessageLogging(true);
    startEngine();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QUuid id = registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent1"), marker);
    QCOMPARE(waitForReport(reports, id), (QVariantList{true, QStringLiteral("OK")}));
    m_engine->stop();

    // More than 50 lines show that logging really ran, so a count of zero for the marker is
    // meaningful.
    QVERIFY(m_log->lines().size() > 50);
    QCOMPARE(m_log->countContaining(marker), 0);
    // Walks every file, hidden ones included, in every subdirectory of the test's home.
    QDirIterator files(TestHome::current()->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(marker.toUtf8()), qPrintable(file.fileName()));
    }
}

// A refresh of a live registration that gets no answer (its REGISTER lost in
// a flood) is sent again as soon as its transaction times out, not after the
// stack's own wait: the agent is registered again at once.
void TestSipRegistration::lostRefreshIsSentAgainAtOnce()
{
    // A 3 s expiry brings the first refresh within seconds.
    constexpr int ExpiresSec = 3;
    // An unanswered REGISTER fails after 64 x T1 (50 ms here).
    constexpr qint64 TransactionTimeoutMs = 64 * 50;
    ForgetfulRegistrar registrar(ExpiresSec);
    startEngine();
    QSignalSpy reports(m_engine, &QvSIP::registrationStateChanged);
    const QUuid id = m_engine->registerAccount(QStringLiteral("agent1"), SipRegistrar::password(), Domain,
                                               QStringLiteral("Agent One"), true,
                                               QStringLiteral("127.0.0.1:%1").arg(registrar.port()), 0, ExpiresSec);
    QCOMPARE(waitForReport(reports, id).value(0).toBool(), true);
    // The refresh, its timeout, and the REGISTER after it.
    QTRY_VERIFY_WITH_TIMEOUT(registrar.registers().size() >= 3, 30000);
    const qint64 lostAtMs = registrar.registers().at(1).second.first();
    const qint64 againAtMs = registrar.registers().at(2).second.first();
    // With T1 at 50 ms the bound is 3200 + 1000 = 4200 ms after the first packet of the lost
    // refresh.
    QVERIFY2(againAtMs - lostAtMs < TransactionTimeoutMs + 1000,
             qPrintable(QStringLiteral("sent again %1 ms after the lost refresh").arg(againAtMs - lostAtMs)));
    // The lost refresh is reported as a failure first, then the new REGISTER brings the account
    // back.
    QCOMPARE(waitForReport(reports, id).value(0).toBool(), false);
    QCOMPARE(waitForReport(reports, id).value(0).toBool(), true);
}

VEXTO_TEST_GUILESS_MAIN(TestSipRegistration)
#include "tst_sipregistration.moc"
