/*
 * Checks what the connector posts to the bridge for each kind of call. The harness plays the
 * softphone, sending outgoing or incoming call events and later state changes on the bus, and the
 * fixture records each HTTPS post. describe turns each recorded request into one comparable line,
 * checking the time-dependent fields and then masking them. settle runs after every event, so that
 * all posts of one step have arrived before the next step is sent. The tables in calls_data and
 * sessionId_data pin down how SIP codes map to call states and where the id field comes from,
 * separately for dialed and received calls.
 */
#include "crmfixture.h"
#include "crmharness.h"
#include "crmwords.h"
#include "protocol/buswords.h"
#include "protocol/settingskeys.h"
#include "protocol/sipheaders.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QDateTime>

namespace {

// Appears as "from" on dialed calls and as "to" on received ones, so it must equal the agent id
// that prepare configures.
const QString Agent = QStringLiteral("agent-7");
// A "+" and a blank: both must arrive as sent.
const QString Number = QStringLiteral("+4930 555");
// The text of a null QUuid without braces; it is the id expected whenever no usable session id can
// be read from the headers.
const QString NullId = QUuid().toString(QUuid::WithoutBraces);

// One callState event to send: a raw state number and the SIP code that goes with it.
struct Step {
    int state;
    unsigned sipCode;
};

} // namespace

// Needed so that QList<Step> can serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(QList<Step>)

// What PhoneBridge receives for each kind of call, read back from the fixture.
class TestCrmNotify : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void calls_data();
    void calls();
    void sessionId_data();
    void sessionId();
    void recordingLinkOnlyForCallsThatLasted();
    void featureCodesAreNotReported();
    void statesOfAQuickCallArriveInOrder();
    void stateBeforeTheCallIsReplaced();

private:
    // One request as a line: path kind, then the decoded form with the
    // varying start time and duration checked and replaced by T and D.
    QString describe(const CrmFixture::Request &request, const QDateTime &sentAfter);
    QStringList described(const QDateTime &sentAfter);
    // Waits until every request the connector logged has arrived.
    void settle(CrmHarness &harness);
    TestCertificate certificate;
    CrmFixture fixture;
};

void TestCrmNotify::init()
{
    QVERIFY(CrmHarness::prepare(fixture, certificate));
}

QString TestCrmNotify::describe(const CrmFixture::Request &request, const QDateTime &sentAfter)
{
    // Pairs are kept in the order the form carried them, so the expected strings also pin down the
    // order of the fields.
    QStringList pairs;
    for (const auto &pair : request.form()) {
        QString value = pair.second;
        if (pair.first == QLatin1String(crm::Form::StartTime)) {
            const QDateTime time = QDateTime::fromString(value, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            // The string is taken to hold UTC clock fields: it is parsed without a zone and
            // rebuilt as UTC before it is compared.
            const QDateTime utc(time.date(), time.time(), Qt::UTC);
            // The start time may be at most 1 s before sentAfter and at most 5 s after it. With
            // sentAfter at 10:00:00, 09:59:59 passes and 09:59:58 fails. On failure a "bad …" line
            // is returned, which can never equal an expected line.
            if (!time.isValid() || utc.secsTo(sentAfter) > 1 || sentAfter.secsTo(utc) > 5)
                return QStringLiteral("bad start time ") + value;
            value = QStringLiteral("T");
        } else if (pair.first == QLatin1String(crm::Form::Duration)) {
            bool ok = false;
            // The duration must be a non-negative integer; "-1" and "x" both fail here.
            if (value.toInt(&ok) < 0 || !ok)
                return QStringLiteral("bad duration ") + value;
            value = QStringLiteral("D");
        }
        pairs << pair.first + QLatin1Char('=') + value;
    }
    const QString kind = request.isDialError() ? QStringLiteral("clicktodialerror") : QStringLiteral("callnotify");
    return kind + QLatin1Char(' ') + pairs.join(QLatin1Char('&'));
}

QStringList TestCrmNotify::described(const QDateTime &sentAfter)
{
    QStringList lines;
    for (const CrmFixture::Request &request : fixture.bridgeRequests())
        lines << describe(request, sentAfter);
    return lines;
}

void TestCrmNotify::settle(CrmHarness &harness)
{
    // Each post the connector starts writes a log line containing "Sending '"; this waits until
    // the fixture has received that many requests, or until the default QTRY timeout runs out.
    QTRY_COMPARE(fixture.bridgeRequests().size(), harness.messages(QStringLiteral("Sending '")).size());
}

void TestCrmNotify::calls_data()
{
    QTest::addColumn<bool>("dialed");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("expected");

    // Dialed calls go from the agent to the number, and received calls go the other way round.
    const QString out = QStringLiteral("&from=%1&to=%2&zohouser=zu-42").arg(Agent, Number);
    const QString in = QStringLiteral("&from=%1&to=%2&zohouser=zu-42").arg(Number, Agent);
    auto dialed = [&](const QString &state, const QString &tail = QString()) {
        return QStringLiteral("callnotify id=SID&type=dialed&state=") + state + out + tail;
    };
    auto received = [&](const QString &state, const QString &tail = QString()) {
        return QStringLiteral("callnotify id=SID&type=received&state=") + state + in + tail;
    };
    // The remarks given to callState reach a dial error as its message. describe shows decoded
    // values, so the "&" inside it appears as sent.
    const QString dialError = QStringLiteral("clicktodialerror id=SID&code=notavailable") + out
        + QStringLiteral("&message=Gone & away");
    // Calls that were ended carry both start_time and duration; every other final state carries
    // start_time only.
    const QString ended = QStringLiteral("&start_time=T&duration=D");
    const QString sent = QStringLiteral("&start_time=T");
    const Step connecting{1, 0};
    const Step connected{2, 0};
    auto end = [](unsigned code) { return Step{3, code}; };
    const QString ringing = QStringLiteral("ringing");

    // The call event itself posts the first "ringing". For a dialed call, the Connecting step
    // posts a second one, while for a received call it posts nothing.
    QTest::newRow("dialed, answered, 200") << true << QList<Step>{connecting, connected, end(200)}
                                           << QStringList{dialed(ringing), dialed(ringing), dialed("answered"),
                                                          dialed("ended", ended)};
    QTest::newRow("dialed, busy 486") << true << QList<Step>{connecting, end(486)}
                                      << QStringList{dialed(ringing), dialed(ringing), dialed("rejected", sent)};
    QTest::newRow("dialed, cancelled 487") << true << QList<Step>{connecting, end(487)}
                                           << QStringList{dialed(ringing), dialed(ringing), dialed("rejected", sent)};
    // For a dialed call, codes 484 and 502 become a clicktodialerror, 503 becomes busy, 480 and
    // 408 become noanswer, 404 becomes invalid, and 486 and 487 become rejected, while 200 and 603
    // end the call normally.
    QTest::newRow("dialed, 484 not available first") << true << QList<Step>{end(484)}
                                                     << QStringList{dialed(ringing), dialError};
    QTest::newRow("dialed, 503 busy first") << true << QList<Step>{end(503)}
                                            << QStringList{dialed(ringing), dialed("busy", sent)};
    QTest::newRow("dialed, 502") << true << QList<Step>{end(502)} << QStringList{dialed(ringing), dialError};
    QTest::newRow("dialed, 480") << true << QList<Step>{end(480)}
                                 << QStringList{dialed(ringing), dialed("noanswer", sent)};
    QTest::newRow("dialed, 408") << true << QList<Step>{end(408)}
                                 << QStringList{dialed(ringing), dialed("noanswer", sent)};
    QTest::newRow("dialed, 404") << true << QList<Step>{end(404)}
                                 << QStringList{dialed(ringing), dialed("invalid", sent)};
    QTest::newRow("dialed, 603 is a hang-up") << true << QList<Step>{end(603)}
                                              << QStringList{dialed(ringing), dialed("ended", ended)};
    // State 0 adds no post; the call goes straight from ringing to ended.
    QTest::newRow("dialed, early state ignored") << true << QList<Step>{Step{0, 0}, end(200)}
                                                 << QStringList{dialed(ringing), dialed("ended", ended)};
    QTest::newRow("received, answered, 200") << false << QList<Step>{connecting, connected, end(200)}
                                             << QStringList{received(ringing), received("answered"),
                                                            received("ended", ended)};
    // For a received call, only 487 and 603 count as missed; 200, 484, 486 and 503 all end it
    // normally with a duration.
    QTest::newRow("received, 486 is a hang-up") << false << QList<Step>{end(486)}
                                                << QStringList{received(ringing), received("ended", ended)};
    QTest::newRow("received, 487 missed") << false << QList<Step>{end(487)}
                                          << QStringList{received(ringing), received("missed", sent)};
    QTest::newRow("received, 603 missed") << false << QList<Step>{end(603)}
                                          << QStringList{received(ringing), received("missed", sent)};
    QTest::newRow("received, 484") << false << QList<Step>{end(484)}
                                   << QStringList{received(ringing), received("ended", ended)};
    QTest::newRow("received, 503") << false << QList<Step>{end(503)}
                                   << QStringList{received(ringing), received("ended", ended)};
}

void TestCrmNotify::calls()
{
    QFETCH(bool, dialed);
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, expected);
    CrmHarness harness;
    harness.start();
    // The test waits for the token first, so that every post carries it in its authorization
    // header.
    QTRY_COMPARE(harness.messages(QStringLiteral("Access token received")).size(), 1);
    // Taken before the call starts, this time is the lower bound that describe checks start_time
    // against.
    const QDateTime began = QDateTime::currentDateTimeUtc();
    const QUuid call = QUuid::createUuid();
    const QUuid session = QUuid::createUuid();
    const QVariantMap headers{{QLatin1String(SipHeaders::SessionId), session.toString()}};
    if (dialed)
        harness.outgoingCall(call, Number, headers);
    else
        harness.incomingCall(call, Number, headers);
    settle(harness);
    for (const Step &step : steps) {
        harness.callState(call, step.state, step.sipCode, QStringLiteral("Gone & away"));
        settle(harness);
    }

    // The header carried the session id in braces, while the expected id is the same UUID without
    // them.
    expected.replaceInStrings(QStringLiteral("SID"), session.toString(QUuid::WithoutBraces));
    QCOMPARE(described(began), expected);
    for (const CrmFixture::Request &request : fixture.bridgeRequests()) {
        QCOMPARE(request.method, QByteArray("POST"));
        // The scheme word is followed by two spaces before the latest token the fixture issued.
        QCOMPARE(request.headers.value("authorization"), "Zoho-oauthtoken  " + fixture.lastToken().toUtf8());
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // The ring-in request writes its header name in lower case.
        const bool ringIn = request.formValue(QStringLiteral("type")) == QLatin1String("received")
            && request.formValue(QStringLiteral("state")) == QLatin1String("ringing");
        // headers is looked up here by lower-case name, while headerNames keeps each name as it
        // was sent, which makes the difference in case visible.
        QVERIFY(request.headerNames.contains(ringIn ? QByteArray("content-type") : QByteArray("Content-Type")));
    }
    // Each post must also write exactly one "Post query info : " log line.
    QCOMPARE(harness.messages(QStringLiteral("Post query info : ")).size(), expected.size());
}

void TestCrmNotify::sessionId_data()
{
    QTest::addColumn<bool>("dialed");
    QTest::addColumn<QVariant>("headers");
    QTest::addColumn<QString>("id");

    // The id rules, by row: a dialed call reads only the SessionId header and drops its braces; a
    // received call prefers CallId when it is a UUID, but a non-UUID CallId gives the null id even
    // when SessionId is present. Headers given as a QVariantHash are read too, and missing headers
    // give the null id.
    const QString sid = QStringLiteral("0f4b6f5e-8c1f-4a59-9d44-1e0c2a7b9c31");
    const QString qvb = QStringLiteral("7d2c9a10-3b4e-4f6a-8e21-5a9b0c1d2e3f");
    const QString sidKey = QLatin1String(SipHeaders::SessionId);
    const QString qvbKey = QLatin1String(SipHeaders::CallId);
    QTest::newRow("dialed, X-sid in braces") << true << QVariant(QVariantMap{{sidKey, "{" + sid + "}"}}) << sid;
    QTest::newRow("dialed, X-qvb_call_id not read") << true
                                                    << QVariant(QVariantMap{{sidKey, sid}, {qvbKey, qvb}}) << sid;
    QTest::newRow("received, X-qvb_call_id preferred") << false
                                                       << QVariant(QVariantMap{{sidKey, sid}, {qvbKey, qvb}}) << qvb;
    QTest::newRow("received, X-qvb_call_id not a UUID") << false
                                                        << QVariant(QVariantMap{{sidKey, sid}, {qvbKey, "q-17"}})
                                                        << NullId;
    QTest::newRow("received, X-sid only") << false << QVariant(QVariantMap{{sidKey, sid}}) << sid;
    QTest::newRow("received, headers as a hash") << false << QVariant(QVariantHash{{qvbKey, qvb}}) << qvb;
    QTest::newRow("received, no headers") << false << QVariant() << NullId;
    QTest::newRow("dialed, no headers") << true << QVariant() << NullId;
}

void TestCrmNotify::sessionId()
{
    QFETCH(bool, dialed);
    QFETCH(QVariant, headers);
    QFETCH(QString, id);
    CrmHarness harness;
    harness.start();
    const QString event = QLatin1String(dialed ? crm::Bus::OutgoingCall : crm::Bus::IncomingCall);
    // The event is built by hand, rather than with outgoingCall or incomingCall, so that the
    // headers can be any QVariant, including a hash or an invalid value.
    harness.sendCallEvent(event, {{QLatin1String(crm::Bus::CallUuid), QUuid::createUuid().toString()},
                                  {QLatin1String(dialed ? AgentBus::DestNum : crm::Bus::CallerNum), Number},
                                  {QLatin1String(crm::Bus::Headers), headers}});
    QTRY_COMPARE(fixture.bridgeRequests().size(), 1);
    QCOMPARE(fixture.bridgeRequests().first().formValue(QStringLiteral("id")), id);
}

void TestCrmNotify::recordingLinkOnlyForCallsThatLasted()
{
    CrmHarness::setSetting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoRecordUrlKey, QStringLiteral("https://rec.test/play?id="));
    CrmHarness harness;
    harness.start();
    // With the record URL set, no log line names its setting, so the warning checked in the next
    // test is absent.
    QVERIFY(harness.messages(QStringLiteral("zoho_record_url")).isEmpty());
    const QUuid session = QUuid::createUuid();
    const QVariantMap headers{{QLatin1String(SipHeaders::SessionId), session.toString()}};
    const QUuid quick = QUuid::createUuid();
    const QUuid lasting = QUuid::createUuid();
    // The quick call is disconnected at once, so its duration is 0. The lasting call is connected
    // and held for over a second, so its duration is at least 1.
    harness.incomingCall(quick, Number, headers);
    harness.callState(quick, crm::Disconnected, 200);
    harness.incomingCall(lasting, Number, headers);
    harness.callState(lasting, crm::Connected, 200);
    QTest::qWait(1100);
    harness.callState(lasting, crm::Disconnected, 200);
    // The five posts are ringing and ended for the quick call, plus ringing, answered and ended
    // for the lasting one.
    QTRY_COMPARE(fixture.bridgeRequests().size(), 5);

    QStringList endings;
    for (const CrmFixture::Request &request : fixture.bridgeRequests()) {
        if (request.formValue(QStringLiteral("state")) == QLatin1String("ended"))
            endings << (request.formValue(QStringLiteral("duration")).toInt() > 0 ? QStringLiteral("lasted ")
                                                                                   : QStringLiteral("0 "))
                    + request.formValue(QStringLiteral("voiceuri"));
    }
    // Sorting removes any dependence on which call ended first. Only the call that lasted gets the
    // recording link, which is the URL followed by the session id without braces.
    endings.sort();
    QCOMPARE(endings, QStringList({QStringLiteral("0 "), QStringLiteral("lasted https://rec.test/play?id=")
                                                             + session.toString(QUuid::WithoutBraces)}));
}

void TestCrmNotify::featureCodesAreNotReported()
{
    CrmHarness harness;
    harness.start();
    // With no record URL configured, start-up warns that no recording link will be sent.
    QVERIFY(harness.logged(HomePluginInterface::LOG_WARN,
                           QStringLiteral("The ViDoveda link URL ( zoho_record_url ) is not configured. the record link "
                                          "will not be pushed to Zoho.")));
    const QUuid call = QUuid::createUuid();
    // A number starting with "*" produces no post and no "Post query info" line at any state, from
    // the call event through to disconnect.
    harness.outgoingCall(call, QStringLiteral("*21"), {});
    harness.callState(call, crm::Connecting, 0);
    harness.callState(call, crm::Connected, 0);
    harness.callState(call, crm::Disconnected, 200);
    QTest::qWait(400);
    QCOMPARE(fixture.bridgeRequests().size(), 0);
    QVERIFY(harness.messages(QStringLiteral("Post query info")).isEmpty());
}

void TestCrmNotify::statesOfAQuickCallArriveInOrder()
{
    // A slow PhoneBridge: posts sent side by side could overtake each other.
    fixture.setBridgeDelayMs(300);
    CrmHarness harness;
    harness.start();
    QTRY_COMPARE(harness.messages(QStringLiteral("Access token received")).size(), 1);
    const QUuid call = QUuid::createUuid();
    harness.incomingCall(call, Number, {});
    harness.callState(call, crm::Connected, 0);
    harness.callState(call, crm::Disconnected, 200);
    QStringList states;
    // With a 300 ms delay on each request, three posts take about a second, so the timeout is
    // raised above the default. A maximum of one request in flight shows that each post waits for
    // the one before it.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.bridgeRequests().size(), 3, 5000);
    for (const CrmFixture::Request &request : fixture.bridgeRequests())
        states << request.formValue(QStringLiteral("state"));
    QCOMPARE(states, (QStringList{"ringing", "answered", "ended"}));
    QCOMPARE(fixture.maxBridgeInFlight(), 1);
}

void TestCrmNotify::stateBeforeTheCallIsReplaced()
{
    CrmHarness harness;
    harness.start();
    const QDateTime began = QDateTime::currentDateTimeUtc();
    const QUuid call = QUuid::createUuid();
    // State changes for a call the connector has not yet seen produce no posts.
    harness.callState(call, crm::Connecting, 0);
    harness.callState(call, crm::Connected, 0);
    QTest::qWait(300);
    QCOMPARE(fixture.bridgeRequests().size(), 0);
    // The outgoing event starts the call afresh: the earlier Connected is not counted, so 486
    // still reads rejected with no duration, and without headers the id is the null one.
    harness.outgoingCall(call, QStringLiteral("2001"), {});
    settle(harness);
    harness.callState(call, crm::Disconnected, 486);
    settle(harness);
    const QString tail = QStringLiteral("&from=agent-7&to=2001&zohouser=zu-42");
    QCOMPARE(described(began),
             QStringList({QStringLiteral("callnotify id=%1&type=dialed&state=ringing").arg(NullId) + tail,
                          QStringLiteral("callnotify id=%1&type=dialed&state=rejected").arg(NullId) + tail
                              + QStringLiteral("&start_time=T")}));
}

VEXTO_TEST_GUILESS_MAIN(TestCrmNotify)
#include "tst_crmnotify.moc"
