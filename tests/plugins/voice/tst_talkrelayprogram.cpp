/*
 * Starts the real program as a child process with the CallStub and Talkrelay channel plugins
 * enabled in its settings store, then drives it through its local web socket and HTTP ports.
 * initTestCase writes the plugin lists, starts the file server fixture, launches the program with
 * TMPDIR pointed into the test home, and waits on the log folder for the plugin banner and the
 * HTTP server line. The slots run in declared order against that one process. The last slot stops
 * it to run a second copy under another user, so cleanupTestCase ends the process only if it is
 * still running.
 */
#include "datastore.h"
#include "fileserverfixture.h"
#include "jsonclient.h"
#include "logfile.h"
#include "otheruser.h"
#include "processes.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "protocol/settingskeys.h"
#include "rawhttpclient.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>

#include <sys/stat.h>

// Talkrelay in the real program, next to a stand-in softphone plugin: its
// banner, its bus name among the channels, and local clients on the program's
// own web socket and HTTP servers.
namespace {

// Path to the program's executable, given to the build as the VEXTO_PROGRAM macro.
const QString Program = QStringLiteral(VEXTO_PROGRAM);
constexpr quint16 PlainWebSocketPort = LocalApi::PlainWebSocketPort;
constexpr quint16 HttpPort = LocalApi::HttpPort;
// Upper bound for each wait on the program's log at start-up; the checks treat an empty line from
// LogFile::waitForLine as that wait having run out.
constexpr int StartTimeoutMs = 60000;
// Call UUID that the stub softphone is told to connect and later finish; the replies and statuses
// are compared against it.
const QString Call = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");

// Log folder under the test home's application data directory, where the banner and the server
// line are looked for.
QString logFolder()
{
    return TestHome::current()->appDataDir(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application))
        + QStringLiteral("/Logs");
}

// Passed to the program as TMPDIR so its temporary files stay inside the test home; initTestCase
// creates it before the launch.
QString temporaryFolder()
{
    return TestHome::current()->path() + QStringLiteral("/program-tmp");
}

// Folder the first program plays from and downloads into; tests write tone.wav here and read
// fetched.wav back.
QString recordings()
{
    return TestHome::current()->appCacheDir(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application))
        + QStringLiteral("/Recordings");
}

// Builds the envelope the web socket clients send: the event class picks the plugin or channel,
// and the event name picks the action.
QJsonObject message(const QString &eventClass, const QString &eventName, const QJsonObject &payload)
{
    return {{QStringLiteral("event_class"), eventClass}, {QStringLiteral("event_name"), eventName},
            {QStringLiteral("payload"), payload}};
}

// Raw HTTP/1.1 POST to /talkrelay with Content-Length taken from the body's byte count; extra must
// be whole header lines ending in CRLF, and they go before Content-Length.
QByteArray post(const QByteArray &body, const QByteArray &extra = QByteArray())
{
    return "POST /talkrelay HTTP/1.1\r\nHost: 127.0.0.1:56988\r\n" + extra + "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The messages after `from` of that event name.
QList<QJsonObject> named(const QList<QJsonObject> &messages, const QString &eventName, int from = 0)
{
    QList<QJsonObject> found;
    for (int i = from; i < messages.size(); ++i) {
        const QJsonObject &m = messages.at(i);
        // A message counts when either its event_name or its req_event_name matches, so one lookup
        // by a request's name finds both kinds; the result keeps arrival order.
        if (m.value(QStringLiteral("event_name")).toString() == eventName
            || m.value(QStringLiteral("req_event_name")).toString() == eventName)
            found << m;
    }
    return found;
}

} // namespace

// The slots share one program process: m_program is started in initTestCase and reused by every
// slot until the last one stops it.
class TestTalkrelayProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void loadedWithBannerAndChannel();
    void socketClientPlaysIntoACall();
    void socketClientDownloads();
    void httpClientPlays();
    void secondUserDownloadsIntoTheirOwnFolder();

private:
    // The program under test; its standard error goes to the null device, so everything is checked
    // through the log files and the ports.
    QProcess m_program;
    // Local HTTP file server that downloads fetch from; file() gives the bytes it serves, so saved
    // copies can be compared byte for byte.
    FileServerFixture m_files;
};

void TestTalkrelayProgram::initTestCase()
{
    // The folder must exist before TMPDIR points at it.
    QVERIFY(QDir().mkpath(temporaryFolder()));
    // The settings are written before the launch so that the program finds both channel plugins
    // enabled when it starts.
    DataStore *store = DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), this);
    const QJsonArray plugins{QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("file_name"), QStringLiteral("CallStub")}},
                             QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("file_name"), QStringLiteral("Talkrelay")}}};
    store->writeInfo(QLatin1String(SettingsKeys::PluginsGroup), QLatin1String(SettingsKeys::ChannelPluginKey),
                     QString::fromUtf8(QJsonDocument(plugins).toJson(QJsonDocument::Compact)), QStringLiteral("Test_Class"));
    // An empty JSON list leaves no event plugin enabled.
    store->writeInfo(QLatin1String(SettingsKeys::PluginsGroup), QLatin1String(SettingsKeys::EventPluginKey), QStringLiteral("[]"),
                     QStringLiteral("Test_Class"));
    QVERIFY(m_files.start());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporaryFolder());
    m_program.setProcessEnvironment(environment);
    m_program.setStandardErrorFile(QProcess::nullDevice());
    m_program.start(Program, {QStringLiteral("-l"), QStringLiteral("none")});
    QVERIFY(m_program.waitForStarted());
    // The banner is awaited first and then the HTTP server line; only after both can the slots
    // count on the plugin and the ports.
    const QString banner = LogFile::waitForLine(logFolder(), QRegularExpression(QStringLiteral("Talkrelay plugin is loaded")), StartTimeoutMs);
    QVERIFY2(!banner.isEmpty(), "no banner in the log");
    QVERIFY(!LogFile::waitForLine(logFolder(), QRegularExpression(QStringLiteral("Vexto 'HTTP' server is running")), StartTimeoutMs).isEmpty());
}

void TestTalkrelayProgram::cleanupTestCase()
{
    // The last slot may already have ended the program, so ending it is tried only while it runs.
    if (m_program.state() != QProcess::NotRunning) {
        QVERIFY(Processes::end(m_program.processId()));
        m_program.waitForFinished(10000);
    }
}

void TestTalkrelayProgram::loadedWithBannerAndChannel()
{
    // The banner was already seen in initTestCase, so a short wait is enough to fetch the line
    // again.
    const QString banner = LogFile::waitForLine(logFolder(), QRegularExpression(QStringLiteral("Talkrelay plugin is loaded")), 1000);
    // The line must carry the Info level, a time, the Talkrelay_Class logger, the exact version
    // and a build stamp made of a three-letter month, a day, a year and a time.
    static const QRegularExpression line(QStringLiteral(
        "^ Info +\\| [\\d:]+ \\| Talkrelay_Class +\\| Talkrelay plugin is loaded, Version : 2\\.5\\.0\\.0 , Build Info : "
        "[A-Z][a-z]{2} [ 1-3]\\d \\d{4} - \\d\\d:\\d\\d:\\d\\d"));
    QVERIFY2(line.match(banner).hasMatch(), qPrintable(banner));

    JsonClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(PlainWebSocketPort)));
    QVERIFY(client.waitConnected());
    // The first message after connecting carries the channel list in its payload, and Talkrelay
    // must be among the channels.
    QVERIFY(client.waitForMessages(1));
    const QJsonArray channels = client.received.constFirst().value(QStringLiteral("payload")).toObject().value(QStringLiteral("channels")).toArray();
    QVERIFY2(channels.contains(QStringLiteral("Talkrelay")), QJsonDocument(channels).toJson(QJsonDocument::Compact).constData());
}

void TestTalkrelayProgram::socketClientPlaysIntoACall()
{
    // Writes a short tone into the recordings folder, where the play request looks up tone.wav by
    // name.
    QVERIFY(QDir().mkpath(recordings()));
    QFile tone(recordings() + QStringLiteral("/tone.wav"));
    QVERIFY(tone.open(QIODevice::WriteOnly));
    tone.write(FileServerFixture::wav(200, 440));
    tone.close();

    // The subscribeEvents query subscribes this client to talk_relay events, so play_status
    // messages reach it as well as the replies.
    JsonClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1/?subscribeEvents=talk_relay").arg(PlainWebSocketPort)));
    QVERIFY(client.waitConnected());
    QVERIFY(client.waitForMessages(1));
    // Connecting the call through the stub first gives the play request a call to play into.
    client.send(message(QStringLiteral("call_stub"), QStringLiteral("connect"), {{QStringLiteral("call_uuid"), Call}}));
    client.send(message(QStringLiteral("talk_relay"), QStringLiteral("play"), {{QStringLiteral("file_name"), QStringLiteral("tone.wav")}}));
    QVERIFY(QTest::qWaitFor([&client] { return !named(client.received, QStringLiteral("play")).isEmpty(); }, 10000));

    // Exactly one play_status must have come before the reply, naming the call and the Playing
    // message.
    const QList<QJsonObject> statuses = named(client.received, QStringLiteral("play_status"));
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(statuses.constFirst().value(QStringLiteral("payload")).toObject().value(QStringLiteral("call_uuid")).toString(), Call);
    QCOMPARE(statuses.constFirst().value(QStringLiteral("payload")).toObject().value(QStringLiteral("message")).toString(), QStringLiteral("Playing"));
    // The status came before the reply.
    QVERIFY(client.received.indexOf(statuses.constFirst()) < client.received.indexOf(named(client.received, QStringLiteral("play")).constFirst()));
    const QJsonObject reply = named(client.received, QStringLiteral("play")).constFirst();
    // The reply's payload must list the one connected call in call_uuids.
    QCOMPARE(reply.value(QStringLiteral("status_code")).toInt(), 2000);
    QCOMPARE(reply.value(QStringLiteral("payload")).toObject().value(QStringLiteral("call_uuids")).toArray(), QJsonArray{Call});

    // The end of a playback reaches every subscribed client.
    const int before = client.received.size();
    // Only messages after index before are searched, so the earlier Playing status cannot satisfy
    // the wait for the end of playback.
    client.send(message(QStringLiteral("call_stub"), QStringLiteral("finish"),
                        {{QStringLiteral("call_uuid"), Call}, {QStringLiteral("file_path"), tone.fileName()}}));
    QVERIFY(QTest::qWaitFor([&] { return !named(client.received, QStringLiteral("play_status"), before).isEmpty(); }, 10000));
    const QJsonObject ended = named(client.received, QStringLiteral("play_status"), before).constFirst().value(QStringLiteral("payload")).toObject();
    // toBool(true) makes a missing is_playing fail the comparison rather than pass as false.
    QCOMPARE(ended.value(QStringLiteral("is_playing")).toBool(true), false);
    QCOMPARE(ended.value(QStringLiteral("file_name")).toString(), QStringLiteral("tone.wav"));
}

void TestTalkrelayProgram::socketClientDownloads()
{
    JsonClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1/?subscribeEvents=talk_relay").arg(PlainWebSocketPort)));
    QVERIFY(client.waitConnected());
    const QString url = m_files.url(QStringLiteral("/audio/fetched.wav"));
    client.send(message(QStringLiteral("talk_relay"), QStringLiteral("download"),
                        {{QStringLiteral("file_url"), url}, {QStringLiteral("file_name"), QStringLiteral("fetched.wav")}}));
    QVERIFY(QTest::qWaitFor([&client] { return !named(client.received, QStringLiteral("download_status")).isEmpty(); }, 10000));
    const QJsonObject status = named(client.received, QStringLiteral("download_status")).constFirst().value(QStringLiteral("payload")).toObject();
    // The status payload must hold exactly these four fields, with nothing added.
    QCOMPARE(status, (QJsonObject{{QStringLiteral("file_url"), url}, {QStringLiteral("file_name"), QStringLiteral("fetched.wav")},
                                  {QStringLiteral("message"), QStringLiteral("Success")}, {QStringLiteral("is_downloaded"), true}}));
    QFile fetched(recordings() + QStringLiteral("/fetched.wav"));
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), m_files.file());
    // Neither the group nor others may read or write the recordings folder: the masked permission
    // bits must come out empty.
    QCOMPARE(QFile::permissions(recordings()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

void TestTalkrelayProgram::httpClientPlays()
{
    RawHttpClient client(HttpPort);
    client.send(post(R"({"request_name":"play_file","file_name":"tone.wav"})"));
    WireResponse response;
    QVERIFY(client.next(response, 10000));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("{\n    \"qv_msg\": \"Playing\",\n    \"qv_status\": 1,\n    \"total_seek_position\": \"4000\"\n}\n"));

    RawHttpClient page(HttpPort);
    page.send(post(R"({"request_name":"mute_mic"})", "Origin: https://attacker.example\r\n"));
    QVERIFY(page.next(response, 10000));
    QCOMPARE(response.status, 403);
}

// Agents of two shifts on one machine: the first agent's folder stays where it
// is, and the next agent's program downloads into a folder of their own.
void TestTalkrelayProgram::secondUserDownloadsIntoTheirOwnFolder()
{
    // Skips when no second user account can be used on this machine; problem() gives the reason.
    OtherUser second;
    if (!second.isReady())
        QSKIP(qPrintable(second.problem()));
    // One agent's program at a time serves the local ports.
    QVERIFY(Processes::end(m_program.processId()));
    m_program.waitForFinished(10000);
    // What a first agent's program of an older build left in the shared temporary folder.
    const QByteArray firstAgents = QFile::encodeName(second.sharedTemporary() + QStringLiteral("/Recordings"));
    // mkdir returns 0 only when it creates the folder, so this also proves nothing was there
    // before; mode 0700 leaves the folder to the first user.
    QCOMPARE(::mkdir(firstAgents.constData(), 0700), 0);
    // Settings file name, Organization/Application.conf, which is copied into the second user's
    // config so that the same plugins load.
    const QString settings = QStringLiteral("%1/%2.conf")
                                 .arg(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application));
    QVERIFY(second.copyIn(TestHome::current()->configHome() + QLatin1Char('/') + settings,
                          QStringLiteral(".config/") + settings));

    QProcess program;
    program.setStandardErrorFile(QProcess::nullDevice());
    // Holds only the offscreen platform setting, which is passed to OtherUser::start for the
    // second program.
    QProcessEnvironment offscreen;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.start(program, Program, {QStringLiteral("-l"), QStringLiteral("none")}, offscreen);
    QVERIFY(program.waitForStarted());
    // Ends the second program on every way out of the slot, including a failed check, because
    // cleanupTestCase only knows m_program.
    const auto stopper = qScopeGuard([&program] {
        Processes::end(program.processId());
        program.waitForFinished(10000);
    });
    // The second program logs under the second user's own application data folder.
    const QString secondLogs = second.appDataDir(QLatin1String(AppIdentity::Organization),
                                                 QLatin1String(AppIdentity::Application))
        + QStringLiteral("/Logs");
    QVERIFY(!LogFile::waitForLine(secondLogs, QRegularExpression(QStringLiteral("Vexto 'HTTP' server is running")),
                                  StartTimeoutMs)
                 .isEmpty());

    // The same port, now served by the second user's program.
    JsonClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1/?subscribeEvents=talk_relay").arg(PlainWebSocketPort)));
    QVERIFY(client.waitConnected());
    client.send(message(QStringLiteral("talk_relay"), QStringLiteral("download"),
                        {{QStringLiteral("file_url"), m_files.url(QStringLiteral("/audio/fetched.wav"))},
                         {QStringLiteral("file_name"), QStringLiteral("fetched.wav")}}));
    // QTRY_VERIFY polls with its default time-out until a download_status arrives.
    QTRY_VERIFY(!named(client.received, QStringLiteral("download_status")).isEmpty());
    const QJsonObject status =
        named(client.received, QStringLiteral("download_status")).constFirst().value(QStringLiteral("payload")).toObject();
    QVERIFY2(status.value(QStringLiteral("is_downloaded")).toBool(),
             QJsonDocument(status).toJson(QJsonDocument::Compact).constData());
    // The download is expected under the second user's own cache folder, not in the shared
    // temporary folder.
    const QString folder = second.home() + QStringLiteral("/.cache/%1/%2/Recordings")
                                               .arg(QLatin1String(AppIdentity::Organization),
                                                    QLatin1String(AppIdentity::Application));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_uid, second.uid());
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type, so the mode must be exactly 0700.
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QFile fetched(folder + QStringLiteral("/fetched.wav"));
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), m_files.file());
    // The folder left in the shared temporary folder must still be empty, so the download did not
    // go there.
    QVERIFY(QDir(QString::fromLocal8Bit(firstAgents)).isEmpty());
}

VEXTO_TEST_GUILESS_MAIN(TestTalkrelayProgram)
#include "tst_talkrelayprogram.moc"
