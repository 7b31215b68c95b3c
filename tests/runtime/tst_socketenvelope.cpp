/*
 * Tests the JSON envelopes for socket traffic. buildSocketMessage wraps a class, a name and a
 * payload. buildSocketReply adds status fields to a reply. buildRouteReply writes that reply as
 * indented text and keeps or drops the payload according to a RoutePayload rule.
 */
#include "socketenvelope.h"
#include "testmain.h"

class TestSocketEnvelope : public QObject
{
    Q_OBJECT
private slots:
    void message();
    void reply_data();
    void reply();
    void routeReply_data();
    void routeReply();
};

void TestSocketEnvelope::message()
{
    const QJsonDocument empty = buildSocketMessage(QStringLiteral("agent_manager"), QStringLiteral("info"), {});
    // An empty payload is kept as {} rather than left out. QJsonObject stores its keys sorted,
    // which gives the compact text this key order.
    QCOMPARE(empty.toJson(QJsonDocument::Compact),
             QByteArray(R"({"event_class":"agent_manager","event_name":"info","payload":{}})"));
    const QJsonDocument full = buildSocketMessage(QStringLiteral("call"), QStringLiteral("incoming_call"),
                                                  {{QStringLiteral("n"), QStringLiteral("1001")}});
    QCOMPARE(full.object().value(QStringLiteral("payload")).toObject().value(QStringLiteral("n")).toString(),
             QStringLiteral("1001"));
}

void TestSocketEnvelope::reply_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("status");
    QTest::newRow("done") << 2000 << QStringLiteral("OK");
    // Among these codes only 2000 gives "OK"; 2001 shows that a near miss is still an error.
    QTest::newRow("not a known code") << 2001 << QStringLiteral("ERROR");
    QTest::newRow("error") << 4000 << QStringLiteral("ERROR");
    QTest::newRow("missing field") << 4001 << QStringLiteral("ERROR");
    QTest::newRow("failure") << 5000 << QStringLiteral("ERROR");
}

void TestSocketEnvelope::reply()
{
    QFETCH(int, code);
    QFETCH(QString, status);
    const QJsonObject reply =
        buildSocketReply(code, QStringLiteral("session"), QStringLiteral("close_session"), {}, QStringLiteral("why"))
            .object();
    // Exactly six keys, so none is added or left out. status_code must be a JSON number, not a
    // string.
    QCOMPARE(reply.size(), 6);
    QCOMPARE(reply.value(QStringLiteral("status")).toString(), status);
    QVERIFY(reply.value(QStringLiteral("status_code")).isDouble());
    QCOMPARE(reply.value(QStringLiteral("status_code")).toInt(), code);
    QCOMPARE(reply.value(QStringLiteral("error_message")).toString(), QStringLiteral("why"));
    QCOMPARE(reply.value(QStringLiteral("req_event_class")).toString(), QStringLiteral("session"));
    QCOMPARE(reply.value(QStringLiteral("req_event_name")).toString(), QStringLiteral("close_session"));
    QCOMPARE(reply.value(QStringLiteral("payload")), QJsonValue(QJsonObject()));
}

void TestSocketEnvelope::routeReply_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("rule");
    QTest::addColumn<bool>("withPayload");
    // The payload survives only under OnSuccess with code 2000. An error code or the Never rule
    // removes the key entirely rather than sending it empty.
    QTest::newRow("success carries the payload") << 2000 << int(RoutePayload::OnSuccess) << true;
    QTest::newRow("error drops it") << 4001 << int(RoutePayload::OnSuccess) << false;
    QTest::newRow("route without payload") << 2000 << int(RoutePayload::Never) << false;
}

void TestSocketEnvelope::routeReply()
{
    QFETCH(int, code);
    QFETCH(int, rule);
    QFETCH(bool, withPayload);
    const QJsonObject payload{{QStringLiteral("n"), 7}};
    // Indented output puts each key on its own line after four spaces, which compact output never
    // has.
    const QByteArray body = buildRouteReply(code, QStringLiteral("notification"), QStringLiteral("message"), payload,
                                            QStringLiteral("why"), RoutePayload(rule));
    // Indented, as the local clients have always been given it.
    QVERIFY(body.contains("\n    \""));
    QJsonObject expected = buildSocketReply(code, QStringLiteral("notification"), QStringLiteral("message"), payload,
                                            QStringLiteral("why"))
                               .object();
    if (!withPayload)
        expected.remove(QStringLiteral("payload"));
    // Apart from the payload rule, the route reply holds the same fields as buildSocketReply. The
    // two are compared after parsing, so formatting does not matter.
    QCOMPARE(QJsonDocument::fromJson(body).object(), expected);
}

VEXTO_TEST_GUILESS_MAIN(TestSocketEnvelope)
#include "tst_socketenvelope.moc"
