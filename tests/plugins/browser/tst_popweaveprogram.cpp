/*
 * Starts the real program with one event plugin enabled, then drives it as a client and checks
 * what it does. initTestCase writes the plugin list, the account and a start-up URL into the data
 * store before launching the program. The program's pops are posted as JSON envelopes to its local
 * HTTP server, and the pages it opens are observed as requests to the web fixture. The slots run
 * in their declared order against the one running process, so programEndsCleanly must stay last:
 * it stops the program that every other slot uses.
 */
#include "datastore.h"
#include "logfile.h"
#include "processes.h"
#include "rawhttpclient.h"
#include "testmain.h"
#include "webfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QUuid>

#include <signal.h>

namespace {

// These two names select both the data store that initTestCase writes and the app-data folder
// whose Logs subfolder the tests read.
const QString Organization = QStringLiteral("Corvalent Network Systems");
const QString Application = QStringLiteral("Vexto");
// Passed as the last argument of every data store write in initTestCase.
const QString Tag = QStringLiteral("tst_popweaveprogram");
// Upper bound for every wait on the program: start-up, each HTTP reply, page loads and log lines.
constexpr int StartTimeoutMs = 60000;
// The program's plain local HTTP server.
const QString LocalServer = QStringLiteral("http://localhost:56988/");

// The program's log folder under the test home, the same folder whether it is read before or after
// the program writes to it.
QString logFolder()
{
    return TestHome::current()->appDataDir(Organization, Application) + QStringLiteral("/Logs");
}

// A page that writes long console lines as fast as it can for `FloodMs`, half
// of them dressed as the automation's, with a line of the log's own form inside.
constexpr int ConsoleFloodMs = 30000;
// Each burst logs for 50 ms and then yields through setTimeout, so the page keeps its event loop
// turning during the 30 s flood. Every error line carries a CR LF, a forged log-style prefix and a
// U+2028 separator.
const QByteArray ConsoleFloodPage = R"(<html><head><title>flood</title><script>
const big = 'x'.repeat(16000);
const forged = 'QvRPA-Script | forged\r\n Error | 10:00:00 | Main                      | forged by a page \u2028';
const stop = Date.now() + 30000;
function burst() {
  const end = Date.now() + 50;
  while (Date.now() < end) { console.log(big); console.error(forged + big); }
  if (Date.now() < stop) setTimeout(burst, 0); else document.title = 'done';
}
burst();
</script></head><body>flood</body></html>)";
// The flood may add at most 256 KiB to the whole log folder, across every file in it.
constexpr qint64 ConsoleFloodLogBytes = 256 * 1024;
// A probe fails outright only after ten times this, but the slowest probe must still answer within
// it.
constexpr int AnswerWithinMs = 1000;

// Sums the sizes of the plain and hidden files directly in the folder, without subfolders. A
// folder that does not exist gives 0.
qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        total += file.size();
    return total;
}

// An array is serialised as an array; any other value goes through toObject, so a value that is
// neither array nor object becomes "{}".
QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Posts an envelope to a route of the program's local HTTP server; the reply's "status".
QString post(const QString &route, const QString &eventClass, const QString &eventName, const QJsonObject &payload)
{
    // Blocks for up to StartTimeoutMs. If the reply never finishes, readAll gives nothing, the
    // JSON parse fails and the status is an empty string, so the caller's QCOMPARE fails instead
    // of hanging. deleteLater defers the deletion, so the reply can still be read afterwards.
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(LocalServer + route)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject envelope{{QStringLiteral("event_class"), eventClass},
                               {QStringLiteral("event_name"), eventName},
                               {QStringLiteral("payload"), payload}};
    QNetworkReply *reply = network.post(request, QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(StartTimeoutMs);
    reply->deleteLater();
    return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("status")).toString();
}

// The payload of an "open_url" pop. The item's uuid is written without braces, the same form that
// start_session uses in sessionPopReachesOnlyItsSession.
QJsonObject openUrl(const QString &type, const QUuid &item, const QUrl &url)
{
    return {{QStringLiteral("screenpop_type"), type},
            {QStringLiteral("item_uuid"), item.toString(QUuid::WithoutBraces)},
            {QStringLiteral("name"), QStringLiteral("crm")},
            {QStringLiteral("url"), url.toString()}};
}

} // namespace

// The real program with the real plugin: Popweave loads from the event
// folder, opens the start-up URLs and shows the program's home-page pops.
class TestPopweaveProgram : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these slots in this order. The first check relies on being the first to see a
    // /page request, and programEndsCleanly stops the process.
    void initTestCase();
    void cleanupTestCase();
    void pluginLoadsAndOpensTheStartupUrls();
    void programPopReachesTheHomeBrowser();
    void sessionPopReachesOnlyItsSession();
    void consoleFloodLeavesTheLogBounded();
    void programEndsCleanly();

private:
    // The /page requests whose "title" query item equals the title, in the order the fixture
    // recorded them.
    QList<QUrlQuery> pagesTitled(const QString &title) const;

    WebFixture m_web;
    QProcess m_program;
};

void TestPopweaveProgram::initTestCase()
{
    // The fixture must be serving before the start-up URL that points at it is written.
    QVERIFY(m_web.start());
    // Placeholders are written as text: a QUrl would encode their braces.
    const QString page = m_web.url(QStringLiteral("/page")).toString();
    // Every setting is written before the program starts, because the plugin reads them as it
    // loads.
    DataStore *store = DataStore::instance(Organization, Application, this);
    store->writeInfo(QStringLiteral("plugins"), QStringLiteral("event_plugin"),
                     compact(QJsonArray{QJsonObject{{QStringLiteral("enabled"), true},
                                                    {QStringLiteral("file_name"), QStringLiteral("Popweave")}}}),
                     Tag);
    // An empty channel plugin list, so only the one event plugin loads.
    store->writeInfo(QStringLiteral("plugins"), QStringLiteral("channel_plugin"), QStringLiteral("[]"), Tag);
    store->writeGroupInfo(QStringLiteral("account_info"),
                          {{QStringLiteral("agent_id"), QStringLiteral("agent7")},
                           {QStringLiteral("tenant"), QStringLiteral("acme")}},
                          Tag);
    // {{a}} and {{t}} should be replaced by agent_id and tenant. {{x}} names no setting and is
    // expected to arrive unchanged.
    store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("startup_url"),
                     QStringList{page + QStringLiteral("?title=Start&agent={{a}}&tenant={{t}}&other={{x}}")},
                     Tag);
    // The store is released before the program is launched, so the program starts only after every
    // write has been made.
    delete store;

    // Standard error is merged with standard output, so programEndsCleanly can search the engine's
    // warnings with one readAll.
    m_program.setProcessChannelMode(QProcess::MergedChannels);
    m_program.start(QStringLiteral(VEXTO_PROGRAM), {QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(m_program.waitForStarted());
}

void TestPopweaveProgram::cleanupTestCase()
{
    // Normally programEndsCleanly has already stopped the program; this path ends it only if a
    // failed slot left it running.
    if (m_program.state() != QProcess::NotRunning)
        Processes::end(m_program.processId());
    m_program.waitForFinished(10000);
}

void TestPopweaveProgram::pluginLoadsAndOpensTheStartupUrls()
{
    // The plugin's load banner must appear in the log within 60 s. The text after the banner's
    // "Build Info : " is not checked.
    const QString banner = LogFile::waitForLine(
        logFolder(),
        QRegularExpression(QStringLiteral("HomeScreenPop +\\| ScreenPop plugin is loaded, Version : 2\\.5\\.0\\.0 , Build Info : ")),
        StartTimeoutMs);
    QVERIFY2(!banner.isEmpty(), "no load banner");
    // The line's level column comes first, so a banner logged at any other level fails here.
    QVERIFY(banner.startsWith(QStringLiteral(" Info ")));

    QTRY_VERIFY_WITH_TIMEOUT(!m_web.requestsFor(QStringLiteral("/page")).isEmpty(), StartTimeoutMs);
    // The first /page request is the start-up URL, because no pop has been posted yet.
    const QUrlQuery start(m_web.requestsFor(QStringLiteral("/page")).first().target);
    QCOMPARE(start.queryItemValue(QStringLiteral("title")), QStringLiteral("Start"));
    QCOMPARE(start.queryItemValue(QStringLiteral("agent")), QStringLiteral("agent7"));
    QCOMPARE(start.queryItemValue(QStringLiteral("tenant")), QStringLiteral("acme"));
    // The braces arrive percent-encoded, so the value is decoded fully before it is compared with
    // the literal placeholder.
    QCOMPARE(start.queryItemValue(QStringLiteral("other"), QUrl::FullyDecoded), QStringLiteral("{{x}}"));
}

QList<QUrlQuery> TestPopweaveProgram::pagesTitled(const QString &title) const
{
    QList<QUrlQuery> pages;
    for (const WebFixture::Request &page : m_web.requestsFor(QStringLiteral("/page"))) {
        const QUrlQuery query(page.target);
        if (query.queryItemValue(QStringLiteral("title")) == title)
            pages.append(query);
    }
    return pages;
}

void TestPopweaveProgram::programPopReachesTheHomeBrowser()
{
    // A program-wide pop: its page must be requested exactly once, with its own query items
    // intact.
    QCOMPARE(post(QStringLiteral("screenpop"), QStringLiteral("screenpop"), QStringLiteral("open_url"),
                  openUrl(QStringLiteral("HPB"), QUuid::createUuid(),
                          m_web.url(QStringLiteral("/page?title=Pop&caller=5551234")))),
             QStringLiteral("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(pagesTitled(QStringLiteral("Pop")).size(), 1, StartTimeoutMs);
    QCOMPARE(pagesTitled(QStringLiteral("Pop")).first().queryItemValue(QStringLiteral("caller")), QStringLiteral("5551234"));
}

void TestPopweaveProgram::sessionPopReachesOnlyItsSession()
{
    // A session opened for an item gets a session browser for that item.
    const QUuid item = QUuid::createUuid();
    // The session is opened first, so that the pop for its item has a session browser to reach.
    QCOMPARE(post(QStringLiteral("session"), QStringLiteral("session"), QStringLiteral("start_session"),
                  {{QStringLiteral("item_uuid"), item.toString(QUuid::WithoutBraces)}}),
             QStringLiteral("OK"));
    // This pop names an item with no session, so no page may open for it.
    QCOMPARE(post(QStringLiteral("screenpop"), QStringLiteral("screenpop"), QStringLiteral("open_url"),
                  openUrl(QStringLiteral("SPB"), QUuid::createUuid(), m_web.url(QStringLiteral("/page?title=Elsewhere")))),
             QStringLiteral("OK"));
    QCOMPARE(post(QStringLiteral("screenpop"), QStringLiteral("screenpop"), QStringLiteral("open_url"),
                  openUrl(QStringLiteral("SPB"), item, m_web.url(QStringLiteral("/page?title=Session")))),
             QStringLiteral("OK"));
    // The "Elsewhere" count is read only after the "Session" page has arrived, which gives the pop
    // posted before it time to have been handled.
    QTRY_COMPARE_WITH_TIMEOUT(pagesTitled(QStringLiteral("Session")).size(), 1, StartTimeoutMs);
    QCOMPARE(pagesTitled(QStringLiteral("Elsewhere")).size(), 0);
}

// A page that floods its console writes a few lines to the log, none of them
// a line of its own making, and the window goes on answering meanwhile.
void TestPopweaveProgram::consoleFloodLeavesTheLogBounded()
{
    // The route is added while the program runs, and it is served on every request.
    m_web.setRoute(QStringLiteral("/flood"), [](const WebFixture::Request &) { return WebFixture::html(ConsoleFloodPage); });
    // Bytes already in the folder are excluded, so only what the flood adds is measured.
    const qint64 before = folderBytes(logFolder());
    QCOMPARE(post(QStringLiteral("screenpop"), QStringLiteral("screenpop"), QStringLiteral("open_url"),
                  openUrl(QStringLiteral("HPB"), QUuid::createUuid(), m_web.url(QStringLiteral("/flood")))),
             QStringLiteral("OK"));
    // Measuring starts once the program has requested the page, which is when the flood can begin.
    QTRY_COMPARE_WITH_TIMEOUT(m_web.requestsFor(QStringLiteral("/flood")).size(), 1, StartTimeoutMs);

    QElapsedTimer flooding;
    flooding.start();
    qint64 slowest = 0;
    int probes = 0;
    // About every 200 ms for the flood's 30 s, a fresh raw connection to the local server port
    // asks for /session and must get a 200, which shows the window still answers.
    while (flooding.elapsed() < ConsoleFloodMs) {
        QElapsedTimer clock;
        clock.start();
        RawHttpClient probe(56988);
        probe.send(RawHttpClient::get("/session"));
        WireResponse response;
        QVERIFY2(probe.next(response, AnswerWithinMs * 10), qPrintable(QStringLiteral("probe %1").arg(probes)));
        QCOMPARE(response.status, 200);
        slowest = qMax(slowest, clock.elapsed());
        ++probes;
        QTest::qWait(200);
    }
    // The growth of the folder as a whole, measured right after the probing ends.
    const qint64 written = folderBytes(logFolder()) - before;
    QVERIFY2(written < ConsoleFloodLogBytes, qPrintable(QStringLiteral("%1 bytes logged").arg(written)));
    QVERIFY2(slowest < AnswerWithinMs,
             qPrintable(QStringLiteral("slowest of %1 probes answered after %2 ms").arg(probes).arg(slowest)));
    // The page's line breaks are written as escapes, within the page's own line.
    const QString log = LogFile::lines(LogFile::files(logFolder()).value(0)).join(QLatin1Char('\n'));
    // The forged CR LF must appear as the two-character escapes \r and \n, inside the page's own
    // line.
    QVERIFY(log.contains(QStringLiteral("QvRPA-Script | forged\\r\\n Error | 10:00:00")));
    // A real line break followed by the forged prefix would have started a log line that looks
    // genuine.
    QVERIFY(!log.contains(QStringLiteral("\n Error | 10:00:00 | Main")));
    // The raw U+2028 must not reach the log either.
    QVERIFY(!log.contains(QStringLiteral("forged by a page \u2028")));
    // One line tells how much of the flood was left out, once it is over.
    QVERIFY(!LogFile::waitForLine(logFolder(), QRegularExpression(QStringLiteral("more console lines than its share: \\d+ of them")),
                                  StartTimeoutMs)
                 .isEmpty());
    // Logged even on success, so the margins against both bounds can be seen.
    qInfo("%lld bytes logged in %d ms of flood; slowest of %d probes %lld ms", written, ConsoleFloodMs, probes, slowest);
}

// SIGTERM must give a normal exit with code 0 within 30 s.
void TestPopweaveProgram::programEndsCleanly()
{
    // Every web page goes before the shared profile: no crash on the way out.
    QCOMPARE(::kill(pid_t(m_program.processId()), SIGTERM), 0);
    QVERIFY(m_program.waitForFinished(30000));
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program.exitCode(), 0);
    // The web engine warns when a page outlives its profile.
    const QByteArray output = m_program.readAll();
    // Only the last 2000 bytes of output are shown on failure, to keep the message readable.
    QVERIFY2(!output.contains("WebEnginePage still not deleted"), output.right(2000).constData());
}

// Including the moc file is needed because the Q_OBJECT class is declared in this .cpp.
VEXTO_TEST_MAIN(TestPopweaveProgram)
#include "tst_popweaveprogram.moc"
