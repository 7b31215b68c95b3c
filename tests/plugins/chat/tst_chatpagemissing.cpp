#include "chatpane.h"
#include "chatwidget.h"
#include "protocol/offerwords.h"
#include "qhttpserver.h"
#include "rawhttpclient.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopedPointer>

// A chat whose page did not load: here the home plugin that registers the
// page's types never ran, as when a QML module the page needs is missing.
namespace {

// The program's idle time-out, which would close on a request nobody answers.
constexpr int ProgramTimeOutMs = 30000;

} // namespace

class TestChatPageMissing : public QObject
{
    Q_OBJECT
private slots:
    void transcriptRefusedAtOnce();
};

// The page is what answers a transcript: without it the route says so at once.
void TestChatPageMissing::transcriptRefusedAtOnce()
{
    Chatpane pane;
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject offer{{QLatin1String(OfferKey::ItemUuid), chatId}};
    QScopedPointer<QWidget> widget(pane.createSessionWidget(QJsonDocument(offer), QUuid::createUuid(), nullptr));
    QVERIFY(!qobject_cast<ChatWidget *>(widget.data())->page());

    qhttp::server::QHttpServer http;
    http.setTimeOut(ProgramTimeOutMs);
    connect(&http, &qhttp::server::QHttpServer::newRequest, &pane, &Chatpane::httpServerRequest);
    QVERIFY(http.listen(QHostAddress::LocalHost));
    const QByteArray body = R"({"event_class":"chat","event_name":"transcript","payload":{"item_uuid":")"
        + chatId.toUtf8() + R"("}})";
    RawHttpClient client(http.serverPort());
    client.send("POST /chat/transcript HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    WireResponse response;
    QVERIFY(client.next(response, ProgramTimeOutMs / 3));
    QCOMPARE(response.status, 503);
    QCOMPARE(response.body, "Chat page not loaded for item_uuid " + chatId.toUtf8() + '\n');
}

VEXTO_TEST_MAIN(TestChatPageMissing)
#include "tst_chatpagemissing.moc"
