/*
 * Drives the contact manager's QML pages in a shown dock, mostly by mouse, and checks what reaches
 * the database and the bus. init empties the tables, so each test first seeds rows with
 * addContact. openPages then builds a fresh EventManager, registers four BusPeer objects under the
 * agent manager, call, chat and SM names, and shows the harness's dock. Every message the page
 * sends to those names is recorded in a peer for comparison. History rows reach the page as
 * SaveItemHistory events addressed to the contacts plugin from the call peer's address. cleanup
 * releases the dock first and the bus last, so the plugin never outlives the bus it talks to.
 */
#include "buspeer.h"
#include "contactswords.h"
#include "eventmanager.h"
#include "logcapture.h"
#include "presence/userstatus.h"
#include "presence/userstatusregistry.h"
#include "protocol/buswords.h"
#include "quickitems.h"
#include "rolodeckharness.h"
#include "testmain.h"
#include "urlcatcher.h"

#include <QAbstractItemModel>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFontMetricsF>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>

using namespace contacts;

namespace {

// Bus names and words are plain C strings. They are read as Latin-1 into a QString.
QString word(const char *text)
{
    return QLatin1String(text);
}

// One Contact row, keyed by name in storedContacts. contact_data is held parsed, so comparisons
// ignore key order and spacing.
struct StoredContact {
    QString id;
    QString group;
    QJsonObject data;
};

// Binds id, name, group and data in column order. A refused insert fails the test.
void addContact(const QString &id, const QString &name, const QString &group, const QString &data)
{
    QSqlQuery insert(QSqlDatabase::database());
    insert.prepare(QStringLiteral("INSERT INTO Contact (contact_id, contact_name, group_id, contact_data) "
                                  "VALUES (?, ?, ?, ?)"));
    for (const QString &value : {id, name, group, data})
        insert.addBindValue(value);
    QVERIFY(insert.exec());
}

// Keyed by contact_name, so two rows with one name keep only the last one read. Data that is not a
// JSON object parses to an empty object.
QMap<QString, StoredContact> storedContacts()
{
    QMap<QString, StoredContact> contacts;
    QSqlQuery query(QSqlDatabase::database());
    query.exec(QStringLiteral("SELECT contact_id, contact_name, group_id, contact_data FROM Contact"));
    while (query.next()) {
        contacts.insert(query.value(1).toString(),
                        {query.value(0).toString(), query.value(2).toString(),
                         QJsonDocument::fromJson(query.value(3).toByteArray()).object()});
    }
    return contacts;
}

// Markup in a caller's text would shrink the label to the marked-up words alone.
bool showsMarkupAsTyped(const QQuickItem *label)
{
    // Customer labels put the name and the id on separate lines, so only the first line is
    // measured.
    const QString firstLine = label->property("text").toString().section(QLatin1Char('\n'), 0, 0);
    const qreal typedWidth = QFontMetricsF(label->property("font").value<QFont>()).horizontalAdvance(firstLine);
    // Example: typed text measuring 100 px passes when the label lays out at least 90 px. Rendered
    // markup would keep only the tagged words and fall well short.
    return label->property("contentWidth").toReal() >= typedWidth * 0.9;
}

// Text that is not a JSON object yields an empty object. Expected and actual values both pass
// through here.
QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

// The contact pages in a shown dock, driven with the mouse.
class TestContactPages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void searchFiltersTheList();
    void searchFieldShowsItsWholePlaceholder();
    void addStoresATidyNameAndAnnouncesIt();
    void addRefusedOrEmptyIsNotAnnounced();
    void editKeepsTheGroupAndAnnouncesAnUpdate();
    void deleteRemovesTheContactQuietly();
    void contactActionsLeaveThePage();
    void statusDotFollowsPresence();
    void historyShowsNewRowsAndFilters();
    void historyShowsWholeIdsInTheNarrowestDock_data();
    void historyShowsWholeIdsInTheNarrowestDock();
    void historyDetailsTipStaysInTheDock();
    void historyActions();
    void historyRowsJoinWithoutWarnings();
    void tabsLeaveNothingBehind();

private:
    // A new dock over the current tables, with the bus peers the actions reach.
    void openPages();
    QQuickItem *item(const QString &objectName) const;
    QList<QQuickItem *> items(const QString &objectName) const;
    QStringList texts(const QString &objectName) const;
    void click(const QString &objectName);
    void click(QQuickItem *target);
    QObject *dialog() const;
    bool toolTipShown() const;
    void fillDialog(const QMap<QString, QString> &fields);
    // Expands or collapses the contact or history entry that shows this text, by a click on that text.
    void expand(const QString &entryName, const QString &labelName, const QString &text, bool expanded = true);
    void saveHistory(const QVariantMap &record);

    std::unique_ptr<EventManager> m_bus;
    std::unique_ptr<BusPeer> m_agentManager;
    std::unique_ptr<BusPeer> m_softphone;
    std::unique_ptr<BusPeer> m_chat;
    std::unique_ptr<BusPeer> m_sm;
    std::unique_ptr<RolodeckHarness> m_deck;
};

// Runs once per process: the database and the QML types are set up only once.
void TestContactPages::initTestCase()
{
    RolodeckHarness::prepareProcess();
}

void TestContactPages::init()
{
    // Only the tables are emptied here. The dock is built later by openPages, so each test can
    // seed rows that the page reads on its first load.
    QVERIFY(RolodeckHarness::clearTables());
}

void TestContactPages::cleanup()
{
    // The dock goes first so the plugin leaves the bus before the peers and the bus are destroyed.
    m_deck.reset();
    m_agentManager.reset();
    m_softphone.reset();
    m_chat.reset();
    m_sm.reset();
    m_bus.reset();
}

void TestContactPages::openPages()
{
    m_bus = std::make_unique<EventManager>();
    m_agentManager = std::make_unique<BusPeer>(m_bus.get(), word(AgentBus::AgentManagerName));
    m_softphone = std::make_unique<BusPeer>(m_bus.get(), word(AgentBus::CallName));
    m_chat = std::make_unique<BusPeer>(m_bus.get(), word(Words::ChatName));
    m_sm = std::make_unique<BusPeer>(m_bus.get(), word(Words::SmName));
    // The four peers are already on the bus when the dock is created and shown.
    m_deck = std::make_unique<RolodeckHarness>(m_bus.get());
    QVERIFY(m_deck->showPage());
}

QQuickItem *TestContactPages::item(const QString &objectName) const
{
    // The first match in the view's item order, or nullptr when there is none.
    const QList<QQuickItem *> found = items(objectName);
    return found.isEmpty() ? nullptr : found.first();
}

QList<QQuickItem *> TestContactPages::items(const QString &objectName) const
{
    return QuickItems::findAll(m_deck->view(), objectName);
}

QStringList TestContactPages::texts(const QString &objectName) const
{
    QStringList values;
    const QList<QQuickItem *> found = items(objectName);
    for (QQuickItem *label : found)
        values << label->property("text").toString();
    return values;
}

void TestContactPages::click(const QString &objectName)
{
    QQuickItem *target = nullptr;
    // Waits until the item exists. The objectName appears in the failure message.
    QTRY_VERIFY2((target = item(objectName)) != nullptr, qPrintable(objectName));
    click(target);
}

void TestContactPages::click(QQuickItem *target)
{
    // A tool tip of the control clicked last would take the click: leave it as a user does.
    QQuickWidget *view = m_deck->view();
    // The top-right pixel of the view, reached by a move with no button held, takes the pointer
    // off the last control.
    const QPoint away(view->width() - 1, 1);
    QMouseEvent move(QEvent::MouseMove, away, view->mapToGlobal(away), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QTRY_VERIFY(!toolTipShown());
    // Layouts follow a change at the next frame: click once the item has stopped moving.
    QPoint before;
    // Up to 20 checks 60 ms apart, at most about 1.2 s, ending once two readings of the centre
    // agree. before starts at (0,0), so the loop waits at least once unless the centre is at the
    // origin.
    for (int tries = 0; tries < 20 && QuickItems::centre(target) != before; ++tries) {
        before = QuickItems::centre(target);
        QTest::qWait(60);
    }
    QuickItems::click(view, target);
}

bool TestContactPages::toolTipShown() const
{
    // Searches two levels below the window's content item for a visible item whose QObject parent
    // is a QQuickToolTip.
    const QList<QQuickItem *> overlaid = m_deck->view()->quickWindow()->contentItem()->childItems();
    for (QQuickItem *layer : overlaid) {
        const QList<QQuickItem *> popups = layer->childItems();
        for (QQuickItem *popup : popups) {
            if (popup->isVisible() && popup->parent() && popup->parent()->inherits("QQuickToolTip"))
                return true;
        }
    }
    return false;
}

QObject *TestContactPages::dialog() const
{
    // Looked up by objectName each time, so the caller sees the dialog's current state.
    return QuickItems::findObject(m_deck->view(), QStringLiteral("contactDialog"));
}

void TestContactPages::fillDialog(const QMap<QString, QString> &fields)
{
    // QMap walks its keys in sorted order, not the order written. Setting text directly skips
    // typing and its key events.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QQuickItem *field = QuickItems::find(m_deck->view(), it.key());
        QVERIFY2(field, qPrintable(it.key()));
        field->setProperty("text", it.value());
    }
}

void TestContactPages::expand(const QString &entryName, const QString &labelName, const QString &text, bool expanded)
{
    // Uses the first entry holding a label with exactly this text. It clicks that label, then
    // waits until the entry's checked state matches expanded.
    const QList<QQuickItem *> entries = items(entryName);
    for (QQuickItem *entry : entries) {
        const QList<QQuickItem *> labels = entry->findChildren<QQuickItem *>(labelName);
        for (QQuickItem *label : labels) {
            if (label->property("text").toString() == text) {
                click(label);
                QTRY_COMPARE(entry->property("checked").toBool(), expanded);
                return;
            }
        }
    }
    QFAIL(qPrintable(QStringLiteral("no entry shows ") + text));
}

void TestContactPages::saveHistory(const QVariantMap &record)
{
    // The destination is whatever address the bus has registered under the contacts name, and the
    // sender is the call peer. The page therefore treats the record as coming from the softphone.
    m_bus->sendEvent(m_bus->registeredNames().value(word(AgentBus::ContactsName)), m_softphone->address(),
                     word(AgentBus::RolodeckClass), word(Words::SaveItemHistory), record);
}

void TestContactPages::searchFiltersTheList()
{
    addContact("1", "Ann", "Friends", R"({"call":["100"]})");
    addContact("2", "Bob", "Friends", R"({"call":["200"]})");
    addContact("3", "Joanna", "Office", R"({"call":["300"]})");
    openPages();
    QCOMPARE(texts("contactName"), (QStringList{"Ann", "Bob", "Joanna"}));

    QQuickItem *search = item("searchField");
    // The search ignores case and matches anywhere in the name: "ANN" keeps both names that
    // contain it.
    search->setProperty("text", "ANN");
    QTRY_COMPARE(texts("contactName"), (QStringList{"Ann", "Joanna"}));
    // A "%" matches none of the three names, so it is searched for as the character itself.
    search->setProperty("text", "%");
    QTRY_COMPARE(texts("contactName"), QStringList());
    QVERIFY(item("noContacts"));

    // The clear button restores the full list and empties the field's text.
    click("clearSearchButton");
    QTRY_COMPARE(texts("contactName"), (QStringList{"Ann", "Bob", "Joanna"}));
    QCOMPARE(search->property("text").toString(), QString());
}

// The dock is 17 % of a 1280 pixel screen wide at the narrowest: the search field's
// placeholder shows whole beside the search icon.
void TestContactPages::searchFieldShowsItsWholePlaceholder()
{
    openPages();
    QDockWidget *dock = m_deck->dock();
    dock->resize(dock->minimumWidth(), dock->height());
    QQuickItem *search = item("searchField");
    QVERIFY(search);
    const QFontMetricsF metrics(search->property("font").value<QFont>());
    const QString placeholder = search->property("placeholderText").toString();
    // The placeholder ends in a space, which is trimmed before it is measured.
    QCOMPARE(placeholder, QStringLiteral("Contact name "));
    const auto room = [search]() {
        return search->width() - search->property("leftPadding").toReal() - search->property("rightPadding").toReal();
    };
    // The room is the field's width minus both paddings. QTRY allows for the layout catching up
    // after the resize.
    QTRY_VERIFY2(metrics.horizontalAdvance(placeholder.trimmed()) <= room(), qPrintable(QString::number(room())));
}

void TestContactPages::addStoresATidyNameAndAnnouncesIt()
{
    openPages();
    QVERIFY(item("noContacts"));
    click("addButton");
    QTRY_VERIFY(dialog()->property("opened").toBool());
    QCOMPARE(dialog()->property("title").toString(), QStringLiteral("Add Contact"));
    // Example: " bob smith " is stored as "Bob smith" (trimmed, first letter raised), and " 1001 "
    // becomes the list ["1001"].
    fillDialog({{"nameField", " bob smith "}, {"callField", " 1001 "}, {"smField", "bob.sm"}});
    // Index 1 of the group box is the group stored as "Office" below.
    QuickItems::find(m_deck->view(), "groupBox")->setProperty("currentIndex", 1);
    click("okButton");
    QTRY_VERIFY(!dialog()->property("visible").toBool());

    const QMap<QString, StoredContact> stored = storedContacts();
    QCOMPARE(stored.keys(), QStringList{"Bob smith"});
    QCOMPARE(stored.value("Bob smith").group, QStringLiteral("Office"));
    QCOMPARE(stored.value("Bob smith").data, json(R"({"call":["1001"],"sm":["bob.sm"]})"));
    const QJsonObject announced =
        json(R"({"action":"add","name":"Bob smith","group":"Office","contact_data":{"call":["1001"],"sm":["bob.sm"]}})");
    // The agent manager and the call peer each get exactly one ContactUpdate, whose ContactInfo is
    // the JSON text of the new contact.
    for (BusPeer *peer : {m_agentManager.get(), m_softphone.get()}) {
        const QList<BusPeer::Event> updates = peer->named(word(AgentBus::ContactUpdate));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(json(updates.first().info.value(word(AgentBus::ContactInfo)).toString()), announced);
    }
    QTRY_COMPARE(texts("contactName"), QStringList{"Bob smith"});
    QVERIFY(!item("noContacts"));
}

void TestContactPages::addRefusedOrEmptyIsNotAnnounced()
{
    addContact("1", "Ann", "Friends", R"({"call":["100"]})");
    openPages();

    click("addButton");
    QTRY_VERIFY(dialog()->property("opened").toBool());
    // A name of blanks closes the dialog without storing or announcing anything.
    fillDialog({{"nameField", "   "}, {"callField", "555"}});
    click("okButton");
    QTRY_VERIFY(!dialog()->property("visible").toBool());

    // A second contact of the same name is refused by the database: the dialog stays with a notice.
    click("addButton");
    QTRY_VERIFY(dialog()->property("opened").toBool());
    // A dialog opened again starts with empty fields, not the last entry.
    QCOMPARE(QuickItems::find(m_deck->view(), "callField")->property("text").toString(), QString());
    fillDialog({{"nameField", "ann"}, {"callField", "555"}});
    click("okButton");
    // The error label appears and the dialog stays open over the refused entry.
    QTRY_VERIFY(item("errorLabel"));
    QVERIFY(dialog()->property("visible").toBool());

    QCOMPARE(storedContacts().keys(), QStringList{"Ann"});
    // Neither the blank name nor the refused duplicate sent anything on the bus.
    QCOMPARE(m_agentManager->received.size(), 0);
    QCOMPARE(m_softphone->received.size(), 0);
}

void TestContactPages::editKeepsTheGroupAndAnnouncesAnUpdate()
{
    addContact("id-ann", "Ann", "Office", R"({"call":["100"],"email":["ann@x.test"]})");
    // Provisioned contacts carry groups the dialog does not offer.
    addContact("id-pat", "Pat", "Support", R"({"call":"200","chat":["pat"]})");
    openPages();

    // The edit button shown belongs to the expanded entry.
    expand("contactEntry", "contactName", "Ann");
    click("editButton");
    QTRY_VERIFY(dialog()->property("opened").toBool());
    QCOMPARE(dialog()->property("title").toString(), QStringLiteral("Edit Contact"));
    QCOMPARE(QuickItems::find(m_deck->view(), "groupBox")->property("currentText").toString(), QStringLiteral("Office"));
    QCOMPARE(QuickItems::find(m_deck->view(), "emailField")->property("text").toString(), QStringLiteral("ann@x.test"));
    click("cancelButton");
    QTRY_VERIFY(!dialog()->property("visible").toBool());
    // Collapsing this entry leaves only one edit button once the next contact is expanded, as
    // checked below.
    expand("contactEntry", "contactName", "Ann", false);

    expand("contactEntry", "contactName", "Pat");
    QList<QQuickItem *> editButtons = items("editButton");
    QCOMPARE(editButtons.size(), 1);
    click(editButtons.first());
    QTRY_VERIFY(dialog()->property("opened").toBool());
    QCOMPARE(QuickItems::find(m_deck->view(), "groupBox")->property("currentText").toString(), QStringLiteral("Support"));
    QCOMPARE(QuickItems::find(m_deck->view(), "emailField")->property("text").toString(), QString());
    // An older row holds its number as one string.
    QCOMPARE(QuickItems::find(m_deck->view(), "callField")->property("text").toString(), QStringLiteral("200"));
    // The name becomes "Pat Doe", and "200, 201" is split at the comma into ["200","201"]. The
    // chat list, id and group stay as stored.
    fillDialog({{"nameField", "pat Doe"}, {"callField", "200, 201"}});
    click("okButton");
    QTRY_VERIFY(!dialog()->property("visible").toBool());

    const StoredContact pat = storedContacts().value("Pat Doe");
    QCOMPARE(pat.id, QStringLiteral("id-pat"));
    QCOMPARE(pat.group, QStringLiteral("Support"));
    QCOMPARE(pat.data, json(R"({"call":["200","201"],"chat":["pat"]})"));
    QCOMPARE(storedContacts().value("Ann").group, QStringLiteral("Office"));
    // Unlike an add, an update carries the contact_id and goes out as the "update" action.
    const QList<BusPeer::Event> updates = m_agentManager->named(word(AgentBus::ContactUpdate));
    QCOMPARE(updates.size(), 1);
    QCOMPARE(json(updates.first().info.value(word(AgentBus::ContactInfo)).toString()),
             json(R"({"action":"update","contact_id":"id-pat","name":"Pat Doe","group":"Support",)"
                  R"("contact_data":{"call":["200","201"],"chat":["pat"]}})"));
}

void TestContactPages::deleteRemovesTheContactQuietly()
{
    addContact("1", "Ann", "Friends", R"({"call":["100"]})");
    openPages();
    expand("contactEntry", "contactName", "Ann");
    // Deleting sends nothing on the bus.
    click("deleteButton");
    QTRY_VERIFY(item("noContacts"));
    QVERIFY(storedContacts().isEmpty());
    QCOMPARE(m_agentManager->received.size(), 0);
    QCOMPARE(m_softphone->received.size(), 0);
}

void TestContactPages::contactActionsLeaveThePage()
{
    // The first contact has every channel and two numbers.
    addContact("1", "Ann", "Friends",
               R"({"call":["100","200"],"email":["ann@x.test"],"chat":["ann-chat"],"sm":["@ann"]})");
    addContact("2", "Bob", "Friends", R"({"call":"300"})");
    // A name with markup and data that is not JSON.
    addContact("3", "<b>Eve</b>", "Friends", "not json");
    // The numbers are kept as one string whose first part is blank.
    addContact("4", "Dee", "Friends", R"({"call":" , 400 ,401"})");
    openPages();

    expand("contactEntry", "contactName", "Ann");
    // The labels join each list with commas and no spaces.
    QCOMPARE(texts("callLabel"), QStringList{"Call : 100,200"});
    QCOMPARE(texts("emailLabel"), QStringList{"Email : ann@x.test"});
    QCOMPARE(texts("chatLabel"), QStringList{"Chat : ann-chat"});
    QCOMPARE(texts("smLabel"), QStringList{"SM : @ann"});

    UrlCatcher catcher;
    // mailto links go to the catcher's open slot instead of a mail program.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    click("callButton");
    click("chatButton");
    click("smButton");
    click("emailButton");
    // The catcher is local, so its handler is removed before any check can end the function.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

    // Two numbers show together, but only the first is dialled: joined they would be a third.
    QCOMPARE(m_softphone->named(word(AgentBus::MakeCall)).value(0).info,
             (QVariantMap{{word(AgentBus::DestNum), QStringLiteral("100")}}));
    QCOMPARE(m_chat->named(word(Words::StartChat)).value(0).info,
             (QVariantMap{{word(Words::ChatId), QStringLiteral("ann-chat")}}));
    QCOMPARE(m_sm->named(word(Words::StartSm)).value(0).info, (QVariantMap{{word(Words::SmId), QStringLiteral("@ann")}}));
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("mailto:ann@x.test"))});

    // Collapse Ann; Bob's single number shows and dials, and he has no other buttons.
    expand("contactEntry", "contactName", "Ann", false);
    expand("contactEntry", "contactName", "Bob");
    QCOMPARE(texts("callLabel"), QStringList{"Call : 300"});
    QCOMPARE(texts("emailLabel"), QStringList());
    // Only channels that hold data get buttons.
    QCOMPARE(items("chatButton").size(), 0);
    click("callButton");
    // Index 1 is the second MakeCall the call peer recorded.
    QCOMPARE(m_softphone->named(word(AgentBus::MakeCall)).value(1).info,
             (QVariantMap{{word(AgentBus::DestNum), QStringLiteral("300")}}));

    // A name with markup shows as typed; unreadable data shows no channels.
    expand("contactEntry", "contactName", "Bob", false);
    expand("contactEntry", "contactName", "<b>Eve</b>");
    QVERIFY(showsMarkupAsTyped(items("contactName").first()));
    // Data that does not parse shows no labels and no call button.
    QCOMPARE(texts("callLabel"), QStringList());
    QCOMPARE(items("callButton").size(), 0);

    // Numbers kept as one text with commas: the first that is not blank is dialled.
    expand("contactEntry", "contactName", "<b>Eve</b>", false);
    expand("contactEntry", "contactName", "Dee");
    click("callButton");
    // The blank part before the first comma is skipped, so 400 is dialled.
    QCOMPARE(m_softphone->named(word(AgentBus::MakeCall)).value(2).info,
             (QVariantMap{{word(AgentBus::DestNum), QStringLiteral("400")}}));
}

void TestContactPages::statusDotFollowsPresence()
{
    addContact("1", "Ann", "Friends", R"({"call":["4001"]})");
    addContact("2", "Bob", "Friends", R"({"email":["bob@x.test"]})");
    openPages();
    // One dot per contact in list order, both grey at first.
    const QList<QQuickItem *> dots = items("statusDot");
    QCOMPARE(dots.size(), 2);
    QCOMPARE(dots.at(0)->property("color").value<QColor>(), QColor("grey"));

    // Presence is set on the registry entry keyed by the first contact's number. The second
    // contact has no number, so no change reaches its dot.
    UserStatus *ann = userStatusRegistry()->obtain(UserStatusRegistry::keyOf("4001"), "Ann");
    ann->setDispState("Ready");
    ann->setState(3);
    QTRY_COMPARE(dots.at(0)->property("color").value<QColor>(), QColor("green"));
    ann->setState(2);
    QTRY_COMPARE(dots.at(0)->property("color").value<QColor>(), QColor("red"));
    QCOMPARE(dots.at(1)->property("color").value<QColor>(), QColor("grey"));
}

// Calls that join the history, on the shown page and behind the contacts page, lay out
// their rows without a script error.
void TestContactPages::historyRowsJoinWithoutWarnings()
{
    // Warnings are captured for the whole test, including the rows built behind the contacts tab.
    const LogCapture log;
    openPages();
    click("historyTab");
    QTRY_VERIFY(item("clearButton"));
    for (int call = 1; call <= 3; ++call) {
        saveHistory({{"item_uuid", QUuid::createUuid()}, {"cust_name", "Caller"}, {"cust_id", QString::number(1000 + call)},
                     {"item_type", "CALL"}, {"item_sub_type", call == 2 ? "Miss" : "In"}, {"origin_name", "main"}});
        // Counted after each save, so every row is laid out before the next one arrives.
        QTRY_COMPARE(items("historyEntry").size(), call);
    }
    click("contactsTab");
    // This row has no name and arrives while the history page is hidden.
    saveHistory({{"item_uuid", QUuid::createUuid()}, {"cust_id", "2001"}, {"item_type", "CALL"},
                 {"item_sub_type", "Out"}});
    click("historyTab");
    QTRY_COMPARE(items("historyEntry").size(), 4);
    // Only warnings from QML files count: a script error in a row's layout shows up here.
    const QStringList qmlWarnings = log.warnings().filter(QStringLiteral(".qml"));
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n'))));
}

void TestContactPages::historyShowsNewRowsAndFilters()
{
    openPages();
    click("historyTab");
    QTRY_VERIFY(item("clearButton"));
    QCOMPARE(items("historyEntry").size(), 0);

    saveHistory({{"item_uuid", QUuid::createUuid()}, {"cust_name", "Ann"}, {"cust_id", "1001"},
                 {"item_type", "CALL"}, {"item_sub_type", "In"}, {"start_time", "2026-12-14T09:30:00"},
                 {"origin_name", "main"}});
    // The types differ in case ("chat", "call", "CALL"). The filters below group them regardless
    // of case.
    saveHistory({{"item_uuid", "chat-1"}, {"cust_id", "visitor-7"}, {"item_type", "chat"},
                 {"item_sub_type", "Out"}, {"start_time", "2026-12-14T10:05:00"}});
    saveHistory({{"item_uuid", "call-2"}, {"cust_name", "<i>Mal</i>"}, {"cust_id", "1003"}, {"item_type", "call"},
                 {"item_sub_type", "Miss"}, {"start_time", "2026-12-14T11:00:00"}});
    // Newest first.
    QTRY_COMPARE(texts("customerLabel"), (QStringList{"<i>Mal</i>\n1003", "visitor-7", "Ann\n1001"}));
    QCOMPARE(texts("startLabel"), (QStringList{"14 Dec 11:00", "14 Dec 10:05", "14 Dec 09:30"}));
    QVERIFY(showsMarkupAsTyped(items("customerLabel").first()));
    // The last entry is the oldest, the first one saved. Its tip lists the origin_name account,
    // name and id, an empty comment and a zero duration.
    const QObject *details = items("historyEntry").last()->findChild<QObject *>("detailsTip");
    QVERIFY(details);
    QCOMPARE(details->property("text").toString(),
             QStringLiteral("\nAccount: main\nContact: Ann 1001\nComment: \nDuration: 00:00:00\n"));

    // Each filter replaces the last one rather than adding to it.
    click("filterChat");
    QTRY_COMPARE(texts("customerLabel"), QStringList{"visitor-7"});
    click("filterCall");
    QTRY_COMPARE(texts("customerLabel"), (QStringList{"<i>Mal</i>\n1003", "Ann\n1001"}));
    click("filterEmail");
    QTRY_COMPARE(texts("customerLabel"), QStringList());
    click("filterAll");
    QTRY_COMPARE(items("customerLabel").size(), 3);

    // Clearing empties the page and the ItemHistory table alike.
    click("clearButton");
    QTRY_COMPARE(items("historyEntry").size(), 0);
    QSqlQuery count(QSqlDatabase::database());
    QVERIFY(count.exec("SELECT count(*) FROM ItemHistory") && count.next());
    QCOMPARE(count.value(0).toInt(), 0);
}

void TestContactPages::historyShowsWholeIdsInTheNarrowestDock_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shown");
    // With no name only the id shows; with a name the label has two lines.
    QTest::newRow("id alone") << QString() << "visitor-7" << "visitor-7";
    QTest::newRow("name over id") << "Grace Hopper" << "customer-7" << "Grace Hopper\ncustomer-7";
}

// The details tip of a long comment wraps inside the narrowest dock instead of running past its edge.
void TestContactPages::historyDetailsTipStaysInTheDock()
{
    openPages();
    QDockWidget *dock = m_deck->dock();
    dock->resize(dock->minimumWidth(), dock->height());
    click("historyTab");
    QTRY_VERIFY(item("clearButton"));
    saveHistory({{"item_uuid", QUuid::createUuid()}, {"cust_name", "Grace Hopper"}, {"cust_id", "customer-7"},
                 {"item_type", "CALL"}, {"item_sub_type", "In"}, {"origin_name", "main"},
                 {"comment", "Asked for the invoice of the third quarter to be sent again to the accounts office"}});
    QTRY_COMPARE(items("historyEntry").size(), 1);
    QObject *tip = items("historyEntry").first()->findChild<QObject *>("detailsTip");
    QVERIFY(tip);
    // Making the tip visible opens it without hovering.
    tip->setProperty("visible", true);
    QTRY_VERIFY(tip->property("opened").toBool());
    auto *frame = tip->property("background").value<QQuickItem *>();
    // The tip's frame, in scene coordinates, must lie between 0 and the view's width.
    const QRectF shown = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
    QQuickWidget *view = m_deck->view();
    QVERIFY2(shown.left() >= 0 && shown.right() <= view->width(),
             qPrintable(QStringLiteral("%1..%2 of %3").arg(shown.left()).arg(shown.right()).arg(view->width())));
    auto *text = tip->property("contentItem").value<QQuickItem *>();
    // Wrapped text stays within its item's width, allowing half a pixel of slack.
    QVERIFY(text->property("contentWidth").toReal() <= text->width() + 0.5);
    tip->setProperty("visible", false);
}

// The customer shows whole, each of its lines unbroken, clear of the start time.
void TestContactPages::historyShowsWholeIdsInTheNarrowestDock()
{
    QFETCH(QString, name);
    QFETCH(QString, id);
    QFETCH(QString, shown);
    openPages();
    QDockWidget *dock = m_deck->dock();
    dock->resize(dock->minimumWidth(), dock->height());
    click("historyTab");
    QTRY_VERIFY(item("clearButton"));
    saveHistory({{"item_uuid", QUuid::createUuid()},
                 {"cust_name", name},
                 {"cust_id", id},
                 {"item_type", "CALL"},
                 {"item_sub_type", "In"},
                 {"start_time", "2026-12-14T10:05:00"}});
    QTRY_COMPARE(texts("customerLabel"), QStringList{shown});
    QQuickItem *label = item("customerLabel");
    QTRY_VERIFY2(!label->property("truncated").toBool(), qPrintable(QString::number(label->width())));
    // Example: "Grace Hopper\ncustomer-7" holds one newline, so it must lay out as exactly 2
    // lines, with no wrapping inside either line.
    QCOMPARE(label->property("lineCount").toInt(), shown.count('\n') + 1);
    // The rectangle uses the text's content size rather than the label's width, so only the drawn
    // text must stay clear of the start time.
    const QRectF customer = label->mapRectToScene(
        QRectF(0, 0, label->property("contentWidth").toReal(), label->property("contentHeight").toReal()));
    QQuickItem *start = item("startLabel");
    const QRectF startShown = start->mapRectToScene(QRectF(0, 0, start->width(), start->height()));
    QVERIFY2(!customer.intersects(startShown), qPrintable(QStringLiteral("%1 %2 %3 %4")
                                                              .arg(customer.right())
                                                              .arg(customer.bottom())
                                                              .arg(startShown.left())
                                                              .arg(startShown.top())));
}

void TestContactPages::historyActions()
{
    openPages();
    click("historyTab");
    // A row with no name shows its id alone, which the entry below is found by.
    saveHistory({{"item_uuid", "call-1"}, {"cust_id", "1001"}, {"item_type", "CALL"}, {"item_sub_type", "In"}});
    QTRY_COMPARE(texts("customerLabel"), QStringList{"1001"});

    expand("historyEntry", "customerLabel", "1001");
    click("historyCallButton");
    // Calling from history dials the row's cust_id.
    QCOMPARE(m_softphone->named(word(AgentBus::MakeCall)).value(0).info,
             (QVariantMap{{word(AgentBus::DestNum), QStringLiteral("1001")}}));

    // Adding from history switches back to the contacts tab at index 0.
    click("addToContactsButton");
    QTRY_COMPARE(QuickItems::find(m_deck->view(), "tabBar")->property("currentIndex").toInt(), 0);
    const StoredContact added = storedContacts().value("1001");
    // The contact is stored under its id as the name, in the "Family" group.
    QCOMPARE(added.group, QStringLiteral("Family"));
    // Stored as a list, like every other contact's numbers.
    QCOMPARE(added.data, json(R"({"call":["1001"]})"));
    QTRY_COMPARE(texts("contactName"), QStringList{"1001"});
    // This add sends no ContactUpdate to the agent manager, unlike one made from the dialog.
    QCOMPARE(m_agentManager->named(word(AgentBus::ContactUpdate)).size(), 0);
}

// Under the software renderer the style's press ripple stayed on screen over the tab left behind.
void TestContactPages::tabsLeaveNothingBehind()
{
    openPages();
    // The check is given the tab bar found in the dock's view.
    QuickItems::checkTabsLeaveNothingBehind(item("tabBar"));
}

VEXTO_TEST_MAIN(TestContactPages)
#include "tst_contactpages.moc"
