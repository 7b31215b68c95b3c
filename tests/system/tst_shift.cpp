// One agent's shift with every plugin and every server: log in and go Ready,
// take a call (offer, screen pop, CRM notifications, a recorded file played
// to the customer), consult a colleague and transfer, find the calls in the
// history, take a chat, log out.
#include "agentready.h"
#include "desktop.h"
#include "jsonclient.h"
#include "logfile.h"
#include "processes.h"
#include "programhome.h"
#include "pulseaudioserver.h"
#include "protocol/agentsocketwords.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "rawhttpclient.h"
#include "shiftstage.h"
#include "testmain.h"
#include "wavanalysis.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <QRect>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrlQuery>

#include <functional>

namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
constexpr int StartTimeoutMs = 90000;
constexpr int WaitMs = 20000;
const QString Ticket = QStringLiteral("T-1001");

QString word(const char *text)
{
    return QLatin1String(text);
}

QJsonObject message(const QString &eventClass, const QString &eventName, const QJsonObject &payload = {})
{
    return {{"event_class", eventClass}, {"event_name", eventName}, {"payload", payload}};
}

// The messages a local client received with that event (or replied event) name.
QList<QJsonObject> named(const JsonClient &client, const QString &eventName)
{
    QList<QJsonObject> found;
    for (const QJsonObject &m : client.received) {
        if (m.value("event_name").toString() == eventName || m.value("req_event_name").toString() == eventName)
            found << m;
    }
    return found;
}

QJsonObject payloadOf(const QJsonObject &m)
{
    return m.value("payload").toObject();
}

// The program as the agent starts it, logging in at the stage's provisioning server.
class AgentProgram
{
public:
    bool start(const ShiftStage &stage)
    {
        QDir().mkpath(temporaryFolder());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", temporaryFolder());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(Program, stage.programArguments());
        return m_process.waitForStarted();
    }
    // The plain local web socket server's address.
    QString sockets() const { return ProgramHome::servingAddress(StartTimeoutMs); }
    bool stop()
    {
        const bool ended = m_process.state() == QProcess::NotRunning || Processes::end(m_process.processId());
        m_process.waitForFinished(15000);
        return ended && m_process.exitStatus() == QProcess::NormalExit;
    }
    static QString appData()
    {
        return TestHome::current()->appDataDir(QLatin1String(AppIdentity::Organization),
                                               QLatin1String(AppIdentity::Application));
    }
    static QString logFolder() { return appData() + "/Logs"; }
    static QString temporaryFolder() { return TestHome::current()->path() + "/program-tmp"; }

private:
    QProcess m_process;
};

// The offer pop-ups of the program on the test's own display.
namespace OfferPopup {

// The window id of a shown offer, or empty.
QString shown()
{
    return Desktop::xdotool({"search", "--onlyvisible", "--name", "^Form$"}).section('\n', 0, 0);
}

// Accepts it the way the agent does from the keyboard.
void accept(const QString &window)
{
    Desktop::xdotool({"windowfocus", "--sync", window});
    Desktop::xdotool({"key", "--clearmodifiers", "alt+a"});
}

} // namespace OfferPopup

// Places in the main window, from its top left: the call panel of the
// session's first call.
namespace Panel {

const QPoint TransferButton(121, 162);
// Below the call's state line, which keeps room for two lines.
const QPoint TransferNumber(92, 197);
const QPoint ConsultButton(221, 197);
const QPoint TransferNowButton(71, 263);

void click(const QPoint &place)
{
    Desktop::clickInMainWindow(place);
}

} // namespace Panel

// Does `act` until `done` holds: on a loaded machine a click may come before
// the widget under it is ready.
bool untilDone(const std::function<void()> &act, const std::function<bool()> &done, int waitMs)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        act();
        if (QTest::qWaitFor(done, waitMs))
            return true;
    }
    return false;
}

// Types into the field at `place`, replacing what it holds.
void typeInto(const QPoint &place, const QString &text)
{
    Panel::click(place);
    Desktop::xdotool({"key", "--clearmodifiers", "ctrl+a"});
    Desktop::xdotool({"type", "--delay", "20", text});
}

// The open chat session's compose field, at the foot of the main window.
QPoint composeField()
{
    return {260, Desktop::mainWindow().geometry.height() - 29};
}

// With VEXTO_SHIFT_SCREENSHOTS set to a folder, the display at a step of the shift.
void screenshot(const QString &name)
{
    const QString folder = qEnvironmentVariable("VEXTO_SHIFT_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QTest::qWait(2500);
    QProcess::execute("import", {"-window", "root", folder + '/' + name + ".png"});
}

// The CRM fixture's PhoneBridge notifications as "<type> <state>".
QStringList crmNotifications(const CrmFixture &crm)
{
    QStringList lines;
    for (const CrmFixture::Request &request : crm.bridgeRequests())
        lines << request.formValue("type") + ' ' + request.formValue("state");
    return lines;
}

// The transcript the program's local route returns for a chat.
QJsonArray transcript(const QString &chatId)
{
    RawHttpClient client(LocalApi::HttpPort);
    const QByteArray body = QJsonDocument(message("chat", "transcript", {{"item_uuid", chatId}})).toJson(QJsonDocument::Compact);
    client.send("POST /chat/transcript HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\n\r\n" + body);
    WireResponse response;
    if (!client.next(response))
        return {};
    return QJsonDocument::fromJson(response.body).object().value("payload").toObject().value("transcript").toArray();
}

QStringList transcriptTexts(const QString &chatId)
{
    QStringList texts;
    for (const QJsonValue &line : transcript(chatId))
        texts << line.toObject().value("text").toString();
    return texts;
}

// The contact manager's call records as "<customer> <direction>".
QStringList callHistory()
{
    QStringList rows;
    QDirIterator files(AgentProgram::appData(), {"*.sqlite3"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "history");
            db.setDatabaseName(file);
            QSqlQuery query(db);
            if (db.open() && query.exec("SELECT cust_id, item_sub_type FROM ItemHistory WHERE item_type = 'CALL' ORDER BY cust_id")) {
                while (query.next())
                    rows << query.value(0).toString() + ' ' + query.value(1).toString();
            }
        }
        QSqlDatabase::removeDatabase("history");
    }
    return rows;
}

} // namespace

class TestShift : public QObject
{
    Q_OBJECT
private slots:
    void oneAgentShift();
};

void TestShift::oneAgentShift()
{
    // A private sound server first: the SIP stacks find their sound card through it.
    PulseAudioServer sound;
    QVERIFY(sound.start());
    ShiftStage stage;
    QVERIFY(stage.start(true, WaitMs));
    const QString heard = TestHome::current()->path() + "/customer-heard.wav";
    stage.caller.setRecordFile(heard);

    // Log in: provisioning, the server link, the softphone's registration.
    AgentProgram program;
    QVERIFY(program.start(stage));
    QVERIFY(!stage.contactCentre.waitForFrame("CONNECT", 1, StartTimeoutMs).isEmpty());
    const QString sockets = program.sockets();
    QVERIFY(!sockets.isEmpty());
    QVERIFY(!LogFile::waitForLine(AgentProgram::logFolder(), AgentReady::line(), StartTimeoutMs).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(stage.crm.tokenRequests().size(), 1, WaitMs);
    QVERIFY(!stage.chat.waitForFrame(ChatServer::mainPath(), "CONNECT", 1, WaitMs).isEmpty());

    // The agent logs in at the contact centre and goes Ready.
    JsonClient agent(QUrl(sockets + "/?subscribeEvents=" + word(LocalApi::AgentManagerClass)));
    QVERIFY(agent.waitForMessages(1));
    const QString agentManager = word(LocalApi::AgentManagerClass);
    agent.send(message(agentManager, word(AgentSocket::Login)));
    QVERIFY(!stage.contactCentre.waitForFrame("LOGIN", 1, WaitMs).isEmpty());
    agent.send(message(agentManager, word(AgentSocket::ChangeAgentState), {{word(AgentSocket::StateName), "Ready"}}));
    QVERIFY(!stage.contactCentre.waitForFrame("CHANGE_AGENT_STATE", 1, WaitMs).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(agent.received.cbegin(), agent.received.cend(), [](const QJsonObject &m) {
        return m.value("event_name").toString() == word(AgentSocket::StateChanged)
            && payloadOf(m).value(word(AgentSocket::State)).toString() == "Ready";
    }), WaitMs);

    // A customer calls with "X-" headers: the offer pops, the caller's page
    // opens in the home browser, the CRM hears of the ringing call.
    JsonClient calls(QUrl(sockets + "/?subscribeEvents=call,talk_relay"));
    QVERIFY(calls.waitConnected());
    QSignalSpy callerProgress(&stage.caller, &SipPeerCore::callProgress);
    QVERIFY(stage.ringAgent({{"X-CL-NUM", "5551234"}, {"X-ticket", Ticket}}));
    QTRY_VERIFY_WITH_TIMEOUT(!named(calls, "incoming_call").isEmpty(), WaitMs);
    const QJsonObject incoming = payloadOf(named(calls, "incoming_call").constFirst());
    QTRY_VERIFY_WITH_TIMEOUT(!OfferPopup::shown().isEmpty(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(stage.callerPages().size(), 1, StartTimeoutMs);
    screenshot("offer-and-pop");
    const QUrlQuery page(stage.callerPages().constFirst().target);
    QCOMPARE(page.queryItemValue("ticket"), Ticket);
    QCOMPARE(page.queryItemValue("number"), QLatin1String(ShiftStage::CallerUser));
    QTRY_VERIFY_WITH_TIMEOUT(crmNotifications(stage.crm).contains("received ringing"), WaitMs);

    // The agent accepts; the call panel's call is answered.
    OfferPopup::accept(OfferPopup::shown());
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(callerProgress.cbegin(), callerProgress.cend(), [](const QList<QVariant> &p) {
        return p.at(0).value<SipPeerCore::CallProgress>() == SipPeerCore::Answered;
    }), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(crmNotifications(stage.crm).contains("received answered"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(OfferPopup::shown().isEmpty(), WaitMs);
    screenshot("call-session");

    // A recorded file is downloaded and played into the call.
    calls.send(message("talk_relay", "download", {{"file_url", stage.files.url("/audio/tone.wav")}, {"file_name", "tone.wav"}}));
    QTRY_VERIFY_WITH_TIMEOUT(!named(calls, "download_status").isEmpty(), WaitMs);
    QCOMPARE(payloadOf(named(calls, "download_status").constFirst()).value("is_downloaded").toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(!named(calls, "media_state_changed").isEmpty(), WaitMs);
    calls.send(message("talk_relay", "play", {{"file_name", "tone.wav"}}));
    QTRY_VERIFY_WITH_TIMEOUT(!named(calls, "play").isEmpty(), WaitMs);
    QCOMPARE(named(calls, "play").constFirst().value("status_code").toInt(), 2000);
    QTest::qWait(2500);
    calls.send(message("talk_relay", "stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!named(calls, "stop").isEmpty(), WaitMs);

    // The agent consults a colleague from the call panel: Transfer, the
    // colleague's number, Call. The customer waits on hold.
    QSignalSpy colleagueRung(&stage.colleague, &SipPeerCore::callReceived);
    Panel::click(Panel::TransferButton);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(callerProgress.cbegin(), callerProgress.cend(), [](const QList<QVariant> &p) {
        return p.at(0).value<SipPeerCore::CallProgress>() == SipPeerCore::HeldByRemote;
    }), WaitMs);
    QVERIFY(untilDone([] {
        typeInto(Panel::TransferNumber, QLatin1String(ShiftStage::ColleagueUser));
        Panel::click(Panel::ConsultButton);
    }, [&colleagueRung] { return !colleagueRung.isEmpty(); }, 8000));
    QVERIFY(stage.colleague.answer());
    QTRY_VERIFY_WITH_TIMEOUT(crmNotifications(stage.crm).contains("dialed answered"), WaitMs);
    screenshot("consultation");

    // The customer's call to the colleague may run at another rate than the
    // agent's call, and the stack appends a call's sound to an existing file
    // whatever its rate: that call records elsewhere.
    stage.caller.setRecordFile(TestHome::current()->path() + "/customer-heard-after-transfer.wav");

    // Transfer Now: the customer and the colleague talk; the agent's two
    // calls end, and the CRM hears of both ends.
    QVERIFY(untilDone([] { Panel::click(Panel::TransferNowButton); }, [&stage] {
        return crmNotifications(stage.crm).contains("received ended") && crmNotifications(stage.crm).contains("dialed ended");
    }, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(stage.caller.inCall() && stage.colleague.inCall()
                                 && stage.caller.liveCalls() == 1 && stage.colleague.liveCalls() == 1, WaitMs);
    stage.caller.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(stage.caller.liveCalls() == 0 && stage.colleague.liveCalls() == 0, WaitMs);

    // A chat: offered, accepted from the pop-up, the customer writes.
    const QString chatId = stage.offerChat(QLatin1String(ShiftStage::CustomerName));
    QTRY_VERIFY_WITH_TIMEOUT(!OfferPopup::shown().isEmpty(), WaitMs);
    OfferPopup::accept(OfferPopup::shown());
    const QJsonObject accepted = stage.chat.waitForFrame(ChatServer::mainPath(), "CHAT_ACCEPTED", 1, WaitMs);
    QCOMPARE(accepted.value("DATA").toObject().value("CHAT_ID").toString(), chatId);
    QVERIFY(!stage.chat.waitForFrame(ChatServer::sessionPath(), "JOIN_CHAT", 1, WaitMs).isEmpty());
    stage.customerSays("Where is my parcel?");
    QTRY_VERIFY_WITH_TIMEOUT(transcriptTexts(chatId).contains("<b>Where is my parcel?</b>"), WaitMs);
    QVERIFY(untilDone([] {
        typeInto(composeField(), "It ships today");
        Desktop::xdotool({"key", "Return"});
    }, [&stage] { return !stage.chat.frames(ChatServer::sessionPath(), "MESSAGE").isEmpty(); }, 4000));
    QTRY_VERIFY_WITH_TIMEOUT(transcriptTexts(chatId).join('|').contains("It ships today"), WaitMs);
    screenshot("chat-session");

    // Logout, and the day's calls in the history.
    agent.send(message(agentManager, word(AgentSocket::Logout)));
    QVERIFY(!stage.contactCentre.waitForFrame("LOGOUT", 1, WaitMs).isEmpty());
    QVERIFY(program.stop());
    QVERIFY(!stage.contactCentre.waitForFrame("DISCONNECT", 1, WaitMs).isEmpty());
    QCOMPARE(callHistory(), (QStringList{"agent2 In", "agent3 Out"}));

    // The customer heard the recorded tone between silences.
    const QString tone = WavAnalysis::pattern(WavAnalysis::toneLevels(heard, ShiftStage::RecordedToneHz));
    QVERIFY2(WavAnalysis::matches(tone, "<loud>{8,}"), qPrintable(tone));
}

VEXTO_TEST_MAIN(TestShift)
#include "tst_shift.moc"
