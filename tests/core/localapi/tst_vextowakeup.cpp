/*
 * Checks VextoWakeUp against local sockets: a web socket server that collects text messages, a
 * port nothing listens on, and a TCP server that never completes a handshake. Each test runs
 * `delete new VextoWakeUp(...)` and then checks the log or timing at once, so connecting, sending
 * and logging all happen within that one statement. One Logger instance, set up in initTestCase,
 * writes the log file that lines() and lastLine() read back.
 */
#include "freeport.h"
#include "localapi/vextowakeup.h"
#include "logfile.h"
#include "logging/logger.h"
#include "protocol/appidentity.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

class TestVextoWakeUp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void wakesTheRunningInstance();
    void refusedConnectionIsLogged();
    void silentPeerTimesOut();

private:
    // Both helpers read the log file again on every call, so they see the lines written since the
    // last read.
    QString lastLine() const { return LogFile::lines(m_logger->logFilePath()).last(); }
    QStringList lines() const { return LogFile::lines(m_logger->logFilePath()); }

    Logger *m_logger = nullptr;
};

void TestVextoWakeUp::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    m_logger = Logger::instance();
    m_logger->setLogLevel(0);
}

void TestVextoWakeUp::wakesTheRunningInstance()
{
    QWebSocketServer server(QStringLiteral("Vexto"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port, which is then passed to VextoWakeUp.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QStringList received;
    connect(&server, &QWebSocketServer::newConnection, this, [&] {
        QWebSocket *client = server.nextPendingConnection();
        // Every text message from the connecting client is collected, so exactly one wake-up
        // command must arrive.
        connect(client, &QWebSocket::textMessageReceived, this, [&](const QString &text) { received << text; });
    });

    delete new VextoWakeUp(m_logger, nullptr, server.serverPort());
    QTRY_COMPARE(received, QStringList{QStringLiteral(R"({"command":"wakeup","payload":{}})")});
    const QStringList log = lines();
    // The second-to-last line announces the wake-up and the last one reports the connection; both
    // use the padded class column.
    QVERIFY(log.at(log.size() - 2).endsWith(QStringLiteral("| VextoWakeUp               | Wake-up vexto ")));
    QVERIFY(log.last().endsWith(QStringLiteral("| Vexto is connecetd and 'Vexto Wake up Don't Sleep'  ")));
}

void TestVextoWakeUp::refusedConnectionIsLogged()
{
    // FreePort::tcp gives a port nothing listens on, so the connection is refused and an Error
    // line is logged.
    delete new VextoWakeUp(m_logger, nullptr, FreePort::tcp());
    QVERIFY(lastLine().startsWith(QStringLiteral(" Error | ")));
    QVERIFY(lastLine().contains(QStringLiteral("| VextoWakeUp               | Failed to connect to Vexto, Error string :")));
}

void TestVextoWakeUp::silentPeerTimesOut()
{
    // Accepts the connection and never answers the handshake.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer timer;
    timer.start();
    delete new VextoWakeUp(m_logger, nullptr, silent.serverPort());
    // The statement must last about TimeoutMs, less 100 ms of timer slack, and end within three
    // seconds more.
    QVERIFY(timer.elapsed() >= VextoWakeUp::TimeoutMs - 100);
    QVERIFY(timer.elapsed() < VextoWakeUp::TimeoutMs + 3000);
    QVERIFY(lastLine().contains(QStringLiteral("Failed to connect to Vexto, Error string :Timed out")));
}

VEXTO_TEST_GUILESS_MAIN(TestVextoWakeUp)
#include "tst_vextowakeup.moc"
