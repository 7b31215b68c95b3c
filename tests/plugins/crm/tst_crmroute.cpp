#include "crmbridge.h"
#include "crmfixture.h"
#include "crmharness.h"
#include "crmwords.h"
#include "protocol/settingskeys.h"
#include "protocol/sipheaders.h"
#include "qhttpserver.h"
#include "rawhttpclient.h"
#include "testcertificate.h"
#include "testmain.h"

namespace {

const QByteArray Success = "{\n    \"code\": \"SUCCESS\",\n    \"message\": \"Request is done\",\n    \"status\": \"success\"\n}\n";
const QByteArray Refusal = "You are not allowed here!";

QByteArray post(const QByteArray &path, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// The CRM's requests on a local HTTP server of the kit, as the program routes them.
class TestCrmRoute : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void routes_data();
    void routes();
    void formSplitOverPacketsIsOneCommand();
    void keepAliveConnectionServesEachRequest();
    void oversizedBodyIsRefused();
    void sessionTableFollowsTheCalls();
    void inactivePluginLeavesRequestsUnanswered();
    void withoutSoftphoneTheReplyIsStillSuccess();

private:
    void serve(CrmHarness &harness);
    QUuid startCall(CrmHarness &harness, const QVariantMap &headers);
    TestCertificate certificate;
    CrmFixture fixture;
    qhttp::server::QHttpServer *server = nullptr;
};

void TestCrmRoute::init()
{
    QVERIFY(CrmHarness::prepare(fixture, certificate));
    server = new qhttp::server::QHttpServer(this);
    // Short, so a request nobody answers ends quickly.
    server->setTimeOut(800);
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
}

void TestCrmRoute::cleanup()
{
    delete server;
    server = nullptr;
}

void TestCrmRoute::serve(CrmHarness &harness)
{
    Crmbridge *plugin = harness.plugin();
    connect(server, &qhttp::server::QHttpServer::newRequest, plugin, &Crmbridge::httpServerRequest);
}

QUuid TestCrmRoute::startCall(CrmHarness &harness, const QVariantMap &headers)
{
    const QUuid call = QUuid::createUuid();
    harness.incomingCall(call, QStringLiteral("2001"), headers);
    return call;
}

void TestCrmRoute::routes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("toTheCall");
    QTest::addColumn<QVariantMap>("extra");

    const QByteArray ref = "callrefid=SESSION";
    const QString none;
    const QVariantMap noExtra;
    QTest::newRow("click to dial") << QByteArray("/zoho/clicktodial") << ref + "&tonumber=%2B4930%20555" << 200
                                   << "make_call" << true
                                   << QVariantMap{{"dest_num", "+4930 555"}, {"call_type", 0}};
    QTest::newRow("click to dial, plain plus kept") << QByteArray("/zoho/clicktodial") << "tonumber=+4930&" + ref << 200
                                                    << "make_call" << true
                                                    << QVariantMap{{"dest_num", "+4930"}, {"call_type", 0}};
    QTest::newRow("hang up") << QByteArray("/zoho/hungupuri") << ref << 200 << "hangup" << true << noExtra;
    QTest::newRow("answer") << QByteArray("/zoho/answeruri") << ref << 200 << "accept" << true << noExtra;
    QTest::newRow("mute") << QByteArray("/zoho/muteuri") << ref << 200 << "mute" << true << noExtra;
    QTest::newRow("unmute") << QByteArray("/zoho/unmuteuri") << ref << 200 << "unmute" << true << noExtra;
    QTest::newRow("hold") << QByteArray("/zoho/holduri") << ref << 200 << "hold" << true << noExtra;
    QTest::newRow("unhold") << QByteArray("/zoho/unholduri") << ref << 200 << "unhold" << true << noExtra;
    QTest::newRow("key press, encoded") << QByteArray("/zoho/keypressuri") << ref + "&digit=%2A1%23" << 200
                                        << "send_dtmf" << true << QVariantMap{{"dtmf_value", "*1#"}};
    QTest::newRow("key press, plus") << QByteArray("/zoho/keypressuri") << ref + "&digit=+5" << 200 << "send_dtmf"
                                     << true << QVariantMap{{"dtmf_value", "+5"}};
    QTest::newRow("later field wins") << QByteArray("/zoho/holduri") << "callrefid=junk&" + ref << 200 << "hold"
                                      << true << noExtra;
    QTest::newRow("odd pieces skipped") << QByteArray("/zoho/holduri") << ref + "&a=b=c&flag" << 200 << "hold" << true
                                        << noExtra;
    QTest::newRow("unknown session") << QByteArray("/zoho/hungupuri")
                                     << "callrefid=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) << 200
                                     << "hangup" << false << noExtra;
    QTest::newRow("no session field") << QByteArray("/zoho/muteuri") << QByteArray("x=1") << 200 << "mute" << false
                                      << noExtra;
    QTest::newRow("no body") << QByteArray("/zoho/hungupuri") << QByteArray() << 200 << none << false << noExtra;
    QTest::newRow("unknown action") << QByteArray("/zoho/transfer") << ref << 200 << none << false << noExtra;
    QTest::newRow("capital") << QByteArray("/zoho/Clicktodial") << ref << 403 << none << false << noExtra;
    QTest::newRow("digit") << QByteArray("/zoho/dial2") << ref << 403 << none << false << noExtra;
    QTest::newRow("slash after") << QByteArray("/zoho/clicktodial/") << ref << 403 << none << false << noExtra;
    QTest::newRow("no action") << QByteArray("/zoho/") << ref << 403 << none << false << noExtra;
    QTest::newRow("segment only") << QByteArray("/zoho") << ref << 403 << none << false << noExtra;
    QTest::newRow("query") << QByteArray("/zoho/clicktodial?callrefid=1") << ref << 403 << none << false << noExtra;
    QTest::newRow("other case segment") << QByteArray("/Zoho/clicktodial") << ref << 0 << none << false << noExtra;
    QTest::newRow("longer segment") << QByteArray("/zohox/clicktodial") << ref << 0 << none << false << noExtra;
}

void TestCrmRoute::routes()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, command);
    QFETCH(bool, toTheCall);
    QFETCH(QVariantMap, extra);
    CrmHarness harness;
    harness.start();
    serve(harness);
    const QUuid session = QUuid::createUuid();
    const QUuid call = startCall(harness, {{QLatin1String(SipHeaders::SessionId), session.toString()}});
    harness.clearRecords();

    RawHttpClient client(server->serverPort());
    client.send(post(path, body.replace("SESSION", session.toByteArray(QUuid::WithoutBraces))));
    WireResponse response;
    if (status == 0) {
        QVERIFY(!client.next(response, 2000));
        QVERIFY(harness.commands().isEmpty());
        return;
    }
    QVERIFY(client.next(response));
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, status == 200 ? Success : Refusal);
    if (status == 200) {
        QCOMPARE(response.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(response.headers.value("access-control-allow-origin"), QByteArray("*"));
        QCOMPARE(response.headers.value("access-control-allow-headers"), QByteArray("*"));
        QCOMPARE(response.headers.value("x-content-type-options"), QByteArray("nosniff"));
        QCOMPARE(response.headers.value("mode"), QByteArray("no-cors"));
    }

    if (command.isEmpty()) {
        QVERIFY(harness.commands().isEmpty());
    } else {
        QCOMPARE(harness.commands().size(), 1);
        const CrmHarness::Command sent = harness.commands().first();
        QCOMPARE(sent.eventClass, QStringLiteral("CALL"));
        QCOMPARE(sent.eventName, command);
        QVERIFY(!sent.from.isNull());
        QVariantMap expected = extra;
        expected.insert(QStringLiteral("call_uuid"), toTheCall ? call : QUuid());
        QCOMPARE(sent.info, expected);
    }
    const bool unhandled = path == "/zoho/transfer";
    QCOMPARE(harness.messages(QStringLiteral("Unhandled api request")),
             unhandled ? QStringList{QStringLiteral("Unhandled api request, URI : /zoho/transfer")} : QStringList());
    if (unhandled)
        QCOMPARE(harness.log().last().writtenBy, QStringLiteral("Responder"));
}

void TestCrmRoute::formSplitOverPacketsIsOneCommand()
{
    CrmHarness harness;
    harness.start();
    serve(harness);
    const QUuid session = QUuid::createUuid();
    const QUuid call = startCall(harness, {{QLatin1String(SipHeaders::SessionId), session.toString()}});
    const QByteArray body = "tonumber=2001&callrefid=" + session.toByteArray(QUuid::WithoutBraces);
    const QByteArray request = post("/zoho/clicktodial", body);
    RawHttpClient client(server->serverPort());
    const int cut = request.size() - body.size() + 12;
    client.send(request.left(cut));
    QTest::qWait(200);
    QVERIFY(harness.commands().isEmpty());
    client.send(request.mid(cut));
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.body, Success);
    QCOMPARE(harness.commands().size(), 1);
    QCOMPARE(harness.commands().first().info,
             QVariantMap({{"call_uuid", call}, {"dest_num", "2001"}, {"call_type", 0}}));
}

void TestCrmRoute::keepAliveConnectionServesEachRequest()
{
    CrmHarness harness;
    harness.start();
    serve(harness);
    RawHttpClient client(server->serverPort());
    // Two exchanges on one connection, the second sent pipelined behind the first.
    client.send(post("/zoho/muteuri", "x=1") + post("/zoho/unmuteuri", "x=2"));
    WireResponse first;
    WireResponse second;
    QVERIFY(client.next(first));
    QVERIFY(client.next(second));
    QCOMPARE(first.body, Success);
    QCOMPARE(second.body, Success);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    client.send(post("/zoho/holduri", "x=3"));
    WireResponse third;
    QVERIFY(client.next(third));
    QCOMPARE(third.body, Success);
    QStringList names;
    for (const CrmHarness::Command &command : harness.commands())
        names << command.eventName;
    QCOMPARE(names, QStringList({"mute", "unmute", "hold"}));
}

void TestCrmRoute::oversizedBodyIsRefused()
{
    CrmHarness harness;
    harness.start();
    serve(harness);
    RawHttpClient client(server->serverPort());
    client.send(post("/zoho/clicktodial", "tonumber=2001&pad=" + QByteArray(70 * 1024, 'a')));
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 413);
    QVERIFY(harness.commands().isEmpty());
}

void TestCrmRoute::sessionTableFollowsTheCalls()
{
    CrmHarness harness;
    harness.start();
    serve(harness);
    const QUuid session = QUuid::createUuid();
    const QVariantMap headers{{QLatin1String(SipHeaders::SessionId), session.toString()}};
    const QUuid first = startCall(harness, headers);
    const QUuid second = startCall(harness, headers);
    const QUuid unnamed = startCall(harness, {});
    auto hangUp = [&](const QByteArray &body) {
        harness.clearRecords();
        RawHttpClient client(server->serverPort());
        client.send(post("/zoho/hungupuri", body));
        WireResponse response;
        return client.next(response) && harness.commands().size() == 1
            ? harness.commands().first().info.value(QStringLiteral("call_uuid")).toUuid()
            : QUuid::createUuid();
    };
    const QByteArray named = "callrefid=" + session.toByteArray(QUuid::WithoutBraces);
    QCOMPARE(hangUp(named), second);
    // A call without session headers sits under the null session.
    QCOMPARE(hangUp("digit=1"), unnamed);
    // The end of either call of the session clears its entry.
    harness.callState(first, crm::Disconnected, 200);
    QCOMPARE(hangUp(named), QUuid());
    QCOMPARE(hangUp("digit=1"), unnamed);
    harness.callState(unnamed, crm::Disconnected, 200);
    QCOMPARE(hangUp("digit=1"), QUuid());
}

void TestCrmRoute::inactivePluginLeavesRequestsUnanswered()
{
    CrmHarness::setSetting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoUserIdKey, QString());
    CrmHarness::setSetting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoTokenUrlKey, QString());
    CrmHarness harness;
    harness.start();
    serve(harness);
    RawHttpClient client(server->serverPort());
    client.send(post("/zoho/hungupuri", "x=1"));
    WireResponse response;
    QVERIFY(!client.next(response, 2000));
    QVERIFY(client.waitClosed());
    QVERIFY(harness.commands().isEmpty());
}

void TestCrmRoute::withoutSoftphoneTheReplyIsStillSuccess()
{
    CrmHarness harness(false);
    harness.start();
    serve(harness);
    RawHttpClient client(server->serverPort());
    client.send(post("/zoho/clicktodial", "tonumber=2001"));
    WireResponse response;
    QVERIFY(client.next(response));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, Success);
}

VEXTO_TEST_GUILESS_MAIN(TestCrmRoute)
#include "tst_crmroute.moc"
