/*
 * Drives the chat home plugin end to end against a local chat server fixture. Each test builds a
 * Harness, which writes account and chat settings into the shared data store, loads the plugin and
 * spies on the signals the plugin sends its host. Most tests then wait for the main link's first
 * SessionConnect log line. After that they push frames from the server or feed answers through
 * offerStatus, and check the offer records, ring tone changes, screen pops, notices and the frames
 * the server received. initTestCase must run first: it registers the spied argument types, creates
 * the store and starts the one server all tests share. Link failures are staged by dropping the
 * server connection, or by routing through a LinkRelay that can silence or delay traffic.
 */
#include "chatdock.h"
#include "chatserver.h"
#include "chatwords.h"
#include "connectionmanager.h"
#include "contractcheck.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "linkrelay.h"
#include "logcapture.h"
#include "protocol/offerwords.h"
#include "protocol/settingskeys.h"
#include "testmain.h"

#include <QApplication>
#include <QInputDialog>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTimer>

// The chat home plugin with the program's settings store and event bus, its
// main link against the chat server fixture.
namespace {

// Distinct marker values, so the log check in offerBecomesAnOfferRecord can search for them
// verbatim.
const QString Password = QStringLiteral("marker-password-3141");
const QString Bearer = QStringLiteral("marker-bearer-2718");

// Turns the protocol's Latin-1 keyword constants into QString for JSON keys and comparisons.
QString word(const char *text)
{
    return QLatin1String(text);
}

// The URL gets spaces on both sides and the media URL a trailing space, so the plugin has to trim
// them. An empty URL arrives as three spaces, and the media URL is expected back without its
// space.
QVariantMap chatSettings(const QString &url)
{
    return {{word(ChatWords::UrlKey), QStringLiteral("  ") + url + QStringLiteral(" ")},
            {word(ChatWords::MediaUrlKey), QStringLiteral("http://127.0.0.1:9/media/upload ")},
            {word(SettingsKeys::BearerTokenKey), Bearer}};
}

// A started plugin with every contract signal recorded.
struct Harness {
    // Writes agent 4004, tenant acme and the given password, then the chat group, and hands the
    // plugin the store and this bus before reporting PLUGIN_LOADED, so loading finds both. An
    // empty password makes loading log the missing agent information line instead of connecting.
    explicit Harness(const QString &url, const QString &password = Password)
    {
        DataStore *store = DataStore::current();
        store->writeGroupInfo(word(SettingsKeys::AccountInfoGroup),
                              {{word(SettingsKeys::AgentIdKey), QStringLiteral("4004")},
                               {word(SettingsKeys::TenantKey), QStringLiteral("acme")},
                               {word(SettingsKeys::AgentPasswordKey), password}},
                              QStringLiteral("test"));
        store->writeGroupInfo(word(SettingsKeys::ChatGroup), chatSettings(url), QStringLiteral("test"));
        plugin.dataStore = store;
        plugin.eventManager = &bus;
        plugin.homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    }

    // Joins each logMessage emission's second and third arguments and drops the level. For
    // example, a line reads "Chatdock_Class|Chat server URL is empty".
    QStringList logLines() const
    {
        QStringList lines;
        for (const QList<QVariant> &arguments : logs)
            lines << arguments.at(1).toString() + QLatin1Char('|') + arguments.at(2).toString();
        return lines;
    }

    // Keeps only the ring status of each changeRingToneState emission, in order, as ints so they
    // compare with QList<int> literals.
    QList<int> rings() const
    {
        QList<int> seen;
        for (const QList<QVariant> &arguments : ring)
            seen << arguments.at(0).value<HomePluginInterface::ERingStatus>();
        return seen;
    }

    // Builds the answer document the host would pass to offerStatus. Each call gets a new random
    // session_uuid, and type defaults to chat; a CALL item is ignored, as a data row shows.
    QJsonDocument status(const char *state, const QString &chatId, const QString &type = QStringLiteral("chat"))
    {
        return QJsonDocument(QJsonObject{{word(OfferKey::Status), word(state)},
                                         {word(OfferKey::ItemType), type},
                                         {word(OfferKey::ItemUuid), chatId},
                                         {QStringLiteral("session_uuid"), QUuid::createUuid().toString()}});
    }

    // Declared before plugin, so it is built first and destroyed after the plugin that points to
    // it.
    EventManager bus;
    Chatdock plugin;
    // The spies are members declared after plugin, so they exist before the constructor body runs
    // and record what loading emits.
    QSignalSpy logs{&plugin, SIGNAL(logMessage(HomePluginInterface::ELogLevel, QString, QString))};
    QSignalSpy offers{&plugin, SIGNAL(offerItem(QJsonDocument, bool, bool, QUuid))};
    QSignalSpy ring{&plugin, SIGNAL(changeRingToneState(HomePluginInterface::ERingStatus, bool, QString))};
    QSignalSpy pops{&plugin, SIGNAL(screenPop(QString, QString, QHash<QString, QString>, QUuid))};
    QSignalSpy cancels{&plugin, SIGNAL(cancelOffer(QUuid))};
    QSignalSpy notices{&plugin, SIGNAL(pushNotification(QString, bool))};
};

} // namespace

class TestChatdock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void contract();
    void missingSettingsKeepTheLinkClosed_data();
    void missingSettingsKeepTheLinkClosed();
    void offerBecomesAnOfferRecord();
    void customerIdAndTimeout_data();
    void customerIdAndTimeout();
    void answersGoToTheServer_data();
    void answersGoToTheServer();
    void offerAnsweredAtOnceDoesNotRing();
    void answersWhileTheLinkIsDownAreSentWhenItIsBack();
    void answersOnASilentlyDeadLinkAreSentAgain();
    void answersTheServerNeverTookAreReported();
    void cancelAlarmAndUnknownEvents();
    void outgoingChats();
    void startDialog();

private:
    // Parented to the test object in initTestCase, so one server lives across all test functions.
    ChatServer *server = nullptr;
};

void TestChatdock::initTestCase()
{
    // The spied signals carry these types, and QSignalSpy cannot record arguments of unregistered
    // types.
    qRegisterMetaType<HomePluginInterface::ERingStatus>();
    qRegisterMetaType<HomePluginInterface::ELogLevel>();
    qRegisterMetaType<QHash<QString, QString>>();
    // Creates the store instance that each Harness then fetches through DataStore::current().
    DataStore::instance(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto"), qApp);
    server = new ChatServer(this);
    // Because every test shares this server, connection and frame counts are read relative to
    // earlier state or filtered by chat id.
    QVERIFY(server->start());
}

void TestChatdock::contract()
{
    Harness harness(server->mainUrl().toString());
    Chatdock &plugin = harness.plugin;
    QCOMPARE(ContractCheck::missingHome(&plugin), QStringList());
    QCOMPARE(plugin.pluginName(), QStringLiteral("Chat"));
    QCOMPARE(plugin.sessionPluginName(), QStringLiteral("Chatpane"));
    QCOMPARE(plugin.sessionActions(), QStringList{QStringLiteral("Start Chat")});
    QVERIFY(!plugin.pluginIcon().isNull());
    QCOMPARE(plugin.homeWidget(nullptr), nullptr);
    QVERIFY(plugin.settingPages().isEmpty());
    // Loading registers the plugin on the harness bus under its bus name; outgoingChats addresses
    // it by that name.
    QVERIFY(harness.bus.registeredNames().contains(word(ChatWords::BusName)));

    // Only the prefix of the version line is compared, leaving the build info after it open.
    plugin.pluginLoadingComplete();
    QVERIFY(harness.logLines().last().startsWith(
        QStringLiteral("Chatdock_Class|Chat plugin is loaded, Version : 2.5.2.0 , Build Info : ")));
}

// Three ways loading must refuse to connect. The "main" row stands for the real server URL, so the
// password row fails on the password alone.
void TestChatdock::missingSettingsKeepTheLinkClosed_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");
    // The empty URL still gets chatSettings' padding, so both URL rows reach the plugin as spaces
    // only and log the same line.
    QTest::newRow("no url") << QString() << Password << QStringLiteral("Chat server URL is empty");
    QTest::newRow("blank url") << QStringLiteral("   ") << Password << QStringLiteral("Chat server URL is empty");
    QTest::newRow("no password") << QStringLiteral("main") << QString()
                                 << QStringLiteral("Agent information is missing in DataStore AgentId/Password/Tenant");
}

void TestChatdock::missingSettingsKeepTheLinkClosed()
{
    QFETCH(QString, url);
    QFETCH(QString, password);
    QFETCH(QString, line);
    // Counted before and after, since the shared server keeps connections from earlier tests.
    const int before = server->connections().size();
    Harness harness(url == QLatin1String("main") ? server->mainUrl().toString() : url, password);
    QVERIFY(harness.logLines().contains(QStringLiteral("Chatdock_Class|") + line));
    // Gives any connection attempt 200 ms to reach the server before the count is checked.
    QTest::qWait(200);
    QCOMPARE(server->connections().size(), before);
}

void TestChatdock::offerBecomesAnOfferRecord()
{
    // Installed before the Harness, so plain Qt log output from loading onwards is also searched
    // for the markers at the end.
    LogCapture log;
    Harness harness(server->mainUrl().toString());
    // Each successful connect of the main link logs one SessionConnect line. Waiting for the first
    // means the server can now push to the plugin.
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 1);
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The detail carries its own chat-to value, which the screen pop must replace with agents. The
    // plan key must pass through unchanged.
    const QJsonObject detail{{word(ChatWords::QvName), QStringLiteral("Grace")},
                             {word(ChatWords::QvNumber), QStringLiteral("5551234")},
                             {word(ChatWords::ChatTo), QStringLiteral("detail's own")},
                             {QStringLiteral("plan"), QStringLiteral("gold")}};
    const QJsonObject offered = server->chatOffer(chatId, detail);
    server->push(ChatServer::mainPath(), offered);
    QTRY_COMPARE(harness.offers.size(), 1);

    const QJsonObject data = offered.value(word(ChatWords::Data)).toObject();
    // Built key by key, so QCOMPARE catches missing and extra keys. Customer id and name come from
    // QvNumber and QvName, the timeout defaults to 30, and agent and tenant come from the account
    // group. Session token and origin URL come from the server, the media URL arrives trimmed, and
    // params hold the detail as sent.
    const QJsonObject expected{
        {word(OfferKey::ItemType), QStringLiteral("chat")},
        {word(OfferKey::ItemUuid), chatId},
        {word(ChatWords::ItemSubType), QStringLiteral("INCOMING_CHAT")},
        {word(OfferKey::ItemTimeout), 30},
        {word(OfferKey::CustId), QStringLiteral("5551234")},
        {word(OfferKey::CustName), QStringLiteral("Grace")},
        {word(OfferKey::Queue), QStringLiteral("Support")},
        {word(ChatWords::AccountName), QString()},
        {word(ChatWords::AccountId), QString()},
        {word(ChatWords::CustDbName), QString()},
        {word(ChatWords::AgentId), QStringLiteral("4004")},
        {word(ChatWords::TenantId), QStringLiteral("acme")},
        {word(ChatWords::SubTypeInfo), QJsonObject{{word(ChatWords::ChatOfferType), QStringLiteral("NEW")}}},
        {word(ChatWords::SessionToken), server->mainSessionId()},
        {word(ChatWords::OriginUrl), server->sessionUrl().toString()},
        {word(ChatWords::CannedMessages), data.value(word(ChatWords::ChatCannedMessage))},
        {word(ChatWords::OfferMessageBuffer), data.value(word(ChatWords::MessageBuffer))},
        {word(ChatWords::Params), detail},
        {word(ChatWords::MediaUrl), QStringLiteral("http://127.0.0.1:9/media/upload")},
        {word(ChatWords::BearerToken), Bearer}};
    const QList<QVariant> offer = harness.offers.first();
    QCOMPARE(offer.at(0).toJsonDocument().object(), expected);
    // For an incoming offer the two flags are true then false; outgoingChats expects the reverse.
    QCOMPARE(offer.at(1).toBool(), true);
    QCOMPARE(offer.at(2).toBool(), false);
    const QUuid sessionId = offer.at(3).toUuid();
    QVERIFY(!sessionId.isNull());

    // One RING_PLAY whose second argument is true, and one Chat/Offered screen pop addressed by
    // the chat id as a QUuid.
    QCOMPARE(harness.rings(), QList<int>{HomePluginInterface::RING_PLAY});
    QCOMPARE(harness.ring.first().at(1).toBool(), true);
    QCOMPARE(harness.pops.size(), 1);
    const QList<QVariant> pop = harness.pops.first();
    QCOMPARE(pop.at(0).toString(), QStringLiteral("Chat"));
    QCOMPARE(pop.at(1).toString(), QStringLiteral("Offered"));
    QCOMPARE(pop.at(3).toUuid(), QUuid(chatId));
    // The pop map flattens the detail to strings and adds uuid, the offer's session id without
    // braces, and an ISO start time under st.
    const auto map = pop.at(2).value<QHash<QString, QString>>();
    QCOMPARE(map.value(QStringLiteral("plan")), QStringLiteral("gold"));
    QCOMPARE(map.value(word(ChatWords::ChatTo)), QStringLiteral("agents"));
    QCOMPARE(map.value(QStringLiteral("uuid")), chatId);
    QCOMPARE(map.value(QStringLiteral("session_uuid")), sessionId.toString(QUuid::WithoutBraces));
    QCOMPARE(QDateTime::fromString(map.value(QStringLiteral("st")), Qt::ISODate).isValid(), true);

    // Neither secrets nor the offer reach any log.
    const QString logs = harness.logLines().join(QLatin1Char('\n')) + log.text();
    for (const QString &secret : {Password, Bearer, server->mainSessionId(), QStringLiteral("5551234")})
        QVERIFY2(!logs.contains(secret), qPrintable(secret));
}

// The customer id tries a text QvNumber, then QvEmail, then falls back to customer-7. Empty
// strings, the text null and a number that is not text are skipped. The timeout comes from
// ChatOfferTime only when it is a whole JSON number: 45 gives 45, while "45" and 45.5 keep the
// default 30.
void TestChatdock::customerIdAndTimeout_data()
{
    QTest::addColumn<QJsonObject>("detail");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<int>("timeout");
    const QString number = word(ChatWords::QvNumber);
    const QString email = word(ChatWords::QvEmail);
    const QString time = word(ChatWords::ChatOfferTime);
    QTest::newRow("number") << QJsonObject{{number, QStringLiteral("555")}, {email, QStringLiteral("e@x")}}
                            << QStringLiteral("555") << 30;
    QTest::newRow("null number, email") << QJsonObject{{number, QStringLiteral("null")}, {email, QStringLiteral("e@x")}}
                                        << QStringLiteral("e@x") << 30;
    QTest::newRow("both empty or null") << QJsonObject{{number, QString()}, {email, QStringLiteral("null")}}
                                        << QStringLiteral("customer-7") << 30;
    QTest::newRow("number not text") << QJsonObject{{number, 555}} << QStringLiteral("customer-7") << 30;
    QTest::newRow("time 45") << QJsonObject{{time, 45}} << QStringLiteral("customer-7") << 45;
    QTest::newRow("time as text") << QJsonObject{{time, QStringLiteral("45")}} << QStringLiteral("customer-7") << 30;
    QTest::newRow("time not whole") << QJsonObject{{time, 45.5}} << QStringLiteral("customer-7") << 30;
}

void TestChatdock::customerIdAndTimeout()
{
    QFETCH(QJsonObject, detail);
    QFETCH(QString, customer);
    QFETCH(int, timeout);
    Harness harness(server->mainUrl().toString());
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 1);
    // A chat id that is not a UUID: the offer record keeps the text as given, while the screen
    // pop's QUuid argument comes out null.
    server->push(ChatServer::mainPath(), server->chatOffer(QStringLiteral("not-a-uuid"), detail));
    QTRY_COMPARE(harness.offers.size(), 1);
    const QJsonObject offer = harness.offers.first().at(0).toJsonDocument().object();
    QCOMPARE(offer.value(word(OfferKey::CustId)).toString(), customer);
    QCOMPARE(offer.value(word(OfferKey::ItemTimeout)).toInt(), timeout);
    QCOMPARE(offer.value(word(OfferKey::ItemUuid)).toString(), QStringLiteral("not-a-uuid"));
    QCOMPARE(harness.pops.first().at(3).toUuid(), QUuid());
}

// Each answer state maps to the frame the plugin must send and the line it logs. Accepted and
// expanded both send CHAT_ACCEPTED, session_created is logged as unknown and sends nothing, and an
// answer for a CALL item is silent.
void TestChatdock::answersGoToTheServer_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("line");
    QTest::newRow("accepted") << "item_accepted" << "chat" << "CHAT_ACCEPTED" << "Chat item accepted by the user";
    QTest::newRow("expanded") << "session_expand" << "chat" << "CHAT_ACCEPTED"
                              << "Chat item expanded & accept by the user";
    QTest::newRow("rejected") << "item_rejected" << "chat" << "CHAT_REJECTED" << "Chat item rejected by the user";
    QTest::newRow("timed out") << "item_timeout" << "chat" << "CHAT_OFFER_TIMEOUT" << "Chat item offer timeout";
    QTest::newRow("created") << "session_created" << "chat" << QString() << "Unknown event is received from Vexto";
    QTest::newRow("a call") << "item_accepted" << "CALL" << QString() << QString();
}

void TestChatdock::answersGoToTheServer()
{
    QFETCH(QString, state);
    QFETCH(QString, type);
    QFETCH(QString, frame);
    QFETCH(QString, line);
    Harness harness(server->mainUrl().toString());
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 1);
    // Only lines logged by this one offerStatus call are compared, since loading and the connect
    // logged earlier.
    const int before = harness.logs.size();
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // No offer precedes this answer, so whatever is sent is built from the status document alone.
    harness.plugin.offerStatus(harness.status(state.toLatin1().constData(), chatId, type));

    const QStringList lines = harness.logLines().mid(before);
    if (line.isEmpty())
        QCOMPARE(lines, QStringList());
    else
        QVERIFY2(lines.size() == 1 && lines.first().contains(line), qPrintable(lines.join(';')));
    // For states that send nothing, the ring tone is left alone. After 200 ms, no answer frame of
    // any of the three kinds may name this chat.
    if (frame.isEmpty()) {
        QCOMPARE(harness.rings(), QList<int>());
        QTest::qWait(200);
        for (const char *name : {ChatWords::ChatAccepted, ChatWords::ChatRejected, ChatWords::ChatOfferTimeout}) {
            for (const QJsonObject &sent : server->frames(ChatServer::mainPath(), word(name)))
                QVERIFY(sent.value(word(ChatWords::Data)).toObject().value(word(ChatWords::ChatId)) != chatId);
        }
        return;
    }
    // An answer that goes out stops the ring tone.
    QCOMPARE(harness.rings(), QList<int>{HomePluginInterface::RING_STOP});
    QJsonObject sent;
    // Re-reads until the newest frame of the expected kind names this chat, since the shared
    // server holds frames from earlier rows. The comma expression assigns sent and then tests it.
    QTRY_VERIFY((sent = server->frames(ChatServer::mainPath(), frame).isEmpty()
                            ? QJsonObject()
                            : server->frames(ChatServer::mainPath(), frame).last(),
                 sent.value(word(ChatWords::Data)).toObject().value(word(ChatWords::ChatId)).toString() == chatId));
    // Answers are sent with the agent event class.
    QCOMPARE(sent.value(word(ChatWords::EventClass)).toString(), word(ChatWords::AgentClass));
}

void TestChatdock::offerAnsweredAtOnceDoesNotRing()
{
    Harness harness(server->mainUrl().toString());
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 1);
    // The host accepts inside offerItem, as with auto-answer.
    Harness *at = &harness;
    // Answers from inside the offerItem emission, before the plugin has finished handling the
    // offer. The plugin must then record a stop rather than start ringing, and still pop the
    // screen.
    connect(&harness.plugin, &Chatdock::offerItem, this, [at](QJsonDocument offer) {
        at->plugin.offerStatus(at->status(OfferStatus::ItemAccepted, offer.object().value(word(OfferKey::ItemUuid)).toString()));
    });
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    server->push(ChatServer::mainPath(), server->chatOffer(chatId, QJsonObject()));
    QTRY_COMPARE(harness.offers.size(), 1);
    // Only RING_STOP was recorded, so no RING_PLAY was emitted for the offer already answered.
    QCOMPARE(harness.rings(), QList<int>{HomePluginInterface::RING_STOP});
    QCOMPARE(harness.pops.size(), 1);

    // The next offer, not answered, rings again.
    disconnect(&harness.plugin, &Chatdock::offerItem, this, nullptr);
    // This chat id keeps its braces, unlike the others. The unanswered offer appends RING_PLAY
    // after the earlier stop.
    server->push(ChatServer::mainPath(), server->chatOffer(QUuid::createUuid().toString(), QJsonObject()));
    QTRY_COMPARE(harness.offers.size(), 2);
    QCOMPARE(harness.rings(), (QList<int>{HomePluginInterface::RING_STOP, HomePluginInterface::RING_PLAY}));
}

// The agent answers while the main link is down: nothing is lost, the answers
// go out in their order once the server has the link back, the agent is told,
// and a chat panel may join only once the acceptance has gone out.
void TestChatdock::answersWhileTheLinkIsDownAreSentWhenItIsBack()
{
    Harness harness(server->mainUrl().toString());
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 1);
    const QString accepted = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString rejected = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Stands for a chat panel's link. It is never connected, yet it sees the plugin's pending
    // answers and answerSent, so that state is shared between ConnectionManager instances.
    ConnectionManager panelLink;
    QSignalSpy joinable(&panelLink, &ConnectionManager::answerSent);

    // Closes the main connection from the server side; the plugin logs the disconnect once.
    server->drop(ChatServer::mainPath());
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("Chat Server Disconnected")).size(), 1);
    // Both answers are given while the link is down, and each raises one notice, two in all.
    harness.plugin.offerStatus(harness.status(OfferStatus::ItemAccepted, accepted));
    harness.plugin.offerStatus(harness.status(OfferStatus::ItemRejected, rejected));
    QCOMPARE(harness.notices.size(), 2);
    // Only the accepted chat is pending for the panel.
    QVERIFY(panelLink.answerPending(accepted));
    QVERIFY(!panelLink.answerPending(rejected));
    QCOMPARE(joinable.size(), 0);

    // The link comes back by itself: the answers follow its reconnect, in their order.
    QTRY_COMPARE_WITH_TIMEOUT(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 2, 15000);
    QList<QJsonObject> frames;
    // The newest server connection must carry the reconnect frame first, then the two answers.
    QTRY_VERIFY((frames = server->connections().last().frames).size() >= 3);
    QStringList answers;
    for (const QJsonObject &frame : frames)
        answers << frame.value(word(ChatWords::EventName)).toString() + QLatin1Char(' ')
                + frame.value(word(ChatWords::Data)).toObject().value(word(ChatWords::ChatId)).toString();
    // Reconnect names no chat, hence the empty part after its space, and the answers keep the
    // order they were given.
    QCOMPARE(answers,
             (QStringList{word(ChatWords::Reconnect) + QLatin1Char(' '),
                          word(ChatWords::ChatAccepted) + QLatin1Char(' ') + accepted,
                          word(ChatWords::ChatRejected) + QLatin1Char(' ') + rejected}));
    // answerSent fires once, for the accepted chat, after its answer went out on the new link, and
    // that clears its pending state.
    QTRY_COMPARE(joinable.size(), 1);
    QVERIFY(!panelLink.answerPending(accepted));
    QCOMPARE(joinable.first().at(0).toString(), accepted);
}

namespace {

// Counts main-path frames of one event that name chatId; each bool match adds one. Used to prove
// an answer reached the server once.
int framesFor(const ChatServer &server, const char *eventName, const QString &chatId)
{
    int count = 0;
    for (const QJsonObject &frame : server.frames(ChatServer::mainPath(), word(eventName)))
        count += frame.value(word(ChatWords::Data)).toObject().value(word(ChatWords::ChatId)).toString() == chatId;
    return count;
}

} // namespace

// The main link dies without closing (no FIN, the pong still awaited) as the
// agent answers: the answers do not count until the server has them, go out
// again after the reconnect and reach the server once each; only then may the
// accepted chat's panel join.
void TestChatdock::answersOnASilentlyDeadLinkAreSentAgain()
{
    // The plugin connects through the relay, so traffic can be stopped without closing the socket.
    LinkRelay relay;
    QVERIFY(relay.start(server->port()));
    Harness harness(relay.url(server->mainUrl()).toString());
    // The plugin's own link is its ConnectionManager child. A 1 s ping interval lets the missing
    // pong reveal the dead link quickly.
    auto *link = harness.plugin.findChild<ConnectionManager *>();
    QVERIFY(link);
    link->setPingInterval(1000);
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 1);
    const QString accepted = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString rejected = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ConnectionManager panelLink;
    QSignalSpy joinable(&panelLink, &ConnectionManager::answerSent);

    // After silence, both answers are written to a link that still looks open.
    relay.silence();
    harness.plugin.offerStatus(harness.status(OfferStatus::ItemAccepted, accepted));
    harness.plugin.offerStatus(harness.status(OfferStatus::ItemRejected, rejected));
    // Still pending, because the server never got the acceptance.
    QVERIFY(panelLink.answerPending(accepted));
    // The disconnect comes only from the missed pong. A single notice then says the answers will
    // be sent again, unlike the two notices when the link was already down.
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("Chat Server Disconnected")).size(), 1);
    QCOMPARE(harness.notices.size(), 1);
    QVERIFY(harness.notices.first().at(0).toString().contains(QStringLiteral("sent again")));
    QVERIFY(panelLink.answerPending(accepted));
    QCOMPARE(joinable.size(), 0);

    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 2);
    QTRY_COMPARE(joinable.size(), 1);
    QCOMPARE(joinable.first().at(0).toString(), accepted);
    // Each answer reached the server exactly once, although it was written both before and after
    // the reconnect.
    QCOMPARE(framesFor(*server, ChatWords::ChatAccepted, accepted), 1);
    QCOMPARE(framesFor(*server, ChatWords::ChatRejected, rejected), 1);
    // The plugin logs once that the server has the rejection, and no further notice follows.
    QTRY_VERIFY(harness.logLines().filter(QStringLiteral("The chat server has CHAT_REJECTED for chat ") + rejected)
                    .size() == 1);
    QCOMPARE(harness.notices.size(), 1);
}

// The server ends the agent's session before it has taken an answer: the
// link does not come back, and the agent is told the answer was not delivered.
void TestChatdock::answersTheServerNeverTookAreReported()
{
    LinkRelay relay;
    QVERIFY(relay.start(server->port()));
    Harness harness(relay.url(server->mainUrl()).toString());
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 1);
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A 5 s relay delay keeps the acceptance in transit while the server ends the session.
    relay.setDelay(5000);
    harness.plugin.offerStatus(harness.status(OfferStatus::ItemAccepted, chatId));
    // No notice yet, since the answer has not failed.
    QCOMPARE(harness.notices.size(), 0);
    // The Disconnected frame ends the session. The link stays down, and the undelivered answer
    // becomes one notice naming the chat.
    server->push(ChatServer::mainPath(), ChatServer::frame(word(ChatWords::Disconnected)));
    QTRY_COMPARE(harness.notices.size(), 1);
    QCOMPARE(harness.notices.first().at(0).toString(),
             QStringLiteral("The chat server ended the session: your answer to the chat %1 could not be delivered.")
                 .arg(chatId));
    // The second notice argument is true here, as for the alarm notice below.
    QVERIFY(harness.notices.first().at(1).toBool());
}

void TestChatdock::cancelAlarmAndUnknownEvents()
{
    Harness harness(server->mainUrl().toString());
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 1);
    const QUuid chatId = QUuid::createUuid();
    // The cancel names the chat with braces. The plugin emits cancelOffer with it as a QUuid and
    // stops the ring tone.
    server->push(ChatServer::mainPath(), ChatServer::frame(word(ChatWords::ChatCancelOffer),
                                                           {{word(ChatWords::ChatId), chatId.toString()}}));
    QTRY_COMPARE(harness.cancels.size(), 1);
    QCOMPARE(harness.cancels.first().first().toUuid(), chatId);
    QCOMPARE(harness.rings(), QList<int>{HomePluginInterface::RING_STOP});

    // An alarm frame becomes a fixed help notice with the flag true.
    server->push(ChatServer::mainPath(), ChatServer::frame(word(ChatWords::AlarmSet)));
    QTRY_COMPARE(harness.notices.size(), 1);
    QCOMPARE(harness.notices.first(),
             (QList<QVariant>{QStringLiteral("Help Required for session id for one User"), true}));

    // An unknown event name and a text frame that is not JSON are each logged as unknown, two
    // lines in all. The event name appears in the log, but its data does not.
    server->push(ChatServer::mainPath(), ChatServer::frame(QStringLiteral("SURPRISE"),
                                                           {{QStringLiteral("secret"), QStringLiteral("card-4111")}}));
    server->pushText(ChatServer::mainPath(), QStringLiteral("<<not json>>"));
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("Unknow event request recived")).size(), 2);
    QVERIFY(harness.logLines().filter(QStringLiteral("Event Name SURPRISE")).size() == 1);
    QVERIFY(!harness.logLines().join(QString()).contains(QStringLiteral("card-4111")));
    // None of the three frames pushed here yields an offer.
    QCOMPARE(harness.offers.size(), 0);
}

void TestChatdock::outgoingChats()
{
    Harness harness(server->mainUrl().toString());
    QTRY_COMPARE(harness.logLines().filter(QStringLiteral("SessionConnect")).size(), 1);
    // Registers a sender on the bus, so the events below have a return address.
    EventObject *sender = harness.bus.registerObject(QUuid::createUuid(), QStringLiteral("Rolodeck"), QString(), this);
    const QUuid chat = harness.bus.registeredNames().value(word(ChatWords::BusName));
    // Only the StartChatEvent becomes an offer. The second event, with another class and name,
    // must be ignored, which the count of one below checks.
    harness.bus.sendEvent(chat, sender->addressList().first(), QStringLiteral("ANY_CLASS"), word(ChatWords::StartChatEvent),
                          {{word(ChatWords::StartChatId), QStringLiteral("grace@example.test")}});
    harness.bus.sendEvent(chat, sender->addressList().first(), QStringLiteral("ROLODECK"), QStringLiteral("start_email"),
                          {{word(ChatWords::StartChatId), QStringLiteral("x")}});
    QCOMPARE(harness.offers.size(), 1);
    const QList<QVariant> offer = harness.offers.first();
    const QJsonObject record = offer.at(0).toJsonDocument().object();
    // Seventeen keys, three fewer than the incoming record; the three missing ones are checked
    // absent below.
    QCOMPARE(record.size(), 17);
    QCOMPARE(record.value(word(OfferKey::CustId)).toString(), QStringLiteral("grace@example.test"));
    QCOMPARE(record.value(word(ChatWords::ItemSubType)).toString(), QStringLiteral("OUTGOING_CHAT"));
    // The item uuid is a fresh UUID written without braces.
    QVERIFY(!QUuid(record.value(word(OfferKey::ItemUuid)).toString()).isNull());
    QVERIFY(!record.value(word(OfferKey::ItemUuid)).toString().startsWith(QLatin1Char('{')));
    // Origin URL is the main URL here, whereas incoming offers carry the session URL.
    QCOMPARE(record.value(word(ChatWords::OriginUrl)).toString(), server->mainUrl().toString());
    QCOMPARE(record.value(word(ChatWords::SessionToken)).toString(), server->mainSessionId());
    QCOMPARE(record.value(word(ChatWords::SubTypeInfo)).toObject().value(word(ChatWords::ChatOfferType)).toString(),
             QStringLiteral("NEW"));
    for (const char *absent : {OfferKey::ItemTimeout, ChatWords::CannedMessages, ChatWords::OfferMessageBuffer})
        QVERIFY(!record.contains(word(absent)));
    // Flags are the reverse of an incoming offer, and nothing rings for an outgoing chat.
    QCOMPARE(offer.at(1).toBool(), false);
    QCOMPARE(offer.at(2).toBool(), true);
    QCOMPARE(harness.rings(), QList<int>());
}

void TestChatdock::startDialog()
{
    Harness harness(server->mainUrl().toString());
    // Runs startSession twice: an empty customer id must yield no offer, and customer-42 yields
    // one.
    for (const QString &typed : {QString(), QStringLiteral("customer-42")}) {
        // startSession blocks in a modal dialog, so a timer queued before the call fills in and
        // accepts the dialog from the dialog's event loop.
        QTimer::singleShot(200, this, [typed] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Start Chat Session"));
            QCOMPARE(dialog->labelText(), QStringLiteral("Customer Id: "));
            dialog->setTextValue(typed);
            dialog->accept();
        });
        harness.plugin.startSession();
    }
    QCOMPARE(harness.offers.size(), 1);
    QCOMPARE(harness.offers.first().at(0).toJsonDocument().object().value(word(OfferKey::CustId)).toString(),
             QStringLiteral("customer-42"));
}

VEXTO_TEST_MAIN(TestChatdock)
#include "tst_chatdock.moc"
