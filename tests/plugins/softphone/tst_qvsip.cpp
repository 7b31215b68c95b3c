#include "enginelog.h"
#include "freeport.h"
#include "qvsip.h"
#include "sipwords.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

const QString Engine = QLatin1String(SipWords::WriterEngine);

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

quint16 freePort(QvSIP::ETransport transport)
{
    return transport == QvSIP::UDP ? FreePort::udp() : FreePort::tcp();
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
    void startOn(QvSIP::ETransport transport, quint16 port);

    QvSIP *m_engine = nullptr;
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

void TestQvSip::metaTypesCrossQueuedConnections()
{
    for (const char *name : {"ECallState", "EMediaState", "ETransport", "ELogLevel", "SipHeader"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
    const QVariant headers = QVariant::fromValue(SipHeader{{QStringLiteral("X-sid"), QStringLiteral("abc")}});
    // The associative-container converter lets a receiver read it as a variant hash.
    QVERIFY(headers.canConvert<QVariantHash>());
    QCOMPARE(headers.value<QVariantHash>().value(QStringLiteral("X-sid")).toString(), QStringLiteral("abc"));

    QObject receiver;
    QList<QVariantList> received;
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
    emit m_engine->callStateChanged(call, QvSIP::CONNECTED, QStringLiteral("OK"), 200);
    emit m_engine->incomingCall(QUuid(), call, QStringLiteral("100"), QStringLiteral("Ann"),
                                SipHeader{{QStringLiteral("i"), QStringLiteral("agent")}});
    QVERIFY(received.isEmpty());
    QTRY_COMPARE(received.size(), 2);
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
    QVERIFY(m_engine->registerAccount(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("d"), QString(), false,
                                      QString(), 0, 60)
                .isNull());

    // Another port works.
    startOn(transport, freePort(transport));
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(1), (QVariantList{true, QStringLiteral("SIP Stack is Running")}));
}

void TestQvSip::guardedOperationsOnStoppedEngine_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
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
    QCOMPARE(m_log->lines().size(), 1);
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine, QLatin1String(SipWords::GuardPrefix) + text));
    QCOMPARE(registrations.size(), 0);
}

void TestQvSip::stopOnStoppedEngine()
{
    QSignalSpy stopped(m_engine, &QvSIP::stackShutdownStatus);
    const QString text = QStringLiteral("Failed to Stop SIP Stack,SIP stack is not running");
    m_engine->stop();
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped.at(0), (QVariantList{false, text}));
    QVERIFY(m_log->has(QvSIP::LOG_ERROR, Engine, text));

    // Deleting a stopped engine runs its stop first.
    QSignalSpy stoppedAtDeletion(m_engine, &QvSIP::stackShutdownStatus);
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
    QTest::newRow("log level") << "logLevel" << "4" << "QvSIP Log level set to 4";
    QTest::newRow("transport") << "transport" << "1" << "Transport set to TCP";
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
    QCOMPARE(m_log->lines().size(), 1);
    QVERIFY2(m_log->has(QvSIP::LOG_DEBUG, Engine, line), qPrintable(m_log->lines().value(0).message));
}

void TestQvSip::transportOutsideTheEnumIsIgnored()
{
    m_engine->setTransport(QvSIP::TCP);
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
    QTRY_VERIFY(m_log->countContaining(QStringLiteral("REGISTER")) > 0);
    QTest::qWait(200);

    QSet<QString> writers;
    bool dumpSeen = false;
    for (const EngineLog::Line &line : m_log->lines()) {
        if (line.writtenBy == Engine || line.writtenBy == QLatin1String(SipWords::WriterAccount))
            continue;
        writers.insert(line.writtenBy);
        QCOMPARE(line.level, QvSIP::LOG_TRACE);
        QVERIFY2(!line.message.endsWith(QLatin1Char('\n')), qPrintable(line.message));
        dumpSeen = dumpSeen || line.message.contains(QStringLiteral("REGISTER sip:vexto.test SIP/2.0"));
    }
    QVERIFY(writers.contains(QStringLiteral("belle-sip")));
    QVERIFY(writers.contains(QStringLiteral("liblinphone")));
    QCOMPARE(dumpSeen, messageLogging);
}

VEXTO_TEST_GUILESS_MAIN(TestQvSip)
#include "tst_qvsip.moc"
