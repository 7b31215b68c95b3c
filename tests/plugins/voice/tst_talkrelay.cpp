/*
 * Exercises the talk relay plugin through TalkrelayHarness, which loads it with a fake softphone
 * and a bus, feeds it JSON messages as if they came from the local socket, and records the log
 * lines, replies and published events it produces. Before each test, init empties the recordings
 * folder, and each test then builds its own harness. Messages and expected texts carry
 * placeholders such as $A, $B, $C and $R. expand turns these into the harness's call identifiers
 * and the recordings path before anything is sent or compared. Results are read back from those
 * records and from the command lines the fake softphone received.
 */
#include "contractcheck.h"
#include "eventmanager.h"
#include "talkrelayharness.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <unistd.h>

// The plugin object: its contract, its place on the bus, the calls it follows,
// the local socket commands and the events it publishes.
namespace {

const QUuid &CallA = TalkrelayHarness::CallA;
const QUuid &CallB = TalkrelayHarness::CallB;
const QUuid &CallC = TalkrelayHarness::CallC;

// Returns an empty object when the text is not valid JSON or is not an object, so a mistyped
// expected text silently compares as {}.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// QJsonObject keeps its keys sorted, so two objects with the same members give the same compact
// text whatever order their source had; this is why replies are compared through it.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString expand(const QString &text)
{
    return TalkrelayHarness::expand(text);
}

QStringList expand(const QStringList &texts)
{
    return TalkrelayHarness::expand(texts);
}

// The payload is spliced in raw and must itself be JSON text; e.g. command("stop", "{}") gives
// {"event_class":"talk_relay","event_name":"stop","payload":{}}.
QJsonObject command(const QByteArray &name, const QByteArray &payload)
{
    return json(R"({"event_class":"talk_relay","event_name":")" + name + R"(","payload":)" + payload + "}");
}

} // namespace

class TestTalkrelay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void contractAnswers();
    void banner();
    void busPresence();
    void softphoneRegisteringLaterIsFound();
    void nameTakenKeepsPluginOffTheBus();
    void socketCommands_data();
    void socketCommands();
    void playStatus_data();
    void playStatus();
    void callTable();
    void downloadStatusBeforeReplyWhenFileCannotBeMade();
    void unsafeFolderRefusesPlayAndDownload_data();
    void unsafeFolderRefusesPlayAndDownload();
};

void TestTalkrelay::initTestCase()
{
    TalkrelayHarness::prepareProcess();
}

void TestTalkrelay::init()
{
    // Recordings, and the link.wav planted by socketCommands, must not carry over, because
    // QFile::link fails when the link name already exists and that would fail the next row.
    TalkrelayHarness::clearRecordings();
}

void TestTalkrelay::contractAnswers()
{
    TalkrelayHarness harness;
    QVERIFY2(harness.isLoaded(), qPrintable(harness.loadError()));
    QCOMPARE(ContractCheck::missingHome(harness.plugin()), QStringList());
    HomePluginInterface *plugin = harness.contract();
    // The plugin offers no session plugin, settings, actions, icon or home widget; homeWidgetArea
    // is pinned to the value the plugin returns.
    QCOMPARE(plugin->pluginName(), QStringLiteral("talk_relay"));
    QCOMPARE(plugin->sessionPluginName(), QString());
    QVERIFY(plugin->settingPages().isEmpty());
    QVERIFY(plugin->sessionActions().isEmpty());
    QVERIFY(plugin->pluginIcon().isNull());
    QCOMPARE(plugin->homeWidget(nullptr), nullptr);
    QCOMPARE(plugin->homeWidgetName(), QString());
    QCOMPARE(plugin->homeWidgetArea(), 4);
    QCOMPARE(harness.plugin()->metaObject()->className(), "Talkrelay");

    // The loader's failed attempt at a session plugin is ignored.
    QMetaObject::invokeMethod(plugin, "sessionPluginLoadStatus",
                              Q_ARG(HomePluginInterface::EPluginStatus, HomePluginInterface::PLUGIN_LOAD_FAILED));
    // The failed load status produces neither a reply nor a published event.
    QVERIFY(harness.sent().isEmpty());
}

void TestTalkrelay::banner()
{
    TalkrelayHarness harness;
    QVERIFY(harness.isLoaded());
    // The banner is written when loading completes, and it must be the only log line at that
    // point.
    harness.contract()->pluginLoadingComplete();
    QCOMPARE(harness.log().size(), 1);
    // The build info part accepts a three-letter month, a one- or two-digit day padded with a
    // space, a four-digit year and a time; the regex is static so it is compiled only once.
    static const QRegularExpression line(QString::fromUtf8(
        R"(^2\|Talkrelay_Class\|Talkrelay plugin is loaded, Version : 2\.5\.0\.0 , Build Info : [A-Z][a-z]{2} [ 1-3]\d \d{4} - \d\d:\d\d:\d\d$)"));
    QVERIFY2(line.match(harness.log().constFirst()).hasMatch(), qPrintable(harness.log().constFirst()));
}

void TestTalkrelay::busPresence()
{
    TalkrelayHarness harness;
    QVERIFY(harness.isLoaded());
    // A non-null value under Talkrelay shows that the plugin registered that name on the bus.
    QVERIFY(!harness.bus()->registeredNames().value(QStringLiteral("Talkrelay")).isNull());
    // Group "Call" events reach it: a connected call can be stopped.
    harness.connectCalls({CallA});
    // A stop without call_uuid targets every connected call, here only CallA.
    harness.fromSocket(command("stop", "{}"));
    const QStringList stopped = expand(QStringList{QString::fromUtf8(R"(stop_audio {"call_uuid":"$A"})")});
    QCOMPARE(harness.softphone()->commands(), stopped);

    // Unloading takes the plugin off the bus.
    delete harness.contract();
    // Once the contract is deleted, the name must be free on the bus again.
    QVERIFY(harness.bus()->registeredNames().value(QStringLiteral("Talkrelay")).isNull());
}

void TestTalkrelay::softphoneRegisteringLaterIsFound()
{
    // The softphone is added only after the plugin has loaded, so the plugin must find it when it
    // registers later, not only at start.
    TalkrelayHarness harness(false);
    QVERIFY(harness.isLoaded());
    FakeSoftphone *softphone = harness.addSoftphone();
    QVERIFY(softphone->isRegistered());
    harness.connectCalls({CallA});
    harness.fromSocket(command("mute", "{}"));
    const QStringList muted = expand(QStringList{QString::fromUtf8(R"(mute {"call_uuid":"$A"})")});
    QCOMPARE(softphone->commands(), muted);
}

void TestTalkrelay::nameTakenKeepsPluginOffTheBus()
{
    // The harness is built so that the bus name is already taken; loading still succeeds and the
    // failure appears only in the log.
    TalkrelayHarness harness(true, true);
    QVERIFY(harness.isLoaded());
    QVERIFY2(harness.log().contains(QStringLiteral("4|Talkrelay_Class|Failed to register on the event bus as Talkrelay")),
             qPrintable(harness.log().join(QLatin1Char('\n'))));
    // It hears no calls, so every call command finds none.
    harness.connectCalls({CallA});
    harness.fromSocket(command("stop", "{}"));
    // The call connected on the bus never reaches the plugin, so the stop is refused as if no call
    // existed.
    QCOMPARE(harness.replies().value(0).value(QStringLiteral("error_message")).toString(),
             QStringLiteral("Failed to stop audio file,No active calls"));
}

void TestTalkrelay::socketCommands_data()
{
    // connected lists the calls connected before the message, reply holds the single expected
    // reply (empty means none) and commands holds the softphone's expected command lines in order.
    QTest::addColumn<QString>("connected");
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("commands");

    // The error reply template: %1 is the event name, %2 the status code, %3 the message and %4
    // the payload.
    const QString R = QString::fromUtf8(R"({"status":"ERROR","req_event_class":"talk_relay","req_event_name":"%1","status_code":%2,"error_message":"%3","payload":%4})");
    // The last arg call fills %3 and %4 together; e.g. error("pause", 4000, "Event name is not
    // found") gives req_event_name "pause", status_code 4000 and payload {}.
    auto error = [&R](const char *name, int code, const char *text, const char *payload = "{}") {
        return R.arg(QLatin1String(name)).arg(code).arg(QLatin1String(text), QLatin1String(payload));
    };
    auto ok = [](const char *name, const QString &payload) {
        return QString::fromUtf8(R"({"status":"OK","req_event_class":"talk_relay","req_event_name":"%1","status_code":2000,"error_message":"","payload":%2})")
            .arg(QLatin1String(name), payload);
    };
    // playA leaves %1 open for the seek position, while playB always starts at 0.
    const QString playA = QString::fromUtf8(R"(play_audio {"call_uuid":"$A","file_path":"$R/tone.wav","request_name":"play_file","seek_position":"%1"})");
    const QString playB = QString::fromUtf8(R"(play_audio {"call_uuid":"$B","file_path":"$R/tone.wav","request_name":"play_file","seek_position":"0"})");

    // The class is matched case-sensitively and must be a string; a message that fails this gets
    // no reply at all, not even an error.
    QTest::newRow("class in other case") << "AB" << json(R"({"event_class":"Talk_Relay","event_name":"stop"})") << QString() << QStringList();
    QTest::newRow("no class") << "AB" << json(R"({"event_name":"stop"})") << QString() << QStringList();
    QTest::newRow("class not a string") << "AB" << json(R"({"event_class":["talk_relay"],"event_name":"stop"})") << QString() << QStringList();
    QTest::newRow("unknown name") << "AB" << command("pause", "{}") << error("pause", 4000, "Event name is not found") << QStringList();
    // A name that is not a string is reported with an empty req_event_name.
    QTest::newRow("name not a string") << "AB" << json(R"({"event_class":"talk_relay","event_name":7})")
                                       << error("", 4000, "Event name is not found") << QStringList();

    // The download rows connect no calls, since a download does not need one.
    QTest::newRow("download without url") << "" << command("download", R"({"file_name":"a.wav"})")
        << error("download", 4001, "Failed to download audio file,Make sure that file_url and file_name is specified") << QStringList();
    // A null file_name counts as missing.
    QTest::newRow("download with null name") << "" << command("download", R"({"file_url":"http://127.0.0.1:1/a","file_name":null})")
        << error("download", 4001, "Failed to download audio file,Make sure that file_url and file_name is specified") << QStringList();

    QTest::newRow("play without name") << "A" << command("play", "{}")
        << error("play", 4001, "Failed to play audio file,Make sure that file_name is specified") << QStringList();
    // A missing file, a name that climbs out of the folder and a link in the folder pointing
    // outside all get the same 5000 answer, so the reply does not tell them apart.
    QTest::newRow("play of a missing file") << "A" << command("play", R"({"file_name":"gone.wav"})")
        << error("play", 5000, "Failed to play audio file,Specified file is not exist in local storage") << QStringList();
    QTest::newRow("play outside the folder") << "A" << command("play", R"({"file_name":"../outside.wav"})")
        << error("play", 5000, "Failed to play audio file,Specified file is not exist in local storage") << QStringList();
    QTest::newRow("play of a planted link") << "A" << command("play", R"({"file_name":"link.wav"})")
        << error("play", 5000, "Failed to play audio file,Specified file is not exist in local storage") << QStringList();
    QTest::newRow("play without calls") << "" << command("play", R"({"file_name":"tone.wav"})")
        << error("play", 4000, "Failed to play audio file,No active calls") << QStringList();
    // Of these refusals, only this one echoes the requested call_uuid in its payload.
    QTest::newRow("play on a call not active") << "A" << command("play", R"({"file_name":"tone.wav","call_uuid":"$C"})")
        << error("play", 4000, "Failed to play audio file,Call is not active", R"({"call_uuid":"$C"})") << QStringList();
    // The calls are connected as B then A, yet they are reported and played in A, B order.
    QTest::newRow("play on every call") << "BA" << command("play", R"({"file_name":"tone.wav"})")
        << ok("play", QString::fromUtf8(R"({"call_uuids":["$A","$B"],"file_name":"tone.wav","seek_position":"0"})"))
        << QStringList{playA.arg(QLatin1String("0")), playB};
    QTest::newRow("play from a position") << "A" << command("play", R"({"file_name":"tone.wav","seek_position":"160","call_uuid":"$A"})")
        << ok("play", QString::fromUtf8(R"({"call_uuids":["$A"],"file_name":"tone.wav","seek_position":"160"})"))
        << QStringList{playA.arg(QLatin1String("160"))};
    // A seek_position given as a number is not taken and 0 is used instead; only a string position
    // is honoured.
    QTest::newRow("play with a number as position") << "A" << command("play", R"({"file_name":"tone.wav","seek_position":160})")
        << ok("play", QString::fromUtf8(R"({"call_uuids":["$A"],"file_name":"tone.wav","seek_position":"0"})"))
        << QStringList{playA.arg(QLatin1String("0"))};
    // An identifier that does not parse is treated as absent, so the file plays on every call.
    QTest::newRow("play with a bad identifier plays everywhere") << "AB" << command("play", R"({"file_name":"tone.wav","call_uuid":"nonsense"})")
        << ok("play", QString::fromUtf8(R"({"call_uuids":["$A","$B"],"file_name":"tone.wav","seek_position":"0"})"))
        << QStringList{playA.arg(QLatin1String("0")), playB};

    QTest::newRow("stop without calls") << "" << command("stop", "{}")
        << error("stop", 4000, "Failed to stop audio file,No active calls") << QStringList();
    QTest::newRow("stop on a call not active") << "A" << command("stop", R"({"call_uuid":"$C"})")
        << error("stop", 4000, "Failed to stop audio file,Call is not active") << QStringList();
    // An identifier in braces is accepted, and the reply gives it without them.
    QTest::newRow("stop by identifier in braces") << "AB" << command("stop", R"({"call_uuid":"{$B}"})")
        << ok("stop", QString::fromUtf8(R"({"call_uuids":["$B"]})")) << QStringList{QString::fromUtf8(R"(stop_audio {"call_uuid":"$B"})")};

    QTest::newRow("mute without calls") << "" << command("mute", "{}")
        << error("mute", 4000, "Failed to mute the call,No active calls") << QStringList();
    QTest::newRow("mute on a call not active") << "A" << command("mute", R"({"call_uuid":"$C"})")
        << error("mute", 4000, "Failed to mute the call,Call is not active") << QStringList();
    QTest::newRow("mute every call") << "AB" << command("mute", "{}")
        << ok("mute", QString::fromUtf8(R"({"call_uuids":["$A","$B"]})"))
        << QStringList{QString::fromUtf8(R"(mute {"call_uuid":"$A"})"), QString::fromUtf8(R"(mute {"call_uuid":"$B"})")};
    QTest::newRow("unmute without calls") << "" << command("unmute", "{}")
        << error("unmute", 4000, "Failed to unmute the call,No active calls") << QStringList();
    // Only B is connected, so unmuting A is refused.
    QTest::newRow("unmute on a call not active") << "B" << command("unmute", R"({"call_uuid":"$A"})")
        << error("unmute", 4000, "Failed to unmute the call,Call is not active") << QStringList();
    QTest::newRow("unmute a live call") << "AB" << command("unmute", R"({"call_uuid":"$A"})")
        << ok("unmute", QString::fromUtf8(R"({"call_uuids":["$A"]})")) << QStringList{QString::fromUtf8(R"(unmute {"call_uuid":"$A"})")};
}

void TestTalkrelay::socketCommands()
{
    QFETCH(QString, connected);
    QFETCH(QJsonObject, message);
    QFETCH(QString, reply);
    QFETCH(QStringList, commands);

    // tone.wav serves the play rows; outside.wav lies outside the recordings folder, and link.wav
    // inside it points there, for the outside and link rows.
    TalkrelayHarness::putRecording(QStringLiteral("tone.wav"));
    QFile outside(QDir::tempPath() + QStringLiteral("/outside.wav"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(outside.fileName(), TalkrelayHarness::recordings() + QStringLiteral("/link.wav")));

    TalkrelayHarness harness;
    QVERIFY(harness.isLoaded());
    // The calls are connected first, so the plugin's call table is already filled when it answers.
    harness.connectCalls(connected);
    // Passing the message through compact and back lets expand replace placeholders anywhere in
    // it, including inside call_uuid values.
    harness.fromSocket(json(expand(compact(message)).toUtf8()));

    const QList<QJsonObject> replies = harness.replies();
    // An empty reply column means the plugin must stay silent; on failure, the first unexpected
    // reply is printed.
    if (reply.isEmpty()) {
        QVERIFY2(replies.isEmpty(), qPrintable(compact(replies.value(0))));
    } else {
        QCOMPARE(replies.size(), 1);
        // Both sides are compacted, so the key order of the expected text does not matter.
        QCOMPARE(compact(replies.constFirst()), compact(json(expand(reply).toUtf8())));
    }
    // Commands are compared in order, which is why the rows list A before B.
    QCOMPARE(harness.softphone()->commands(), expand(commands));
}

void TestTalkrelay::playStatus_data()
{
    QTest::addColumn<QJsonObject>("message"); // empty: the softphone reports a playback's end
    QTest::addColumn<int>("answerStatus");
    QTest::addColumn<QString>("answerText");
    QTest::addColumn<QStringList>("events");

    // %2 is inserted unquoted and so becomes a JSON boolean; current_seek_position stays empty in
    // events that follow a play answer.
    const QString played = QString::fromUtf8(R"({"call_uuid":"%1","current_seek_position":"","file_name":"tone.wav","is_playing":%2,"max_seek_position":"4000","message":"%3"})");
    QTest::newRow("played on two calls") << command("play", R"({"file_name":"tone.wav"})") << 1 << "Playing"
        << QStringList{played.arg(QStringLiteral("$A"), QStringLiteral("true"), QStringLiteral("Playing")),
                       played.arg(QStringLiteral("$B"), QStringLiteral("true"), QStringLiteral("Playing"))};
    // When the softphone refuses with status 0, the event carries is_playing false and the
    // softphone's text as its message.
    QTest::newRow("refused on hold") << command("play", R"({"file_name":"tone.wav","call_uuid":"$B"})") << 0
        << "Failed to play audio,Error :Call is on hold"
        << QStringList{played.arg(QStringLiteral("$B"), QStringLiteral("false"), QStringLiteral("Failed to play audio,Error :Call is on hold"))};
    // A stop reports the position the fake softphone gives, with the message Stoped; the play
    // answer set for the row plays no part here.
    QTest::newRow("stopped") << command("stop", R"({"call_uuid":"$A"})") << 1 << "Playing"
        << QStringList{QString::fromUtf8(R"({"call_uuid":"$A","current_seek_position":"1200","file_name":"tone.wav","is_playing":false,"max_seek_position":"4000","message":"Stoped"})")};
    // An empty message selects the playback-end path: no command is sent, so no reply is expected
    // after the event.
    QTest::newRow("reached the end") << QJsonObject() << 1 << "Playing"
        << QStringList{QString::fromUtf8(R"({"call_uuid":"$B","current_seek_position":"0","file_name":"tone.wav","is_playing":false,"max_seek_position":"0","message":"Playback completed"})")};
}

void TestTalkrelay::playStatus()
{
    QFETCH(QJsonObject, message);
    QFETCH(int, answerStatus);
    QFETCH(QString, answerText);
    QFETCH(QStringList, events);

    TalkrelayHarness::putRecording(QStringLiteral("tone.wav"));
    TalkrelayHarness harness;
    QVERIFY(harness.isLoaded());
    harness.connectCalls({CallA, CallB});
    // Sets what the fake softphone answers to play_audio.
    harness.softphone()->setPlayAnswer(answerStatus, answerText);
    if (message.isEmpty())
        harness.softphone()->playingStopped(CallB, TalkrelayHarness::recordings() + QStringLiteral("/tone.wav"));
    else
        harness.fromSocket(json(expand(compact(message)).toUtf8()));

    QStringList seen;
    // Each reply is reduced to a marker, so only its position relative to the events is checked;
    // every other message must be a play_status event.
    for (const TalkrelayHarness::Sent &sent : harness.sent()) {
        if (sent.kind == QLatin1String("reply")) {
            seen << QStringLiteral("reply");
            continue;
        }
        QCOMPARE(sent.kind, QStringLiteral("publish:talk_relay"));
        QCOMPARE(sent.message.value(QStringLiteral("event_class")).toString(), QStringLiteral("talk_relay"));
        QCOMPARE(sent.message.value(QStringLiteral("event_name")).toString(), QStringLiteral("play_status"));
        seen << compact(sent.message.value(QStringLiteral("payload")).toObject());
    }
    // Every target call's status goes out before the command's own reply.
    QStringList expected = expand(events);
    if (!message.isEmpty())
        expected << QStringLiteral("reply");
    QCOMPARE(seen, expected);
}

// The table of connected calls, seen through which commands the plugin accepts.
void TestTalkrelay::callTable()
{
    TalkrelayHarness harness;
    QVERIFY(harness.isLoaded());
    FakeSoftphone *softphone = harness.softphone();
    // Returns whether a stop aimed at that call alone gets status 2000; clearSent runs first so
    // that replies().value(0) is this stop's reply.
    auto stopAccepted = [&harness](const QUuid &call) {
        harness.clearSent();
        harness.fromSocket(command("stop", R"({"call_uuid":")" + call.toString(QUuid::WithoutBraces).toUtf8() + R"("})"));
        return harness.replies().value(0).value(QStringLiteral("status_code")).toInt() == 2000;
    };

    // Only callState 2 makes a call active: a media state or callState 1 leaves stop refused, and
    // callState 3 removes the call again.
    softphone->mediaState(CallA, 1);
    QVERIFY2(!stopAccepted(CallA), "a media state does not add a call");
    softphone->callState(CallA, 1);
    QVERIFY2(!stopAccepted(CallA), "a connecting call is not active");
    softphone->callState(CallA, 2);
    QVERIFY(stopAccepted(CallA));
    // Ending CallB, which was never added, leaves CallA in place.
    softphone->callState(CallB, 3);
    QVERIFY2(stopAccepted(CallA), "the end of an unknown call changes nothing");
    softphone->callState(CallA, 3);
    QVERIFY(!stopAccepted(CallA));

    // A bus event without a call identifier matches no call.
    softphone->callState(QUuid(), 2);
    harness.clearSent();
    // A stop without call_uuid targets every active call; CallA has ended, so the reply lists
    // exactly one entry.
    harness.fromSocket(command("stop", "{}"));
    QCOMPARE(harness.replies().value(0).value(QStringLiteral("payload")).toObject().value(QStringLiteral("call_uuids")).toArray(),
             QJsonArray{QStringLiteral("00000000-0000-0000-0000-000000000000")});
}

// A file that cannot be made ends the download at once: its report precedes the reply.
void TestTalkrelay::downloadStatusBeforeReplyWhenFileCannotBeMade()
{
    TalkrelayHarness harness;
    QVERIFY(harness.isLoaded());
    // With an empty file_name, the path to create is the folder itself, as the status message
    // shows.
    harness.fromSocket(command("download", R"({"file_url":"http://127.0.0.1:1/a.wav","file_name":""})"));
    const QList<TalkrelayHarness::Sent> sent = harness.sent();
    // Exactly two messages are expected: the failed download_status event first, then an OK reply,
    // because the command itself was accepted.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).kind, QStringLiteral("publish:talk_relay"));
    const QString status = expand(QString::fromUtf8(
        R"({"event_class":"talk_relay","event_name":"download_status","payload":{"file_name":"","file_url":"http://127.0.0.1:1/a.wav","is_downloaded":false,"message":"Failed to create file in $R"}})"));
    const QByteArray reply(
        R"({"status":"OK","status_code":2000,"error_message":"","req_event_class":"talk_relay","req_event_name":"download","payload":{"file_url":"http://127.0.0.1:1/a.wav","file_name":""}})");
    QCOMPARE(compact(sent.at(0).message), compact(json(status.toUtf8())));
    QCOMPARE(compact(sent.at(1).message), compact(json(reply)));
}

void TestTalkrelay::unsafeFolderRefusesPlayAndDownload_data()
{
    // When asLink is true, a link pointing at elsewhere stands where the recordings folder should
    // be; when false, the real folder is given to another owner.
    QTest::addColumn<bool>("asLink");
    QTest::newRow("a planted symbolic link") << true;
    QTest::newRow("a folder of another user") << false;
}

void TestTalkrelay::unsafeFolderRefusesPlayAndDownload()
{
    QFETCH(bool, asLink);
    const QString elsewhere = QDir::tempPath() + QStringLiteral("/elsewhere");
    // elsewhere is rebuilt each time, so a new.wav left by an earlier run cannot hide a write at
    // the end.
    QDir(elsewhere).removeRecursively();
    QVERIFY(QDir().mkpath(elsewhere));
    QFile planted(elsewhere + QStringLiteral("/tone.wav"));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.close();
    if (asLink) {
        // The plugin then finds a link where its folder should be, pointing at a folder that holds
        // tone.wav.
        QVERIFY(QFile::link(elsewhere, TalkrelayHarness::recordings()));
    } else {
        // Changing a folder's owner to another user needs root, so this row is skipped otherwise.
        if (::geteuid() != 0)
            QSKIP("Giving a folder to another user needs root");
        TalkrelayHarness::putRecording(QStringLiteral("tone.wav"));
        // The folder still holds tone.wav but now belongs to a different uid and gid.
        QCOMPARE(::chown(QFile::encodeName(TalkrelayHarness::recordings()).constData(), 65534, 65534), 0);
    }

    TalkrelayHarness harness;
    QVERIFY(harness.isLoaded());
    harness.connectCalls({CallA});
    // In an ordinary folder both commands would succeed, since tone.wav exists and a call is
    // connected.
    harness.fromSocket(command("play", R"({"file_name":"tone.wav"})"));
    harness.fromSocket(command("download", R"({"file_url":"http://127.0.0.1:1/a.wav","file_name":"new.wav"})"));

    // The play's reply comes first and must carry 5000.
    QCOMPARE(harness.replies().value(0).value(QStringLiteral("status_code")).toInt(), 5000);
    const QJsonObject status = harness.published(QStringLiteral("download_status")).value(0).value(QStringLiteral("payload")).toObject();
    QCOMPARE(status.value(QStringLiteral("message")).toString(),
             QStringLiteral("Failed to create file in ") + TalkrelayHarness::recordings() + QStringLiteral("/new.wav"));
    QVERIFY(harness.softphone()->commands().isEmpty());
    // Nothing may be written through the link into elsewhere.
    QVERIFY(!QFile::exists(elsewhere + QStringLiteral("/new.wav")));
    // The plugin must log why it rejects the folder.
    const QStringList errors = harness.log().filter(QRegularExpression(QStringLiteral("^4\\|Talkrelay_Class\\|The recordings folder ")));
    QVERIFY2(!errors.isEmpty(), qPrintable(harness.log().join(QLatin1Char('\n'))));
}

VEXTO_TEST_GUILESS_MAIN(TestTalkrelay)
#include "tst_talkrelay.moc"
