// Customers who ring off before the agent answers, through the real call path:
// the stage's Kamailio, a customer's phone, the real program with every
// plugin. Their sessions give back their place under the open-session cap,
// and only so many of them stay on the session bar.
#include "agentready.h"
#include "jsonclient.h"
#include "logfile.h"
#include "processes.h"
#include "programhome.h"
#include "protocol/localapiwords.h"
#include "pulseaudioserver.h"
#include "rawhttpclient.h"
#include "shiftstage.h"
#include "testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
constexpr int StartTimeoutMs = 90000;
constexpr int WaitMs = 20000;
// The missed calls' sessions kept on the bar, as many as the open-session cap.
constexpr int KeptMissed = 50;
constexpr int CallsBeforeStart = 60;
constexpr int Calls = 200;
constexpr qint64 RssGrowthBytes = 100ll * 1024 * 1024;
// The softphone takes 5 new calls a second from one origin once a burst of 10
// is spent: the customer calls at 4 a second, so none is refused for the rate.
constexpr int CallSpacingMs = 250;
int countNamed(const JsonClient &client, const QString &eventName)
{
    return int(std::count_if(client.received.cbegin(), client.received.cend(), [&](const QJsonObject &m) {
        return m.value(QStringLiteral("event_name")).toString() == eventName;
    }));
}

// The calls the program told its local clients were over.
int callsEnded(const JsonClient &client)
{
    return int(std::count_if(client.received.cbegin(), client.received.cend(), [](const QJsonObject &m) {
        return m.value(QStringLiteral("event_name")).toString() == QLatin1String("call_state_change")
            && m.value(QStringLiteral("payload")).toObject().value(QStringLiteral("call_state")).toString()
            == QLatin1String("DISCONNECTED");
    }));
}

QJsonObject sessionRequest(const QString &eventName, const QJsonObject &payload)
{
    RawHttpClient client(LocalApi::HttpPort);
    const QByteArray body = QJsonDocument(QJsonObject{{"event_class", "session"},
                                                      {"event_name", eventName},
                                                      {"payload", payload}})
                                .toJson(QJsonDocument::Compact);
    client.send("POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    WireResponse response;
    if (!client.next(response))
        return {};
    return QJsonDocument::fromJson(response.body).object();
}

QJsonObject startSession()
{
    return sessionRequest(QStringLiteral("start_session"),
                          {{"item_uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
}

// The open sessions the main window counted when it made its latest one.
int lastSessionCount(qint64 pid)
{
    static const QRegularExpression count(QStringLiteral("Current count (\\d+)"));
    const QStringList lines = LogFile::lines(LogFile::ofProcess(ProgramHome::logFolder(), pid));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QRegularExpressionMatch match = count.match(*line);
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return -1;
}

// The sessions the main window closed because more calls than it keeps had ended unanswered.
int sessionsClosedUnanswered(qint64 pid)
{
    static const QRegularExpression closing(
        QStringLiteral("Closing (\\d+) session\\(s\\) of calls that ended unanswered"));
    int closed = 0;
    for (const QString &line : LogFile::lines(LogFile::ofProcess(ProgramHome::logFolder(), pid))) {
        const QRegularExpressionMatch match = closing.match(line);
        if (match.hasMatch())
            closed += match.captured(1).toInt();
    }
    return closed;
}

// The incoming calls in the contact manager's item history.
int callsInHistory()
{
    int rows = 0;
    QDirIterator files(ProgramHome::dataFolder(), {QStringLiteral("*.sqlite3")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("history"));
            db.setDatabaseName(file);
            QSqlQuery query(db);
            if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM ItemHistory WHERE item_type = 'CALL'"))
                && query.next())
                rows += query.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("history"));
    }
    return rows;
}

} // namespace

class TestMissedCalls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void callerCancelledCallsGiveBackTheirPlace();

private:
    // The customer rings the agent and hangs up as soon as the agent's phone
    // rings: true for a missed call, else `what` says which step failed, what
    // the caller saw and what the registrar last took.
    bool ringAndCancel(JsonClient &calls, QString &what);

    PulseAudioServer m_sound;
    ShiftStage m_stage;
    QProcess m_program;
};

void TestMissedCalls::initTestCase()
{
    QVERIFY(m_sound.start());
    QVERIFY(m_stage.start(false, WaitMs));
    // No screen pop: the home browser's pages would only blur the sessions' memory.
    QJsonObject profile = m_stage.account();
    profile.remove(QStringLiteral("screen_popup"));
    m_stage.provisioning.setScript({ProvisioningFixture::Reply::Accounts, QJsonArray{profile}, 0});
    m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program.start(Program, m_stage.programArguments());
    QVERIFY(m_program.waitForStarted());
    QVERIFY(!ProgramHome::servingAddress(StartTimeoutMs).isEmpty());
    QVERIFY(!LogFile::waitForLine(ProgramHome::logFolder(), AgentReady::line(), StartTimeoutMs).isEmpty());
}

void TestMissedCalls::cleanupTestCase()
{
    if (m_program.state() != QProcess::NotRunning) {
        Processes::end(m_program.processId());
        m_program.waitForFinished(15000);
    }
}

bool TestMissedCalls::ringAndCancel(JsonClient &calls, QString &what)
{
    const int offered = countNamed(calls, QStringLiteral("incoming_call"));
    const int ended = callsEnded(calls);
    QSignalSpy progress(&m_stage.caller, &SipPeerCore::callProgress);
    const auto failure = [&](const QString &step) {
        QStringList seen;
        for (const QList<QVariant> &p : progress)
            seen << QString::fromLatin1(QMetaEnum::fromType<SipPeerCore::CallProgress>().valueToKey(
                        p.at(0).value<SipPeerCore::CallProgress>()));
        const QStringList registrar = m_stage.registrar.log().split(QLatin1Char('\n'));
        what = QStringLiteral("%1 (the caller saw: %2); the registrar's last lines:\n%3")
                   .arg(step, seen.join(QLatin1Char(',')),
                        registrar.mid(std::max(0, int(registrar.size()) - 12)).join(QLatin1Char('\n')));
        return false;
    };
    if (!m_stage.ringAgent({}))
        return failure(QStringLiteral("the call did not start"));
    const auto rung = [&] {
        return std::any_of(progress.cbegin(), progress.cend(), [](const QList<QVariant> &p) {
            return p.at(0).value<SipPeerCore::CallProgress>() == SipPeerCore::Ringing;
        });
    };
    if (!QTest::qWaitFor(rung, WaitMs))
        return failure(QStringLiteral("the agent's phone did not ring"));
    m_stage.caller.hangUp();
    if (!QTest::qWaitFor([&] { return m_stage.caller.liveCalls() == 0; }, WaitMs))
        return failure(QStringLiteral("the caller's hang-up did not end the call"));
    if (!QTest::qWaitFor([&] { return countNamed(calls, QStringLiteral("incoming_call")) > offered
                                     && callsEnded(calls) > ended; },
                         WaitMs))
        return failure(QStringLiteral("the program did not report the call offered and ended"));
    return true;
}

// A session whose call ended unanswered holds no place under the cap, whatever
// order its call panel's reports came in; the oldest of them close past the
// bound, their calls staying in the history, and the memory levels off.
void TestMissedCalls::callerCancelledCallsGiveBackTheirPlace()
{
    JsonClient calls(QUrl(ProgramHome::servingAddress(StartTimeoutMs) + QStringLiteral("/?subscribeEvents=call")));
    QVERIFY(calls.waitConnected());
    const auto resident = [this] { return Processes::residentBytes(m_program.processId()); };
    qint64 residentAfterFirst = 0;
    QElapsedTimer spacing;
    for (int call = 1; call <= Calls; ++call) {
        if (spacing.isValid() && spacing.elapsed() < CallSpacingMs)
            QTest::qWait(int(CallSpacingMs - spacing.elapsed()));
        spacing.start();
        QString what;
        QVERIFY2(ringAndCancel(calls, what), qPrintable(QStringLiteral("call %1: %2").arg(call).arg(what)));
        if (call == KeptMissed)
            residentAfterFirst = resident();
        if (call != CallsBeforeStart)
            continue;
        // The cap leaves room for a local program's session.
        const QJsonObject started = startSession();
        QCOMPARE(started.value(QStringLiteral("status_code")).toInt(), 2000);
        const QJsonObject closed = sessionRequest(
            QStringLiteral("close_session"),
            {{"session_uuid", started.value(QStringLiteral("payload")).toObject().value(QStringLiteral("session_uuid"))}});
        QCOMPARE(closed.value(QStringLiteral("status_code")).toInt(), 2000);
    }

    // The main window learns of a call's end after the program's clients do:
    // every session past the kept ones closes once it has.
    QTRY_COMPARE(sessionsClosedUnanswered(m_program.processId()), Calls - KeptMissed);
    // The bar holds the kept missed calls and the session started now, no more.
    const QJsonObject started = startSession();
    QCOMPARE(started.value(QStringLiteral("status_code")).toInt(), 2000);
    const int open = lastSessionCount(m_program.processId());
    QCOMPARE(open, KeptMissed + 1);
    qInfo("%d sessions open after %d calls; resident %lld KiB after call %d, %lld KiB now", open, Calls,
          residentAfterFirst >> 10, KeptMissed, resident() >> 10);
    // Every call the program offered.
    QTRY_COMPARE(callsInHistory(), Calls);
    QCOMPARE(countNamed(calls, QStringLiteral("incoming_call")), Calls);
    QTRY_VERIFY2(resident() - residentAfterFirst < RssGrowthBytes,
                 qPrintable(QStringLiteral("%1 KiB after call %2, %3 KiB after call %4")
                                .arg(residentAfterFirst >> 10)
                                .arg(KeptMissed)
                                .arg(resident() >> 10)
                                .arg(Calls)));
}

VEXTO_TEST_MAIN(TestMissedCalls)
#include "tst_missedcalls.moc"
