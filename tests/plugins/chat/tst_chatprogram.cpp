/*
 * Runs the built program end to end against two fixtures: a provisioning fixture scripted to hand
 * out one account, and a chat server fixture that the account's chat settings point at. The test
 * waits for the program's first connect frame and its log lines, then pushes a chat offer. It
 * checks that the program accepts the offer, opens a session link that refers back to the main
 * session, and joins the chat. It then pushes a customer message and polls the program's local
 * HTTP API until the transcript has three entries. Finally it stops the process and scans the logs
 * and stderr for credentials.
 */
#include "chatserver.h"
#include "chatwords.h"
#include "logfile.h"
#include "processes.h"
#include "protocol/localapiwords.h"
#include "provisioningfixture.h"
#include "rawhttpclient.h"
#include "testmain.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

// The chat channel inside the real program: provisioned by the provisioning
// fixture, talking to the chat server fixture, offers answered at once.
namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
constexpr int StartTimeoutMs = 60000;
// Bearer token placed in the account's chat settings; the final scan requires that it appear in
// neither the logs nor stderr.
const QString Bearer = QStringLiteral("marker-bearer-9090");

// Wraps a const char* in QLatin1String, so the ChatWords constants are read as Latin-1 text.
QString word(const char *text)
{
    return QLatin1String(text);
}

// Log folder under the per-test home's application data directory, which the test empties before
// starting the program.
QString logFolder()
{
    return TestHome::current()->appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"))
        + QStringLiteral("/Logs");
}

// Joins every line of every log file in the folder with newlines, giving one string for the secret
// scan.
QString allLogs()
{
    QStringList lines;
    for (const QString &file : LogFile::files(logFolder()))
        lines << LogFile::lines(file);
    return lines.join(QLatin1Char('\n'));
}

// Builds the single provisioned account: log_level 0, advanced settings and auto_answer switched
// on, one enabled channel plugin and no event plugins. The chat URL is the fixture's main URL, and
// the media_url is not served by any fixture.
QJsonObject account(const ChatServer &server)
{
    QJsonObject profile = ProvisioningFixture::sampleAccount(QStringLiteral("4004"), QStringLiteral("Support"));
    QJsonObject general = profile.value(QStringLiteral("general_setting")).toObject();
    general.insert(QStringLiteral("log_level"), 0);
    general.insert(QStringLiteral("en_adv_setting"), true);
    general.insert(QStringLiteral("auto_answer"), true);
    profile.insert(QStringLiteral("general_setting"), general);
    profile.insert(QStringLiteral("plugins"),
                   QJsonObject{{QStringLiteral("channel_plugin"),
                                QJsonArray{QJsonObject{{QStringLiteral("enabled"), true},
                                                       {QStringLiteral("file_name"), QStringLiteral("Chatdock")}}}},
                               {QStringLiteral("event_plugin"), QJsonArray()}});
    profile.insert(QStringLiteral("chat"), QJsonObject{{QStringLiteral("url"), server.mainUrl().toString()},
                                                        {QStringLiteral("media_url"), QStringLiteral("http://127.0.0.1:9/up")},
                                                        {QStringLiteral("bearer_token"), Bearer}});
    return profile;
}

} // namespace

class TestChatProgram : public QObject {
    Q_OBJECT
private slots:
    void offeredChatIsAcceptedJoinedAndTranscribed();
};

void TestChatProgram::offeredChatIsAcceptedJoinedAndTranscribed()
{
    // Without this, log waits and the secret scan could match lines left by an earlier run.
    QDir(logFolder()).removeRecursively();
    ChatServer chat;
    QVERIFY(chat.start());
    ProvisioningFixture provisioning;
    provisioning.setScript({ProvisioningFixture::Reply::Accounts, QJsonArray{account(chat)}, 0});
    QVERIFY(provisioning.start());

    QProcess program;
    program.start(Program, {QStringLiteral("-m"), QStringLiteral("-p"), provisioning.address(), QStringLiteral("-l"),
                            QStringLiteral("cred"), QStringLiteral("-u"), QStringLiteral("4004"), QStringLiteral("-c"),
                            QStringLiteral("pw"), QStringLiteral("-s"), QStringLiteral("no")});
    QVERIFY(program.waitForStarted());
    // Waits up to 60 s for the first Connect frame on the main link. On timeout, the last 3000
    // characters of stderr become the failure message.
    const QJsonObject connect = chat.waitForFrame(ChatServer::mainPath(), word(ChatWords::Connect), 1, StartTimeoutMs);
    QVERIFY2(!connect.isEmpty(), qPrintable(program.readAllStandardError().right(3000)));
    // This password is also one of the secrets that the end of the test requires to be absent from
    // the logs.
    QCOMPARE(connect.value(word(ChatWords::Auth)).toObject().value(word(ChatWords::AuthPassword)).toString(),
             QStringLiteral("agent-secret-4004"));
    // The dots in the version are escaped so they match only literal dots in the log line.
    QVERIFY(!LogFile::waitForLine(logFolder(),
                                  QRegularExpression(QStringLiteral(
                                      "Chat plugin is loaded, Version : 2\\.5\\.2\\.0 , Build Info : ")),
                                  StartTimeoutMs)
                 .isEmpty());
    // Waiting for this line ensures the main link is up before the offer is pushed.
    QVERIFY(!LogFile::waitForLine(logFolder(), QRegularExpression(QStringLiteral("Chat Server SessionConnect")), 10000)
                 .isEmpty());

    // The offer is accepted at once; the panel joins the chat on its own link.
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A fresh random chat id lets the accepted, join and transcript checks tie back to this one
    // offer.
    chat.push(ChatServer::mainPath(), chat.chatOffer(chatId, {{word(ChatWords::QvName), QStringLiteral("Grace")}}));
    const QJsonObject accepted = chat.waitForFrame(ChatServer::mainPath(), word(ChatWords::ChatAccepted), 1, 10000);
    QCOMPARE(accepted.value(word(ChatWords::Data)).toObject().value(word(ChatWords::ChatId)).toString(), chatId);
    const QJsonObject sessionConnect = chat.waitForFrame(ChatServer::sessionPath(), word(ChatWords::Connect), 1, 10000);
    // The session link must authenticate with the main link's session id as its reference.
    QCOMPARE(sessionConnect.value(word(ChatWords::Auth)).toObject().value(word(ChatWords::AuthReferenceSessionId)).toString(),
             chat.mainSessionId());
    const QJsonObject join = chat.waitForFrame(ChatServer::sessionPath(), word(ChatWords::JoinChat), 1, 10000);
    QCOMPARE(join.value(word(ChatWords::Data)).toObject().value(word(ChatWords::ChatId)).toString(), chatId);

    // Other software on the machine reads the conversation over local HTTP.
    chat.push(ChatServer::sessionPath(), ChatServer::frame(word(ChatWords::Message),
                                                           {{word(ChatWords::ContentType), QStringLiteral("Text")},
                                                            {word(ChatWords::Message), QStringLiteral("Where is my parcel?")},
                                                            {word(ChatWords::From), QStringLiteral("customer-7")}}));
    QJsonArray transcript;
    // Polls up to 50 times at 100 ms intervals, about 5 s in all, with a new client each time. It
    // stops early once three entries arrive.
    for (int attempt = 0; attempt < 50 && transcript.size() < 3; ++attempt) {
        QTest::qWait(100);
        RawHttpClient client(LocalApi::HttpPort);
        // item_uuid takes the chat id uppercased and wrapped in braces, unlike the brace-less
        // lowercase form used in the offer.
        const QByteArray body = "{\"event_class\":\"chat\",\"event_name\":\"transcript\",\"payload\":{\"item_uuid\":\"{"
                                + chatId.toUpper().toUtf8() + "}\"}}";
        // Content-Length is the byte size of body, computed before the headers are joined to it.
        client.send("POST /chat/transcript HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        WireResponse response;
        // On failure, QVERIFY returns from the whole test, not just the loop.
        QVERIFY(client.next(response));
        transcript = QJsonDocument::fromJson(response.body)
                         .object()
                         .value(QStringLiteral("payload"))
                         .toObject()
                         .value(QStringLiteral("transcript"))
                         .toArray();
    }
    QCOMPARE(transcript.size(), 3);
    // The customer's plain text comes back wrapped in <b> tags in the transcript.
    QCOMPARE(transcript.last().toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("<b>Where is my parcel?</b>"));

    // The process is ended first so that stderr can be read in full after it finishes.
    QVERIFY(Processes::end(program.processId()));
    program.waitForFinished(10000);
    const QString logs = allLogs() + QString::fromUtf8(program.readAllStandardError());
    // The password, bearer token and main session id must appear in neither the logs nor stderr; a
    // failure names the leaked value.
    for (const QString &secret : {QStringLiteral("agent-secret-4004"), Bearer, chat.mainSessionId()})
        QVERIFY2(!logs.contains(secret), qPrintable(secret));
}

VEXTO_TEST_MAIN(TestChatProgram)
#include "tst_chatprogram.moc"
