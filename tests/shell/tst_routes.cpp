/*
 * Tests the local HTTP routes and socket messages that the main window answers. Each HTTP test
 * sends a raw HTTP/1.1 request through RawHttpClient to an HttpServer listening on a free
 * localhost port; the server's request signal is connected to UI::httpServerRequest, and the test
 * compares the status, the headers and the exact body bytes. Socket tests emit
 * UI::signalFromSockets directly and spy on UI::signalToSocket. initTestCase must run first: it
 * starts the core, enables the plugins, creates the UI and window, and installs a ModalQuestion
 * answerer that records every question. All tests share one window and count its SessionButton
 * children, so tests that open sessions close them again through scope guards or close requests.
 */
#include "datastore.h"
#include "freeport.h"
#include "localapi/httpserver.h"
#include "mainwindow.h"
#include "modalquestion.h"
#include "plugins/pluginfactory.h"
#include "popup.h"
#include "protocol/localapiwords.h"
#include "protocol/routewords.h"
#include "protocol/settingskeys.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "rawhttpclient.h"
#include "sessionbutton.h"
#include "sessionmanager.h"
#include "shellfixture.h"
#include "socketenvelope.h"
#include "testmain.h"
#include "ui.h"

#include <QJsonArray>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace ShellFixture;

// Private slots run in declaration order, and the session counts rely on it: sessions left open by
// an earlier slot, such as the two from startSession, still count in later ones.
class TestRoutes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void sessionVersionAndOptions();
    void unownedPathsAreNotFound_data();
    void unownedPathsAreNotFound();
    void refusedRequests_data();
    void refusedRequests();
    void queryIsNotPartOfTheRoute_data();
    void queryIsNotPartOfTheRoute();
    void startSession();
    void startSessionPastTheCapIsRefused();
    void endedUnansweredCallsLeaveRoom_data();
    void endedUnansweredCallsLeaveRoom();
    void endedUnansweredSessionsAreBounded_data();
    void endedUnansweredSessionsAreBounded();
    void startSessionNeedsAnItem_data();
    void startSessionNeedsAnItem();
    void closeSession_data();
    void closeSession();
    void channelInfo();
    void updateRedirect_data();
    void updateRedirect();
    void audio();
    void notificationRoute();
    void socketCloseSession_data();
    void socketCloseSession();
    void socketNotificationAndWakeUp();

private:
    // Sends one request on a fresh connection and returns the first response read back; the body
    // defaults to empty, which also leaves out the Content-Type and Content-Length headers.
    WireResponse send(const QByteArray &method, const QByteArray &path, const QByteArray &body = QByteArray());
    // Counts every SessionButton below the window, including ones left by earlier tests, so each
    // test records a `before` count and compares against it rather than against zero.
    QList<SessionButton *> sessions() const { return m_window->findChildren<SessionButton *>(); }
    QString toastText() const;
    // Creates a session in the window under a new id and, when `active` is true, reports it
    // active; callers must report an active session inactive again before they finish.
    QUuid openSession(bool active);
    // The payload of a close request: for the session, for an unknown one, or without an id.
    static QJsonObject closeRequest(const QString &which, const QUuid &id);

    // Set up in initTestCase with the time-out below and stopped in cleanupTestCase; send()
    // connects to whatever port it is listening on.
    HttpServer m_server;
    UI *m_ui = nullptr;
    MainWindow *m_window = nullptr;
    // The session plugin found by name in initTestCase; every session state report in these tests
    // goes through it.
    QObject *m_session = nullptr;
    // Text of each modal question raised while a test runs, filled by the answerer set in
    // initTestCase and cleared in init().
    QStringList m_questions;
};

namespace {

// Milliseconds, passed to HttpServer::setTimeOut.
constexpr int TimeOutMs = 300;

// Builds the compact JSON envelope of class, name and payload. The same bytes serve as an HTTP
// body and, parsed by QJsonDocument::fromJson, as a socket message.
QByteArray envelope(const QString &eventClass, const QString &eventName, const QJsonObject &payload)
{
    return QJsonDocument(QJsonObject{{LocalApi::EventClassKey, eventClass},
                                     {LocalApi::EventNameKey, eventName},
                                     {LocalApi::PayloadKey, payload}})
        .toJson(QJsonDocument::Compact);
}

// A reply as the routes write it: indented JSON; error replies carry no payload.
QByteArray expectedReply(int code, const QString &eventClass, const QString &eventName, const QJsonObject &payload,
                         const QString &error)
{
    // The status text follows the code: only 2000 gives "OK"; 4000, 4001 or 5000 give "ERROR".
    // QJsonObject keeps its keys sorted, so the indented text starts with error_message, as the
    // literal replies below show.
    QJsonObject reply{{QStringLiteral("status"), code == 2000 ? QStringLiteral("OK") : QStringLiteral("ERROR")},
                      {QStringLiteral("status_code"), code},
                      {QStringLiteral("error_message"), error},
                      {QStringLiteral("req_event_class"), eventClass},
                      {QStringLiteral("req_event_name"), eventName}};
    // Example: expectedReply(4001, ...) has no payload key at all, so the payload argument only
    // matters for code 2000.
    if (code == 2000)
        reply.insert(QStringLiteral("payload"), payload);
    return QJsonDocument(reply).toJson(QJsonDocument::Indented);
}

QByteArray rawRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body)
{
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // A request without a body gets no length header, which the GET and OPTIONS tests rely on.
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The blank line ends the headers; the body follows as is.
    return request + "\r\n" + body;
}

// The routes send and expect ids without braces, so every id put in a request or compared with a
// reply goes through this.
QString bare(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Offers accepted at once (auto-answer) or left to the agent; the sessions in
// `opened` are ended and closed when the guard goes.
[[nodiscard]] auto answeringOffers(bool answered, QObject *session, QObject *window, QList<QUuid> &opened)
{
    // Both settings get the same value; the rows with answered set to true rely on the pair being
    // on together.
    writeSetting(SettingsKeys::EnAdvSettingKey, answered);
    writeSetting(SettingsKeys::AutoAnswerKey, answered);
    // The guard captures `opened` by reference, so ids appended after this call are handled too.
    // The callers declare that list before the guard, so it is destroyed after the guard runs.
    // [[nodiscard]] is there because a discarded guard would run at once and undo the settings.
    return qScopeGuard([session, window, &opened] {
        writeSetting(SettingsKeys::EnAdvSettingKey, false);
        writeSetting(SettingsKeys::AutoAnswerKey, false);
        // Each session is first reported inactive, then closed through the window's onCloseSession
        // slot, called by name through the meta-object system.
        for (const QUuid &id : qAsConst(opened)) {
            emitSessionState(session, id, false);
            QMetaObject::invokeMethod(window, "onCloseSession", Q_ARG(QUuid, id));
        }
    });
}

} // namespace

void TestRoutes::initTestCase()
{
    // The order matters for the lookups that follow: the plugins must be enabled and the factory
    // made before UI creates the window and loadPlugins runs.
    startCore();
    enablePlugins({QStringLiteral("KitHome")}, {QStringLiteral("KitEvent")});
    newPluginFactory();
    m_ui = new UI;
    // UI creates the window itself; the test only finds it among the top-level widgets.
    m_window = topLevel<MainWindow>();
    QVERIFY(m_window);
    m_ui->showMainWindow();
    PluginFactory::instance()->loadPlugins();
    // Looked up only after loadPlugins, since the session plugin is one of the loaded plugins.
    m_session = sessionPlugin(QStringLiteral("KitSession"));
    QVERIFY(m_session);
    m_server.setTimeOut(TimeOutMs);
    // Binds to localhost only, on a port FreePort picks, so several runs can listen at once.
    QVERIFY(m_server.listen(QHostAddress(QHostAddress::LocalHost), FreePort::tcp(), 0));
    // Without this connection no receiver would take any request, and every route would answer as
    // in unownedPathsAreNotFound.
    connect(&m_server, &HttpServer::request, m_ui, &UI::httpServerRequest);
    // Any question a request raises is recorded and answered with -1 instead of waiting for a
    // click; closeSession checks that nothing was recorded.
    ModalQuestion::setAnswerer([this](const ModalQuestion &question) {
        m_questions << question.text;
        return -1;
    });
}

// Undoes initTestCase: the server is stopped, the factory and UI deleted, and the answerer
// cleared.
void TestRoutes::cleanupTestCase()
{
    m_server.stop();
    delete PluginFactory::instance();
    delete m_ui;
    ModalQuestion::setAnswerer({});
}

// Cleared before each test and each data row, so a row's check only sees questions from that row.
void TestRoutes::init()
{
    m_questions.clear();
}

// A new client per call means connection reuse never carries state from one request to the next.
WireResponse TestRoutes::send(const QByteArray &method, const QByteArray &path, const QByteArray &body)
{
    RawHttpClient client(m_server.serverPort());
    client.send(rawRequest(method, path, body));
    WireResponse response;
    // Reads exactly one response; a server that never answers leaves the response as next() fills
    // it.
    client.next(response);
    return response;
}

// Reads the first QLabel of the top-level PopUp; gives an empty string when no such window exists.
QString TestRoutes::toastText() const
{
    // The popup is looked up again on every call, so the text is that of the popup shown at the
    // time of the call.
    const PopUp *toast = topLevel<PopUp>();
    return toast ? toast->findChild<QLabel *>()->text() : QString();
}

// The session name "Integration" is the one startSession expects in the event plugin's
// sessionWidget call.
QUuid TestRoutes::openSession(bool active)
{
    const QUuid id = QUuid::createUuid();
    // Item and session ids are both new, so no two calls clash.
    m_window->createSession(id, QStringLiteral("Integration"), QIcon(), {}, nullptr, QString(), 0, QUuid::createUuid(), true);
    if (active)
        emitSessionState(m_session, id, true);
    return id;
}

// Example: "none" gives {}, "unknown" names a fresh uuid no session has, and "idle" or "active"
// name the session just opened.
QJsonObject TestRoutes::closeRequest(const QString &which, const QUuid &id)
{
    if (which == QLatin1String("none"))
        return {};
    const QUuid named = which == QLatin1String("unknown") ? QUuid::createUuid() : id;
    return {{QStringLiteral("session_uuid"), bare(named)}};
}

// GET returns the version as plain text; the absent Connection header is checked as well.
void TestRoutes::sessionVersionAndOptions()
{
    WireResponse version = send("GET", "/session");
    QCOMPARE(version.status, 200);
    QCOMPARE(version.body, QByteArray("Vexto App Version 2.5.1.0"));
    QCOMPARE(version.headers.value("content-type"), QByteArray("text/plain"));
    // Kept for the next request, as HTTP/1.1 asks.
    QCOMPARE(version.headers.value("connection"), QByteArray());

    // OPTIONS lists the methods with an empty body; the notification route allows POST only.
    WireResponse options = send("OPTIONS", "/session");
    QCOMPARE(options.status, 200);
    QCOMPARE(options.headers.value("allow"), QByteArray("GET,POST"));
    QCOMPARE(options.headers.value("content-type"), QByteArray("application/json"));
    QVERIFY(options.body.isEmpty());

    WireResponse audioOptions = send("OPTIONS", "/audio");
    QCOMPARE(audioOptions.headers.value("allow"), QByteArray("GET,POST"));
    WireResponse notificationOptions = send("OPTIONS", "/notification");
    QCOMPARE(notificationOptions.status, 200);
    QCOMPARE(notificationOptions.headers.value("allow"), QByteArray("POST"));
    QVERIFY(notificationOptions.body.isEmpty());
}

// Both rows miss a route only narrowly: the capital N shows matching is case-sensitive, and
// "/sessions" only adds an s to "/session".
void TestRoutes::unownedPathsAreNotFound_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("notification in capitals") << QByteArray("OPTIONS") << QByteArray("/Notification") << QByteArray();
    QTest::newRow("unknown route") << QByteArray("POST") << QByteArray("/sessions")
                                   << envelope(QStringLiteral("session"), QStringLiteral("channel_info"), {});
}

// No receiver takes them: the server answers at once instead of leaving them to its time-out.
void TestRoutes::unownedPathsAreNotFound()
{
    // The body is sent even with OPTIONS; an empty one adds no length header.
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    const WireResponse response = send(method, path, body);
    // A plain-text 404, answered at once rather than at the server's time-out.
    QCOMPARE(response.status, 404);
    QCOMPARE(response.body, QByteArray("No such route\n"));
}

// A request on a route that cannot be carried out is answered with why, never left to the time-out.
void TestRoutes::refusedRequests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    // The text of every 4000 reply for an event class or name the route does not serve.
    const QByteArray unserved = "Invalid event class or name, request not processed";
    // Wrong HTTP methods get a plain-text 405, unlike the event errors below.
    QTest::newRow("session PUT") << QByteArray("PUT") << QByteArray("/session") << QByteArray() << 405
                                 << QByteArray("Method not allowed\n");
    QTest::newRow("audio GET") << QByteArray("GET") << QByteArray("/audio") << QByteArray() << 405
                               << QByteArray("Method not allowed\n");
    // A wrong event class still gets HTTP 200; the refusal is in the JSON body, with code 4000.
    QTest::newRow("other class") << QByteArray("POST") << QByteArray("/session")
                                 << envelope(QStringLiteral("call"), QStringLiteral("start_session"), {}) << 200
                                 << expectedReply(4000, QStringLiteral("call"), QStringLiteral("start_session"), {},
                                                  QString::fromLatin1(unserved));
    QTest::newRow("unknown session event")
        << QByteArray("POST") << QByteArray("/session")
        << envelope(QStringLiteral("session"), QStringLiteral("reboot"), {}) << 200
        << expectedReply(4000, QStringLiteral("session"), QStringLiteral("reboot"), {}, QString::fromLatin1(unserved));
    // A body that does not parse, or parses to something other than an object, gets a plain-text
    // 400 before any event lookup.
    QTest::newRow("malformed body") << QByteArray("POST") << QByteArray("/session") << QByteArray("{\"event_class\":")
                                    << 400 << QByteArray("The body is not a JSON object\n");
    // An array parses as JSON but is still refused, with the same 400 as a malformed body.
    QTest::newRow("JSON of another type") << QByteArray("POST") << QByteArray("/audio") << QByteArray("[\"play\"]")
                                          << 400 << QByteArray("The body is not a JSON object\n");
    QTest::newRow("audio, other name") << QByteArray("POST") << QByteArray("/audio")
                                       << envelope(QStringLiteral("audio"), QStringLiteral("stop"), {}) << 200
                                       << expectedReply(4000, QStringLiteral("audio"), QStringLiteral("stop"), {},
                                                        QString::fromLatin1(unserved));
    // The notification route serves the name "message" (see notificationRoute), so the name
    // "notification" is refused here even though it matches the class.
    QTest::newRow("notification, other name")
        << QByteArray("POST") << QByteArray("/notification")
        << envelope(QStringLiteral("notification"), QStringLiteral("notification"),
                    {{QStringLiteral("message"), QStringLiteral("hello")}, {QStringLiteral("save"), false}})
        << 200
        << expectedReply(4000, QStringLiteral("notification"), QStringLiteral("notification"), {},
                         QString::fromLatin1(unserved));
}

// Each row's status and body are compared exactly; two rows also check the log.
void TestRoutes::refusedRequests()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    // Only the log lines written after this mark are counted, so lines from other rows do not mix
    // in.
    const int mark = logMark();
    const WireResponse response = send(method, path, body);
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, answer);
    // For these two rows the refusal must also leave exactly one warning line from the window; the
    // other rows do not check the log.
    if (QTest::currentDataTag() == QLatin1String("unknown session event")
        || QTest::currentDataTag() == QLatin1String("audio, other name"))
        QCOMPARE(logLinesSince(mark).filter(QStringLiteral(" Warn  | ")).filter(
                     QStringLiteral("| MainWindow_Class          | Invalid event name, Failed process request ")).size(), 1);
}

// A query string does not change the route a request reaches.
void TestRoutes::queryIsNotPartOfTheRoute_data()
{
    // Each row is also served without the query; the "?x=1" must not change the outcome.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("session") << QByteArray("/session?x=1")
                             << envelope(QStringLiteral("session"), QStringLiteral("channel_info"), {})
                             << QByteArray("\"req_event_name\": \"channel_info\"");
    QTest::newRow("notification") << QByteArray("/notification?x=1")
                                  << envelope(QStringLiteral("notification"), QStringLiteral("message"),
                                              {{QStringLiteral("message"), QStringLiteral("Query")}})
                                  << QByteArray("\"status_code\": 2000");
    // An empty body makes the test send GET, which returns the version text.
    QTest::newRow("session version") << QByteArray("/session?x=1") << QByteArray()
                                     << QByteArray("Vexto App Version 2.5.1.0");
}

void TestRoutes::queryIsNotPartOfTheRoute()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answer);
    // The method follows the row: POST for an envelope, GET for an empty body.
    const WireResponse response = send(body.isEmpty() ? "GET" : "POST", path, body);
    QCOMPARE(response.status, 200);
    QVERIFY2(response.body.contains(answer), response.body.constData());
}

// The reply must carry both the new session id and the item id, in the exact indented form.
void TestRoutes::startSession()
{
    const QUuid item = QUuid::createUuid();
    // Counted before the first request so that the two sessions started here can be checked.
    const int before = sessions().size();
    WireResponse first = send("POST", "/session", envelope(QStringLiteral("session"), QStringLiteral("start_session"),
                                                           {{QStringLiteral("item_uuid"), bare(item)}}));
    QCOMPARE(first.status, 200);
    QCOMPARE(first.headers.value("content-type"), QByteArray("application/json"));
    // The session id is made by the server, so it is read from the reply first, then the whole
    // body is compared.
    const QJsonObject payload = QJsonDocument::fromJson(first.body).object().value(QStringLiteral("payload")).toObject();
    const QUuid sessionId(payload.value(QStringLiteral("session_uuid")).toString());
    QVERIFY(!sessionId.isNull());
    QCOMPARE(first.body, expectedReply(2000, QStringLiteral("session"), QStringLiteral("start_session"),
                                       {{QStringLiteral("session_uuid"), bare(sessionId)},
                                        {QStringLiteral("item_uuid"), bare(item)}},
                                       QString()));
    // The session holds the event plugin's session dock, shown at once.
    QCOMPARE(calls(eventPlugin(QStringLiteral("KitEvent")), QStringLiteral("sessionWidget")).last(),
             QStringLiteral("sessionWidget Integration ") + sessionId.toString());

    // The same item twice makes two sessions.
    send("POST", "/session", envelope(QStringLiteral("session"), QStringLiteral("start_session"),
                                      {{QStringLiteral("item_uuid"), bare(item)}}));
    // Starting the same item twice is not refused or merged: each request adds its own button.
    QCOMPARE(sessions().size(), before + 2);
}

// A program asking for session after session is refused past the cap, with the reason;
// the sessions open stay, and a closed one makes room again.
void TestRoutes::startSessionPastTheCapIsRefused()
{
    // Each start names a new item, so the only limit hit is the one on open sessions.
    const auto start = [this] {
        return send("POST", "/session",
                    envelope(QStringLiteral("session"), QStringLiteral("start_session"),
                             {{QStringLiteral("item_uuid"), bare(QUuid::createUuid())}}));
    };
    // Reads status_code from the JSON body; the HTTP status stays 200 for refusals.
    const auto code = [](const WireResponse &response) {
        return QJsonDocument::fromJson(response.body).object().value(QStringLiteral("status_code")).toInt();
    };
    const auto sessionOf = [](const WireResponse &response) {
        const QJsonObject payload =
            QJsonDocument::fromJson(response.body).object().value(QStringLiteral("payload")).toObject();
        return QUuid(payload.value(QStringLiteral("session_uuid")).toString());
    };
    // Closes by id over the same route; the reply is not checked.
    const auto close = [this](const QUuid &id) {
        send("POST", "/session",
             envelope(QStringLiteral("session"), QStringLiteral("close_session"),
                      {{QStringLiteral("session_uuid"), bare(id)}}));
    };
    // The later tests start sessions of their own.
    QList<QUuid> started;
    // Runs on any exit, including a failed QCOMPARE that returns early, so the sessions opened
    // here are closed.
    auto closeAll = qScopeGuard([&] {
        for (const QUuid &id : qAsConst(started))
            close(id);
    });
    WireResponse refused;
    // At most MaxOpenSessions + 1 starts. Sessions left by earlier tests count toward the cap, so
    // the refusal can come sooner: with two already open, the 49th start here would be refused for
    // a cap of 50.
    for (int i = 0; i <= SessionManager::MaxOpenSessions; ++i) {
        const WireResponse response = start();
        if (code(response) != 2000) {
            refused = response;
            break;
        }
        started << sessionOf(response);
    }
    // A refusal is still HTTP 200; if no start was refused, `refused` keeps its default and these
    // checks fail.
    QCOMPARE(refused.status, 200);
    QCOMPARE(refused.body,
             QByteArray("{\n"
                        "    \"error_message\": \"Too many open sessions (50): close a session first\",\n"
                        "    \"req_event_class\": \"session\",\n"
                        "    \"req_event_name\": \"start_session\",\n"
                        "    \"status\": \"ERROR\",\n"
                        "    \"status_code\": 5000\n"
                        "}\n"));
    // Open buttons, old and new together, equal the cap, and the refused start added none.
    QTRY_COMPARE(sessions().size(), SessionManager::MaxOpenSessions);

    // takeLast also removes the id from `started`, so the guard does not close it a second time.
    close(started.takeLast());
    QTRY_COMPARE(sessions().size(), SessionManager::MaxOpenSessions - 1);
    const WireResponse again = start();
    QCOMPARE(code(again), 2000);
    // Recorded so the guard closes this session too.
    started << sessionOf(again);
}

void TestRoutes::endedUnansweredCallsLeaveRoom_data()
{
    // True turns on auto-answer for the offers through answeringOffers.
    QTest::addColumn<bool>("answered");
    // The call panel's reports for each call's session, in order: 1 active, 0 inactive.
    QTest::addColumn<QList<int>>("reports");
    // 2000 means the extra start is accepted; 5000 means it is refused as in
    // startSessionPastTheCapIsRefused.
    QTest::addColumn<int>("expectedCode");
    // Rows whose last report for each call is inactive, on unanswered calls, leave room: 2000.
    QTest::newRow("missed calls") << false << QList<int>{1, 0} << 2000;
    QTest::newRow("ended before the active report") << false << QList<int>{0} << 2000;
    // Two inactive reports in a row still count as one ended call.
    QTest::newRow("ended, then a repeated end") << false << QList<int>{0, 0} << 2000;
    // Rows where a call's last report is active, or where the calls were answered, keep the cap
    // full: 5000.
    QTest::newRow("calls still ringing") << false << QList<int>{1} << 5000;
    QTest::newRow("ended, then live again") << false << QList<int>{0, 1} << 5000;
    QTest::newRow("answered calls, ended") << true << QList<int>{1, 0} << 5000;
}

// A flood of calls the agent never answered fills the session bar, not the cap: a local
// program still opens its session. Calls ringing or answered keep holding their place.
void TestRoutes::endedUnansweredCallsLeaveRoom()
{
    // Each row fills the cap with offers alone, then makes one start request.
    QFETCH(bool, answered);
    QFETCH(QList<int>, reports);
    QFETCH(int, expectedCode);
    QObject *home = homePlugin(QStringLiteral("KitHome"));
    QVERIFY(home);
    // Declared before the guard so it outlives it; the guard reads it when the test ends.
    QList<QUuid> calls;
    const auto cleanUp = answeringOffers(answered, m_session, m_window, calls);
    const int before = sessions().size();
    // Exactly MaxOpenSessions offers, each followed by the row's reports in order.
    for (int i = 0; i < SessionManager::MaxOpenSessions; ++i) {
        calls << QUuid::createUuid();
        // A new item id per offer; the session id is the one recorded in `calls`. The fourth
        // argument is the one the open lambda in the next test calls `show`.
        emitOffer(home, offer(bare(QUuid::createUuid())), false, false, calls.last());
        for (int report : qAsConst(reports))
            emitSessionState(m_session, calls.last(), report == 1);
    }
    // Polled, since the buttons may only appear once events are processed.
    QTRY_COMPARE(sessions().size(), before + SessionManager::MaxOpenSessions);

    const WireResponse response = send("POST", "/session",
                                       envelope(QStringLiteral("session"), QStringLiteral("start_session"),
                                                {{QStringLiteral("item_uuid"), bare(QUuid::createUuid())}}));
    const QJsonObject reply = QJsonDocument::fromJson(response.body).object();
    QCOMPARE(reply.value(QStringLiteral("status_code")).toInt(), expectedCode);
    // An accepted session is recorded too, so the guard closes it with the rest.
    if (expectedCode == 2000)
        calls << QUuid(reply.value(QStringLiteral("payload")).toObject().value(QStringLiteral("session_uuid")).toString());
}

// Example: MaxEndedUnanswered + 12 missed calls should close exactly 12; the same count of
// answered calls closes none.
void TestRoutes::endedUnansweredSessionsAreBounded_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("expectedClosed");
    QTest::newRow("missed calls within the bound") << false << SessionManager::MaxEndedUnanswered << 0;
    QTest::newRow("missed calls past the bound") << false << SessionManager::MaxEndedUnanswered + 12 << 12;
    QTest::newRow("answered calls past the bound") << true << SessionManager::MaxEndedUnanswered + 12 << 0;
}

// Past the bound the oldest sessions of missed calls close; the session the
// agent looks at, a live call's and an answered call's stay.
void TestRoutes::endedUnansweredSessionsAreBounded()
{
    QFETCH(bool, answered);
    QFETCH(int, calls);
    QFETCH(int, expectedClosed);
    QObject *home = homePlugin(QStringLiteral("KitHome"));
    QVERIFY(home);
    QList<QUuid> opened;
    const auto cleanUp = answeringOffers(answered, m_session, m_window, opened);
    // Each offer gets a new session id, recorded in `opened` for the guard, and is shown on screen
    // when `show` is true.
    const auto open = [&](bool show) {
        opened << QUuid::createUuid();
        emitOffer(home, offer(bare(QUuid::createUuid())), false, show, opened.last());
        return opened.last();
    };
    const int before = sessions().size();
    // The first missed call is on screen; a call still rings.
    const QUuid looked = open(true);
    emitSessionState(m_session, looked, false);
    // Reported active and never inactive, so it still rings when the bound is applied.
    const QUuid ringing = open(false);
    emitSessionState(m_session, ringing, true);
    // `ended` holds `calls` sessions in total: the shown one at index 0, then calls - 1 from the
    // loop, each reported active then inactive.
    QList<QUuid> ended{looked};
    for (int i = 1; i < calls; ++i) {
        ended << open(false);
        emitSessionState(m_session, ended.last(), true);
        emitSessionState(m_session, ended.last(), false);
    }
    // Ended calls plus the ringing one give calls + 1 buttons; example: past the bound by 12
    // leaves before + calls + 1 - 12.
    QTRY_COMPARE(sessions().size(), before + calls + 1 - expectedClosed);

    // Ids of the buttons still there after the bound has been applied.
    QList<QUuid> remaining;
    for (SessionButton *button : sessions())
        remaining << button->sessionId();
    // The shown call is spared even though it is the oldest.
    QVERIFY(remaining.contains(looked));
    QVERIFY(remaining.contains(ringing));
    // The oldest went first.
    for (int i = 1; i < ended.size(); ++i)
        QCOMPARE(remaining.contains(ended.at(i)), i > expectedClosed);
}

void TestRoutes::startSessionNeedsAnItem_data()
{
    // Both a missing item_uuid and a value that is not a uuid get the same 4001 reply.
    QTest::addColumn<QJsonObject>("payload");
    QTest::newRow("absent") << QJsonObject{};
    QTest::newRow("not a uuid") << QJsonObject{{QStringLiteral("item_uuid"), QStringLiteral("call-42")}};
}

void TestRoutes::startSessionNeedsAnItem()
{
    QFETCH(QJsonObject, payload);
    const int before = sessions().size();
    WireResponse response =
        send("POST", "/session", envelope(QStringLiteral("session"), QStringLiteral("start_session"), payload));
    QCOMPARE(response.body, QByteArray("{\n"
                                       "    \"error_message\": \"Item uuid is missing\",\n"
                                       "    \"req_event_class\": \"session\",\n"
                                       "    \"req_event_name\": \"start_session\",\n"
                                       "    \"status\": \"ERROR\",\n"
                                       "    \"status_code\": 4001\n"
                                       "}\n"));
    // A refused start adds no button.
    QCOMPARE(sessions().size(), before);
}

// Example rows: only the idle session closes; an active one gets 4000, and a request without an id
// gets 4001.
void TestRoutes::closeSession_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("closed");
    QTest::newRow("idle session") << "idle" << 2000 << QString() << true;
    QTest::newRow("active session") << "active" << 4000 << "Cannot close an active session" << false;
    QTest::newRow("unknown session") << "unknown" << 4000 << "Session not exist" << false;
    QTest::newRow("no session id") << "none" << 4001 << "Session uuid is missing" << false;
}

void TestRoutes::closeSession()
{
    QFETCH(QString, which);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(bool, closed);
    // Every row opens a session, active only in the "active" row; the "unknown" and "none" rows do
    // not name it.
    const QUuid id = openSession(which == QLatin1String("active"));
    const QJsonObject payload = closeRequest(which, id);
    const int before = sessions().size();

    WireResponse response =
        send("POST", "/session", envelope(QStringLiteral("session"), QStringLiteral("close_session"), payload));
    // The echoed payload only appears in the 2000 reply, since expectedReply drops it for errors.
    QCOMPARE(response.body, expectedReply(code, QStringLiteral("session"), QStringLiteral("close_session"),
                                          {{QStringLiteral("session_uuid"), bare(id)}}, error));
    // Polled: the button may go away only after events are processed.
    QTRY_COMPARE(sessions().size(), closed ? before - 1 : before);
    // An outside request never raises a message box in front of the agent.
    QVERIFY(m_questions.isEmpty());
    // The active row's session is reported inactive before the test ends, so no session of this
    // test stays active.
    if (which == QLatin1String("active"))
        emitSessionState(m_session, id, false);
}

// The list holds the home plugin enabled in initTestCase, KitHome, and nothing else.
void TestRoutes::channelInfo()
{
    WireResponse response =
        send("POST", "/session", envelope(QStringLiteral("session"), QStringLiteral("channel_info"), {}));
    // channel_info takes no payload, and its reply is compared byte for byte.
    QCOMPARE(response.body, expectedReply(2000, QStringLiteral("session"), QStringLiteral("channel_info"),
                                          {{QStringLiteral("channel_list"), QJsonArray{QStringLiteral("KitHome")}}},
                                          QString()));
}

// `location` is empty wherever no redirect is expected.
void TestRoutes::updateRedirect_data()
{
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    // With no repository stored the update route answers 404.
    QTest::newRow("no repository") << QString() << QByteArray("/update/setup/win") << 404 << QByteArray();
    // Spaces around the repository are ignored and its trailing slash is not doubled:
    // "/update/setup/win" becomes ".../repo/setup/win".
    QTest::newRow("repository with slash") << " http://127.0.0.1:8080/repo/ " << QByteArray("/update/setup/win") << 301
                                           << QByteArray("http://127.0.0.1:8080/repo/setup/win");
    // The query string is carried into the Location unchanged.
    QTest::newRow("query kept") << "http://127.0.0.1:8080/repo/" << QByteArray("/update/feed?os=linux") << 301
                                << QByteArray("http://127.0.0.1:8080/repo/feed?os=linux");
    // Each of these paths, joined to the repository, would change the URL's authority:
    // "@localhost" would make the address part before it user info, ":9" would set a port, and
    // ".localhost" would lengthen the host name. All are answered 404.
    QTest::newRow("path turns into a host") << "http://127.0.0.1:8080" << QByteArray("/update/@localhost/setup") << 404
                                            << QByteArray();
    QTest::newRow("path changes the port") << "http://127.0.0.1" << QByteArray("/update/:9/setup") << 404
                                           << QByteArray();
    QTest::newRow("path extends the host") << "http://127.0.0.1" << QByteArray("/update/.localhost/setup") << 404
                                           << QByteArray();
}

void TestRoutes::updateRedirect()
{
    QFETCH(QString, repository);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    // The row's repository is written to the update group before each request.
    store()->writeGroupInfo(SettingsKeys::AppUpdateGroup, {{SettingsKeys::RepositoryKey, repository}},
                            QStringLiteral("ProvisioningUser_Class"));
    // Called on the window before each request, after the group is written.
    m_window->provisioningResponse(0);
    WireResponse response = send("GET", path);
    QCOMPARE(response.status, status);
    // Absent headers compare equal to an empty QByteArray, so the 404 rows check that no Location
    // is sent.
    QCOMPARE(response.headers.value("location"), location);
    // A refusal says why.
    QCOMPARE(response.body.isEmpty(), status == 301);
}

void TestRoutes::audio()
{
    // Each accepted play emits exactly one ring-state change, carrying the state and the file
    // name.
    QSignalSpy ring(m_ui, &UI::changeRingState);
    WireResponse played = send("POST", "/audio", envelope(QStringLiteral("audio"), QStringLiteral("play"),
                                                          {{QStringLiteral("audio_file_name"), QStringLiteral("Beep Beep")}}));
    QCOMPARE(played.body, expectedReply(2000, QStringLiteral("audio"), QStringLiteral("play"), {}, QString()));
    QCOMPARE(ring.count(), 1);
    QCOMPARE(ring.first().at(0).value<AudioDevice::ERingState>(), AudioDevice::RING_PLAY);
    QCOMPARE(ring.first().at(1).toString(), QStringLiteral("Beep Beep"));

    // A name that would leave the ring-tone folder reaches the player as a plain name.
    send("POST", "/audio", envelope(QStringLiteral("audio"), QStringLiteral("play"),
                                    {{QStringLiteral("audio_file_name"), QStringLiteral("../../secret")}}));
    // The request with a path in the name is still played, as the second change shows.
    QCOMPARE(ring.count(), 2);
    QVERIFY(!ring.last().at(1).toString().contains(QLatin1Char('/')));

    WireResponse missing = send("POST", "/audio", envelope(QStringLiteral("audio"), QStringLiteral("play"),
                                                           {{QStringLiteral("audio_file_name"), 7}}));
    QCOMPARE(missing.body, expectedReply(4001, QStringLiteral("audio"), QStringLiteral("play"), {},
                                         QStringLiteral("Audio file name is missing")));
    QCOMPARE(ring.count(), 2);
}

void TestRoutes::notificationRoute()
{
    // A plain message shows the toast text and plays nothing.
    QSignalSpy ring(m_ui, &UI::changeRingState);
    WireResponse shown = send("POST", "/notification", envelope(QStringLiteral("notification"), QStringLiteral("message"),
                                                                {{QStringLiteral("message"), QStringLiteral("Lunch at 12")}}));
    QCOMPARE(shown.body, expectedReply(2000, QStringLiteral("notification"), QStringLiteral("message"), {}, QString()));
    QCOMPARE(toastText(), QStringLiteral("Lunch at 12"));
    QCOMPARE(ring.count(), 0);

    // With save_message set, the same route also plays "Private_Notification".
    send("POST", "/notification", envelope(QStringLiteral("notification"), QStringLiteral("message"),
                                           {{QStringLiteral("message"), QStringLiteral("Saved")},
                                            {QStringLiteral("save_message"), true}}));
    QCOMPARE(toastText(), QStringLiteral("Saved"));
    QCOMPARE(ring.count(), 1);
    QCOMPARE(ring.first().at(1).toString(), QStringLiteral("Private_Notification"));

    // Without a message the request fails with 4001 and plays nothing, even with save_message set.
    WireResponse missing = send("POST", "/notification", envelope(QStringLiteral("notification"), QStringLiteral("message"),
                                                                  {{QStringLiteral("save_message"), true}}));
    QCOMPARE(missing.body, QByteArray("{\n"
                                      "    \"error_message\": \"Message is missing in the payload\",\n"
                                      "    \"req_event_class\": \"notification\",\n"
                                      "    \"req_event_name\": \"message\",\n"
                                      "    \"status\": \"ERROR\",\n"
                                      "    \"status_code\": 4001\n"
                                      "}\n"));
    QCOMPARE(ring.count(), 1);
}

// Differs from the HTTP close: the unknown-session text is another one, and `echo` tells whether
// the reply payload carries the session id.
void TestRoutes::socketCloseSession_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("closed");
    QTest::newRow("idle session") << "idle" << 2000 << QString() << true << true;
    QTest::newRow("active session") << "active" << 4000 << "Cannot close an active session" << true << false;
    QTest::newRow("unknown session") << "unknown" << 4000 << "Session is already closed or not exist" << true << false;
    // Without an id the reply payload is empty.
    QTest::newRow("no session id") << "none" << 4001 << "session_uuid is missing" << false << false;
}

void TestRoutes::socketCloseSession()
{
    QFETCH(QString, which);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(bool, echo);
    QFETCH(bool, closed);
    // Every row opens a session, active only in the "active" row.
    const QUuid id = openSession(which == QLatin1String("active"));
    const QJsonObject payload = closeRequest(which, id);
    // The id the request names; for "none" the payload is empty and this uuid is null, which the
    // row does not use because `echo` is false.
    const QUuid named(payload.value(QStringLiteral("session_uuid")).toString());
    const int before = sessions().size();
    // Created before the emit so the reply sent during it is caught.
    QSignalSpy replies(m_ui, &UI::signalToSocket);
    const QUuid socket = QUuid::createUuid();

    // The reply is checked right after the emit with no waiting, so it must be sent while the
    // signal is being handled.
    emit m_ui->signalFromSockets(socket, QJsonDocument::fromJson(envelope(QStringLiteral("session"),
                                                                          QStringLiteral("close_session"), payload)));
    QCOMPARE(replies.count(), 1);
    QCOMPARE(replies.first().at(0).toUuid(), socket);
    // For "unknown" the echo is the fresh uuid named in the request, not the session that was
    // opened.
    const QJsonObject replyPayload = echo ? QJsonObject{{QStringLiteral("session_uuid"), bare(named)}} : QJsonObject{};
    QCOMPARE(replies.first().at(1).value<QJsonDocument>(),
             buildSocketReply(code, QStringLiteral("session"), QStringLiteral("close_session"), replyPayload, error));
    // Polled: the button may go away only after events are processed.
    QTRY_COMPARE(sessions().size(), closed ? before - 1 : before);
    QVERIFY(m_questions.isEmpty());
    // Reported inactive so this test leaves no session active.
    if (which == QLatin1String("active"))
        emitSessionState(m_session, id, false);
}

// The socket message uses the event name "anything", yet the toast shows and the reply names
// "message", whereas the HTTP route refuses any name other than "message".
void TestRoutes::socketNotificationAndWakeUp()
{
    QSignalSpy replies(m_ui, &UI::signalToSocket);
    QSignalSpy ring(m_ui, &UI::changeRingState);
    const QUuid socket = QUuid::createUuid();
    emit m_ui->signalFromSockets(socket, QJsonDocument::fromJson(envelope(QStringLiteral("notification"),
                                                                          QStringLiteral("anything"),
                                                                          {{QStringLiteral("message"), QStringLiteral("From the CRM")}})));
    // The socket notification shows its text with no sound, as the HTTP route does without
    // save_message.
    QCOMPARE(toastText(), QStringLiteral("From the CRM"));
    QCOMPARE(ring.count(), 0);
    QCOMPARE(replies.count(), 1);
    QCOMPARE(replies.first().at(1).value<QJsonDocument>(),
             buildSocketReply(2000, QStringLiteral("notification"), QStringLiteral("message"), {}, QString()));

    // Hidden first so the wakeup command must show the window again.
    m_window->hide();
    // A wakeup message has a "command" key instead of the event class and name.
    emit m_ui->signalFromSockets(socket, QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("wakeup")},
                                                                   {QStringLiteral("payload"), QJsonObject{}}}));
    QVERIFY(m_window->isVisible());
    // The count stays at 1: the wakeup command sends no reply.
    QCOMPARE(replies.count(), 1);
}

VEXTO_TEST_MAIN(TestRoutes)
#include "tst_routes.moc"
