/*
 * Starts the real program with provisioning type none and waits until its log reports the plain
 * web socket server running. It then connects as a local client. On connect it expects an Info
 * event whose agent state is Offline. A Login request must get a Failure reply carrying
 * NotConnected, since no agent session exists. The client is closed and the process ended at the
 * end.
 */
#include "agentsocketwords.h"
#include "localapiwords.h"
#include "logfile.h"
#include "processes.h"
#include "socketenvelope.h"
#include "testmain.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QWebSocket>

// The server link inside the program: its traffic with the local web socket
// clients is wired at start-up.
namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
constexpr quint16 PlainWebSocketPort = 29257;
constexpr int StartTimeoutMs = 60000;

// Turns a protocol word constant into a QString, so it can serve as a JSON key or be compared with
// string values.
QString key(const char *word)
{
    return QLatin1String(word);
}

// The program writes its log files in this folder under the test home's app data directory.
QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"))
        + QStringLiteral("/Logs");
}

} // namespace

class TestAgentProgram : public QObject
{
    Q_OBJECT
private slots:
    void localClientsMeetTheServerLink();
};

void TestAgentProgram::localClientsMeetTheServerLink()
{
    QProcess program;
    program.start(Program, {QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(program.waitForStarted());
    // waitForLine returns the matching line, or an empty string on timeout. A non-empty result
    // shows the server is listening before the client tries to connect.
    QVERIFY(!LogFile::waitForLine(logFolder(), QRegularExpression(QStringLiteral("WebSocket-Server \\(WS\\) is running")),
                                  StartTimeoutMs)
                 .isEmpty());

    QWebSocket client;
    QList<QJsonObject> received;
    connect(&client, &QWebSocket::textMessageReceived, this,
            [&received](const QString &text) { received.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(PlainWebSocketPort)));
    // The first message comes unprompted once the connection opens.
    QVERIFY(QTest::qWaitFor([&] { return received.size() == 1; }, 10000));
    QCOMPARE(received.first().value(key(LocalApi::EventNameKey)).toString(), key(AgentSocket::Info));
    QCOMPARE(received.first().value(key(LocalApi::PayloadKey)).toObject().value(key(AgentSocket::AgentState)).toString(),
             QStringLiteral("Offline"));

    client.sendTextMessage(QString::fromUtf8(
        buildSocketMessage(key(LocalApi::AgentManagerClass), key(AgentSocket::Login), QJsonObject())
            .toJson(QJsonDocument::Compact)));
    QVERIFY(QTest::qWaitFor([&] { return received.size() == 2; }, 10000));
    // The whole reply object is compared with one built by buildSocketReply, so any extra, missing
    // or changed field fails.
    QCOMPARE(received.at(1), buildSocketReply(SocketStatus::Failure, key(LocalApi::AgentManagerClass),
                                              key(AgentSocket::Login), QJsonObject(), key(AgentSocket::NotConnected))
                                 .object());

    client.close();
    // Processes::end must report success; the wait afterwards only lets the child exit before the
    // QProcess is destroyed.
    QVERIFY(Processes::end(program.processId()));
    program.waitForFinished(10000);
}

VEXTO_TEST_MAIN(TestAgentProgram)
#include "tst_agentprogram.moc"
