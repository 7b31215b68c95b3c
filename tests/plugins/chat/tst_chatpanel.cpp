/*
 * Runs the chat panel inside this test process with its real plugins: the home plugin is loaded
 * once to register the page's QML types, one Chatpane makes every session widget, and each test
 * gets a fresh ChatServer and ChatMediaServer from init, dropped again in cleanup. A test opens a
 * panel through open(), which builds the widget from an offer record and at once feeds it the
 * session_created status. It then drives the QML page by invoking its functions and setting its
 * properties, and checks the frames the chat server received, the transcript, the rendered items
 * or the HTTP transcript route. The last two tests start the home plugin's main link through a
 * relay; that link outlives the test, so those tests must stay last.
 */
#include "chatmediaserver.h"
#include "chatpane.h"
#include "chatserver.h"
#include "chattranscript.h"
#include "chatwidget.h"
#include "chatwords.h"
#include "contractcheck.h"
#include "datastore.h"
#include "eventmanager.h"
#include "homeplugininterface.h"
#include "linkrelay.h"
#include "protocol/offerwords.h"
#include "protocol/settingskeys.h"
#include "qhttpserver.h"
#include "quickitems.h"
#include "rawhttpclient.h"
#include "stallmeter.h"
#include "testmain.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJSValue>
#include <QPluginLoader>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

// The chat panel in a host of its own: the home plugin registers the QML
// types, the session plugin makes the panels; the chat fixtures play the
// chat server and the media server.
namespace {

// Turns one of the protocol's key constants into a QString, so it can serve as a JSON key or
// value.
QString word(const char *text)
{
    return QLatin1String(text);
}

// Records the links that the desktop services layer is asked to open.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    // Every URL handed to open, in the order it arrived; repeats are kept, so a link opened twice
    // appears twice.
    QList<QUrl> opened;
public slots:
    // QDesktopServices::setUrlHandler calls this by its name, "open", so it has to stay a slot
    // that takes a const QUrl reference.
    void open(const QUrl &url) { opened << url; }
};

// Builds the status record the program passes to offerDialogueStatus. The panel only acts on it
// when chatId equals the offer's item uuid; session_uuid is a new random value on every call.
QJsonObject statusRecord(const char *status, const QString &chatId)
{
    return {{word(OfferKey::Status), word(status)}, {word(OfferKey::ItemType), word(ChatWords::ChatItemType)},
            {word(OfferKey::ItemUuid), chatId}, {QStringLiteral("session_uuid"), QUuid::createUuid().toString()}};
}

// Calls a page function by name and returns whatever it returned. If the call cannot be made, the
// QVariant stays invalid.
QVariant call(QObject *page, const char *function, const QVariant &argument = QVariant())
{
    QVariant result;
    // An invalid argument picks the form with no argument, so this helper can never pass an
    // invalid QVariant to a page function.
    if (argument.isValid())
        QMetaObject::invokeMethod(page, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(page, function, Q_RETURN_ARG(QVariant, result));
    return result;
}

// A list that a page function returned, as plain Qt values.
QVariantList listOf(const QVariant &value)
{
    // A JavaScript array returned from QML reaches C++ as a QJSValue wrapped in a QVariant, so it
    // is converted through toVariant before toList.
    if (value.userType() == qMetaTypeId<QJSValue>())
        return value.value<QJSValue>().toVariant().toList();
    return value.toList();
}

// Asks the page for its raw entries and shapes them with ChatTranscript::transcript;
// transcriptRoute expects the HTTP route to return this same array.
QJsonArray transcript(QObject *page)
{
    return ChatTranscript::transcript(listOf(call(page, "getTranscript")));
}

// The text of each transcript entry, in order; an entry without "text" contributes an empty
// string.
QStringList texts(QObject *page)
{
    QStringList all;
    for (const QJsonValue &entry : transcript(page))
        all << entry.toObject().value(QStringLiteral("text")).toString();
    return all;
}

// Every item under `item` whose objectName is `name`, delegates included.
QList<QQuickItem *> itemsNamed(QQuickItem *item, const QString &name)
{
    // Depth-first, pre-order: a match comes before any matches among its own descendants. Only the
    // visual childItems tree is searched, not plain QObject children.
    QList<QQuickItem *> found;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (child->objectName() == name)
            found << child;
        // Recurses whether or not the child matched, so a named item nested inside another named
        // item is also found.
        found << itemsNamed(child, name);
    }
    return found;
}

// Clicks the first link shown in `bubble` (a bubble's text); false when it shows none.
bool clickLink(QQuickWidget *view, QQuickItem *bubble)
{
    // Probes every second pixel, starting one pixel in from the edge, row by row. A 100 by 40
    // bubble takes at most 50 × 20 = 1000 linkAt calls, and the first hit is the topmost link,
    // leftmost on that row.
    for (int y = 1; y < bubble->height(); y += 2) {
        for (int x = 1; x < bubble->width(); x += 2) {
            QString link;
            // Calls the text item's linkAt method with item-local coordinates; it returns an empty
            // string where no link lies under the point.
            QMetaObject::invokeMethod(bubble, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
            if (link.isEmpty())
                continue;
            // The point is mapped to scene coordinates because the click goes to the QQuickWidget,
            // whose scene fills the widget.
            QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, bubble->mapToScene(QPointF(x, y)).toPoint());
            return true;
        }
    }
    return false;
}

// A Message frame as the chat server pushes it. It comes from "customer-7", the CustId that
// offer() puts in every record, so the panel treats it as the customer's.
QJsonObject customerMessage(const QString &type, const QJsonValue &message)
{
    return ChatServer::frame(word(ChatWords::Message), {{word(ChatWords::ContentType), type},
                                                        {word(ChatWords::Message), message},
                                                        {word(ChatWords::From), QStringLiteral("customer-7")}});
}

} // namespace

class TestChatPanel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void contract();
    void acceptedChatJoinsAndConverses();
    void statusBeforeTheLinkJoinsOnConnect();
    void rejectedOrOtherChatsSendNothing();
    void outgoingChatStartsAtConnect();
    void customerMarkupIsShownAsText();
    void onlyWebLinksAreOpened();
    void linksToOwnServersShowTheirAddress();
    void longMessageIsClippedOnScreenOnly();
    void linkDenseMessageKeepsTheWindowTurning();
    void attachmentIsUploadedAndAnnounced();
    void attachmentLinksKeepTheirWholeAddress_data();
    void attachmentLinksKeepTheirWholeAddress();
    void messageThatCouldNotBeSentIsMarked();
    void returnSendsAndShiftReturnBreaksTheLine();
    void leaveAndClose();
    void copyPutsTheTranscriptOnTheClipboard();
    void transcriptFormatsTextsAsTheBubbles_data();
    void transcriptFormatsTextsAsTheBubbles();
    void hugeTranscriptAndCopyKeepTheWindowTurning();
    void headerIconsSitLevelWithTheirWords();
    void transcriptRoute_data();
    void transcriptRoute();
    void oversizedTranscriptRequestIsRefused();
    // These start the home plugin's main link, which then outlives the test: last.
    void acceptanceWaitsForTheMainLink();
    void joinArrivesAfterTheAcceptance_data();
    void joinArrivesAfterTheAcceptance();

private:
    // Direction defaults to an incoming chat, the only kind that carries canned messages and a
    // message buffer.
    QJsonObject offer(const QString &chatId, const QString &direction = word(ChatWords::IncomingChat)) const;
    QObject *open(const QJsonObject &offer);
    QJsonObject waitSession(const char *eventName, int count = 1);
    // The home plugin with its main link through `mainRelay` to this test's server.
    void startHome();
    // The started home plugin, and a panel for an incoming chat with its link up.
    void openWithHome(const QString &chatId, QObject *&page);
    HomePluginInterface *homePlugin() const { return qobject_cast<HomePluginInterface *>(home); }
    bool homeLogged(const QString &text, int count = 1) const;

    // The plugin instance from initTestCase, kept for the whole run; homePlugin() casts it to its
    // interface.
    QObject *home = nullptr;
    // Records every logMessage the home plugin emits. Argument 2 of each record is the message
    // text that startHome and homeLogged search.
    QSignalSpy *homeLogs = nullptr;
    // Started once on any free port; startHome points its upstream at each test's new server, and
    // the last tests delay it or silence it.
    LinkRelay *mainRelay = nullptr;
    // Guards the one-time setup in startHome: the store, the event bus and the loaded status are
    // given to the plugin only once.
    bool homeStarted = false;
    EventManager *bus = nullptr;
    // A single Chatpane serves every test; the widgets it creates are tracked in widgets.
    Chatpane *pane = nullptr;
    // A new server and media server for each test (init), deleted in cleanup, so frame counts and
    // connections never carry over between tests.
    ChatServer *server = nullptr;
    ChatMediaServer *media = nullptr;
    // Every widget open() made, deleted in cleanup. A test that deletes one itself takes it out of
    // the list first, as leaveAndClose does.
    QList<QWidget *> widgets;
};

void TestChatPanel::initTestCase()
{
    // The style is set before any QML is loaded, since headerIconsSitLevelWithTheirWords measures
    // pixels drawn in it.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // CHATDOCK_PLUGIN is the plugin path supplied as a macro when the test is built.
    QPluginLoader loader(QStringLiteral(CHATDOCK_PLUGIN));
    home = loader.instance(); // registers the panel's QML types
    QVERIFY2(home, qPrintable(loader.errorString()));
    // QSignalSpy can only record the log signal once its ELogLevel argument type is registered as
    // a metatype.
    qRegisterMetaType<HomePluginInterface::ELogLevel>();
    homeLogs = new QSignalSpy(home, SIGNAL(logMessage(HomePluginInterface::ELogLevel, QString, QString)));
    mainRelay = new LinkRelay(this);
    // Port 0 lets the system choose a free port.
    QVERIFY(mainRelay->start(0));
    pane = new Chatpane(this);
}

void TestChatPanel::init()
{
    server = new ChatServer(this);
    // A QVERIFY failing inside init fails the current test.
    QVERIFY(server->start());
    media = new ChatMediaServer(this);
    QVERIFY(media->start());
}

void TestChatPanel::cleanup()
{
    // Widgets go first: closing a widget sends leave and disconnect frames (see leaveAndClose),
    // and the server object still exists at that point.
    qDeleteAll(widgets);
    widgets.clear();
    delete server;
    delete media;
}

QJsonObject TestChatPanel::offer(const QString &chatId, const QString &direction) const
{
    // The chat server fixture's own offer data supplies the canned messages and the buffer, so the
    // buffer shown is the one the server knows about.
    const QJsonObject data = server->chatOffer(chatId, QJsonObject()).value(word(ChatWords::Data)).toObject();
    QJsonObject record{{word(OfferKey::ItemType), word(ChatWords::ChatItemType)},
                       {word(OfferKey::ItemUuid), chatId},
                       {word(ChatWords::ItemSubType), direction},
                       {word(OfferKey::CustId), QStringLiteral("customer-7")},
                       {word(ChatWords::AgentId), QStringLiteral("4004")},
                       {word(ChatWords::TenantId), QStringLiteral("acme")},
                       {word(ChatWords::SessionToken), QStringLiteral("main-token-1")},
                       {word(ChatWords::OriginUrl), server->sessionUrl().toString()},
                       {word(ChatWords::MediaUrl), media->uploadUrl().toString()},
                       {word(ChatWords::BearerToken), QStringLiteral("bearer-1")}};
    // Only incoming chats get canned messages and a buffer; an outgoing chat starts with an empty
    // transcript, as outgoingChatStartsAtConnect checks.
    if (direction == word(ChatWords::IncomingChat)) {
        record.insert(word(ChatWords::CannedMessages), data.value(word(ChatWords::ChatCannedMessage)));
        record.insert(word(ChatWords::OfferMessageBuffer), data.value(word(ChatWords::MessageBuffer)));
    }
    return record;
}

QObject *TestChatPanel::open(const QJsonObject &offer)
{
    // The cast assumes the pane always returns a ChatWidget.
    auto *widget = qobject_cast<ChatWidget *>(pane->createSessionWidget(QJsonDocument(offer), QUuid::createUuid(), nullptr));
    widgets << widget;
    // A width of 450 matches the fixed minimum and maximum width that contract checks.
    widget->resize(450, 600);
    widget->show();
    // session_created is sent as soon as the widget is shown; until a later status reaches the
    // panel, offerStatus stays at this value.
    pane->offerDialogueStatus(QJsonDocument(statusRecord("session_created", offer.value(word(OfferKey::ItemUuid)).toString())));
    // May be null when the page failed to load, as in the test for a missing page.
    return widget->page();
}

// Waits for the count-th frame with this event name on the session path and returns it, or an
// empty object on time-out; callers check isEmpty.
QJsonObject TestChatPanel::waitSession(const char *eventName, int count)
{
    return server->waitForFrame(ChatServer::sessionPath(), word(eventName), count);
}

void TestChatPanel::contract()
{
    // An empty list means ContractCheck found nothing missing on the pane.
    QCOMPARE(ContractCheck::missingSession(pane), QStringList());
    QCOMPARE(pane->pluginName(), QStringLiteral("Chatpane"));
    // sessionWidgetArea returns an int, so the enum is converted before comparing.
    QCOMPARE(pane->sessionWidgetArea(), int(Qt::TopDockWidgetArea));
    QObject *page = open(offer(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QVERIFY(page);
    QCOMPARE(widgets.first()->minimumWidth(), 450);
    QCOMPARE(widgets.first()->maximumWidth(), 450);
    QCOMPARE(widgets.first()->windowTitle(), QStringLiteral("Chat"));
}

void TestChatPanel::acceptedChatJoinsAndConverses()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = open(offer(chatId));
    // The connect frame authenticates with the offer's main session token as its reference session
    // id.
    const QJsonObject connect = waitSession(ChatWords::Connect);
    QCOMPARE(connect.value(word(ChatWords::Auth)).toObject().value(word(ChatWords::AuthReferenceSessionId)).toString(),
             QStringLiteral("main-token-1"));
    // With the link up, 100 ms gives an early join time to arrive; none may be sent before the
    // agent accepts.
    QTRY_COMPARE(server->openConnections(ChatServer::sessionPath()), 1);
    QTest::qWait(100);
    QCOMPARE(server->frames(ChatServer::sessionPath(), word(ChatWords::JoinChat)).size(), 0);

    // Acceptance of this chat is what makes the page send JoinChat.
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    const QJsonObject join = waitSession(ChatWords::JoinChat);
    QCOMPARE(join.value(word(ChatWords::Data)).toObject(),
             (QJsonObject{{word(ChatWords::ChatId), chatId},
                          {word(ChatWords::AuthReferenceSessionId), QStringLiteral("main-token-1")}}));
    QVERIFY(page->property("serverReady").toBool());

    // The buffer: the bot's text with its numbered buttons on the agent's side, then the customer.
    const QJsonArray buffer = transcript(page);
    // Two entries, both from the server's offer buffer; nothing has been sent yet.
    QCOMPARE(buffer.size(), 2);
    QCOMPARE(buffer.at(0).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("Welcome! Pick a topic:<br>1 : Billing<br>2 : Delivery"));
    // The bot's message is addressed to the agent id from the offer, 4004, and the customer's to
    // customer-7.
    QCOMPARE(buffer.at(0).toObject().value(QStringLiteral("recipient")).toString(), QStringLiteral("4004"));
    QCOMPARE(buffer.at(1).toObject().value(QStringLiteral("recipient")).toString(), QStringLiteral("customer-7"));

    auto *compose = page->findChild<QObject *>(QStringLiteral("compose"));
    compose->setProperty("text", QStringLiteral("Hello there"));
    // sendText sends the compose text to the customer and empties the box (checked below).
    call(page, "sendText");
    const QJsonObject sent = waitSession(ChatWords::Message);
    QCOMPARE(sent.value(word(ChatWords::Data)).toObject(),
             (QJsonObject{{word(ChatWords::ChatId), chatId}, {word(ChatWords::ContentType), QStringLiteral("Text")},
                          {word(ChatWords::Message), QStringLiteral("Hello there")},
                          {word(ChatWords::DeliverTo), QStringLiteral("customer-7")}}));
    QCOMPARE(compose->property("text").toString(), QString());

    server->push(ChatServer::sessionPath(), customerMessage(QStringLiteral("Text"), QStringLiteral("line one\nsee http://127.0.0.1/faq")));
    // One frame for each media type, each with its own url.
    for (const char *type : {"Photo", "Document", "Video", "Audio"})
        server->push(ChatServer::sessionPath(),
                     customerMessage(word(type), QJsonObject{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1/") + word(type)}}));
    // A Sticker adds no entry. The count of 11 is 2 buffer + 1 sent + 1 text + 4 media + 0 sticker
    // + joined + left + ended, which puts the audio entry at 7 and the end of the chat at 10.
    server->push(ChatServer::sessionPath(), customerMessage(QStringLiteral("Sticker"), QStringLiteral("ignored")));
    server->push(ChatServer::sessionPath(), ChatServer::frame(word(ChatWords::MemberJoined),
                                                              {{word(ChatWords::MemberId), QStringLiteral("s-2")},
                                                               {word(ChatWords::MemberDisplayId), QStringLiteral("Sam")}}));
    server->push(ChatServer::sessionPath(), ChatServer::frame(word(ChatWords::MemberLeft),
                                                              {{word(ChatWords::MemberId), QStringLiteral("4004")},
                                                               {word(ChatWords::MemberDisplayId), QStringLiteral("Me")}}));
    server->push(ChatServer::sessionPath(), ChatServer::frame(word(ChatWords::ChatEnded)));
    QTRY_COMPARE(transcript(page).size(), 11);

    const QJsonArray all = transcript(page);
    // The agent's own text is stored in bold.
    QCOMPARE(all.at(2).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("<b>Hello there</b>"));
    // A newline becomes <br>, and a web address becomes an anchor with the words "Click here".
    QCOMPARE(all.at(3).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("<b>line one<br>see <a href=\"http://127.0.0.1/faq\">Click here</a></b>"));
    QCOMPARE(all.at(4).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("<b>Click to open photo : <a href=\"http://127.0.0.1/Photo\">Click here</a></b>"));
    // A media entry keeps its url apart and is flagged as media.
    QCOMPARE(all.at(7).toObject().value(QStringLiteral("url")).toString(), QStringLiteral("http://127.0.0.1/Audio"));
    QCOMPARE(all.at(7).toObject().value(QStringLiteral("media")).toBool(), true);
    QCOMPARE(all.at(8).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("<b>Sam has entered the chat.</b>"));
    // Member 4004 is the agent's own id, so the left message reads "You left" rather than the
    // display name.
    QCOMPARE(all.at(9).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("<b>You left the chat room</b>"));
    QCOMPARE(all.at(10).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("<b>Chat session is ended</b>"));
    QCOMPARE(all.at(10).toObject().value(QStringLiteral("recipient")).toString(), QStringLiteral("SERVER"));
    // After ChatEnded, serverReady is false and the send button is disabled.
    QVERIFY(!page->property("serverReady").toBool());
    QVERIFY(!page->findChild<QObject *>(QStringLiteral("sendButton"))->property("enabled").toBool());
}

void TestChatPanel::statusBeforeTheLinkJoinsOnConnect()
{
    // With Connected withheld, the acceptance arrives while the link is not yet ready.
    server->setAnswerConnect(false);
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    open(offer(chatId));
    const QJsonObject connect = waitSession(ChatWords::Connect);
    QVERIFY(!connect.isEmpty());
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    QTest::qWait(100);
    QCOMPARE(server->frames(ChatServer::sessionPath(), word(ChatWords::JoinChat)).size(), 0);
    // A hand-made Connected frame; the join that follows must carry its session id.
    server->push(ChatServer::sessionPath(), {{word(ChatWords::EventName), word(ChatWords::Connected)},
                                             {word(ChatWords::SessionId), QStringLiteral("s-1")}});
    QCOMPARE(waitSession(ChatWords::JoinChat).value(word(ChatWords::SessionId)).toString(), QStringLiteral("s-1"));

    // After a lost connection the panel joins again on the resumed session.
    server->setAnswerConnect(true);
    // Connect is answered again before the drop, so the panel's reconnect succeeds and it has to
    // join a second time.
    server->drop();
    // Allows up to 9 s for the reconnect frame.
    QVERIFY(!server->waitForFrame(ChatServer::sessionPath(), word(ChatWords::Reconnect), 1, 9000).isEmpty());
    QVERIFY(!waitSession(ChatWords::JoinChat, 2).isEmpty());
}

void TestChatPanel::rejectedOrOtherChatsSendNothing()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = open(offer(chatId));
    QTRY_COMPARE(server->openConnections(ChatServer::sessionPath()), 1);
    QTest::qWait(100);
    // A random uuid, written with braces, for a chat that is not this one: the panel must keep its
    // status.
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", QUuid::createUuid().toString())));
    QTest::qWait(100);
    QCOMPARE(page->property("offerStatus").toString(), QStringLiteral("session_created"));
    // A time-out for its own chat ends the link: a Disconnect frame, the connection closed, and no
    // join at any point.
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_timeout", chatId)));
    QVERIFY(!waitSession(ChatWords::Disconnect).isEmpty());
    QTRY_COMPARE(server->openConnections(ChatServer::sessionPath()), 0);
    QCOMPARE(server->frames(ChatServer::sessionPath(), word(ChatWords::JoinChat)).size(), 0);
    // The session's pane says the offer went.
    QCOMPARE(texts(page).last(), QStringLiteral("The chat offer timed out and was withdrawn."));
}

void TestChatPanel::outgoingChatStartsAtConnect()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = open(offer(chatId, word(ChatWords::OutgoingChat)));
    // An outgoing chat sends StartChat when it connects, with the customer id as FormId; it needs
    // no acceptance.
    const QJsonObject start = waitSession(ChatWords::StartChat);
    QCOMPARE(start.value(word(ChatWords::Data)).toObject(),
             (QJsonObject{{word(ChatWords::FormId), QStringLiteral("customer-7")},
                          {word(ChatWords::AuthReferenceSessionId), QStringLiteral("main-token-1")}}));
    // serverReady turns true without any acceptance, and the transcript stays empty because no
    // buffer was offered.
    QTRY_VERIFY(page->property("serverReady").toBool());
    QCOMPARE(transcript(page).size(), 0);
}

void TestChatPanel::customerMarkupIsShownAsText()
{
    // Anything that fetched the image would connect here; the test ends by checking that nothing
    // did.
    QTcpServer bait;
    QVERIFY(bait.listen(QHostAddress::LocalHost));
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject record = offer(chatId);
    const QString image = QStringLiteral("<img src=\"http://127.0.0.1:%1/pixel.png\">").arg(bait.serverPort());
    // Replaces the server's buffer with the customer's image tag and a bot message whose text and
    // quick-reply titles both hold markup.
    record.insert(word(ChatWords::OfferMessageBuffer),
                  QJsonArray{QJsonObject{{word(ChatWords::MemberId), QStringLiteral("customer-7")},
                                         {word(ChatWords::Message), image},
                                         {word(ChatWords::Timestamp), 1700000000000.0}},
                             QJsonObject{{word(ChatWords::MemberId), QStringLiteral("1")},
                                         {word(ChatWords::Message),
                                          QJsonObject{{QStringLiteral("text"), QStringLiteral("<i>bot</i>")},
                                                      {QStringLiteral("custom"),
                                                       QJsonObject{{QStringLiteral("payload"), QStringLiteral("quickReplies")},
                                                                   {QStringLiteral("data"),
                                                                    QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("<u>a</u>")}},
                                                                               QJsonObject{{QStringLiteral("title"), QStringLiteral("b")}}}}}}}},
                                         {word(ChatWords::Timestamp), 1700000001000.0}}});
    QObject *page = open(record);
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());
    server->push(ChatServer::sessionPath(), customerMessage(QStringLiteral("Text"), image + QStringLiteral(" & \"x\"")));
    server->push(ChatServer::sessionPath(), ChatServer::frame(word(ChatWords::MemberJoined),
                                                              {{word(ChatWords::MemberId), QStringLiteral("x")},
                                                               {word(ChatWords::MemberDisplayId), QStringLiteral("<b>Eve</b>")}}));
    // Four entries: the two from the buffer, the live text, and the member joined.
    QTRY_COMPARE(transcript(page).size(), 4);
    const QString escaped = QStringLiteral("&lt;img src=&quot;http://127.0.0.1:%1/pixel.png&quot;&gt;").arg(bait.serverPort());
    const QStringList shown = texts(page);
    QCOMPARE(shown.at(0), escaped);
    // The bot's quick replies are numbered as in acceptedChatJoinsAndConverses, with every title
    // escaped.
    QCOMPARE(shown.at(1), QStringLiteral("&lt;i&gt;bot&lt;/i&gt;<br>1 : &lt;u&gt;a&lt;/u&gt;<br>2 : b"));
    QVERIFY(shown.at(2).startsWith(QStringLiteral("<b>&lt;img src=&quot;")));
    // The live message is bolded as usual, with &, quotes and tags all escaped inside.
    QVERIFY(shown.at(2).endsWith(QStringLiteral(" &amp; &quot;x&quot;</b>")));
    // The display name is escaped before it is put into the joined sentence.
    QCOMPARE(shown.at(3), QStringLiteral("<b>&lt;b&gt;Eve&lt;/b&gt; has entered the chat.</b>"));
    // Rendered, none of it fetches anything.
    QTest::qWait(500);
    QVERIFY(!bait.hasPendingConnections());
}

void TestChatPanel::onlyWebLinksAreOpened()
{
    LinkRecorder recorder;
    // javascript and file are given handlers too, so any attempt by the page to open them would
    // land in the recorder.
    for (const char *scheme : {"http", "https", "javascript", "file"})
        QDesktopServices::setUrlHandler(word(scheme), &recorder, "open");
    QObject *page = open(offer(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    for (const char *link : {"javascript:alert(1)", "file:///etc/passwd", "http://127.0.0.1/a", "HTTPS://127.0.0.1/b"})
        QMetaObject::invokeMethod(page, "openLink", Q_ARG(QVariant, word(link)));
    // The handlers are removed before comparing, because a failing QCOMPARE returns from the test
    // and the recorder is local.
    for (const char *scheme : {"http", "https", "javascript", "file"})
        QDesktopServices::unsetUrlHandler(word(scheme));
    // Only the http and https links arrive, and the upper-case scheme is accepted as well.
    QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1/a")), QUrl(QStringLiteral("HTTPS://127.0.0.1/b"))}));
}

void TestChatPanel::linksToOwnServersShowTheirAddress()
{
    LinkRecorder recorder;
    for (const char *scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(word(scheme), &recorder, "open");
    QObject *page = open(offer(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto *notice = page->findChild<QObject *>(QStringLiteral("linkNotice"));
    QVERIFY(notice);
    const QStringList own{QStringLiteral("http://127.0.0.1:56988/call?command=makecall&number=5550100"),
                          QStringLiteral("https://localhost:56987/session"),
                          QStringLiteral("http://127.1:56988/call"),
                          QStringLiteral("http://0x7f000001:56988/call"),
                          QStringLiteral("http://[::1]:56988/call"),
                          QStringLiteral("http://LOCALHOST.:56988/call"),
                          QStringLiteral("http://0.0.0.0:56988/call"),
                          QStringLiteral("http://user@127.0.0.1:29257/")};
    for (const QString &link : own) {
        // The notice may appear asynchronously, hence the wait until it is visible.
        QMetaObject::invokeMethod(page, "openLink", Q_ARG(QVariant, link));
        QTRY_VERIFY(notice->property("visible").toBool());
        QVERIFY2(notice->property("text").toString().endsWith(link), qPrintable(link));
    }
    // The same loopback host on port 8080 is opened, and so is another host on port 56988, so
    // neither the host alone nor the port alone brings up the notice.
    QMetaObject::invokeMethod(page, "openLink", Q_ARG(QVariant, QStringLiteral("http://127.0.0.1:8080/faq")));
    QMetaObject::invokeMethod(page, "openLink", Q_ARG(QVariant, QStringLiteral("https://shop.example:56988/")));
    for (const char *scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(word(scheme));
    QCOMPARE(recorder.opened,
             (QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:8080/faq")),
                          QUrl(QStringLiteral("https://shop.example:56988/"))}));
}

void TestChatPanel::longMessageIsClippedOnScreenOnly()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = open(offer(chatId));
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());
    // 6 + 1,048,576 characters, far more than the 16 KiB that the bubble shows.
    const QString huge = QStringLiteral("start ") + QString(1024 * 1024, QLatin1Char('m'));
    server->push(ChatServer::sessionPath(), customerMessage(QStringLiteral("Text"), huge));
    // Two buffer entries plus this one.
    QTRY_COMPARE(transcript(page).size(), 3);
    // The conversation keeps it whole: transcript and copy.
    QCOMPARE(texts(page).constLast(), QStringLiteral("<b>") + huge + QStringLiteral("</b>"));
    QQuickItem *bubble = nullptr;
    // Rendering a message this large can be slow, so the bubble gets up to 20 s to appear.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QQuickItem *text : itemsNamed(qobject_cast<QQuickItem *>(page), QStringLiteral("bubbleText"))) {
                if (text->property("text").toString().contains(QStringLiteral("start m")))
                    bubble = text;
            }
            return bubble != nullptr;
        }(),
        20000);
    const QString shown = bubble->property("text").toString();
    // The bubble holds at most 16 KiB plus 64 characters, its text cut short and ending in the
    // "[...]" marker.
    QVERIFY2(shown.size() <= 16 * 1024 + 64, qPrintable(QString::number(shown.size())));
    QVERIFY(shown.endsWith(QStringLiteral("mmm [...]")));
}

// Just under the frame limit: 60,000 links in 7 MB. The bubble shows and links
// only its first part; the transcript still has every link.
void TestChatPanel::linkDenseMessageKeepsTheWindowTurning()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = open(offer(chatId));
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());
    constexpr int Links = 60000;
    QString dense;
    // Each link is 17 characters of address, 100 of padded number and a space, 118 in all; 60,000
    // of them come to 7,080,000 characters.
    dense.reserve(Links * 118);
    for (int i = 0; i < Links; ++i)
        dense += QStringLiteral("http://127.0.0.1/") + QString::number(i).rightJustified(100, QLatin1Char('x'))
            + QLatin1Char(' ');
    QObject *list = page->findChild<QObject *>(QStringLiteral("messageList"));
    // The list's count before the push, so the new message is noticed as one more row.
    const int before = list->property("count").toInt();
    server->push(ChatServer::sessionPath(), customerMessage(QStringLiteral("Text"), dense));
    // Freed now, since the panel holds its own copy.
    dense.clear();

    // The meter records how long the event loop went without turning while the message is shown.
    StallMeter meter;
    meter.start();
    QTRY_COMPARE(list->property("count").toInt(), before + 1);
    QQuickItem *bubble = nullptr;
    QTRY_VERIFY([&] {
        for (QQuickItem *text : itemsNamed(qobject_cast<QQuickItem *>(page), QStringLiteral("bubbleText"))) {
            if (text->property("text").toString().contains(QStringLiteral("127.0.0.1/xxxx")))
                bubble = text;
        }
        return bubble != nullptr;
    }());
    QTest::qWait(100);
    meter.stop();
    qInfo() << "longest stall" << meter.longestMs() << "ms, of which busy" << meter.longestBusyMs() << "ms";
    // No busy stall may reach 1.5 s.
    QVERIFY2(meter.longestBusyMs() < 1500, qPrintable(QString::number(meter.longestBusyMs())));
    // The bubble turns fewer than 200 of the links into anchors.
    QVERIFY(bubble->property("text").toString().count(QStringLiteral("Click here")) < 200);
    const QString last = texts(page).constLast();
    // The transcript still turns all 60,000 into anchors.
    QCOMPARE(last.count(QStringLiteral("Click here")), Links);
}

void TestChatPanel::attachmentIsUploadedAndAnnounced()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("report.pdf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4 test");
    file.close();
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = open(offer(chatId));
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());
    // The attach button is enabled once the chat has been joined.
    QVERIFY(page->findChild<QObject *>(QStringLiteral("attachButton"))->property("enabled").toBool());

    // attachFiles takes a list of file URLs given as strings.
    QMetaObject::invokeMethod(page, "attachFiles",
                              Q_ARG(QVariant, QVariantList{QUrl::fromLocalFile(file.fileName()).toString()}));
    QVERIFY(media->waitForUploads(1));
    // The upload is made with the offer's tenant and bearer token and sends the file's bytes
    // unchanged.
    QCOMPARE(media->uploads().first().tenant, QStringLiteral("acme"));
    QCOMPARE(media->uploads().first().bearer, QStringLiteral("bearer-1"));
    QCOMPARE(media->uploads().first().bytes, QByteArray("%PDF-1.4 test"));
    const QJsonObject announced = waitSession(ChatWords::Message).value(word(ChatWords::Data)).toObject();
    QCOMPARE(announced.value(word(ChatWords::ContentType)).toString(), QStringLiteral("Document"));
    // The announced link is /media/public/<name>, resolved against the media server's upload URL.
    QCOMPARE(announced.value(word(ChatWords::Message)).toObject().value(QStringLiteral("url")).toString(),
             media->uploadUrl().resolved(QUrl(QStringLiteral("/media/public/report.pdf"))).toString());
    // Two buffer entries plus the shared-file entry, which is marked as media.
    QTRY_COMPARE(transcript(page).size(), 3);
    const QJsonObject entry = transcript(page).last().toObject();
    QVERIFY(entry.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("<b>File is shared, Link : ")));
    QCOMPARE(entry.value(QStringLiteral("media")).toBool(), true);

    // A failed upload shows the server's word; missing upload data sends nothing.
    media->script({{500, "application/json", "{}", false}});
    QMetaObject::invokeMethod(page, "attachFiles",
                              Q_ARG(QVariant, QVariantList{QUrl::fromLocalFile(file.fileName()).toString()}));
    QTRY_COMPARE(transcript(page).size(), 4);
    QCOMPARE(texts(page).last(), QStringLiteral("<b>Failed to upload file</b>"));

    // The same offer with an empty bearer token: after 300 ms the upload count must still be 2.
    QJsonObject withoutToken = offer(QUuid::createUuid().toString(QUuid::WithoutBraces));
    withoutToken.insert(word(ChatWords::BearerToken), QString());
    QObject *second = open(withoutToken);
    QMetaObject::invokeMethod(second, "attachFiles",
                              Q_ARG(QVariant, QVariantList{QUrl::fromLocalFile(file.fileName()).toString()}));
    QTest::qWait(300);
    QCOMPARE(media->uploads().size(), 2);
}

void TestChatPanel::attachmentLinksKeepTheirWholeAddress_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("fromCustomer");
    // The photo's name contains a space and a non-ASCII letter, the report's name two spaces; each
    // is tried as sent by the agent and by the customer.
    const QString photo = QString::fromUtf8("big photo \xC3\xBC.png");
    const QString report = QStringLiteral("my report 2.pdf");
    QTest::newRow("agent's photo") << photo << false;
    QTest::newRow("agent's report") << report << false;
    QTest::newRow("customer's photo") << photo << true;
    QTest::newRow("customer's report") << report << true;
}

// A file's address as the media server gives it, spaces and all: the bubble and
// the transcript link all of it, and a click hands all of it to the desktop.
void TestChatPanel::attachmentLinksKeepTheirWholeAddress()
{
    QFETCH(QString, fileName);
    QFETCH(bool, fromCustomer);
    QTemporaryDir dir;
    QFile file(dir.filePath(fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4 test");
    file.close();
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject record = offer(chatId);
    // Without the buffer, the file's entry is the only one in the transcript.
    record.remove(word(ChatWords::OfferMessageBuffer));
    QObject *page = open(record);
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());

    // file_private_path in the media server's success body is the address handed out for the file,
    // spaces left as they are.
    const QString link = QJsonDocument::fromJson(media->successBody(fileName))
                             .object()
                             .value(QStringLiteral("file_private_path"))
                             .toString();
    QVERIFY(link.endsWith(QStringLiteral("/media/private/") + fileName));
    QString label = QStringLiteral("File is shared, Link : ");
    if (fromCustomer) {
        label = QStringLiteral("Click to open document : ");
        server->push(ChatServer::sessionPath(),
                     customerMessage(QStringLiteral("Document"), QJsonObject{{QStringLiteral("url"), link}}));
    } else {
        QMetaObject::invokeMethod(page, "attachFiles",
                                  Q_ARG(QVariant, QVariantList{QUrl::fromLocalFile(file.fileName()).toString()}));
        QVERIFY(media->waitForUploads(1));
        QCOMPARE(media->uploads().first().fileName, file.fileName());
    }
    // Exactly one entry, whether the file came from the customer's frame or from the agent's
    // upload.
    QTRY_COMPARE(transcript(page).size(), 1);
    const QJsonObject entry = transcript(page).first().toObject();
    // In the href the address is percent-encoded, spaces as %20, while the entry's url field keeps
    // the raw form.
    const QString encoded = QString::fromUtf8(QUrl(link).toEncoded());
    QVERIFY(encoded.contains(QStringLiteral("%20")));
    QCOMPARE(entry.value(QStringLiteral("text")).toString(),
             QStringLiteral("<b>") + label + QStringLiteral("<a href=\"") + encoded + QStringLiteral("\">Click here</a></b>"));
    QCOMPARE(entry.value(QStringLiteral("url")).toString(), link);

    LinkRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    QList<QQuickItem *> bubbles;
    // The assignment sits inside the macro so that every retry looks up the bubbles again.
    QTRY_COMPARE((bubbles = itemsNamed(qobject_cast<QQuickItem *>(page), QStringLiteral("bubbleText"))).size(), 1);
    QTRY_VERIFY(bubbles.first()->isVisible() && bubbles.first()->width() > 0);
    const bool clicked = clickLink(widgets.last()->findChild<QQuickWidget *>(), bubbles.first());
    // Waits for as many opened links as clicks made, 1 or 0, so a missed click does not hold the
    // test for the full time-out.
    QTRY_COMPARE(recorder.opened.size(), int(clicked));
    // Removed before the checks that can return early, since the recorder is local.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QVERIFY(clicked);
    QCOMPARE(recorder.opened.first(), QUrl(link));
    // The URL the desktop receives decodes back to the file's own name.
    QCOMPARE(recorder.opened.first().fileName(), fileName);
}

void TestChatPanel::messageThatCouldNotBeSentIsMarked()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = open(offer(chatId));
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());
    // The server goes quiet, with the panel still believing it joined.
    server->setAnswerConnect(false);
    server->drop();
    // Waits until the page reports connection state 1.
    QTRY_COMPARE(page->property("connectionState").toInt(), 1);
    // Forces serverReady on, so sendText tries to send over a link that is down.
    page->setProperty("serverReady", true);
    page->findChild<QObject *>(QStringLiteral("compose"))->setProperty("text", QStringLiteral("anyone?"));
    call(page, "sendText");
    // The text is kept in the transcript, with a line under it saying it was not sent.
    QCOMPARE(texts(page).last(), QStringLiteral("<b>anyone?</b><br><i>Message not sent</i>"));
}

void TestChatPanel::returnSendsAndShiftReturnBreaksTheLine()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = open(offer(chatId));
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());
    QWidget *widget = widgets.last();
    widget->activateWindow();
    // Key clicks only reach the compose box once the window is active and the box has focus.
    QVERIFY(QTest::qWaitForWindowActive(widget));
    auto *view = widget->findChild<QQuickWidget *>();
    auto *compose = qobject_cast<QQuickItem *>(page->findChild<QObject *>(QStringLiteral("compose")));
    compose->forceActiveFocus();
    QTRY_VERIFY(compose->hasActiveFocus());

    // Return with an empty box sends nothing; exactly one Message frame is counted at the end.
    QTest::keyClick(view, Qt::Key_Return); // nothing typed: nothing happens
    QTest::keyClicks(view, QStringLiteral("two"));
    // Shift+Return puts a line break into the text instead of sending it.
    QTest::keyClick(view, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(view, QStringLiteral("lines"));
    QTest::keyClick(view, Qt::Key_Return);
    const QJsonObject sent = waitSession(ChatWords::Message);
    QCOMPARE(sent.value(word(ChatWords::Data)).toObject().value(word(ChatWords::Message)).toString(),
             QStringLiteral("two\nlines"));
    QCOMPARE(compose->property("text").toString(), QString());
    QCOMPARE(texts(page).last(), QStringLiteral("<b>two<br>lines</b>"));
    QCOMPARE(server->frames(ChatServer::sessionPath(), word(ChatWords::Message)).size(), 1);
}

void TestChatPanel::leaveAndClose()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = open(offer(chatId));
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", chatId)));
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());
    // leave sends LeaveChat with only the chat id, then Disconnect, and clears serverReady.
    call(page, "leave");
    QCOMPARE(waitSession(ChatWords::LeaveChat).value(word(ChatWords::Data)).toObject(),
             (QJsonObject{{word(ChatWords::ChatId), chatId}}));
    QVERIFY(!waitSession(ChatWords::Disconnect).isEmpty());
    QVERIFY(!page->property("serverReady").toBool());

    // Closing the session window leaves the chat, then ends the link.
    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
    open(offer(other));
    // session_expand for the second chat also leads to a join, the second JoinChat the server
    // sees.
    pane->offerDialogueStatus(QJsonDocument(statusRecord("session_expand", other)));
    QVERIFY(!waitSession(ChatWords::JoinChat, 2).isEmpty());
    // takeLast removes the widget from the list so that cleanup does not delete it a second time.
    delete widgets.takeLast();
    QVERIFY(!waitSession(ChatWords::LeaveChat, 2).isEmpty());
    const ChatServer::Connection &last = server->connections().last();
    // On that chat's connection, LeaveChat is the second-to-last frame and Disconnect the last.
    QCOMPARE(last.frames.at(last.frames.size() - 2).value(word(ChatWords::EventName)).toString(), word(ChatWords::LeaveChat));
    QCOMPARE(last.frames.last().value(word(ChatWords::EventName)).toString(), word(ChatWords::Disconnect));
}

// The header's icons sit level with their words: a picture inline in the text stood on
// the text's baseline, above the word's middle.
void TestChatPanel::headerIconsSitLevelWithTheirWords()
{
    QObject *page = open(offer(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // Wide enough for the words beside the icons.
    widgets.last()->setMaximumWidth(480);
    widgets.last()->resize(480, 600);
    auto *button = page->findChild<QQuickItem *>(QStringLiteral("copyButton"));
    QVERIFY(button);
    // The white pixels' first and last rows within the columns [left, right) of the button.
    const auto drawnRows = [](const QImage &shown, int left, int right) {
        int top = shown.height();
        int bottom = -1;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = left; x < right; ++x) {
                if (qGray(shown.pixel(x, y)) > 180) {
                    top = qMin(top, y);
                    bottom = y;
                }
            }
        }
        return qMakePair(top, bottom);
    };
    // The icon is 18 pixels wide after the button's padding; the word follows a space.
    const int iconRight = int(button->property("leftPadding").toReal()) + 18;
    QImage shown;
    // Retries until the button is laid out wider than the icon and a word has been drawn; shown is
    // grabbed again on each try.
    QTRY_VERIFY(button->width() > iconRight + 10
                && drawnRows(shown = QuickItems::onScreen(button), iconRight + 2, shown.width()).second >= 0);
    const auto icon = drawnRows(shown, 0, iconRight);
    const auto word = drawnRows(shown, iconRight + 2, shown.width());
    QVERIFY(icon.second >= 0);
    // Each sum is twice a vertical centre, so a difference of at most 2 means centres within 1
    // pixel: icon rows 10 to 27 and word rows 12 to 25 both sum to 37.
    QVERIFY2(qAbs((icon.first + icon.second) - (word.first + word.second)) <= 2,
             qPrintable(QStringLiteral("icon rows %1-%2, word rows %3-%4")
                            .arg(icon.first).arg(icon.second).arg(word.first).arg(word.second)));
}

void TestChatPanel::copyPutsTheTranscriptOnTheClipboard()
{
    QJsonObject record = offer(QUuid::createUuid().toString(QUuid::WithoutBraces));
    record.insert(word(ChatWords::OfferMessageBuffer),
                  QJsonArray{QJsonObject{{word(ChatWords::MemberId), QStringLiteral("a-very-long-member-id")},
                                         {word(ChatWords::Message), QStringLiteral("hi")},
                                         {word(ChatWords::Timestamp), 1700000000000.0}},
                             QJsonObject{{word(ChatWords::MemberId), QStringLiteral("1")},
                                         {word(ChatWords::Message), QStringLiteral("bye")},
                                         {word(ChatWords::Timestamp), 1700000001000.0}}});
    QObject *page = open(record);
    // Cleared first, so non-empty text proves the copy happened.
    QGuiApplication::clipboard()->clear();
    call(page, "copyTranscript");
    QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // A long member id is written whole; member "1" appears under the agent id 4004.
    QVERIFY2(lines.at(0).endsWith(QStringLiteral(" | a-very-long-member-id  | Text  | hi")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(QStringLiteral(" | 4004             | Text  | bye")), qPrintable(lines.at(1)));
}

void TestChatPanel::transcriptFormatsTextsAsTheBubbles_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("link") << QStringLiteral("see http://shop.example/a?b=1&c='2' now");
    QTest::newRow("secure link at the end") << QStringLiteral("https://shop.example/x");
    QTest::newRow("lines") << QStringLiteral("one\nhttp://a.example/x\ntwo\r\n");
    QTest::newRow("markup") << QStringLiteral("<b>bold</b> \"quoted\" & 'single' http://a.example/<script>\"'&");
    QTest::newRow("only a scheme") << QStringLiteral("http:// and https://");
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTP://A.EXAMPLE/");
    QTest::newRow("inside a word") << QStringLiteral("xhttp://a.example/y");
    QTest::newRow("non-ASCII") << QString::fromUtf8("http://a.example/\xF0\x9F\x98\x80\xC3\xBC \xC3\xBC");
    // The script's white space ends a link; other spaces do not.
    for (const char16_t space : {0x09, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x180e, 0x2000, 0x200a, 0x200b,
                                 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff}) {
        // Each row is named after its code point in four hex digits, for example U+00a0.
        QTest::newRow(qPrintable(QStringLiteral("U+%1").arg(int(space), 4, 16, QLatin1Char('0'))))
            << QStringLiteral("http://a.example/x") + QChar(space) + QStringLiteral("y");
    }
}

// The transcript formats a customer's text off the page, as the bubble shows it.
void TestChatPanel::transcriptFormatsTextsAsTheBubbles()
{
    QFETCH(QString, text);
    QJsonObject record = offer(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Without the buffer, the added entry makes the single bubble and the single transcript entry.
    record.remove(word(ChatWords::OfferMessageBuffer));
    QObject *page = open(record);
    // addPlainEntry takes the text and the sender's id, here the customer.
    QMetaObject::invokeMethod(page, "addPlainEntry", Q_ARG(QVariant, text), Q_ARG(QVariant, QStringLiteral("customer-7")));
    QList<QQuickItem *> bubbles;
    QTRY_COMPARE((bubbles = itemsNamed(qobject_cast<QQuickItem *>(page), QStringLiteral("bubbleText"))).size(), 1);
    QCOMPARE(transcript(page).size(), 1);
    QCOMPARE(texts(page).first(), bubbles.first()->property("text").toString());
}

// About 16 MB of a customer's links, 420,000 of them: the transcript route and
// Copy give every link, and the window goes on turning while they are made.
void TestChatPanel::hugeTranscriptAndCopyKeepTheWindowTurning()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject record = offer(chatId);
    record.remove(word(ChatWords::OfferMessageBuffer));
    QObject *page = open(record);
    // 3 × 140,000 = 420,000 links.
    constexpr int Messages = 3;
    constexpr int Links = 140000;
    QStringList expected;
    for (int m = 0; m < Messages; ++m) {
        QString text;
        QString formatted = QStringLiteral("<b>");
        // Each link has 17 characters plus 20 digits, and with its space fills 38 characters; its
        // anchor adds 26 characters of markup, 63 in all, so 64 per link is reserved.
        text.reserve(Links * 38);
        formatted.reserve(Links * 64);
        for (int i = 0; i < Links; ++i) {
            const QString link = QStringLiteral("http://127.0.0.1/%1").arg(m * Links + i, 20, 10, QLatin1Char('0'));
            text += link + QLatin1Char(' ');
            formatted += QStringLiteral("<a href=\"") + link + QStringLiteral("\">Click here</a> ");
        }
        // The form each bubble and transcript entry must take: every link turned into an anchor,
        // the whole in bold.
        expected << formatted + QStringLiteral("</b>");
        QMetaObject::invokeMethod(page, "addPlainEntry", Q_ARG(QVariant, text),
                                  Q_ARG(QVariant, QStringLiteral("customer-7")));
    }

    // Fetched by another program, as a local client would.
    qhttp::server::QHttpServer http;
    connect(&http, &qhttp::server::QHttpServer::newRequest, pane, &Chatpane::httpServerRequest);
    QVERIFY(http.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("transcript.json"));
    const QString ask = QStringLiteral("{\"event_class\":\"chat\",\"event_name\":\"transcript\",\"payload\":{\"item_uuid\":\"")
                        + chatId + QStringLiteral("\"}}");
    // Started a moment ahead: starting a process holds this one for a while.
    QProcess curl;
    // sh receives the file, the request body and the URL as $0, $1 and $2, sleeps one second, then
    // execs curl, so the process start is over before the meter runs.
    curl.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 1; exec curl -s -o \"$0\" --data-binary \"$1\" \"$2\""),
                                     saved, ask, QStringLiteral("http://127.0.0.1:%1/chat/transcript").arg(http.serverPort())});
    QVERIFY(curl.waitForStarted());
    StallMeter routeMeter;
    routeMeter.start();
    // Waits up to two minutes for curl to finish.
    QTRY_COMPARE_WITH_TIMEOUT(curl.state(), QProcess::NotRunning, 120000);
    // The meter notes a stall when the loop turns again.
    QTest::qWait(50);
    routeMeter.stop();
    QCOMPARE(curl.exitCode(), 0);
    QFile reply(saved);
    QVERIFY(reply.open(QIODevice::ReadOnly));
    // The reply's entries lie under payload.transcript.
    const QJsonArray entries = QJsonDocument::fromJson(reply.readAll())
                                   .object()
                                   .value(QStringLiteral("payload"))
                                   .toObject()
                                   .value(QStringLiteral("transcript"))
                                   .toArray();
    QCOMPARE(entries.size(), Messages);
    for (int m = 0; m < Messages; ++m)
        QVERIFY2(entries.at(m).toObject().value(QStringLiteral("text")).toString() == expected.at(m), qPrintable(QString::number(m)));

    QGuiApplication::clipboard()->clear();
    StallMeter copyMeter;
    copyMeter.start();
    // copyTranscript fills the clipboard; up to two minutes are allowed.
    call(page, "copyTranscript");
    QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->text().isEmpty(), 120000);
    QTest::qWait(50);
    copyMeter.stop();
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), Messages);
    for (int m = 0; m < Messages; ++m)
        QVERIFY2(lines.at(m).endsWith(QStringLiteral(" | customer-7       | Text  | ") + expected.at(m)), qPrintable(QString::number(m)));

    // Formatted on the window's thread, these held it 18 and 4 s in the test build;
    // what the route still does there is hand the 27 MB reply to the socket.
    qInfo() << "longest stall: transcript route" << routeMeter.longestMs() << "ms (busy" << routeMeter.longestBusyMs()
            << "ms), copy" << copyMeter.longestMs() << "ms (busy" << copyMeter.longestBusyMs() << "ms)";
    // The route may stall for at most 5 s and the copy for at most 1 s.
    QVERIFY2(routeMeter.longestBusyMs() < 5000, qPrintable(QString::number(routeMeter.longestBusyMs())));
    QVERIFY2(copyMeter.longestBusyMs() < 1000, qPrintable(QString::number(copyMeter.longestBusyMs())));
}

void TestChatPanel::transcriptRoute_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("statusCode"); // 0: no answer, under 1000: the HTTP status of a refusal
    QTest::addColumn<QString>("expected");
    // %1 stands for the item uuid and is filled in by transcriptRoute.
    const QByteArray ask = "{\"event_class\":\"chat\",\"event_name\":\"transcript\",\"payload\":{\"item_uuid\":\"%1\"}}";
    QTest::newRow("options") << QByteArray("OPTIONS") << QByteArray("/chat/transcript") << QByteArray() << 200 << "options";
    // The uuid in upper case with braces is still accepted.
    QTest::newRow("braces and upper case") << QByteArray("POST") << QByteArray("/chat/transcript") << ask << 2000 << "ours upper";
    // A path below /chat/transcript is answered, and so is one with a query.
    QTest::newRow("deeper path") << QByteArray("POST") << QByteArray("/chat/transcript/extra") << ask << 2000 << "ours";
    QTest::newRow("missing id") << QByteArray("POST") << QByteArray("/chat/transcript")
                                << QByteArray("{\"event_class\":\"chat\",\"event_name\":\"transcript\",\"payload\":{}}")
                                << 4001 << QString();
    QTest::newRow("not a uuid") << QByteArray("POST") << QByteArray("/chat/transcript") << ask << 4001 << "junk";
    // A uuid that no open chat has is refused with 503.
    QTest::newRow("chat not open") << QByteArray("POST") << QByteArray("/chat/transcript") << ask << 503 << "other";
    QTest::newRow("other event") << QByteArray("POST") << QByteArray("/chat/transcript")
                                 << QByteArray("{\"event_class\":\"chat\",\"event_name\":\"history\"}") << 4000 << QString();
    QTest::newRow("not json") << QByteArray("POST") << QByteArray("/chat/transcript") << QByteArray("{{{") << 400 << QString();
    QTest::newRow("json array") << QByteArray("POST") << QByteArray("/chat/transcript") << QByteArray("[]") << 400 << QString();
    // GET is refused with 405 and an Allow header naming POST.
    QTest::newRow("get") << QByteArray("GET") << QByteArray("/chat/transcript") << QByteArray() << 405 << QString();
    // A longer last path segment gets no answer at all; the connection is closed instead.
    QTest::newRow("longer name") << QByteArray("POST") << QByteArray("/chat/transcriptx") << ask << 0 << "ours";
    QTest::newRow("query") << QByteArray("POST") << QByteArray("/chat/transcript?x=1") << ask << 2000 << "ours";
}

void TestChatPanel::transcriptRoute()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, statusCode);
    QFETCH(QString, expected);
    qhttp::server::QHttpServer http;
    // A 700 ms time-out makes the server close an unanswered connection well within waitClosed's 2
    // s.
    http.setTimeOut(700);
    connect(&http, &qhttp::server::QHttpServer::newRequest, pane, &Chatpane::httpServerRequest);
    QVERIFY(http.listen(QHostAddress::LocalHost));

    // Two panels; only the named one answers.
    const QUuid ours = QUuid::createUuid();
    QObject *page = open(offer(ours.toString(QUuid::WithoutBraces)));
    // A second open chat that the request never names.
    open(offer(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    pane->offerDialogueStatus(QJsonDocument(statusRecord("item_accepted", ours.toString(QUuid::WithoutBraces))));
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());
    server->push(ChatServer::sessionPath(), customerMessage(QStringLiteral("Text"), QStringLiteral("hi")));
    // Two buffer entries plus the customer's "hi".
    QTRY_COMPARE(transcript(page).size(), 3);

    // The id used in the request, by row: the upper-case braced uuid, the junk string, another
    // chat's uuid, or by default the bare uuid.
    QString id = expected == QLatin1String("ours upper") ? ours.toString().toUpper() : ours.toString(QUuid::WithoutBraces);
    if (expected == QLatin1String("junk"))
        id = QStringLiteral("not-a-uuid");
    if (expected == QLatin1String("other"))
        id = QUuid::createUuid().toString();
    // Bodies without the placeholder are sent unchanged.
    if (body.contains("%1"))
        body.replace("%1", id.toUtf8());
    RawHttpClient client(http.serverPort());
    client.send(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    WireResponse response;
    if (statusCode == 0) {
        // No answer within 1.5 s, and then the server closes the connection.
        QVERIFY(!client.next(response, 1500));
        QVERIFY(client.waitClosed(2000));
        return;
    }
    QVERIFY(client.next(response));
    // A refusal below 1000, other than the 200 for OPTIONS, is checked by its status and, where
    // there is one, its header or body.
    if (statusCode < 1000 && statusCode != 200) {
        QCOMPARE(response.status, statusCode);
        if (statusCode == 405)
            QCOMPARE(response.headers.value("allow"), QByteArray("POST"));
        if (statusCode == 503)
            QCOMPARE(response.body, "No chat open with item_uuid " + QUuid(id).toByteArray(QUuid::WithoutBraces) + '\n');
        return;
    }
    QCOMPARE(response.status, 200);
    // Kept for the next request, as HTTP/1.1 asks.
    QCOMPARE(response.headers.value("connection"), QByteArray());
    QCOMPARE(response.headers.value("content-type"), QByteArray("application/json"));
    // OPTIONS answers with an empty body and Allow: POST.
    if (statusCode == 200) {
        QCOMPARE(response.headers.value("allow"), QByteArray("POST"));
        QCOMPARE(response.body, QByteArray());
        return;
    }
    // Indented JSON, one member a line.
    QVERIFY(response.body.contains("\n    \"status_code\": "));
    const QJsonObject reply = QJsonDocument::fromJson(response.body).object();
    QCOMPARE(reply.value(QStringLiteral("status_code")).toInt(), statusCode);
    QCOMPARE(reply.value(QStringLiteral("req_event_class")).toString(), QStringLiteral("chat"));
    // Event names other than transcript come back as req_event_name and nothing more is checked.
    if (statusCode == 4000) {
        QCOMPARE(reply.value(QStringLiteral("req_event_name")).toString(), QStringLiteral("history"));
        return;
    }
    QCOMPARE(reply.value(QStringLiteral("req_event_name")).toString(), QStringLiteral("transcript"));
    // An id missing or invalid gives an ERROR status with a message and no payload.
    if (statusCode == 4001) {
        QCOMPARE(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ERROR"));
        QCOMPARE(reply.value(QStringLiteral("error_message")).toString(), QStringLiteral("Item uuid is missing"));
        QVERIFY(!reply.contains(QStringLiteral("payload")));
        return;
    }
    QCOMPARE(reply.value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
    const QJsonObject payload = reply.value(QStringLiteral("payload")).toObject();
    QCOMPARE(payload.value(QStringLiteral("type")).toString(), QStringLiteral("json"));
    const QJsonArray entries = payload.value(QStringLiteral("transcript")).toArray();
    // The route returns the same array that the page's own transcript gives.
    QCOMPARE(entries, transcript(page));
    QCOMPARE(entries.last().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("<b>hi</b>"));
    // keys() comes back sorted, so this is the full set of fields in an entry.
    QCOMPARE(entries.last().toObject().keys(),
             (QStringList{"media", "recipient", "text", "timestamp", "type", "url"}));
}

void TestChatPanel::oversizedTranscriptRequestIsRefused()
{
    qhttp::server::QHttpServer http;
    connect(&http, &qhttp::server::QHttpServer::newRequest, pane, &Chatpane::httpServerRequest);
    QVERIFY(http.listen(QHostAddress::LocalHost));
    RawHttpClient client(http.serverPort());
    // The header announces 9 MiB.
    const int chunk = 1024 * 1024;
    client.send("POST /chat/transcript HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                + QByteArray::number(9 * chunk) + "\r\n\r\n");
    // In pieces, so the refusal is read before the rest could reset the connection.
    for (int sent = 0; sent < 9 && client.socket.bytesAvailable() == 0; ++sent) {
        client.send(QByteArray(chunk, ' '));
        client.socket.waitForBytesWritten(2000);
        QTest::qWait(50);
    }
    WireResponse response;
    QVERIFY(client.next(response, 10000));
    // 413, after which the server closes the connection.
    QCOMPARE(response.status, 413);
    QVERIFY(client.waitClosed());
}

// The agent accepts while the main link is down and the chat's own link is up:
// the page joins only after the home plugin's acceptance has reached the server.
void TestChatPanel::acceptanceWaitsForTheMainLink()
{
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = nullptr;
    openWithHome(chatId, page);
    // A failed QVERIFY inside the helper returns only from the helper, so the test stops here.
    if (QTest::currentTestFailed())
        return;
    HomePluginInterface *plugin = homePlugin();
    // Drops the home plugin's main link and waits until the plugin logs the disconnect.
    server->drop(ChatServer::mainPath());
    QTRY_VERIFY(homeLogged(QStringLiteral("Chat Server Disconnected")));

    // As the program does: the home plugin hears the answer first, then the panel.
    const QJsonDocument accepted(statusRecord("item_accepted", chatId));
    plugin->offerStatus(accepted);
    pane->offerDialogueStatus(accepted);
    // For 300 ms no join is sent and the page is not ready while the acceptance is held back.
    QTest::qWait(300);
    QCOMPARE(server->frames(ChatServer::sessionPath(), word(ChatWords::JoinChat)).size(), 0);
    QVERIFY(!page->property("serverReady").toBool());

    // Up to 15 s for the main link to come back and deliver ChatAccepted for this chat; only then
    // does the page join.
    const QJsonObject answer = server->waitForFrame(ChatServer::mainPath(), word(ChatWords::ChatAccepted), 1, 15000);
    QCOMPARE(answer.value(word(ChatWords::Data)).toObject().value(word(ChatWords::ChatId)).toString(), chatId);
    QVERIFY(!waitSession(ChatWords::JoinChat).isEmpty());
    QVERIFY(page->property("serverReady").toBool());
}

void TestChatPanel::joinArrivesAfterTheAcceptance_data()
{
    QTest::addColumn<bool>("dead");
    QTest::newRow("slow main link") << false;
    QTest::newRow("main link dead without closing") << true;
}

// The acceptance goes on the main link, the join on the chat's own: the server
// must read the acceptance first, however slow the main link, and a main link
// that died without closing carries the acceptance again once it is back.
void TestChatPanel::joinArrivesAfterTheAcceptance()
{
    QFETCH(bool, dead);
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject *page = nullptr;
    openWithHome(chatId, page);
    if (QTest::currentTestFailed())
        return;
    HomePluginInterface *plugin = homePlugin();

    // Either the relay passes nothing through, leaving the link open, or it holds each frame back
    // 400 ms.
    if (dead)
        mainRelay->silence();
    else
        mainRelay->setDelay(400);
    const QJsonDocument accepted(statusRecord("item_accepted", chatId));
    plugin->offerStatus(accepted);
    pane->offerDialogueStatus(accepted);
    // Up to 30 s, long enough for a silenced link to be given up and made again.
    QVERIFY(!server->waitForFrame(ChatServer::sessionPath(), word(ChatWords::JoinChat), 1, 30000).isEmpty());
    // Restores the relay, so it does not slow later main-link traffic.
    mainRelay->setDelay(0);

    QStringList order;
    // Arrivals from both links in the order the server read them, filtered to this chat; exactly
    // one ChatAccepted and then one JoinChat must be present.
    for (const QJsonObject &frame : server->arrivals()) {
        if (frame.value(word(ChatWords::Data)).toObject().value(word(ChatWords::ChatId)).toString() == chatId)
            order << frame.value(word(ChatWords::EventName)).toString();
    }
    QCOMPARE(order, (QStringList{word(ChatWords::ChatAccepted), word(ChatWords::JoinChat)}));
    QVERIFY(page->property("serverReady").toBool());
}

void TestChatPanel::startHome()
{
    HomePluginInterface *plugin = homePlugin();
    // Logs from earlier calls are skipped, so only a new SessionConnect counts.
    const int connected = homeLogs->size();
    // Each test has a new server on a new port, so the relay is pointed at it on every call.
    mainRelay->setUpstreamPort(server->port());
    if (!homeStarted) {
        homeStarted = true;
        // The store instance is given the organisation and application names and a parent of qApp.
        DataStore *store =
            DataStore::instance(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"), qApp);
        store->writeGroupInfo(word(SettingsKeys::AccountInfoGroup),
                              {{word(SettingsKeys::AgentIdKey), QStringLiteral("4004")},
                               {word(SettingsKeys::TenantKey), QStringLiteral("acme")},
                               {word(SettingsKeys::AgentPasswordKey), QStringLiteral("secret")}},
                              QStringLiteral("test"));
        // The chat URL goes through the relay, which lets tests delay or silence the main link.
        store->writeGroupInfo(word(SettingsKeys::ChatGroup),
                              {{word(ChatWords::UrlKey), mainRelay->url(server->mainUrl()).toString()}},
                              QStringLiteral("test"));
        bus = new EventManager(this);
        plugin->dataStore = store;
        plugin->eventManager = bus;
        // Reporting the loaded status is what makes the home plugin start its main link.
        plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    }
    // The main link finds this test's server on its own (a reconnect when an
    // earlier test's server has gone).
    auto sessionConnected = [this, connected] {
        for (int i = connected; i < homeLogs->size(); ++i) {
            // Argument 2 of the log signal is the message text.
            if (homeLogs->at(i).at(2).toString().contains(QStringLiteral("Chat Server SessionConnect")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY(sessionConnected());
}

void TestChatPanel::openWithHome(const QString &chatId, QObject *&page)
{
    startHome();
    // Stops if startHome failed, so no panel is opened without a main link.
    if (QTest::currentTestFailed())
        return;
    page = open(offer(chatId));
    // The panel is ready once its connection state reaches 2.
    QTRY_COMPARE(page->property("connectionState").toInt(), 2);
}

bool TestChatPanel::homeLogged(const QString &text, int count) const
{
    // Counts every log since the spy was made, earlier tests included; each line that matches adds
    // 1 through the bool.
    int seen = 0;
    for (const QList<QVariant> &line : qAsConst(*homeLogs))
        seen += line.at(2).toString().contains(text);
    return seen >= count;
}

// Expands to the main function that runs TestChatPanel.
VEXTO_TEST_MAIN(TestChatPanel)
#include "tst_chatpanel.moc"
