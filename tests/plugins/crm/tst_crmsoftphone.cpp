#include "agentready.h"
#include "crmfixture.h"
#include "jsonclient.h"
#include "logfile.h"
#include "peerline.h"
#include "programhome.h"
#include "rawhttpclient.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>

// The connector next to the real softphone in the real program: real SIP
// calls through the fixture registrar reach PhoneBridge, and a click-to-dial
// request of the CRM rings the peer.
namespace {

const QString Program = QStringLiteral(VEXTO_PROGRAM);
const QString Agent = QStringLiteral("agent-7");
constexpr quint16 HttpPort = 56988;
constexpr int StartTimeoutMs = 60000;

QJsonObject callMessage(const QString &eventName, const QJsonObject &payload)
{
    return {{"event_class", "call"}, {"event_name", eventName}, {"payload", payload}};
}

// The id of the first incoming call the client learnt of.
QString incomingCall(const JsonClient &client)
{
    for (const QJsonObject &m : client.received) {
        if (m.value("event_name").toString() == QLatin1String("incoming_call"))
            return m.value("payload").toObject().value("item_uuid").toString();
    }
    return QString();
}

bool sawCallState(const JsonClient &client, const QString &state)
{
    return std::any_of(client.received.cbegin(), client.received.cend(), [&state](const QJsonObject &m) {
        return m.value("payload").toObject().value("call_state").toString() == state;
    });
}

// Each PhoneBridge request as "<type> <state> <from> <to>", or "clicktodialerror <code>".
QStringList notifications(const CrmFixture &fixture)
{
    QStringList lines;
    for (const CrmFixture::Request &request : fixture.bridgeRequests()) {
        if (request.isDialError())
            lines << QStringLiteral("clicktodialerror ") + request.formValue("code");
        else
            lines << QStringList{request.formValue("type"), request.formValue("state"), request.formValue("from"),
                                 request.formValue("to")}
                         .join(QLatin1Char(' '));
    }
    return lines;
}

// A form POST of the CRM's page to the program's /zoho/ route: the reply's status.
int postToCrmRoute(const QByteArray &action, const QByteArray &body)
{
    RawHttpClient crm(HttpPort);
    crm.send("POST /zoho/" + action + " HTTP/1.1\r\nHost: 127.0.0.1:56988\r\n"
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
             + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    WireResponse response;
    return crm.next(response, TryWaitMs) ? response.status : 0;
}

} // namespace

class TestCrmSoftphone : public QObject
{
    Q_OBJECT
private slots:
    void callsReachPhoneBridgeAndClickToDialRings();
};

void TestCrmSoftphone::callsReachPhoneBridgeAndClickToDialRings()
{
    TestCertificate certificate;
    CrmFixture fixture;
    QVERIFY(fixture.useTls(certificate.certificateFile(), certificate.keyFile()) && fixture.start());
    PeerLine line;
    QVERIFY(line.start(TryWaitMs));
    SipPeerCore &peer = line.peer;
    ProgramHome::writeSettings({
        {"plugins/channel_plugin", ProgramHome::pluginList({"Voxdock", "Crmbridge"})},
        {"call/sip_account", line.agentAccounts()},
        {"call/sip_port", 5070},
        {"general_setting/log_level", AgentReady::ProgramLogLevel},
        {"general_setting/provisioning_ca_file", certificate.certificateFile()},
        {"account_info/agent_id", Agent},
        {"account_info/tenant", "acme"},
        {"zoho/zoho_user_id", "zu-42"},
        {"zoho/access_token_gen_url", fixture.tokenUrl()},
        {"zoho/zoho_client_zone", "EU"},
        {"zoho/api_host_template", fixture.apiHostTemplate()},
    });

    QProcess program;
    const QString sockets = ProgramHome::startUntilServing(program, Program, StartTimeoutMs);
    QVERIFY(!sockets.isEmpty());
    QTRY_COMPARE(fixture.tokenRequests().size(), 1);
    QVERIFY(!LogFile::waitForLine(ProgramHome::logFolder(), QRegularExpression("Access token received"), TryWaitMs)
                 .isEmpty());
    QVERIFY(!LogFile::waitForLine(ProgramHome::logFolder(), AgentReady::line(), StartTimeoutMs).isEmpty());
    JsonClient client(QUrl(sockets + QStringLiteral("/?subscribeEvents=call")));
    QVERIFY(client.waitConnected());

    // The peer calls the agent, who answers; the peer hangs up.
    QVERIFY(peer.call(QStringLiteral("sip:agent1@") + PeerLine::Domain, false));
    QTRY_VERIFY(!incomingCall(client).isEmpty());
    const QString incoming = incomingCall(client);
    client.send(callMessage("accept", {{"item_uuid", incoming}}));
    QTRY_VERIFY(peer.inCall() && sawCallState(client, "CONNECTED"));
    QTest::qWait(1200);
    peer.hangUp();
    QTRY_VERIFY(sawCallState(client, "DISCONNECTED"));
    const QStringList received{"received ringing agent2 " + Agent, "received answered agent2 " + Agent,
                               "received ended agent2 " + Agent};
    QTRY_COMPARE(notifications(fixture), received);
    const QList<CrmFixture::Request> inbound = fixture.bridgeRequests();
    for (const CrmFixture::Request &request : inbound) {
        QVERIFY(request.secure);
        QCOMPARE(request.headers.value("authorization"), "Zoho-oauthtoken  " + fixture.lastToken().toUtf8());
        QCOMPARE(request.formValue("id"), inbound.first().formValue("id"));
    }
    QVERIFY(inbound.last().formValue("duration").toInt() >= 1);
    QTRY_COMPARE(peer.liveCalls(), 0);

    // The CRM's click-to-dial rings the peer; the call is reported under the
    // session id the peer received.
    fixture.clear();
    QSignalSpy ringing(&peer, &SipPeerCore::callReceived);
    QCOMPARE(postToCrmRoute("clicktodial", "tonumber=agent2"), 200);
    QTRY_COMPARE(ringing.size(), 1);
    const QString sessionId = peer.receivedHeader("X-sid");
    QVERIFY2(!QUuid::fromString(sessionId).isNull(), qPrintable(sessionId));
    QVERIFY(peer.answer());
    QTRY_VERIFY(notifications(fixture).contains("dialed answered " + Agent + " agent2"));

    // The CRM's commands find the call by its session id: a key press, then the hang-up.
    const QByteArray reference = "callrefid=" + sessionId.toUtf8();
    QSignalSpy digits(&peer, &SipPeerCore::dtmfReceived);
    QCOMPARE(postToCrmRoute("keypressuri", reference + "&digit=7"), 200);
    QTRY_COMPARE(digits.size(), 1);
    QCOMPARE(digits.first().first().toChar(), QLatin1Char('7'));
    QCOMPARE(postToCrmRoute("hungupuri", reference), 200);
    QTRY_COMPARE(peer.liveCalls(), 0);
    const QStringList dialed{"dialed ringing " + Agent + " agent2", "dialed ringing " + Agent + " agent2",
                             "dialed answered " + Agent + " agent2", "dialed ended " + Agent + " agent2"};
    QTRY_COMPARE(notifications(fixture), dialed);
    for (const CrmFixture::Request &request : fixture.bridgeRequests())
        QCOMPARE(request.formValue("id"), QUuid::fromString(sessionId).toString(QUuid::WithoutBraces));

    QVERIFY(ProgramHome::stop(program));
}

VEXTO_TEST_MAIN(TestCrmSoftphone)
#include "tst_crmsoftphone.moc"
