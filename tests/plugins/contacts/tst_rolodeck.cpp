/*
 * Drives the contacts page plugin through a harness on an in-process event bus and the default SQL
 * database, and checks each behaviour only from outside. Each test builds its own EventManager,
 * registers BusPeer receivers under well-known names, and creates the page with RolodeckHarness.
 * showPage must succeed before any event is sent, and init empties the tables before every test
 * and every data row. Requests travel as bus events addressed to the id the page registered, and
 * answers collect in each peer's received list. The page's output signals are fired directly to
 * stand in for clicks, captured log lines are compared as level|writer|message strings, and
 * database effects are read back with plain queries.
 */
#include "buspeer.h"
#include "contactswords.h"
#include "protocol/buswords.h"
#include "eventmanager.h"
#include "rolodeck.h"
#include "rolodeckharness.h"
#include "testmain.h"
#include "urlcatcher.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>

#include <memory>

using namespace contacts;

namespace {

// Bus and table words are Latin-1 C strings, and wrapping them lets them be compared with, and
// used as, QString keys.
QString word(const char *text)
{
    return QLatin1String(text);
}

// Writes one contact row straight into the default connection, always in group 'Friends', so the
// page's query has rows to read.
void addContact(const QString &id, const QString &name, const QString &data)
{
    QSqlQuery insert(QSqlDatabase::database());
    insert.prepare(QStringLiteral("INSERT INTO Contact (contact_id, contact_name, group_id, contact_data) "
                                  "VALUES (?, ?, 'Friends', ?)"));
    insert.addBindValue(id);
    insert.addBindValue(name);
    insert.addBindValue(data);
    // A failed insert marks the test failed, but QVERIFY returns only from this helper, so the
    // caller carries on.
    QVERIFY(insert.exec());
}

// Every column of the stored history row with that id; NULL shows as "<null>".
QStringList historyRow(const QString &id)
{
    QSqlQuery query(QSqlDatabase::database());
    query.prepare(QStringLiteral("SELECT id, cust_name, cust_id, item_uuid, item_type, item_sub_type, chan_sub_type, "
                                 "start_time, duration, origin_name, comment FROM ItemHistory WHERE id = ?"));
    query.addBindValue(id);
    QStringList values;
    // An unknown id or a failed query gives an empty list, which then fails any QCOMPARE against
    // an expected row.
    if (!query.exec() || !query.next())
        return values;
    // 11 is the number of selected columns; the expected rows in itemHistoryIsStored_data list
    // them in this same order.
    for (int column = 0; column < 11; ++column)
        values << (query.isNull(column) ? QStringLiteral("<null>") : query.value(column).toString());
    return values;
}

// Counts all stored history rows.
int historyRows()
{
    QSqlQuery query(QSqlDatabase::database());
    query.exec(QStringLiteral("SELECT count(*) FROM ItemHistory"));
    // -1 marks a failed count, so it never matches an expected count such as 0.
    return query.next() ? query.value(0).toInt() : -1;
}

// Emits one of the page's output signals, as a click on the page does.
void emitFromPage(QObject *page, const char *signal, const QString &argument)
{
    // invokeMethod finds signals by name as well as slots; it returns false when the page has no
    // such signal taking one QString, and that fails the test.
    QVERIFY(QMetaObject::invokeMethod(page, signal, Q_ARG(QString, argument)));
}

} // namespace

// Tests of the contacts page; QTest runs initTestCase once, then init before each slot and each of
// its data rows.
class TestRolodeck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void contactListAnswersInsideTheRequest_data();
    void contactListAnswersInsideTheRequest();
    void failedContactQueryAnswersAnEmptyList();
    void requestsOfOtherClassesAreIgnored();
    void actionsBecomeBusEvents_data();
    void actionsBecomeBusEvents();
    void emailWithoutMailPluginOpensTheMailHandler();
    void contactChangesReachAgentManagerAndSoftphone();
    void peersRegisteringLaterAreLearned();
    void refusedRegistrationStillSendsTheReadyNotice();
    void withoutBusThePageStillWorks();
    void itemHistoryIsStored_data();
    void itemHistoryIsStored();
    void duplicateItemHistoryKeepsTheFirstRow();
    void itemHistoryWithoutItsTableIsDropped();
};

void TestRolodeck::initTestCase()
{
    // Runs once, before any page is created in this process.
    RolodeckHarness::prepareProcess();
}

void TestRolodeck::init()
{
    // Because this runs before every test and every data row, contact and history counts always
    // start at zero.
    QVERIFY(RolodeckHarness::clearTables());
}

namespace {

// A table set aside for one test and put back afterwards.
class TableAside
{
public:
    // Renames the table to the same name with Aside added, for example Contact becomes
    // ContactAside, so the page's queries find no table of that name.
    explicit TableAside(const QString &table)
        : m_table(table)
    {
        QSqlQuery(QSqlDatabase::database()).exec(QStringLiteral("ALTER TABLE %1 RENAME TO %1Aside").arg(m_table));
    }
    // Runs when the enclosing block ends, so the table is back before the test reads results and
    // before the next init clears it.
    ~TableAside()
    {
        QSqlQuery(QSqlDatabase::database()).exec(QStringLiteral("ALTER TABLE %1Aside RENAME TO %1").arg(m_table));
    }

private:
    QString m_table;
};

// registeredNames maps each bus name to the id that holds it; this gives the id the page holds
// under the contacts name.
QUuid rolodeckAddress(const EventManager &bus)
{
    return bus.registeredNames().value(word(AgentBus::ContactsName));
}

// Turns the reply's contact list into a QJsonArray for comparison.
QJsonArray contactsOf(const BusPeer::Event &reply)
{
    QJsonArray contacts;
    const QVariantList list = reply.info.value(word(AgentBus::Contacts)).toList();
    for (const QVariant &contact : list) {
        // Receivers read the elements as JSON objects.
        if (contact.userType() != QMetaType::QJsonObject)
            return QJsonArray{QStringLiteral("not a JSON object: ") + contact.toString()};
        // A non-object element instead makes the whole result a one-string array naming it, so the
        // failing QCOMPARE shows the offending value.
        contacts << contact.toJsonObject();
    }
    return contacts;
}

// Parses a JSON literal for expected values; text that is not a JSON object gives an empty object.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Each row lists contacts as name, data pairs; the expected array is the contact list the page
// should send for them.
void TestRolodeck::contactListAnswersInsideTheRequest_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QJsonArray>("expected");

    // The stored keys are kept and the row's contact_name is added under name.
    QTest::newRow("stored data with the row's name")
        << QStringList{QStringLiteral("Ann"), QStringLiteral(R"({"call":["100"],"email":["ann@x.test"]})")}
        << QJsonArray{object(R"({"call":["100"],"email":["ann@x.test"],"name":"Ann"})")};
    // A name inside the stored data is replaced by the row's contact_name.
    QTest::newRow("the row's name wins over a stored one")
        << QStringList{QStringLiteral("Ann"), QStringLiteral(R"({"name":"Old","call":["1"]})")}
        << QJsonArray{object(R"({"call":["1"],"name":"Ann"})")};
    // Data that does not parse as a JSON object leaves only the name, and no error is logged,
    // because the test requires an empty error log.
    QTest::newRow("data that is not JSON keeps the name")
        << QStringList{QStringLiteral("Bob"), QStringLiteral("call me maybe")}
        << QJsonArray{object(R"({"name":"Bob"})")};
    QTest::newRow("a JSON array is no contact data")
        << QStringList{QStringLiteral("Bob"), QStringLiteral("[1,2]")} << QJsonArray{object(R"({"name":"Bob"})")};
    QTest::newRow("empty data") << QStringList{QStringLiteral("Bob"), QString()}
                                << QJsonArray{object(R"({"name":"Bob"})")};
    // A single value under a key is wrapped in a one-element list, so "call":"200" becomes
    // "call":["200"].
    QTest::newRow("a single number becomes a list")
        << QStringList{QStringLiteral("Cy"), QStringLiteral(R"({"call":"200","sm":"cy"})")}
        << QJsonArray{object(R"({"call":["200"],"sm":["cy"],"name":"Cy"})")};
    // Zed is inserted first and stays first, although Amy comes first by name.
    QTest::newRow("rows in stored order")
        << QStringList{QStringLiteral("Zed"), QStringLiteral(R"({"call":["9"]})"), QStringLiteral("Amy"),
                       QStringLiteral(R"({"call":["1"]})")}
        << QJsonArray{object(R"({"call":["9"],"name":"Zed"})"), object(R"({"call":["1"],"name":"Amy"})")};
    // An empty table still gets an answer, with an empty list.
    QTest::newRow("no contacts") << QStringList() << QJsonArray();
}

void TestRolodeck::contactListAnswersInsideTheRequest()
{
    QFETCH(QStringList, rows);
    QFETCH(QJsonArray, expected);
    // Rows are read in pairs, so {Zed, data, Amy, data} gives contact ids "0" and "2"; an unpaired
    // last entry would be skipped.
    for (int i = 0; i + 1 < rows.size(); i += 2)
        addContact(QString::number(i), rows.at(i), rows.at(i + 1));

    EventManager bus;
    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());
    BusPeer softphone(&bus, word(AgentBus::CallName));
    // The request goes to the page's registered id with the softphone as sender, and the answer
    // goes back to that sender.
    QVERIFY(bus.sendEvent(rolodeckAddress(bus), softphone.address(), word(AgentBus::RolodeckClass),
                          word(AgentBus::GetContacts), QVariantMap()));

    // Answered before sendEvent returned.
    QCOMPARE(softphone.received.size(), 1);
    const BusPeer::Event reply = softphone.received.first();
    QCOMPARE(reply.eventClass, word(AgentBus::ContactUpdateClass));
    QCOMPARE(reply.eventName, word(AgentBus::ContactsList));
    // The reply comes from the page's own registered id.
    QCOMPARE(reply.from, rolodeckAddress(bus));
    QVERIFY(reply.info.contains(word(AgentBus::Contacts)));
    QCOMPARE(contactsOf(reply), expected);
    // Unusable stored data is not treated as an error.
    QCOMPARE(deck.logsAt(EventPluginInterface::LOG_ERROR), QStringList());
}

void TestRolodeck::failedContactQueryAnswersAnEmptyList()
{
    EventManager bus;
    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());
    BusPeer agentManager(&bus, word(AgentBus::AgentManagerName));
    {
        // With the Contact table renamed, the page's query fails; the block restores the table
        // before the checks.
        TableAside aside(word(Words::ContactTable));
        bus.sendEvent(rolodeckAddress(bus), agentManager.address(), word(AgentBus::RolodeckClass),
                      word(AgentBus::GetContacts), QVariantMap());
    }
    // The page still answers exactly once, with an empty list.
    QCOMPARE(agentManager.named(word(AgentBus::ContactsList)).size(), 1);
    QCOMPARE(contactsOf(agentManager.received.first()), QJsonArray());
    const QStringList errors = deck.logsAt(EventPluginInterface::LOG_ERROR);
    QCOMPARE(errors.size(), 1);
    // The one error line carries the database's own message, here the missing-table error.
    QVERIFY2(errors.first().contains(QStringLiteral("no such table")), qPrintable(errors.first()));
}

void TestRolodeck::requestsOfOtherClassesAreIgnored()
{
    addContact(QStringLiteral("1"), QStringLiteral("Ann"), QStringLiteral(R"({"call":["100"]})"));
    EventManager bus;
    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());
    BusPeer requester(&bus, word(AgentBus::CallName));
    // The record would add a history row if a SaveItemHistory request were accepted, so
    // historyRows shows whether any request was taken.
    const QVariantMap record{{word(Words::ItemUuid), QStringLiteral("item-1")}};
    // Each pair differs from an accepted request in class or event name, including hand-written
    // spellings of both and the name used for replies.
    const QList<QPair<QString, QString>> requests{{word(Words::CallRequestClass), word(AgentBus::GetContacts)},
                                                  {QStringLiteral("rolodeck"), word(AgentBus::GetContacts)},
                                                  {QStringLiteral("Rolodeck"), word(Words::SaveItemHistory)},
                                                  {word(AgentBus::RolodeckClass), QStringLiteral("GET_CONTACTS")},
                                                  {word(AgentBus::RolodeckClass), word(AgentBus::ContactsList)}};
    for (const auto &request : requests)
        bus.sendEvent(rolodeckAddress(bus), requester.address(), request.first, request.second, record);
    // No reply is sent and no history row is stored for any of them.
    QCOMPARE(requester.received.size(), 0);
    QCOMPARE(historyRows(), 0);
}

// Each row gives a page signal and its argument, the peer to register (empty for none), the event
// that peer should get with its one info key and value, or else the exact error line expected.
void TestRolodeck::actionsBecomeBusEvents_data()
{
    QTest::addColumn<QByteArray>("pageSignal");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("eventClass");
    QTest::addColumn<QString>("eventName");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("failure");

    const QString none;
    // Blanks and tabs around the number are trimmed before sending.
    QTest::newRow("call, number trimmed") << QByteArray("initiateCall") << QStringLiteral(" \t1001 ")
                                          << word(AgentBus::CallName) << word(Words::CallRequestClass) << word(AgentBus::MakeCall)
                                          << word(AgentBus::DestNum) << QStringLiteral("1001") << none;
    // A comma list is sent whole, as one call.
    QTest::newRow("call with two numbers") << QByteArray("initiateCall") << QStringLiteral("100,200")
                                           << word(AgentBus::CallName) << word(Words::CallRequestClass)
                                           << word(AgentBus::MakeCall) << word(AgentBus::DestNum)
                                           << QStringLiteral("100,200") << none;
    QTest::newRow("chat") << QByteArray("initiateChat") << QStringLiteral(" chat-7 ") << word(Words::ChatName)
                          << word(Words::ChatClass) << word(Words::StartChat) << word(Words::ChatId)
                          << QStringLiteral("chat-7") << none;
    QTest::newRow("social media") << QByteArray("initiateSm") << QStringLiteral("sm-1 ") << word(Words::SmName)
                                  << word(Words::ChatClass) << word(Words::StartSm) << word(Words::SmId)
                                  << QStringLiteral("sm-1") << none;
    // An e-mail goes out as a bus event when a peer holds the e-mail name.
    QTest::newRow("e-mail to a mail plugin")
        << QByteArray("initiateEmail") << QStringLiteral(" ann@x.test ") << word(Words::EmailName)
        << word(Words::ChatClass) << word(Words::StartEmail) << word(Words::EmailId) << QStringLiteral("ann@x.test")
        << none;
    // With no peer under the call name, the call fails and is logged with the number.
    QTest::newRow("call without softphone") << QByteArray("initiateCall") << QStringLiteral("1001") << none << none
                                            << none << none << none
                                            << QStringLiteral("4|Rolodeck|Failed to initiate call to 1001");
    // An empty or blank-only number fails even with a softphone present.
    QTest::newRow("call without number") << QByteArray("initiateCall") << QString() << word(AgentBus::CallName) << none
                                         << none << none << none
                                         << QStringLiteral("4|Rolodeck|Failed to initiate call to ");
    // The message shows the argument untrimmed, so "to " is followed by the argument's two blanks.
    QTest::newRow("call with blanks only") << QByteArray("initiateCall") << QStringLiteral("  ")
                                           << word(AgentBus::CallName) << none << none << none << none
                                           << QStringLiteral("4|Rolodeck|Failed to initiate call to   ");
    QTest::newRow("chat without chat plugin") << QByteArray("initiateChat") << QStringLiteral("c1") << none << none
                                              << none << none << none
                                              << QStringLiteral("4|Rolodeck|Failed to initiate chat to c1");
    // A peer under the chat name does not take social-media sessions.
    QTest::newRow("social media without handler")
        << QByteArray("initiateSm") << QStringLiteral("s1") << word(Words::ChatName) << none << none << none << none
        << QStringLiteral("4|Rolodeck|Failed to initiate social media session with to s1");
}

void TestRolodeck::actionsBecomeBusEvents()
{
    QFETCH(QByteArray, pageSignal);
    QFETCH(QString, argument);
    QFETCH(QString, peer);
    QFETCH(QString, eventClass);
    QFETCH(QString, eventName);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, failure);

    EventManager bus;
    // Rows with an empty peer leave the receiver null; such rows always expect a failure, and that
    // branch checks the receiver only when it is set.
    std::unique_ptr<BusPeer> receiver;
    if (!peer.isEmpty())
        receiver = std::make_unique<BusPeer>(&bus, peer);
    // The peer, if any, registers before the page is created.
    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());
    emitFromPage(deck.page(), pageSignal.constData(), argument);

    // An empty failure string selects the success branch.
    if (failure.isEmpty()) {
        QCOMPARE(receiver->received.size(), 1);
        const BusPeer::Event event = receiver->received.first();
        QCOMPARE(event.eventClass, eventClass);
        QCOMPARE(event.eventName, eventName);
        QCOMPARE(event.from, rolodeckAddress(bus));
        // The info map holds exactly one key, for example DestNum with "1001" for the trimmed call
        // row.
        QCOMPARE(event.info, (QVariantMap{{key, value}}));
        QCOMPARE(deck.logsAt(EventPluginInterface::LOG_ERROR), QStringList());
    } else {
        QCOMPARE(deck.logsAt(EventPluginInterface::LOG_ERROR), QStringList{failure});
        if (receiver)
            QCOMPARE(receiver->received.size(), 0);
    }
}

void TestRolodeck::emailWithoutMailPluginOpensTheMailHandler()
{
    UrlCatcher catcher;
    // Sends mailto URLs opened through QDesktopServices to the catcher's open slot instead of the
    // desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    EventManager bus;
    // A chat peer is present but no e-mail peer, so the page falls back to the desktop's mail
    // handler.
    BusPeer chat(&bus, word(Words::ChatName));
    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());

    emitFromPage(deck.page(), "initiateEmail", QStringLiteral(" ann@x.test "));
    // Removed straight after the emit, so the handler does not outlive this test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

    // The address is trimmed and given the mailto scheme.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("mailto:ann@x.test"))});
    QCOMPARE(deck.logsAt(EventPluginInterface::LOG_WARN),
             QStringList{QStringLiteral("3|Rolodeck|Email plugin is not installed send to operating system request "
                                        "to default application")});
    // The chat peer does not receive the e-mail.
    QCOMPARE(chat.received.size(), 0);
}

void TestRolodeck::contactChangesReachAgentManagerAndSoftphone()
{
    const QString change = QStringLiteral(
        R"({"action":"add","name":"Ann","group":"Friends","contact_data":{"call":["100"]}})");
    // Three setups: both receivers, the softphone only, and none; in each, the page notifies
    // whichever of the two is registered.
    for (const QStringList &peers : {QStringList{word(AgentBus::AgentManagerName), word(AgentBus::CallName)},
                                     QStringList{word(AgentBus::CallName)}, QStringList()}) {
        EventManager bus;
        QList<BusPeer *> receivers;
        for (const QString &name : peers)
            receivers << new BusPeer(&bus, name);
        RolodeckHarness deck(&bus);
        QVERIFY(deck.showPage());
        emitFromPage(deck.page(), "contactChanged", change);

        for (BusPeer *receiver : qAsConst(receivers)) {
            QCOMPARE(receiver->received.size(), 1);
            const BusPeer::Event event = receiver->received.first();
            // Each receiver gets its own name as the class.
            QCOMPARE(event.eventClass, bus.registeredNames().key(receiver->address()) == word(AgentBus::CallName)
                                           ? word(Words::CallRequestClass)
                                           : word(AgentBus::AgentManagerClass));
            QCOMPARE(event.eventName, word(AgentBus::ContactUpdate));
            // The change text is forwarded unchanged under ContactInfo.
            QCOMPARE(event.info, (QVariantMap{{word(AgentBus::ContactInfo), change}}));
        }
        // Nothing is logged, even when there is no receiver at all.
        QCOMPARE(deck.logs.size(), 0);
        qDeleteAll(receivers);
    }
}

void TestRolodeck::peersRegisteringLaterAreLearned()
{
    EventManager bus;
    RolodeckHarness deck(&bus);
    // Started before showPage, so the elapsed time covers the whole wait for the ready notice.
    QElapsedTimer sinceShown;
    sinceShown.start();
    QVERIFY(deck.showPage());
    // Registered after the page is shown, and held by unique_ptr so it can be dropped partway
    // through the test.
    auto agentManager = std::make_unique<BusPeer>(&bus, word(AgentBus::AgentManagerName));
    BusPeer softphone(&bus, word(AgentBus::CallName));

    emitFromPage(deck.page(), "initiateCall", QStringLiteral("1001"));
    // The page reaches the softphone, which registered after it.
    QCOMPARE(softphone.named(word(AgentBus::MakeCall)).size(), 1);

    // The ready notice comes later, from a timer, so up to 10 seconds are allowed for it.
    QTRY_COMPARE_WITH_TIMEOUT(agentManager->named(word(AgentBus::RolodeckUiReady)).size(), 1, 10000);
    // Five seconds, less the leeway of a coarse timer.
    QVERIFY2(sinceShown.elapsed() >= 4700, qPrintable(QString::number(sinceShown.elapsed())));
    const BusPeer::Event ready = agentManager->received.first();
    QCOMPARE(ready.eventClass, word(AgentBus::AgentManagerClass));
    QCOMPARE(ready.from, rolodeckAddress(bus));
    // The notice carries no info.
    QCOMPARE(ready.info, QVariantMap());

    // A newer registration under the same name takes over.
    agentManager.reset();
    BusPeer newAgentManager(&bus, word(AgentBus::AgentManagerName));
    emitFromPage(deck.page(), "contactChanged", QStringLiteral("{}"));
    QCOMPARE(newAgentManager.named(word(AgentBus::ContactUpdate)).size(), 1);
    // Waiting 200 ms shows that the ready notice is not sent again to the newer holder of the
    // name.
    QTest::qWait(200);
    QCOMPARE(newAgentManager.named(word(AgentBus::RolodeckUiReady)).size(), 0);
}

void TestRolodeck::refusedRegistrationStillSendsTheReadyNotice()
{
    EventManager bus;
    BusPeer agentManager(&bus, word(AgentBus::AgentManagerName));
    // This peer takes the contacts name first, so the page's registration is refused and logged.
    BusPeer impostor(&bus, word(AgentBus::ContactsName));
    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());
    QCOMPARE(deck.logsAt(EventPluginInterface::LOG_ERROR),
             QStringList{QStringLiteral("4|Rolodeck|Failed to register on the event bus as Rolodeck")});

    // Requests reach the name's holder only.
    bus.sendEvent(impostor.address(), agentManager.address(), word(AgentBus::RolodeckClass), word(AgentBus::GetContacts),
                  QVariantMap());
    // Sent to the impostor's id, the request never reaches the page, and the impostor does not
    // answer.
    QCOMPARE(agentManager.named(word(AgentBus::ContactsList)).size(), 0);

    // The ready notice still arrives after the refused registration.
    QTRY_COMPARE_WITH_TIMEOUT(agentManager.named(word(AgentBus::RolodeckUiReady)).size(), 1, 10000);
    // It comes from an id of the page's own: not the impostor's, and not null.
    QVERIFY(agentManager.received.first().from != impostor.address());
    QVERIFY(!agentManager.received.first().from.isNull());
}

void TestRolodeck::withoutBusThePageStillWorks()
{
    // With no bus the page still shows; the call fails with an error line, while the contact
    // change is dropped without one.
    RolodeckHarness deck(nullptr);
    QVERIFY(deck.showPage());
    emitFromPage(deck.page(), "initiateCall", QStringLiteral("1001"));
    emitFromPage(deck.page(), "contactChanged", QStringLiteral("{}"));
    QCOMPARE(deck.logsAt(EventPluginInterface::LOG_ERROR),
             QStringList{QStringLiteral("4|Rolodeck|Failed to initiate call to 1001")});
}

void TestRolodeck::itemHistoryIsStored_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<QStringList>("row");

    // A fresh UUID on each run; the braced text from toString is the form expected in the row.
    const QUuid item = QUuid::createUuid();
    const QString braced = item.toString();
    // The expected row runs from id to comment in historyRow's order, and id repeats item_uuid.
    QTest::newRow("every key, the item as a UUID value")
        << QVariantMap{{"item_uuid", item},
                       {"cust_name", "Ann"},
                       {"cust_id", "1001"},
                       {"item_type", "CALL"},
                       {"item_sub_type", "In"},
                       {"chan_sub_type", "sip"},
                       {"start_time", "2026-12-14T09:30:00"},
                       {"duration", "00:01:05"},
                       {"origin_name", "main"},
                       {"comment", "Normal call clearing"}}
        << QStringList{braced, "Ann", "1001", braced, "CALL", "In", "sip", "2026-12-14T09:30:00",
                       "00:01:05", "main", "Normal call clearing"};
    // Missing keys are stored as empty text, not NULL.
    QTest::newRow("absent keys are empty text")
        << QVariantMap{{"item_uuid", "item-2"}, {"cust_id", "1002"}}
        << QStringList{"item-2", "", "1002", "item-2", "", "", "", "", "", "", ""};
    // Keys outside the column list are dropped, so an id key cannot set the row's id.
    QTest::newRow("other keys are ignored")
        << QVariantMap{{"item_uuid", "item-3"}, {"comment", "ok"}, {"id", "forged"}, {"call_uuid", "x"}}
        << QStringList{"item-3", "", "", "item-3", "", "", "", "", "", "", "ok"};
    // A null QVariant or null QString is also stored as empty text.
    QTest::newRow("a null value is empty text")
        << QVariantMap{{"item_uuid", "item-4"}, {"comment", QVariant()}, {"cust_name", QString()}}
        << QStringList{"item-4", "", "", "item-4", "", "", "", "", "", "", ""};
}

void TestRolodeck::itemHistoryIsStored()
{
    QFETCH(QVariantMap, record);
    QFETCH(QStringList, row);

    EventManager bus;
    BusPeer panel(&bus, QStringLiteral("panel"));
    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());
    // The page exposes its history model as a property; it must exist and be empty after init.
    auto *history = qvariant_cast<QAbstractItemModel *>(deck.page()->property("itemHistoryModel"));
    QVERIFY(history);
    QCOMPARE(history->rowCount(), 0);

    // Sent from a peer with an ordinary name, so any peer may save history.
    bus.sendEvent(rolodeckAddress(bus), panel.address(), word(AgentBus::RolodeckClass), word(Words::SaveItemHistory),
                  record);
    // row.first() is the expected id and is used to find the stored row.
    QCOMPARE(historyRow(row.first()), row);
    // The page shows the new row at once, and nothing is answered.
    QCOMPARE(history->rowCount(), 1);
    QCOMPARE(panel.received.size(), 0);
    QCOMPARE(deck.logs, QStringList());
}

void TestRolodeck::duplicateItemHistoryKeepsTheFirstRow()
{
    EventManager bus;
    BusPeer panel(&bus, QStringLiteral("panel"));
    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());
    // Sends one SaveItemHistory request from the panel to the page.
    const auto save = [&](const QVariantMap &record) {
        bus.sendEvent(rolodeckAddress(bus), panel.address(), word(AgentBus::RolodeckClass),
                      word(Words::SaveItemHistory), record);
    };

    save({{"item_uuid", "item-1"}, {"cust_name", "First"}});
    // The second save reuses item-1, so the insert breaks the unique key, the first row stays and
    // one error is logged.
    save({{"item_uuid", "item-1"}, {"cust_name", "Second"}});
    QCOMPARE(historyRow("item-1").value(1), QStringLiteral("First"));
    QCOMPARE(deck.logsAt(EventPluginInterface::LOG_ERROR).size(), 1);
    QVERIFY2(deck.logs.first().contains(QStringLiteral("UNIQUE constraint failed")), qPrintable(deck.logs.first()));

    // Without an item id the row's key is empty, so only one such row fits.
    save({{"cust_name", "Anonymous"}});
    save({{"cust_name", "Anonymous again"}});
    // The row without an item id is found under the empty id.
    QCOMPARE(historyRow(QStringLiteral("")).value(1), QStringLiteral("Anonymous"));
    // Two rows remain: item-1 and the empty id.
    QCOMPARE(historyRows(), 2);
    // Each refused duplicate adds one error line.
    QCOMPARE(deck.logsAt(EventPluginInterface::LOG_ERROR).size(), 2);
}

void TestRolodeck::itemHistoryWithoutItsTableIsDropped()
{
    EventManager bus;
    BusPeer panel(&bus, QStringLiteral("panel"));
    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());
    {
        // With ItemHistory renamed, the save finds no table; the block restores the table before
        // the checks.
        TableAside aside(word(Words::ItemHistoryTable));
        bus.sendEvent(rolodeckAddress(bus), panel.address(), word(AgentBus::RolodeckClass),
                      word(Words::SaveItemHistory), {{"item_uuid", "item-1"}});
    }
    // The restored table is empty, so the record was dropped rather than kept for later.
    QCOMPARE(historyRows(), 0);
    // The page logs its own message here, not the database's error text.
    QCOMPARE(deck.logsAt(EventPluginInterface::LOG_ERROR),
             QStringList{QStringLiteral(
                 "4|Rolodeck|Item history not stored: the database or its table ItemHistory is missing")});
}

VEXTO_TEST_MAIN(TestRolodeck)
#include "tst_rolodeck.moc"
