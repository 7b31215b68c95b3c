/*
 * Exercises the SQL-backed list models and the presence objects against the shared database that
 * initTestCase opens once. init empties six tables before each test, so every test starts from no
 * rows. Models are built directly or by class name, their rows are read back through role names,
 * and raw SQL counts confirm what reached the tables. The tests cover role layout, literal
 * matching of search text, refused inserts, updates and deletes, JSON detail strings, status
 * colours, the registry that shares one UserStatus per number beyond any model, and QML
 * registration.
 */
#include "data/models/callhistorymodel.h"
#include "data/models/chatcontactmodel.h"
#include "data/models/contactmodel.h"
#include "data/models/contactsmodel.h"
#include "data/models/conversationmodel.h"
#include "data/models/groupmodel.h"
#include "data/models/itemhistorymodel.h"
#include "data/models/sqlmodeltypes.h"
#include "data/sqldatabase.h"
#include "logging/logger.h"
#include "presence/userstatus.h"
#include "presence/userstatusregistry.h"
#include "protocol/appidentity.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>

namespace {

const QString Org = QLatin1String(AppIdentity::Organization);
const QString App = QLatin1String(AppIdentity::Application);

// Maps a model's class name to a fresh instance; any name not listed falls through to
// ItemHistoryModel.
std::unique_ptr<SqlListModel> makeModel(const QString &name)
{
    if (name == QLatin1String("GroupModel"))
        return std::make_unique<GroupModel>();
    if (name == QLatin1String("ConversationModel"))
        return std::make_unique<ConversationModel>();
    if (name == QLatin1String("ContactModel"))
        return std::make_unique<ContactModel>();
    if (name == QLatin1String("ChatContactModel"))
        return std::make_unique<ChatContactModel>();
    if (name == QLatin1String("CallHistoryModel"))
        return std::make_unique<CallHistoryModel>();
    if (name == QLatin1String("ContactsModel"))
        return std::make_unique<ContactsModel>();
    return std::make_unique<ItemHistoryModel>();
}

// The values of one role, row by row.
QStringList roleValues(const QAbstractItemModel &model, const QByteArray &roleName)
{
    // Looks the role up by its name, and an unknown name maps to -1 rather than failing. Values
    // are read from column 0 of every row, in the model's current order.
    const int role = model.roleNames().key(roleName, -1);
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.data(model.index(row, 0), role).toString();
    return values;
}

// Counts rows straight from the table, bypassing every model; -1 means the query gave no row, as
// when the table does not exist.
int rows(const QString &table)
{
    QSqlQuery query(QSqlDatabase::database());
    query.exec(QStringLiteral("SELECT count(*) FROM '%1'").arg(table));
    return query.next() ? query.value(0).toInt() : -1;
}

// Each contact goes into group Friends with isFromProv 0 and one call number, 100.
void seedContacts(ContactsModel &model, const QStringList &names)
{
    for (const QString &name : names)
        QVERIFY(model.saveContact(name, QStringLiteral("Friends"), 0, QVariantMap{{"call", QStringList{"100"}}}));
}

} // namespace

class TestSqlModels : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void rolesNameTheColumns_data();
    void rolesNameTheColumns();
    void searchesMatchTextLiterally_data();
    void searchesMatchTextLiterally();
    void otherFiltersQuoteTheirText();
    void conversationFollowsItsRecipient();
    void conversationHoldsWhatIsRead();
    void insertsThatAreRefusedChangeNothing();
    void statementsChangeRowsAndSelectAgain();
    void contactDetailsAsJson();
    void groupDataIsTheFirstGroup();
    void statusColours_data();
    void statusColours();
    void presenceObjectsAreSharedPerNumber();
    void presenceOutlivesTheModelThatAskedForIt();
    void typesAreRegisteredForQml();
};

// The organisation and application names and Trace logging are set before the database singleton
// is created with qApp as its parent. registerSqlModelTypes is what lets typesAreRegisteredForQml
// create the models from QML.
void TestSqlModels::initTestCase()
{
    QCoreApplication::setOrganizationName(Org);
    QCoreApplication::setApplicationName(App);
    Logger::instance()->setLogLevel(LogLevel::Trace);
    SQLDataBase::instance(qApp);
    registerSqlModelTypes();
}

void TestSqlModels::init()
{
    // Runs before every test. ContactModel and CallHistoryModel have no tables in this database,
    // so the list holds none for them.
    QSqlQuery clean(QSqlDatabase::database());
    for (const char *table : {"Group", "Contact", "ItemHistory", "Conversations", "ChatContacts", "Bookmarks"})
        QVERIFY(clean.exec(QStringLiteral("DELETE FROM '%1'").arg(QLatin1String(table))));
}

void TestSqlModels::rolesNameTheColumns_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("roles");
    QTest::newRow("GroupModel") << "GroupModel" << QStringList{"group_id", "name", "isFromProv"};
    QTest::newRow("ConversationModel") << "ConversationModel"
                                       << QStringList{"author", "recipient", "timestamp", "message", "number"};
    QTest::newRow("ChatContactModel") << "ChatContactModel"
                                      << QStringList{"contact_id", "name", "number", "messageSeen", "lastConvTime",
                                                     "color"};
    QTest::newRow("ContactsModel") << "ContactsModel"
                                   << QStringList{"contact_id", "contact_name", "group_id", "isFromProv", "contact_data"};
    QTest::newRow("ItemHistoryModel") << "ItemHistoryModel"
                                      << QStringList{"id", "cust_name", "cust_id", "item_uuid", "item_type",
                                                     "item_sub_type", "chan_sub_type", "start_time", "duration",
                                                     "origin_name", "comment"};
    // Their tables are not part of the database.
    QTest::newRow("ContactModel") << "ContactModel" << QStringList();
    QTest::newRow("CallHistoryModel") << "CallHistoryModel" << QStringList();
}

// Roles must be numbered from Qt::UserRole upward, in the listed order, with nothing extra; for
// example ItemHistoryModel's cust_name is Qt::UserRole + 1. The two models without tables must
// expose no roles at all.
void TestSqlModels::rolesNameTheColumns()
{
    QFETCH(QString, model);
    QFETCH(QStringList, roles);
    const auto instance = makeModel(model);
    const QHash<int, QByteArray> names = instance->roleNames();
    QCOMPARE(names.size(), roles.size());
    for (int i = 0; i < roles.size(); ++i)
        QCOMPARE(names.value(Qt::UserRole + i), roles.at(i).toUtf8());
}

// Names come back in name order, not in the order they were seeded, which is why the empty search
// returns 50% off first. Quotes and SQL text must match as plain characters, and % and _ must
// match only themselves, not any text or any single character.
void TestSqlModels::searchesMatchTextLiterally_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    const QStringList all{"50% off", "Ann", "O'Brien", "under_score"};
    QTest::newRow("quote in a name") << "O'Brien" << QStringList{"O'Brien"};
    QTest::newRow("quote alone") << "'" << QStringList{"O'Brien"};
    QTest::newRow("injection") << "x' OR 1=1 --" << QStringList();
    QTest::newRow("closing the statement") << "'); DELETE FROM Contact; --" << QStringList();
    QTest::newRow("percent") << "%" << QStringList{"50% off"};
    QTest::newRow("underscore") << "_" << QStringList{"under_score"};
    QTest::newRow("case-insensitive part") << "an" << QStringList{"Ann"};
    QTest::newRow("empty") << "" << all;
}

void TestSqlModels::searchesMatchTextLiterally()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    ContactsModel contacts;
    seedContacts(contacts, {"Ann", "O'Brien", "50% off", "under_score"});

    contacts.search(text);

    QCOMPARE(roleValues(contacts, "contact_name"), found);
    // The injection rows must also leave all four contacts in the table.
    QCOMPARE(rows(QStringLiteral("Contact")), 4);
}

void TestSqlModels::otherFiltersQuoteTheirText()
{
    ChatContactModel chats;
    QVERIFY(chats.saveChatContact("Ann", "1'00", "0", "red"));
    QVERIFY(chats.saveChatContact("Bob", "200", "0", "blue"));
    // A quote inside the stored number 1'00 still matches the search text 1', while an always-true
    // condition written as search text matches nothing.
    chats.search(QStringLiteral("1'"));
    QCOMPARE(roleValues(chats, "name"), QStringList{"Ann"});
    chats.search(QStringLiteral("' OR '1'='1"));
    QCOMPARE(chats.rowCount(), 0);

    ItemHistoryModel items;
    QVERIFY(items.saveItemHistory("Ann", "100", "i1", "call", "in", "2025-01-01T10:00:00", "5", "q", ""));
    QVERIFY(items.saveItemHistory("Bob", "200", "i2", "chat", "in", "2025-01-01T11:00:00", "5", "q", ""));
    QVERIFY(items.saveItemHistory("Cy", "300", "i3", "callback", "in", "2025-01-01T12:00:00", "5", "q", ""));
    // call is part of callback too, so Cy and Ann match and Bob's chat does not. Rows come latest
    // saved first, and an empty search shows all three.
    items.searchHistory(QStringLiteral("call"));
    QCOMPARE(roleValues(items, "cust_name"), (QStringList{"Cy", "Ann"}));
    items.searchHistory(QString());
    QCOMPARE(roleValues(items, "cust_name"), (QStringList{"Cy", "Bob", "Ann"}));
    items.searchHistory(QStringLiteral("x' OR 1=1 --"));
    QCOMPARE(items.rowCount(), 0);
}

void TestSqlModels::conversationFollowsItsRecipient()
{
    ConversationModel conversation;
    QCOMPARE(conversation.rowCount(), 0);
    // Foreign keys: no message to a number that has no chat contact.
    QVERIFY(!conversation.saveMessage("me", "Ann", "1'00", "hello"));
    QCOMPARE(rows(QStringLiteral("Conversations")), 0);

    ChatContactModel chats;
    QVERIFY(chats.saveChatContact("Ann", "1'00", "0", "red"));
    QVERIFY(chats.saveChatContact("Bob", "200", "0", "blue"));
    QVERIFY(conversation.saveMessage("me", "Ann", "1'00", "first"));
    QVERIFY(conversation.saveMessage("Ann", "me", "1'00", "second"));
    QVERIFY(conversation.saveMessage("me", "Bob", "200", "other"));

    // Setting the same recipient twice emits _recipientChanged only once, so an unchanged value is
    // skipped. The model then holds only the two messages for 1'00, not Bob's.
    QSignalSpy changed(&conversation, &ConversationModel::_recipientChanged);
    conversation.setRecipient(QStringLiteral("1'00"));
    conversation.setRecipient(QStringLiteral("1'00"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(conversation.property("recipient").toString(), QStringLiteral("1'00"));
    QCOMPARE(conversation.rowCount(), 2);
    QCOMPARE(roleValues(conversation, "number"), (QStringList{"1'00", "1'00"}));

    // clearMessage deletes the 1'00 messages from the table as well as from the view, leaving only
    // Bob's one row.
    QVERIFY(conversation.clearMessage(QStringLiteral("1'00")));
    QCOMPARE(conversation.rowCount(), 0);
    QCOMPARE(rows(QStringLiteral("Conversations")), 1);
}

void TestSqlModels::conversationHoldsWhatIsRead()
{
    ChatContactModel chats;
    QVERIFY(chats.saveChatContact("Ann", "100", "0", "red"));
    QVERIFY(chats.saveChatContact("Bob", "200", "0", "blue"));
    ConversationModel conversation;
    // No conversation open: saved messages load nothing.
    for (int i = 0; i < 600; ++i)
        QVERIFY(conversation.saveMessage("Ann", "me", "100", QStringLiteral("message %1").arg(i)));
    QCOMPARE(conversation.rowCount(), 0);

    // The open conversation holds the first page; the view reads the rest as it scrolls.
    conversation.setRecipient(QStringLiteral("100"));
    // The first page holds fewer than 600 rows, so canFetchMore is true; fetchMore is called until
    // it turns false, and then all 600 are loaded.
    QVERIFY(conversation.rowCount() < 600);
    QVERIFY(conversation.canFetchMore());
    while (conversation.canFetchMore())
        conversation.fetchMore();
    QCOMPARE(conversation.rowCount(), 600);
    // Another sender's message leaves the open conversation as it is.
    QVERIFY(conversation.saveMessage("Bob", "me", "200", "other"));
    QVERIFY(!roleValues(conversation, "number").contains(QStringLiteral("200")));
    // 600 messages from Ann plus Bob's one: his message is stored even though the open view leaves
    // it out.
    QCOMPARE(rows(QStringLiteral("Conversations")), 601);
}

// Refused inserts return false and leave both the model and the table unchanged. This covers a
// chat contact whose number 100 is taken, an item whose item_uuid repeats and a contact name
// already saved. deleteContacts with an id that is not present also returns false.
void TestSqlModels::insertsThatAreRefusedChangeNothing()
{
    ChatContactModel chats;
    QVERIFY(chats.saveChatContact("Ann", "100", "0", "red"));
    QVERIFY(!chats.saveChatContact("Another Ann", "100", "1", "blue"));
    QCOMPARE(chats.rowCount(), 1);
    QCOMPARE(roleValues(chats, "name"), QStringList{"Ann"});

    ItemHistoryModel items;
    QVERIFY(items.saveItemHistory("Ann", "100", "item-1", "call", "in", "t", "5", "q", ""));
    QVERIFY(!items.saveItemHistory("Ann again", "100", "item-1", "call", "in", "t", "5", "q", ""));
    QCOMPARE(rows(QStringLiteral("ItemHistory")), 1);
    QVERIFY(items.saveItemHistory("Bob", "200", "item-2", "call", "in", "t", "5", "q", ""));
    QCOMPARE(rows(QStringLiteral("ItemHistory")), 2);

    ContactsModel contacts;
    seedContacts(contacts, {"Ann"});
    QVERIFY(!contacts.saveContact("Ann", "Other", 1, QVariantMap()));
    QCOMPARE(contacts.rowCount(), 1);
    QVERIFY(!contacts.deleteContacts(QStringLiteral("anything")));
    QCOMPARE(rows(QStringLiteral("Contact")), 1);

    GroupModel groups;
    // A quote in the name is stored as written, and a group made by saveGroup gets isFromProv 0.
    QVERIFY(groups.saveGroup(QStringLiteral("Sam's team")));
    groups.select();
    QCOMPARE(roleValues(groups, "name"), QStringList{"Sam's team"});
    QCOMPARE(roleValues(groups, "isFromProv"), QStringList{"0"});

    // Models whose tables the database does not hold.
    ContactModel phoneContacts;
    // With no table behind them, saves and clearHistory return false and the model stays empty.
    QVERIFY(!phoneContacts.saveContact("100", "Ann", "g"));
    QCOMPARE(phoneContacts.rowCount(), 0);
    CallHistoryModel calls;
    QVERIFY(!calls.saveCallHistory("Ann", "100", "in", "t", "acc", "", "5"));
    QVERIFY(!calls.clearHistory());
}

// After each update or delete the model must show the new state without the test selecting again.
// saveGroup is the exception here, which is why select is called after it.
void TestSqlModels::statementsChangeRowsAndSelectAgain()
{
    GroupModel groups;
    QVERIFY(groups.saveGroup(QStringLiteral("One")));
    groups.select();
    // group_id is made on save, so it is read back from the model rather than chosen by the test.
    const QString id = roleValues(groups, "group_id").first();
    QVERIFY(groups.updateGroup(id, QStringLiteral("O'One")));
    QCOMPARE(roleValues(groups, "name"), QStringList{"O'One"});
    QVERIFY(groups.deleteGroup(id));
    QCOMPARE(groups.rowCount(), 0);

    ChatContactModel chats;
    QVERIFY(chats.saveChatContact("Ann", "100", "0", "red"));
    QVERIFY(chats.updateMessageSeen(QStringLiteral("100"), QStringLiteral("1")));
    QCOMPARE(roleValues(chats, "messageSeen"), QStringList{"1"});
    const QString contactId = roleValues(chats, "contact_id").first();
    QVERIFY(chats.updateContact(contactId, QStringLiteral("101"), QStringLiteral("Anne")));
    QCOMPARE(roleValues(chats, "number"), QStringList{"101"});
    QVERIFY(chats.deleteChatContact(contactId));
    QCOMPARE(chats.rowCount(), 0);

    ContactsModel contacts;
    seedContacts(contacts, {"Ann", "Bob"});
    // Deleting by group Friends removes both seeded contacts.
    QVERIFY(contacts.deleteContactsByGroup(QStringLiteral("Friends")));
    QCOMPARE(contacts.rowCount(), 0);

    ItemHistoryModel items;
    QVERIFY(items.saveItemHistory("Ann", "100", "item-1", "call", "in", "t", "5", "q", ""));
    QVERIFY(items.clearHistory());
    QCOMPARE(items.rowCount(), 0);
}

// getContactDetail returns a JSON string in which isFromProv comes back as text and contact_data
// as the JSON text of the saved map, not as a nested object. A missing id gives only
// isContactExist false, in exactly that compact form.
void TestSqlModels::contactDetailsAsJson()
{
    ContactsModel contacts;
    seedContacts(contacts, {"O'Brien"});
    const QString id = roleValues(contacts, "contact_id").first();
    QVERIFY(contacts.updateContact(id, "O'Brien", "Work", 1, QVariantMap{{"call", QStringList{"2001"}}}));
    const QJsonObject detail = QJsonDocument::fromJson(contacts.getContactDetail(id).toUtf8()).object();
    QCOMPARE(detail, (QJsonObject{{"isContactExist", true},
                                  {"contact_id", id},
                                  {"contact_name", "O'Brien"},
                                  {"group_id", "Work"},
                                  {"isFromProv", "1"},
                                  {"contact_data", "{\"call\":[\"2001\"]}"}}));
    QCOMPARE(contacts.getContactDetail(QStringLiteral("missing")), QStringLiteral("{\"isContactExist\":false}"));

    // ContactModel has no table, so for 100 it answers not found, with every field present but
    // empty.
    ContactModel phoneContacts;
    QCOMPARE(QJsonDocument::fromJson(phoneContacts.getContactDetail(QStringLiteral("100")).toUtf8()).object(),
             (QJsonObject{{"isContactExist", false},
                          {"name", ""},
                          {"group_id", ""},
                          {"number", ""},
                          {"contact_id", ""},
                          {"isFromProv", ""}}));
}

// With no groups, getData returns group_id false. The two rows below are inserted by SQL behind
// the model, yet getData returns the first, g1, without a select. So it reads the table itself
// rather than the model's rows.
void TestSqlModels::groupDataIsTheFirstGroup()
{
    GroupModel groups;
    QCOMPARE(groups.getData(), QStringLiteral("{\"group_id\":false}"));
    QSqlQuery insert(QSqlDatabase::database());
    QVERIFY(insert.exec(QStringLiteral("INSERT INTO 'Group' VALUES ('g1', 'First', 1), ('g2', 'Second', 0)")));
    QCOMPARE(QJsonDocument::fromJson(groups.getData().toUtf8()).object(),
             (QJsonObject{{"group_id", "g1"}, {"name", "First"}, {"isFromProv", "1"}}));
}

// The expected colour depends on both values. With state -1, the texts Unknown, Offline and empty
// give grey, but lower-case offline gives red, so the text is compared case-sensitively.
void TestSqlModels::statusColours_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("dispState");
    QTest::addColumn<QString>("colour");
    QTest::newRow("fresh") << -1 << "Unknown" << "grey";
    QTest::newRow("offline") << -1 << "Offline" << "grey";
    QTest::newRow("no text") << -1 << "" << "grey";
    QTest::newRow("offline, lower case") << -1 << "offline" << "red";
    QTest::newRow("1") << 1 << "Busy" << "grey";
    QTest::newRow("3") << 3 << "x" << "green";
    QTest::newRow("7") << 7 << "x" << "green";
    QTest::newRow("8") << 8 << "x" << "red";
    QTest::newRow("9") << 9 << "x" << "green";
    QTest::newRow("0") << 0 << "x" << "red";
    QTest::newRow("101") << 101 << "x" << "red";
    QTest::newRow("-2") << -2 << "Unknown" << "red";
}

// Setting the state and then the display text must emit statusColorChanged exactly once in total.
// The colour must read the same through the getter and through the statusColor property.
void TestSqlModels::statusColours()
{
    QFETCH(int, state);
    QFETCH(QString, dispState);
    QFETCH(QString, colour);
    UserStatus status;
    QSignalSpy changed(&status, &UserStatus::statusColorChanged);
    status.setState(state);
    status.setDispState(dispState);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(status.getStatusColor(), QColor(colour));
    QCOMPARE(status.property("statusColor").value<QColor>(), QColor(colour));
    QCOMPARE(status.getDispState(), dispState);
}

// userStatusObj returns one object per number. A second call for 5001 gives the same pointer and
// keeps the first name, Ann, and the registry finds the object under the number as an integer key.
void TestSqlModels::presenceObjectsAreSharedPerNumber()
{
    ContactsModel contacts;
    UserStatus *ann = contacts.userStatusObj(QStringLiteral("Ann"), QStringLiteral("5001"));
    QCOMPARE(ann->getStatusColor(), QColor("grey"));
    QCOMPARE(ann->getDispState(), QStringLiteral("Unknown"));
    QCOMPARE(ann->name(), QStringLiteral("Ann"));
    QCOMPARE(contacts.userStatusObj(QStringLiteral("Other"), QStringLiteral("5001")), ann);
    QCOMPARE(ann->name(), QStringLiteral("Ann"));
    QCOMPARE(userStatusRegistry()->find(5001), ann);

    // Text that is not a 32-bit number shares the entry of 0.
    UserStatus *none = contacts.userStatusObj(QStringLiteral("First"), QStringLiteral("abc"));
    // 99999999999 does not fit in 32 bits, so it lands on key 0 along with abc and 0, and the
    // object keeps First, the name from the earliest call. Negative text such as -12 still parses
    // to its own key.
    QCOMPARE(contacts.userStatusObj(QStringLiteral("Second"), QStringLiteral("99999999999")), none);
    QCOMPARE(contacts.userStatusObj(QStringLiteral("Third"), QStringLiteral("0")), none);
    QCOMPARE(none->name(), QStringLiteral("First"));
    QCOMPARE(UserStatusRegistry::keyOf(QStringLiteral("-12")), -12);
}

// The registry keeps the UserStatus alive rather than the model; the QPointer would be cleared if
// the object were deleted along with the model.
void TestSqlModels::presenceOutlivesTheModelThatAskedForIt()
{
    QPointer<UserStatus> status;
    {
        ContactsModel contacts;
        status = contacts.userStatusObj(QStringLiteral("Bea"), QStringLiteral("6001"));
    }
    QVERIFY(status);
    // What the server link does with presence for a number in the registry.
    UserStatus *entry = userStatusRegistry()->find(6001);
    QCOMPARE(entry, status.data());
    QSignalSpy changed(entry, &UserStatus::statusColorChanged);
    // The two setters give one colour change in total, and state 5 with Ready gives green.
    entry->setState(5);
    entry->setDispState(QStringLiteral("Ready"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(entry->getStatusColor(), QColor("green"));
}

// Builds all seven models from QML and takes a status object through ContactsModel. Neither
// garbage collection nor destroying the engine may delete that object, and the registry still
// holds it under 7001. The colour property, turned into a string in QML, reads as the QColor hex
// name.
void TestSqlModels::typesAreRegisteredForQml()
{
    QPointer<UserStatus> fromQml;
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml 2.15
            import Corvalent.SqlModels 1.0
            QtObject {
                property list<QtObject> models: [ConversationModel {}, ContactModel {}, GroupModel {},
                                                 CallHistoryModel {}, ChatContactModel {}, ContactsModel {},
                                                 ItemHistoryModel {}]
                property int modelCount: models.length
                property ContactsModel contacts: ContactsModel {}
                property var status: contacts.userStatusObj("Cy", "7001")
                property string colour: "" + status.statusColor
                property string tooltip: status.getDispState()
            })",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QCOMPARE(root->property("modelCount").toInt(), 7);
        QCOMPARE(root->property("colour").toString(), QColor("grey").name());
        QCOMPARE(root->property("tooltip").toString(), QStringLiteral("Unknown"));
        fromQml = qvariant_cast<UserStatus *>(root->property("status"));
        QVERIFY(fromQml);
        engine.collectGarbage();
    }
    QVERIFY(fromQml);
    QCOMPARE(userStatusRegistry()->find(7001), fromQml.data());
}

VEXTO_TEST_GUILESS_MAIN(TestSqlModels)
#include "tst_sqlmodels.moc"
