/*
 * Loads the Talkrelay plugin in a harness with a fake softphone, and for each test wires a fresh
 * HttpServer's request signal to the plugin's httpServerRequest, then speaks raw HTTP/1.1 to it.
 * init clears the recordings folder, builds the harness and the server, and listens on a free
 * local port; cleanup deletes both, so between tests only the file server fixture, started once in
 * initTestCase, carries over. Each slot sets up calls and files, sends bytes through
 * RawHttpClient, and compares the status, the headers, the indented JSON body, the softphone's
 * commands and the harness log. Download slots change the server time-out and the fixture's slow
 * step, and some of them set the step back to 50 afterwards.
 */
#include "eventmanager.h"
#include "fileserverfixture.h"
#include "freeport.h"
#include "localapi/httpserver.h"
#include "protocol/settingskeys.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "rawhttpclient.h"
#include "talkrelayharness.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>

// The route "/talkrelay" of the plugin behind the program's local HTTP server:
// what each request sends to the softphone and the answer it gets.
namespace {

// Alias for the harness's first call, used when the fake softphone reports a media state.
const QUuid &CallA = TalkrelayHarness::CallA;
// Server time-out for ordinary tests; ask waits three times this long, 1200 ms, for an answer.
constexpr int TimeOutMs = 400;
// A download is answered once the file is in, which a busy machine takes seconds for.
constexpr int DownloadWaitMs = 30000;
// The program's idle time-out, which closes on a request nobody answers.
constexpr int ProgramTimeOutMs = 30000;
// A silent softphone's commands are answered after 5 s: room for a busy machine, short of that close.
constexpr int SilentSoftphoneWaitMs = 20000;

// Raw request with any method and path; extra header lines go before Content-Length, which is
// always the body's byte count, so an empty body sends Content-Length: 0.
QByteArray httpRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                       const QByteArray &extra = QByteArray())
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The answer's body: the object as indented JSON text.
QByteArray indented(const QByteArray &compactJson)
{
    // QJsonObject keeps its keys sorted, so qv_msg comes before qv_status whatever order the
    // expected text uses, and the comparison matches the server's own formatting.
    return QJsonDocument::fromJson(compactJson).toJson(QJsonDocument::Indented);
}

} // namespace

// One harness and one server per test function, rebuilt by init and deleted by cleanup; the file
// server fixture lives for the whole run.
class TestTalkrelayRoute : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void options();
    void requests_data();
    void requests();
    void answerIsIndentedJson();
    void notOurRoute_data();
    void notOurRoute();
    void refusedOriginNeverReachesTheRoute();
    void bodyInPiecesIsReadWhole();
    void microphoneAnsweredByItsMediaState();
    void withoutSoftphoneRefusedAtOnce();
    void silentSoftphoneAnsweredInTime();
    void download_data();
    void download();
    void downloadIgnoresBusEvents();
    void downloadPastTheLimitSaysWhy();
    void downloadOutlastsTheServerTimeOut();
    void laterDownloadOfTheSameNameEndsTheSocketOne();
    void downloadsPastTheCapAreRefused();

private:
    // Opens a new connection for each call, sends the bytes and waits waitMs for one response;
    // when answered is given, it receives whether a response came in time.
    WireResponse ask(const QByteArray &bytes, bool *answered = nullptr, int waitMs = TimeOutMs * 3);
    // Raises the server's time-out to DownloadWaitMs, which stays in force until cleanup deletes
    // the server, and waits just as long for the answer.
    WireResponse askForDownload(const QJsonObject &body);
    // Each letter in calls is one call, A or B; the mute rows show that a lower-case letter marks
    // a call that is already muted, and an empty string means no calls.
    void connectCalls(const QString &calls) { m_harness->connectCalls(calls); }

    // Created fresh in init and deleted in cleanup, so no call, command or log line leaks between
    // tests.
    TalkrelayHarness *m_harness = nullptr;
    HttpServer *m_server = nullptr;
    FileServerFixture m_files;
};

void TestTalkrelayRoute::initTestCase()
{
    // Process-wide set-up for the harness, done once before any plugin is loaded.
    TalkrelayHarness::prepareProcess();
    QVERIFY(m_files.start());
}

void TestTalkrelayRoute::init()
{
    // Cleared before each harness so that files from earlier tests are not found by play or
    // download.
    TalkrelayHarness::clearRecordings();
    m_harness = new TalkrelayHarness;
    QVERIFY(m_harness->isLoaded());
    m_server = new HttpServer;
    m_server->setTimeOut(TimeOutMs);
    QVERIFY(m_server->listen(QHostAddress(QHostAddress::LocalHost), FreePort::tcp(), 0));
    HomePluginInterface *plugin = m_harness->contract();
    // Every request the server reads goes to the plugin; a path the plugin leaves unanswered falls
    // to the server's own 404, as notOurRoute checks.
    connect(m_server, &HttpServer::request, plugin, &HomePluginInterface::httpServerRequest);
}

void TestTalkrelayRoute::cleanup()
{
    delete m_server;
    delete m_harness;
}

WireResponse TestTalkrelayRoute::ask(const QByteArray &bytes, bool *answered, int waitMs)
{
    // A new client per ask, so no test reads an answer meant for an earlier request.
    RawHttpClient client(m_server->serverPort());
    client.send(bytes);
    WireResponse response;
    const bool got = client.next(response, waitMs);
    if (answered)
        *answered = got;
    return response;
}

WireResponse TestTalkrelayRoute::askForDownload(const QJsonObject &body)
{
    // The longer time-out lasts for the rest of the test, because the server is rebuilt only by
    // init.
    m_server->setTimeOut(DownloadWaitMs);
    return ask(httpRequest("POST", "/talkrelay", QJsonDocument(body).toJson(QJsonDocument::Compact)), nullptr,
               DownloadWaitMs);
}

void TestTalkrelayRoute::options()
{
    const WireResponse response = ask(httpRequest("OPTIONS", "/talkrelay", QByteArray()));
    QCOMPARE(response.status, 200);
    // OPTIONS is answered with POST as the only allowed method, an empty body and no Connection
    // header.
    QCOMPARE(response.headers.value("allow"), QByteArray("POST"));
    QCOMPARE(response.headers.value("content-type"), QByteArray("application/json"));
    // Kept for the next request, as HTTP/1.1 asks.
    QCOMPARE(response.headers.value("connection"), QByteArray());
    QCOMPARE(response.body, QByteArray());
}

void TestTalkrelayRoute::requests_data()
{
    // Each row gives the calls to connect, the request's method, path and body, the compact JSON
    // expected back, and the softphone commands in order.
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("commands");

    // %1 is the call and %2 the seek position, filled in by arg; the $ names are expanded by
    // TalkrelayHarness::expand in requests().
    const QString play = QStringLiteral(R"(play_audio {"call_uuid":"%1","file_path":"$R/tone.wav","request_name":"play_file","seek_position":"%2"})");
    const QByteArray playing(R"({"qv_status":1,"qv_msg":"Playing","total_seek_position":"4000"})");
    QTest::newRow("no request name") << "A" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"file_name":"tone.wav"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"Invalid request,Error : request_name not specified"})") << QStringList();
    // A body that is not JSON gets the same answer as one without request_name.
    QTest::newRow("not JSON") << "A" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray("play please")
        << QByteArray(R"({"qv_status":0,"qv_msg":"Invalid request,Error : request_name not specified"})") << QStringList();
    // The call check comes before the name check: with no calls, even an unknown name is answered
    // No active call.
    QTest::newRow("unknown name without calls") << "" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"rewind"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"No active call"})") << QStringList();
    QTest::newRow("unknown name") << "A" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"rewind"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"Unknown request name"})") << QStringList();
    QTest::newRow("play without calls") << "" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"play_file","file_name":"tone.wav"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"No active call"})") << QStringList();
    QTest::newRow("play without a name") << "A" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"play_file"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"file_name field is missing"})") << QStringList();
    // A missing file and a name that climbs out of the recordings folder get the same answer,
    // although requests() creates outside.wav in the temporary folder.
    QTest::newRow("play of a missing file") << "A" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"play_file","file_name":"gone.wav"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"File not found"})") << QStringList();
    QTest::newRow("play outside the folder") << "A" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"play_file","file_name":"../outside.wav"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"File not found"})") << QStringList();
    // Play goes to every call, muted or not, and the seek position defaults to 0.
    QTest::newRow("play on every call") << "Ab" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"play_file","file_name":"tone.wav"})")
        << playing << QStringList{play.arg(QStringLiteral("$A"), QStringLiteral("0")), play.arg(QStringLiteral("$B"), QStringLiteral("0"))};
    // A trailing slash or a deeper segment under /talkrelay still reaches the route; a numeric
    // seek_position is sent on as an empty string.
    QTest::newRow("play from a position") << "A" << QByteArray("POST") << QByteArray("/talkrelay/") << QByteArray(R"({"request_name":"play_file","file_name":"tone.wav","seek_position":"800"})")
        << playing << QStringList{play.arg(QStringLiteral("$A"), QStringLiteral("800"))};
    QTest::newRow("a number as position") << "A" << QByteArray("POST") << QByteArray("/talkrelay/x") << QByteArray(R"({"request_name":"play_file","file_name":"tone.wav","seek_position":800})")
        << playing << QStringList{play.arg(QStringLiteral("$A"), QString())};
    // The method is not checked: GET and PUT with a body act like POST.
    QTest::newRow("GET like POST") << "A" << QByteArray("GET") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"play_file","file_name":"tone.wav"})")
        << playing << QStringList{play.arg(QStringLiteral("$A"), QStringLiteral("0"))};
    // The query string is left out of the route match; with no call muted, unmute sends nothing.
    QTest::newRow("query left out") << "AB" << QByteArray("POST") << QByteArray("/talkrelay?x=1") << QByteArray(R"({"request_name":"unmute_mic"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"Already unmuted"})") << QStringList();
    QTest::newRow("PUT like POST") << "A" << QByteArray("PUT") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"play_file","file_name":"tone.wav"})")
        << playing << QStringList{play.arg(QStringLiteral("$A"), QStringLiteral("0"))};
    // Stop goes to every call in the order they were connected.
    QTest::newRow("stop") << "AB" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"stop_file"})")
        << QByteArray(R"({"qv_status":1,"qv_msg":"Success","file_name":"tone.wav","seek_position":"1200","total_seek_position":"4000"})")
        << QStringList{QStringLiteral(R"(stop_audio {"call_uuid":"$A","request_name":"stop_file"})"),
                       QStringLiteral(R"(stop_audio {"call_uuid":"$B","request_name":"stop_file"})")};
    // Mute goes only to the calls not yet muted: with aB, only B is sent the command.
    QTest::newRow("mute the live calls") << "aB" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"mute_mic"})")
        << QByteArray(R"({"qv_status":1,"qv_msg":"Success"})") << QStringList{QStringLiteral(R"(mute {"call_uuid":"$B"})")};
    QTest::newRow("mute when all are muted") << "ab" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"mute_mic"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"Already muted"})") << QStringList();
    // Unmute goes only to the muted calls: with Ab, only B is sent the command.
    QTest::newRow("unmute the muted calls") << "Ab" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"unmute_mic"})")
        << QByteArray(R"({"qv_status":1,"qv_msg":"Success"})") << QStringList{QStringLiteral(R"(unmute {"call_uuid":"$B"})")};
    QTest::newRow("unmute when none is muted") << "AB" << QByteArray("POST") << QByteArray("/talkrelay") << QByteArray(R"({"request_name":"unmute_mic"})")
        << QByteArray(R"({"qv_status":0,"qv_msg":"Already unmuted"})") << QStringList();
}

void TestTalkrelayRoute::requests()
{
    QFETCH(QString, calls);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, commands);

    TalkrelayHarness::putRecording(QStringLiteral("tone.wav"));
    // outside.wav really exists in the temporary folder, so the "play outside the folder" row
    // proves the name is kept inside the recordings folder and not merely that the file is
    // missing.
    QFile outside(QDir::tempPath() + QStringLiteral("/outside.wav"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    connectCalls(calls);
    // Clears whatever connecting the calls sent, so only this request's commands are compared.
    m_harness->softphone()->clear();

    const WireResponse response = ask(httpRequest(method, path, body));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, indented(answer));
    // The answer is labelled text/plain even though its body is JSON.
    QCOMPARE(response.headers.value("content-type"), QByteArray("text/plain"));
    QStringList expected;
    // Placeholders in the expected commands are expanded to the real call UUIDs and the recordings
    // path before comparing.
    for (const QString &command : qAsConst(commands))
        expected << TalkrelayHarness::expand(command);
    QCOMPARE(m_harness->softphone()->commands(), expected);
    // With no calls, the refusal is also logged at level 4 by the responder.
    if (calls.isEmpty()) {
        QVERIFY(m_harness->log().contains(QStringLiteral("4|TR_Responder_Class|Failed to process request : No active Calls")));
    }
}

void TestTalkrelayRoute::answerIsIndentedJson()
{
    const WireResponse response = ask(httpRequest("POST", "/talkrelay", R"({"request_name":"mute_mic"})"));
    // With no calls, mute is refused; the body shows the sorted keys, four-space indentation and
    // the trailing newline.
    QCOMPARE(response.body, QByteArray("{\n    \"qv_msg\": \"No active call\",\n    \"qv_status\": 0\n}\n"));
}

void TestTalkrelayRoute::notOurRoute_data()
{
    QTest::addColumn<QByteArray>("path");
    // Only the exact, case-sensitive first segment matches: "/talkrelay/x" reaches the route, but
    // "/talkrelayx" does not.
    QTest::newRow("a longer segment") << QByteArray("/talkrelayx");
    QTest::newRow("upper case") << QByteArray("/Talkrelay");
    QTest::newRow("deeper") << QByteArray("/api/talkrelay");
}

// Left to the other receivers: with none, the server says there is no such route.
void TestTalkrelayRoute::notOurRoute()
{
    QFETCH(QByteArray, path);
    connectCalls(QStringLiteral("A"));
    const WireResponse response = ask(httpRequest("POST", path, R"({"request_name":"mute_mic"})"));
    QCOMPARE(response.status, 404);
    // The softphone gets no command from a request the plugin does not take.
    QVERIFY(m_harness->softphone()->commands().isEmpty());
}

void TestTalkrelayRoute::refusedOriginNeverReachesTheRoute()
{
    connectCalls(QStringLiteral("A"));
    // A request with a foreign Origin header is refused with 403 by the server before the plugin
    // sees it, so no command is sent.
    const WireResponse response =
        ask(httpRequest("POST", "/talkrelay", R"({"request_name":"mute_mic"})", "Origin: https://attacker.example\r\n"));
    QCOMPARE(response.status, 403);
    QVERIFY(m_harness->softphone()->commands().isEmpty());
}

// The body is read to its end before it is parsed, however it arrives.
void TestTalkrelayRoute::bodyInPiecesIsReadWhole()
{
    connectCalls(QStringLiteral("A"));
    const QByteArray bytes = httpRequest("POST", "/talkrelay", R"({"request_name":"mute_mic"})");
    RawHttpClient client(m_server->serverPort());
    // All but the last ten bytes go first, which cuts the JSON body inside its value; the 100 ms
    // pause lets the server read the partial request before the rest arrives.
    client.send(bytes.left(bytes.size() - 10));
    QTest::qWait(100);
    client.send(bytes.right(10));
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, indented(R"({"qv_status":1,"qv_msg":"Success"})"));
}

// Without its own answer, a mute is answered by the media state that follows.
void TestTalkrelayRoute::microphoneAnsweredByItsMediaState()
{
    connectCalls(QStringLiteral("A"));
    // The fake softphone takes the mute but does not answer it directly.
    m_harness->softphone()->setAnswerMicrophone(false);
    RawHttpClient client(m_server->serverPort());
    client.send(httpRequest("POST", "/talkrelay", R"({"request_name":"mute_mic"})"));
    WireResponse response;
    // No answer may come within 150 ms while the plugin waits for the softphone.
    QVERIFY(!client.next(response, 150));
    // The media state the softphone reports for call A is what releases the held answer.
    m_harness->softphone()->mediaState(CallA, 0);
    QVERIFY(client.next(response));
    QCOMPARE(response.body, indented(R"({"qv_status":1,"qv_msg":"Success"})"));
}

void TestTalkrelayRoute::withoutSoftphoneRefusedAtOnce()
{
    connectCalls(QStringLiteral("A"));
    // The softphone leaves the bus: commands would reach nobody.
    delete m_harness->softphone();
    TalkrelayHarness::putRecording(QStringLiteral("tone.wav"));
    for (const QByteArray &body : {QByteArray(R"({"request_name":"play_file","file_name":"tone.wav"})"),
                                   QByteArray(R"({"request_name":"unmute_mic"})")}) {
        bool answered = false;
        // Waiting only half the server time-out means the 503 must come from the plugin itself,
        // not from the server giving up.
        const WireResponse response = ask(httpRequest("POST", "/talkrelay", body), &answered, TimeOutMs / 2);
        QVERIFY2(answered, body.constData());
        QCOMPARE(response.status, 503);
        QCOMPARE(response.body, QByteArray("Softphone not loaded: there is no call to play into\n"));
    }
}

// A softphone that takes the commands and never answers: each request still gets
// its failure, and answers that come late change nothing.
void TestTalkrelayRoute::silentSoftphoneAnsweredInTime()
{
    // Raising the server time-out to the program's leaves the plugin's own deadline as the only
    // thing that can answer.
    m_server->setTimeOut(ProgramTimeOutMs);
    TalkrelayHarness::putRecording(QStringLiteral("tone.wav"));
    connectCalls(QStringLiteral("Ab"));
    FakeSoftphone *softphone = m_harness->softphone();
    // A silent softphone records each command but never answers it.
    softphone->setSilent(true);
    const QList<QPair<QByteArray, QString>> asked{
        {R"({"request_name":"play_file","file_name":"tone.wav"})", QStringLiteral("Failed to play audio file,")},
        {R"({"request_name":"stop_file"})", QStringLiteral("Failed to stop audio file,")},
        {R"({"request_name":"mute_mic"})", QStringLiteral("Failed to mute the call,")},
        {R"({"request_name":"unmute_mic"})", QStringLiteral("Failed to unmute the call,")},
    };
    QList<RawHttpClient *> clients;
    auto cleanUp = qScopeGuard([&] { qDeleteAll(clients); });
    // All four requests are sent before any answer is read, so their waits overlap instead of
    // adding up.
    for (const auto &request : asked) {
        clients << new RawHttpClient(m_server->serverPort());
        clients.constLast()->send(httpRequest("POST", "/talkrelay", request.first));
    }
    for (int n = 0; n < asked.size(); ++n) {
        const QString failure = asked.at(n).second + QStringLiteral("Softphone did not answer");
        WireResponse response;
        QVERIFY2(clients.at(n)->next(response, SilentSoftphoneWaitMs), qPrintable(failure));
        QCOMPARE(response.status, 200);
        // Compared as objects, so key order and indentation do not matter here.
        QCOMPARE(QJsonDocument::fromJson(response.body).object(),
                 (QJsonObject{{QStringLiteral("qv_status"), 0}, {QStringLiteral("qv_msg"), failure}}));
        const QString logged = QStringLiteral("4|TR_Responder_Class|") + failure;
        // The log line only has to start with the failure text; on a mismatch the whole log is
        // printed.
        QVERIFY2(std::any_of(m_harness->log().cbegin(), m_harness->log().cend(),
                             [&](const QString &line) { return line.startsWith(logged); }),
                 qPrintable(m_harness->log().join(QLatin1Char('\n'))));
    }
    // With Ab, play and stop go to both calls, mute only to A and unmute only to b: 2 + 2 + 1 + 1
    // = 6 commands.
    QCOMPARE(softphone->commands().size(), 6);

    // The answers arrive after all, before and after the responders are gone.
    softphone->mediaState(TalkrelayHarness::CallA, 0);
    // A late end of playback for call A, which no responder is waiting for any more.
    softphone->playingStopped(TalkrelayHarness::CallA, TalkrelayHarness::recordings() + QStringLiteral("/tone.wav"));
    QTest::qWait(50);
    softphone->mediaState(TalkrelayHarness::CallB, 1);
    // After the late answers, the softphone answers again, and a fresh mute must succeed, showing
    // that the late answers left nothing stuck.
    softphone->setSilent(false);
    const WireResponse response = ask(httpRequest("POST", "/talkrelay", R"({"request_name":"mute_mic"})"));
    QCOMPARE(response.body, indented(R"({"qv_status":1,"qv_msg":"Success"})"));
    for (RawHttpClient *client : qAsConst(clients)) {
        WireResponse more;
        // A zero wait only reads what is already there: none of the old connections may get a
        // second answer.
        QVERIFY(!client->next(more, 0));
    }
}

void TestTalkrelayRoute::download_data()
{
    // replaced tells whether tone.wav's old content is expected to be overwritten by the served
    // file.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("200") << "/audio/new.wav" << "tone.wav" << QByteArray(R"({"qv_status":1,"qv_msg":"Success"})") << true;
    QTest::newRow("404") << "/missing" << "tone.wav" << QByteArray(R"({"qv_status":0,"qv_msg":"Failed"})") << false;
    // A redirect is not followed and counts as a failed download, like a 404.
    QTest::newRow("redirect") << "/redirect" << "tone.wav" << QByteArray(R"({"qv_status":0,"qv_msg":"Failed"})") << false;
    // A name that climbs out of the folder, or an empty name, is refused before any file is
    // written.
    QTest::newRow("a name outside") << "/audio/new.wav" << "../tone.wav" << QByteArray(R"({"qv_status":0,"qv_msg":"Failed create file"})") << false;
    QTest::newRow("no name") << "/audio/new.wav" << "" << QByteArray(R"({"qv_status":0,"qv_msg":"Failed create file"})") << false;
}

void TestTalkrelayRoute::download()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QByteArray, answer);
    QFETCH(bool, replaced);

    const QByteArray old("old content");
    // putRecording returns the full path of the file it wrote, with the old content.
    const QString target = TalkrelayHarness::putRecording(QStringLiteral("tone.wav"), old);
    const QJsonObject body{{QStringLiteral("request_name"), QStringLiteral("download_file")},
                           {QStringLiteral("file_path"), m_files.url(path)},
                           {QStringLiteral("file_name"), name}};
    const WireResponse response = askForDownload(body);
    QCOMPARE(response.body, indented(answer));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A failed download leaves the old content in place; only a successful one replaces it with
    // the served bytes.
    QCOMPARE(file.readAll(), replaced ? m_files.file() : old);
    // No tone.wav may be left in the system temporary folder, whichever row runs.
    QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/tone.wav")));
}

// The limit comes from the settings; the answer names it.
void TestTalkrelayRoute::downloadPastTheLimitSaysWhy()
{
    // The harness is rebuilt so that the plugin reads the 1 MB limit when it loads.
    cleanup();
    TalkrelayHarness::setSetting(SettingsKeys::GeneralSettingGroup, SettingsKeys::RecordingDownloadLimitKey, 1);
    init();
    // The setting is cleared at once so later tests load without the limit; the plugin already
    // loaded keeps the value it read.
    TalkrelayHarness::setSetting(SettingsKeys::GeneralSettingGroup, SettingsKeys::RecordingDownloadLimitKey,
                                 QVariant());
    const QJsonObject body{{QStringLiteral("request_name"), QStringLiteral("download_file")},
                           {QStringLiteral("file_path"), m_files.url(QStringLiteral("/endless"))},
                           {QStringLiteral("file_name"), QStringLiteral("endless.wav")}};
    const WireResponse response = askForDownload(body);
    QCOMPARE(response.body,
             indented(R"({"qv_status":0,"qv_msg":"Download stopped : the file is larger than the limit of 1 MB"})"));
    // The partial file is not kept once the limit stops the download.
    QVERIFY(!QFile::exists(TalkrelayHarness::recordings() + QStringLiteral("/endless.wav")));
}

// The server's time-out (here shorter than the transfer) waits for a download, which bounds itself.
void TestTalkrelayRoute::downloadOutlastsTheServerTimeOut()
{
    // Each step takes half the server time-out, so the transfer outlasts the 400 ms time-out,
    // which is left as it is here, unlike in askForDownload.
    m_files.setSlowStepMs(TimeOutMs / 2);
    const QJsonObject body{{QStringLiteral("request_name"), QStringLiteral("download_file")},
                           {QStringLiteral("file_path"), m_files.url(QStringLiteral("/slow"))},
                           {QStringLiteral("file_name"), QStringLiteral("slow.wav")}};
    const WireResponse response =
        ask(httpRequest("POST", "/talkrelay", QJsonDocument(body).toJson(QJsonDocument::Compact)), nullptr,
            DownloadWaitMs);
    // The step is set back before the checks, so a failed check does not leave later tests slow.
    m_files.setSlowStepMs(50);
    QCOMPARE(response.body, indented(R"({"qv_status":1,"qv_msg":"Success"})"));
    QFile file(TalkrelayHarness::recordings() + QStringLiteral("/slow.wav"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), m_files.file());
}

// A download answers when it ends, whatever the softphone reports meanwhile.
void TestTalkrelayRoute::downloadIgnoresBusEvents()
{
    connectCalls(QStringLiteral("A"));
    // Slow enough that the bus events land mid-download, fast enough to stay well inside the server's time-out.
    m_files.setSlowStepMs(10);
    const QJsonObject body{{QStringLiteral("request_name"), QStringLiteral("download_file")},
                           {QStringLiteral("file_path"), m_files.url(QStringLiteral("/slow"))},
                           {QStringLiteral("file_name"), QStringLiteral("slow.wav")}};
    RawHttpClient client(m_server->serverPort());
    client.send(httpRequest("POST", "/talkrelay", QJsonDocument(body).toJson(QJsonDocument::Compact)));
    // Waits until the fixture has seen the /slow request, so the media states below land while the
    // transfer runs.
    QVERIFY(QTest::qWaitFor([this] { return !m_files.requests().isEmpty() && m_files.requests().constLast() == "/slow"; }, 3000));
    m_harness->softphone()->mediaState(CallA, 0);
    m_harness->softphone()->mediaState(CallA, 1);
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, indented(R"({"qv_status":1,"qv_msg":"Success"})"));
    QFile file(TalkrelayHarness::recordings() + QStringLiteral("/slow.wav"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), m_files.file());
}

// One file name, one download: a later request for the name, from any client, wins.
void TestTalkrelayRoute::laterDownloadOfTheSameNameEndsTheSocketOne()
{
    // Slow enough that the socket download is still running when the HTTP request for the same
    // name comes.
    m_files.setSlowStepMs(200);
    const int requests = m_files.requests().size();
    // Starts a download from a web socket client through the harness, without any HTTP request.
    m_harness->fromSocket(QJsonObject{{QStringLiteral("event_class"), QStringLiteral("talk_relay")},
                                      {QStringLiteral("event_name"), QStringLiteral("download")},
                                      {QStringLiteral("payload"), QJsonObject{{QStringLiteral("file_url"), m_files.url(QStringLiteral("/slow"))},
                                                                             {QStringLiteral("file_name"), QStringLiteral("same.wav")}}}});
    // Exactly one new request must reach the fixture before the HTTP download starts.
    QVERIFY(QTest::qWaitFor([&] { return m_files.requests().size() == requests + 1; }, DownloadWaitMs));
    const QJsonObject body{{QStringLiteral("request_name"), QStringLiteral("download_file")},
                           {QStringLiteral("file_path"), m_files.url(QStringLiteral("/audio/same.wav"))},
                           {QStringLiteral("file_name"), QStringLiteral("same.wav")}};
    const WireResponse response = askForDownload(body);
    QCOMPARE(response.body, indented(R"({"qv_status":1,"qv_msg":"Success"})"));

    // The socket download's only published status reports the cancellation, and the file holds
    // what the HTTP download fetched.
    const QList<QJsonObject> statuses = m_harness->published(QStringLiteral("download_status"));
    QCOMPARE(statuses.size(), 1);
    const QJsonObject status = statuses.constFirst().value(QStringLiteral("payload")).toObject();
    QCOMPARE(status.value(QStringLiteral("is_downloaded")).toBool(true), false);
    QCOMPARE(status.value(QStringLiteral("message")).toString(), QStringLiteral("Failed to download file,Error : Operation canceled"));
    QFile file(TalkrelayHarness::recordings() + QStringLiteral("/same.wav"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), m_files.file());
}

// Downloads that drip hold their answers: a few run at once and the next is refused at once.
void TestTalkrelayRoute::downloadsPastTheCapAreRefused()
{
    // Raised so that the held requests are not cut off by the server while the downloads drip.
    m_server->setTimeOut(DownloadWaitMs);
    // One second per step keeps all four downloads running while the fifth is sent.
    m_files.setSlowStepMs(1000);
    auto download = [this](int n) {
        const QJsonObject body{{QStringLiteral("request_name"), QStringLiteral("download_file")},
                               {QStringLiteral("file_path"), m_files.url(QStringLiteral("/drip"))},
                               {QStringLiteral("file_name"), QStringLiteral("drip%1.wav").arg(n)}};
        return httpRequest("POST", "/talkrelay", QJsonDocument(body).toJson(QJsonDocument::Compact));
    };
    const int before = m_files.requests().size();
    QList<RawHttpClient *> running;
    // Deletes the clients and sets the slow step back on every way out, including a failed check.
    auto cleanUp = qScopeGuard([&] {
        qDeleteAll(running);
        m_files.setSlowStepMs(50);
    });
    for (int n = 0; n < 4; ++n) {
        running << new RawHttpClient(m_server->serverPort());
        running.constLast()->send(download(n));
    }
    // All four downloads must have reached the file server before the fifth is tried.
    QVERIFY(QTest::qWaitFor([&] { return m_files.requests().size() == before + 4; }, DownloadWaitMs));
    bool answered = false;
    // The fifth must be answered within 1200 ms, long before any running download could end.
    const WireResponse refused = ask(download(4), &answered, TimeOutMs * 3);
    QVERIFY(answered);
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.body, QByteArray("Too many downloads at once (4): try again when one has ended\n"));
    // The refused download never reached the file server: the count stays at four new requests.
    QCOMPARE(m_files.requests().size(), before + 4);
}

VEXTO_TEST_GUILESS_MAIN(TestTalkrelayRoute)
#include "tst_talkrelayroute.moc"
