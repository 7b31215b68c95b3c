#include "data/models/sqlmodeltypes.h"
#include "data/sqldatabase.h"
#include "datastore.h"
#include "eventmanager.h"
#include "fakesipengine.h"
#include "phone.h"
#include "qml/datastorage.h"
#include "quickitems.h"
#include "testmain.h"
#include "voxdock.h"

#include <QDockWidget>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStyleHints>
#include <QtTest>

#include <memory>

// The softphone's QML pages in a QML engine with the program's types.
namespace {

const QString Org = QStringLiteral("Vexto Tests");
const QString Marker = QStringLiteral("Pw-marker-q1x");
QStringList s_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Qt 5.15's controls say this of popups whose items have no window yet; it is not the page's.
    if (type != QtDebugMsg && type != QtInfoMsg && !message.contains(QLatin1String("item has no JS engine")))
        s_warnings << message;
}

// The settings frame as far as the pages use it.
const QByteArray FrameQml = R"(
import QtQuick 2.15
Item {
    id: settingRoot
    width: 900; height: 700
    property bool resetButtonState: true
    property bool saveButtonState: true
    property int restarts: 0
    property alias page: loader.item
    property alias source: loader.source
    signal saveButtonPressed()
    signal resetButtonPressed()
    function restartEngine() { restarts++ }
    Loader { id: loader; anchors.fill: parent }
}
)";

// Every text held by a property of the object tree.
QStringList propertyTexts(QObject *root)
{
    QStringList texts;
    QList<QObject *> objects = root->findChildren<QObject *>();
    objects.prepend(root);
    for (QObject *object : qAsConst(objects)) {
        const QMetaObject *meta = object->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QVariant value = meta->property(i).read(object);
            if (value.canConvert<QString>())
                texts << value.toString();
        }
    }
    return texts;
}

// The colour the window shows at a point of the item (item coordinates), as rendered now.
QColor shownColour(QQuickWindow *window, const QQuickItem *item, const QPointF &at)
{
    const QImage frame = window->grabWindow();
    return frame.pixelColor((item->mapToScene(at) * frame.devicePixelRatio()).toPoint());
}

// An opened popup's frame as the window shows it: its own colour inside, near the foot.
// The style's frame vanishes under the software renderer, leaving the page beneath
// (dimmed behind a modal dialog) there.
void verifyFrameShown(QQuickWindow *window, QObject *popup)
{
    QVERIFY(popup);
    QTRY_VERIFY(popup->property("opened").toBool());
    auto *frame = popup->property("background").value<QQuickItem *>();
    QVERIFY(frame);
    QTRY_COMPARE(shownColour(window, frame, QPointF(6, frame->height() - 4)), frame->property("color").value<QColor>());
}

// Scrolls the page's flickable, if any, until the item is in the window.
void bringIntoView(QQuickItem *item)
{
    for (QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (!parent->property("contentY").isValid() || !parent->property("contentItem").isValid())
            continue;
        auto *content = parent->property("contentItem").value<QQuickItem *>();
        const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
        parent->setProperty("contentY", qMax<qreal>(0, top - 40));
        return;
    }
}

// A button draws its own background: the window shows another colour just inside its
// left edge than just outside it (bare text under the software renderer otherwise).
bool drawsBackground(const QColor &inside, const QColor &outside)
{
    return inside != outside;
}

// The width a text field leaves its text between its paddings.
qreal textRoom(const QQuickItem *field)
{
    return field->width() - field->property("leftPadding").toReal() - field->property("rightPadding").toReal();
}

// The item and every item below it.
QList<QQuickItem *> descendants(QQuickItem *root)
{
    QList<QQuickItem *> all{root};
    for (int i = 0; i < all.size(); ++i)
        all << all.at(i)->childItems();
    return all;
}

// The item lies wholly inside the other (both in scene coordinates).
bool inside(const QQuickItem *item, const QQuickItem *container)
{
    const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRectF room = container->mapRectToScene(QRectF(0, 0, container->width(), container->height()));
    return room.contains(shown);
}

} // namespace

class TestVoxdockPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void homePageDialsAndShowsMessages();
    void settingsPageWritesWithItsTag();
    void accountPageWithoutPasswords();
    void editAccountChangesNothingUntilSave();
    void accountRowClickAndDoubleClick();
    void accountDialogNamesItsFields();
    void settingsWaitingForTheLastCallAreShown();
    void popupsAndButtonsDrawTheirFrames();
    void dialogsShowEveryFieldAtTheWindowsSize();
    void dockShowsTheWholeDialField();
    void conversationFitsTheDock();
    void dockTabsLeaveNothingBehind();
    void accountDialogTabsLeaveNothingBehind();

private:
    std::unique_ptr<QObject> frame(const QString &page, const QString &title);
    // The "SIP Account" page shown with its two accounts listed, or null.
    std::unique_ptr<QObject> accountPage();
    // The phone's dock shown at its narrowest and its page loaded, or null; with
    // `registered`, once the page shows the account registered.
    std::unique_ptr<QWidget> narrowDock(bool registered = false);
    QQuickItem *pageItem(QObject *root, const char *name) const;
    void verifyButtonDrawn(QQuickItem *button);

    DataStore *m_store = nullptr;
    std::unique_ptr<EventManager> m_bus;
    std::unique_ptr<FakeSipEngine> m_engine;
    std::unique_ptr<Voxdock> m_plugin;
    QQmlEngine *m_qml = nullptr;
    std::unique_ptr<QQuickView> m_window;
    int m_run = 0;
};

void TestVoxdockPages::initTestCase()
{
    m_store = DataStore::instance(Org, QStringLiteral("pages-0"), qApp);
    SQLDataBase::instance(qApp);
    // The program's style, whose popups and raised buttons lose their backgrounds
    // under the software renderer.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    DataStorage::registerQmlType();
    registerSqlModelTypes();
    qRegisterMetaType<HomePluginInterface::ERingStatus>();
    qInstallMessageHandler(collectWarnings);
}

void TestVoxdockPages::init()
{
    m_store->reopen(Org, QStringLiteral("pages-%1").arg(++m_run), qApp);
    const QJsonArray accounts{QJsonObject{{"name", "Sales line"}, {"user_id", "agent1"}, {"domain", "vexto.test"},
                                          {"password", Marker}, {"priority", 1}},
                              QJsonObject{{"name", "Backup <b>line</b>"}, {"user_id", "agent9"}, {"domain", "vexto.test"},
                                          {"password", Marker}, {"priority", 2}}};
    m_store->writeInfo("call", "sip_account", QString::fromUtf8(QJsonDocument(accounts).toJson()),
                       "ProvisioningUser_Class");
    m_store->writeInfo("call", "turn_password", Marker, "ProvisioningUser_Class");
    m_bus = std::make_unique<EventManager>();
    m_engine = std::make_unique<FakeSipEngine>();
    m_plugin = std::make_unique<Voxdock>(new Phone(m_engine.get(), nullptr));
    m_plugin->dataStore = m_store;
    m_plugin->eventManager = m_bus.get();
    m_plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    settle();
    emit m_engine->registrationStateChanged(m_plugin->phone()->accounts().at(0).accountId, true, "OK");
    settle();
    m_qml = new QQmlEngine;
    s_warnings.clear();
}

void TestVoxdockPages::cleanup()
{
    m_window.reset();
    delete m_qml;
    m_qml = nullptr;
    m_plugin.reset();
    m_engine.reset();
    m_bus.reset();
}

std::unique_ptr<QObject> TestVoxdockPages::frame(const QString &page, const QString &title)
{
    QQmlComponent component(m_qml);
    component.setData(FrameQml, QUrl(QStringLiteral("qrc:/test/Frame.qml")));
    std::unique_ptr<QObject> root(component.create());
    if (!root)
        return root;
    // Pages open dialogs: they need a window.
    m_window = std::make_unique<QQuickView>(m_qml, nullptr);
    m_window->resize(900, 700);
    qobject_cast<QQuickItem *>(root.get())->setParentItem(m_window->contentItem());
    m_window->show();
    root->setProperty("source", QUrl(page));
    QObject *item = root->property("page").value<QObject *>();
    if (item)
        m_plugin->settingPageLoaded(QUrl(page), title, item);
    return root;
}

std::unique_ptr<QObject> TestVoxdockPages::accountPage()
{
    std::unique_ptr<QObject> root = frame("qrc:/call/resource/qml/CallAccount.qml", "SIP Account");
    if (!root || !QTest::qWaitForWindowExposed(m_window.get()))
        return nullptr;
    auto *page = root->property("page").value<QObject *>();
    const auto listed = [page] { return page->property("accountModel").value<QObject *>()->property("count").toInt(); };
    if (!page || !QTest::qWaitFor([&] { return listed() == 2; }, 30000))
        return nullptr;
    return root;
}

void TestVoxdockPages::homePageDialsAndShowsMessages()
{
    std::unique_ptr<QWidget> dock(m_plugin->homeWidget(nullptr));
    auto *view = dock->findChild<QQuickWidget *>();
    QVERIFY(view);
    QTRY_COMPARE(view->status(), QQuickWidget::Ready);
    dock->show();
    QVERIFY(QTest::qWaitForWindowExposed(dock.get()));
    QObject *page = view->rootObject();
    QVERIFY(page);

    // A registration report reaches the banner.
    emit m_engine->registrationStateChanged(m_plugin->phone()->accounts().at(0).accountId, true, "OK");
    settle();
    QTRY_VERIFY(page->property("accountStatus").toBool());

    // " 2001 " and Return: dialled trimmed, the field emptied.
    auto *field = page->findChild<QQuickItem *>("numberField");
    QVERIFY(field);
    dock->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dock.get()));
    view->setFocus();
    field->forceActiveFocus();
    QTest::keyClicks(view, " 2001 ");
    QCOMPARE(field->property("text").toString(), QStringLiteral(" 2001 "));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_COMPARE(m_engine->dials.size(), 1);
    QCOMPARE(m_engine->dials.first().number, QStringLiteral("2001"));
    QCOMPARE(field->property("text").toString(), QString());
    QCOMPARE(page->property("previousCall").toString(), QStringLiteral("2001"));
    auto *redial = page->findChild<QQuickItem *>("redialButton");
    QVERIFY(QMetaObject::invokeMethod(redial, "clicked"));
    QTRY_COMPARE(m_engine->dials.size(), 2);

    // A long press on "1" dials the voicemail number of the speed dial.
    m_store->writeInfo("call", "speed_dial", R"({"1":"4000","2":""})", "setting_qml");
    auto *pad = page->findChild<QQuickItem *>("keyPad");
    QVERIFY(pad);
    QQuickItem *key1 = nullptr;
    for (QQuickItem *key : pad->childItems()) {
        if (key->objectName() == QLatin1String("key1"))
            key1 = key;
    }
    QVERIFY(key1);
    const QPoint centre = key1->mapToScene(QPointF(key1->width() / 2, key1->height() / 2)).toPoint();
    QTest::mousePress(view, Qt::LeftButton, {}, centre);
    QTest::qWait(1200);
    QTest::mouseRelease(view, Qt::LeftButton, {}, centre);
    QTRY_COMPARE(m_engine->dials.size(), 3);
    QCOMPARE(m_engine->dials.last().number, QStringLiteral("4000"));
    QCOMPARE(field->property("text").toString(), QString());

    // A message from an unknown number creates its chat contact and is stored as plain text
    // (a customer's own domain: one claiming the account's would have to come through the registrar).
    // Another host's sender is known by its full address, never by a name it chose.
    QSignalSpy notices(m_plugin.get(), &Voxdock::pushNotification);
    emit m_engine->pagerReceived(m_plugin->phone()->accounts().at(0).accountId, "2002", "Bea", "customer.example",
                                 "127.0.0.9:5070", "<b>hi</b>");
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("New message from 2002@customer.example"));
    QSqlQuery contacts(
        QStringLiteral("SELECT name, messageSeen FROM ChatContacts WHERE number = '2002@customer.example'"));
    QVERIFY(contacts.next());
    QCOMPARE(contacts.value(0).toString(), QStringLiteral("2002@customer.example"));
    QCOMPARE(contacts.value(1).toString(), QStringLiteral("1"));
    QSqlQuery messages(QStringLiteral("SELECT message FROM Conversations WHERE number = '2002@customer.example'"));
    QVERIFY(messages.next());
    QCOMPARE(messages.value(0).toString(), QStringLiteral("<b>hi</b>"));
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

void TestVoxdockPages::settingsPageWritesWithItsTag()
{
    std::unique_ptr<QObject> root = frame("qrc:/call/resource/qml/CallSettings.qml", "SIP Settings");
    QVERIFY(root);
    QObject *page = root->property("page").value<QObject *>();
    QVERIFY(page);
    QCOMPARE(page->property("sip_port").toString(), QStringLiteral("5060"));
    QVERIFY(!propertyTexts(root.get()).contains(Marker));

    QSignalSpy writes(m_store, &DataStore::dataChanged);
    QSignalSpy notices(page, SIGNAL(pushNotification(QString, bool)));
    page->setProperty("qos_checked", true);
    QVERIFY(QMetaObject::invokeMethod(root.get(), "saveButtonPressed"));
    QCOMPARE(m_store->getData("call", "qos_checked").toString(), QStringLiteral("true"));
    QVERIFY(std::any_of(writes.cbegin(), writes.cend(), [](const QList<QVariant> &w) {
        return w.at(1).toString() == QLatin1String("qos_checked") && w.at(2).toString() == QLatin1String("callSetting_qml");
    }));
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("SIP Settings is updated."));
    QVERIFY(m_plugin->phone()->isQosEnabled());

    // The port needs a restart: the warning, then Save writes and restarts the phone.
    const int starts = m_engine->starts;
    page->setProperty("sip_port", "5099");
    QVERIFY(QMetaObject::invokeMethod(root.get(), "saveButtonPressed"));
    QObject *warning = page->findChild<QObject *>("restartWarning");
    QVERIFY(warning->property("opened").toBool() || warning->property("visible").toBool());
    QVERIFY(QMetaObject::invokeMethod(warning, "accept"));
    QTRY_COMPARE(m_engine->starts, starts + 1);
    QCOMPARE(m_engine->port, 5099);

    // A write by another writer comes back into the page as text.
    m_store->writeInfo("call", "transport", "TLS", "ProvisioningUser_Class");
    QCOMPARE(page->property("transport").toString(), QStringLiteral("TLS"));
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

void TestVoxdockPages::accountPageWithoutPasswords()
{
    std::unique_ptr<QObject> root = frame("qrc:/call/resource/qml/CallAccount.qml", "SIP Account");
    QVERIFY(root);
    QObject *page = root->property("page").value<QObject *>();
    QVERIFY(page);
    QCOMPARE(root->property("saveButtonState").toBool(), false);
    auto *model = page->property("accountModel").value<QObject *>();
    QTRY_COMPARE(model->property("count").toInt(), 2);
    QVERIFY(!propertyTexts(root.get()).join('\n').contains(Marker));
    QVERIFY(!page->property("accountsJson").toString().contains("password"));

    // The list follows the controller.
    m_plugin->phone()->deleteAccount(1);
    QTRY_COMPARE(model->property("count").toInt(), 1);
    QVERIFY(page->property("accountsJson").toString().contains("Sales line"));

    // Setting an unregistered account as default is refused on the page.
    emit m_engine->registrationStateChanged(m_plugin->phone()->accounts().at(0).accountId, false, "Forbidden");
    settle();
    QObject *table = page->findChild<QObject *>("accountTable");
    table->setProperty("currentRow", 0);
    QVERIFY(QMetaObject::invokeMethod(page, "act", Q_ARG(QVariant, "default")));
    QObject *warning = page->findChild<QObject *>("accountWarning");
    QCOMPARE(warning->property("text").toString(),
             QStringLiteral("The account is not registered.\nAccount should be registered before settting it to default."));
    root.reset();
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

// "Edit account" opens the dialog filled with the chosen row; the account
// stays registered and default until Save.
void TestVoxdockPages::editAccountChangesNothingUntilSave()
{
    std::unique_ptr<QObject> root = accountPage();
    QVERIFY(root);
    QObject *page = root->property("page").value<QObject *>();
    Phone *phone = m_plugin->phone();
    const QUuid defaultId = phone->defaultAccountId();
    QCOMPARE(defaultId, phone->accounts().at(0).accountId);
    m_engine->operations.clear();

    page->findChild<QObject *>("accountTable")->setProperty("currentRow", 0);
    QVERIFY(QMetaObject::invokeMethod(page, "act", Q_ARG(QVariant, "edit")));
    QObject *dialog = page->findChild<QObject *>("accountDialog");
    QTRY_VERIFY(dialog->property("opened").toBool());
    const auto field = [page](const char *name) {
        return page->findChild<QObject *>(name)->property("text").toString();
    };
    QCOMPARE(field("accountNameField"), QStringLiteral("Sales line"));
    QCOMPARE(field("userField"), QStringLiteral("agent1"));
    QCOMPARE(field("domainField"), QStringLiteral("vexto.test"));
    QCOMPARE(field("passwordField"), QString());
    QObject *save = page->findChild<QObject *>("saveAccountButton");
    QVERIFY(save->property("enabled").toBool());
    settle();
    QCOMPARE(m_engine->operations, QStringList());
    QVERIFY(phone->accounts().at(0).registered);
    QCOMPARE(phone->defaultAccountId(), defaultId);

    // Save: the account is replaced with what the dialog holds, its password kept.
    page->findChild<QObject *>("accountNameField")->setProperty("text", "Sales line 2");
    QVERIFY(QMetaObject::invokeMethod(save, "clicked"));
    settle();
    QCOMPARE(phone->accounts().at(0).accountName, QStringLiteral("Sales line 2"));
    QCOMPARE(phone->accounts().at(0).sipUser, QStringLiteral("agent1"));
    QCOMPARE(phone->accounts().at(0).sipPass, Marker);
    QVERIFY(m_engine->operations.contains(QStringLiteral("unregister")));
    QCOMPARE(root->property("restarts").toInt(), 1);

    // Cancel on another row changes nothing at all.
    m_engine->operations.clear();
    page->findChild<QObject *>("accountTable")->setProperty("currentRow", 1);
    QVERIFY(QMetaObject::invokeMethod(page, "act", Q_ARG(QVariant, "edit")));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(field("accountNameField"), QStringLiteral("Backup <b>line</b>"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
    settle();
    QCOMPARE(m_engine->operations, QStringList());
    root.reset();
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

// A double-click on a row edits it; the single click's menu waits until no second click
// can come, so it never stands in the way.
void TestVoxdockPages::accountRowClickAndDoubleClick()
{
    std::unique_ptr<QObject> root = accountPage();
    QVERIFY(root);
    QObject *page = root->property("page").value<QObject *>();
    auto *table = pageItem(page, "accountTable");
    QObject *menu = page->findChild<QObject *>("accountMenu");
    QObject *dialog = page->findChild<QObject *>("accountDialog");
    // A row under the header.
    const QPoint row = table->mapToScene(QPointF(150, 40)).toPoint();
    QTest::mouseDClick(m_window.get(), Qt::LeftButton, {}, row);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QVERIFY(table->property("currentRow").toInt() >= 0);
    QCOMPARE(dialog->property("row"), table->property("currentRow"));
    QTest::qWait(2 * qApp->styleHints()->mouseDoubleClickInterval());
    QVERIFY(!menu->property("visible").toBool());
    QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
    QTRY_VERIFY(!dialog->property("visible").toBool());

    // Right after a click a second one may still come: the menu would be under it.
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, row);
    QVERIFY(!menu->property("visible").toBool());
    QTRY_VERIFY(menu->property("opened").toBool());
    QVERIFY(!dialog->property("visible").toBool());
    QVERIFY(QMetaObject::invokeMethod(menu, "close"));
    root.reset();
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

// A filled account shows what each field is, and every name shows whole.
void TestVoxdockPages::accountDialogNamesItsFields()
{
    std::unique_ptr<QObject> root = accountPage();
    QVERIFY(root);
    QObject *page = root->property("page").value<QObject *>();
    page->findChild<QObject *>("accountTable")->setProperty("currentRow", 0);
    QVERIFY(QMetaObject::invokeMethod(page, "act", Q_ARG(QVariant, "edit")));
    QObject *dialog = page->findChild<QObject *>("accountDialog");
    QTRY_VERIFY(dialog->property("opened").toBool());
    pageItem(dialog, "viaProxy")->setProperty("checked", true);
    settle();
    QStringList names;
    for (QQuickItem *item : descendants(dialog->property("contentItem").value<QQuickItem *>())) {
        if (!item->isVisible() || !item->inherits("QQuickLabel"))
            continue;
        names << item->property("text").toString();
        QVERIFY2(!item->property("truncated").toBool()
                     && item->property("contentWidth").toReal() <= item->width() + 0.5,
                 qPrintable(names.last()));
    }
    for (const char *name : {"Account Name:", "Priority:", "UserID:", "Password:", "Domain:", "Display Name:",
                             "Address:"})
        QVERIFY2(names.contains(QLatin1String(name)), name);
    root.reset();
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

// A settings change that needs a restart waits for the live call and the page
// says so, whether it restarts by itself or through the restart warning's Save.
void TestVoxdockPages::settingsWaitingForTheLastCallAreShown()
{
    const QUuid call = QUuid::createUuid();
    emit m_engine->callStateChanged(call, QvSIP::CONNECTED, "OK", 200);
    settle();
    std::unique_ptr<QObject> root = frame("qrc:/call/resource/qml/CallSettings.qml", "SIP Settings");
    QObject *page = root->property("page").value<QObject *>();
    QVERIFY(page);
    auto *note = page->findChild<QQuickItem *>("restartPendingNote");
    QVERIFY(note);
    QVERIFY(!note->isVisible());
    const int starts = m_engine->starts;

    page->setProperty("srtp", true);
    QVERIFY(QMetaObject::invokeMethod(root.get(), "saveButtonPressed"));
    QTRY_VERIFY(note->isVisible());
    QCOMPARE(m_engine->starts, starts);

    // A page opened meanwhile shows it too.
    root.reset();
    root = frame("qrc:/call/resource/qml/CallSettings.qml", "SIP Settings");
    page = root->property("page").value<QObject *>();
    note = page->findChild<QQuickItem *>("restartPendingNote");
    QVERIFY(note->isVisible());

    // The restart warning's Save waits for the call too.
    page->setProperty("sip_port", "5098");
    QVERIFY(QMetaObject::invokeMethod(root.get(), "saveButtonPressed"));
    QObject *warning = page->findChild<QObject *>("restartWarning");
    QVERIFY(warning->property("opened").toBool() || warning->property("visible").toBool());
    QVERIFY(QMetaObject::invokeMethod(warning, "accept"));
    QTest::qWait(700);
    QCOMPARE(m_engine->starts, starts);
    QVERIFY(note->isVisible());

    emit m_engine->callStateChanged(call, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    QTRY_COMPARE(m_engine->starts, starts + 1);
    QCOMPARE(m_engine->srtpMode, 1);
    QCOMPARE(m_engine->port, 5098);
    QTRY_VERIFY(!note->isVisible());
    root.reset();
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

std::unique_ptr<QWidget> TestVoxdockPages::narrowDock(bool registered)
{
    std::unique_ptr<QWidget> dock(m_plugin->homeWidget(nullptr));
    auto *view = dock->findChild<QQuickWidget *>();
    if (!view || !QTest::qWaitFor([view] { return view->status() == QQuickWidget::Ready; }))
        return nullptr;
    dock->resize(dock->minimumWidth(), 600);
    dock->show();
    if (!QTest::qWaitForWindowExposed(dock.get()))
        return nullptr;
    if (!registered)
        return dock;
    emit m_engine->registrationStateChanged(m_plugin->phone()->accounts().at(0).accountId, true, "OK");
    settle();
    QObject *page = view->rootObject();
    if (!QTest::qWaitFor([page] { return page->property("accountStatus").toBool(); }, 30000))
        return nullptr;
    return dock;
}

QQuickItem *TestVoxdockPages::pageItem(QObject *root, const char *name) const
{
    return root->findChild<QQuickItem *>(QLatin1String(name));
}

void TestVoxdockPages::verifyButtonDrawn(QQuickItem *button)
{
    QVERIFY(button);
    QVERIFY(button->isVisible());
    bringIntoView(button);
    const qreal middle = button->height() / 2;
    QTRY_VERIFY2(drawsBackground(shownColour(m_window.get(), button, QPointF(3, middle)),
                                 shownColour(m_window.get(), button, QPointF(-3, middle))),
                 qPrintable(button->objectName()));
}

// Under the software renderer (machines without usable OpenGL) the style's popups and
// raised buttons lose their backgrounds: the pages draw their own.
void TestVoxdockPages::popupsAndButtonsDrawTheirFrames()
{
    std::unique_ptr<QObject> settings = frame("qrc:/call/resource/qml/CallSettings.qml", "SIP Settings");
    QVERIFY(settings);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QObject *page = settings->property("page").value<QObject *>();
    verifyButtonDrawn(pageItem(page, "speedDialButton"));
    QObject *speedDial = page->findChild<QObject *>("speedDialDialog");
    QVERIFY(QMetaObject::invokeMethod(speedDial, "open"));
    verifyFrameShown(m_window.get(), speedDial);
    QVERIFY(QMetaObject::invokeMethod(speedDial, "reject"));
    QTRY_VERIFY(!speedDial->property("visible").toBool());
    QObject *warning = page->findChild<QObject *>("restartWarning");
    QVERIFY(QMetaObject::invokeMethod(warning, "open"));
    verifyFrameShown(m_window.get(), warning);
    QVERIFY(QMetaObject::invokeMethod(warning, "close"));
    QTRY_VERIFY(!warning->property("visible").toBool());
    auto *transport = pageItem(page, "transportBox");
    QObject *list = transport->property("popup").value<QObject *>();
    QVERIFY(QMetaObject::invokeMethod(list, "open"));
    verifyFrameShown(m_window.get(), list);
    QVERIFY(QMetaObject::invokeMethod(list, "close"));
    settings.reset();

    std::unique_ptr<QObject> accounts = frame("qrc:/call/resource/qml/CallAccount.qml", "SIP Account");
    QVERIFY(accounts);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    page = accounts->property("page").value<QObject *>();
    verifyButtonDrawn(pageItem(page, "addAccountButton"));
    verifyButtonDrawn(pageItem(page, "restartPhoneButton"));
    QObject *menu = page->findChild<QObject *>("accountMenu");
    QVERIFY(QMetaObject::invokeMethod(menu, "open"));
    verifyFrameShown(m_window.get(), menu);
    QVERIFY(QMetaObject::invokeMethod(menu, "close"));
    QTRY_VERIFY(!menu->property("visible").toBool());
    QObject *dialog = page->findChild<QObject *>("accountDialog");
    QVERIFY(QMetaObject::invokeMethod(dialog, "createAccount"));
    verifyFrameShown(m_window.get(), dialog);
    pageItem(dialog, "accountNameField")->setProperty("text", "Desk");
    pageItem(dialog, "userField")->setProperty("text", "agent7");
    pageItem(dialog, "domainField")->setProperty("text", "vexto.test");
    verifyButtonDrawn(pageItem(dialog, "saveAccountButton"));
    verifyButtonDrawn(pageItem(dialog, "cancelAccountButton"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "save"));
    QObject *question = page->findChild<QObject *>("registerQuestion");
    verifyFrameShown(m_window.get(), question);
    QVERIFY(QMetaObject::invokeMethod(question, "close"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QObject *accountWarning = page->findChild<QObject *>("accountWarning");
    QVERIFY(QMetaObject::invokeMethod(accountWarning, "open"));
    verifyFrameShown(m_window.get(), accountWarning);
    accounts.reset();
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

// The settings window opens at 700 x 650, its header taking 48: every field of the
// account and speed-dial dialogs shows in what is left.
void TestVoxdockPages::dialogsShowEveryFieldAtTheWindowsSize()
{
    const QSize pageSize(700, 602);
    std::unique_ptr<QObject> settings = frame("qrc:/call/resource/qml/CallSettings.qml", "SIP Settings");
    QVERIFY(settings);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    settings->setProperty("width", pageSize.width());
    settings->setProperty("height", pageSize.height());
    m_window->resize(pageSize);
    QObject *page = settings->property("page").value<QObject *>();
    auto *speedDial = qobject_cast<QQuickItem *>(
        page->findChild<QObject *>("speedDialDialog")->property("contentItem").value<QObject *>());
    QObject *speedDialPopup = page->findChild<QObject *>("speedDialDialog");
    QVERIFY(QMetaObject::invokeMethod(speedDialPopup, "open"));
    QTRY_VERIFY(speedDialPopup->property("opened").toBool());
    auto *speedDialFrame = speedDialPopup->property("background").value<QQuickItem *>();
    QVERIFY(inside(speedDialFrame, m_window->contentItem()));
    QList<QQuickItem *> fields;
    for (QQuickItem *item : descendants(speedDial)) {
        if (item->objectName() == QLatin1String("speedDialField"))
            fields << item;
    }
    QCOMPARE(fields.size(), 12);
    for (QQuickItem *field : qAsConst(fields))
        QVERIFY(inside(field, speedDial));
    settings.reset();

    std::unique_ptr<QObject> accounts = frame("qrc:/call/resource/qml/CallAccount.qml", "SIP Account");
    QVERIFY(accounts);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    accounts->setProperty("width", pageSize.width());
    accounts->setProperty("height", pageSize.height());
    m_window->resize(pageSize);
    page = accounts->property("page").value<QObject *>();
    QObject *dialog = page->findChild<QObject *>("accountDialog");
    QVERIFY(QMetaObject::invokeMethod(dialog, "createAccount"));
    pageItem(dialog, "viaProxy")->setProperty("checked", true);
    QTRY_VERIFY(dialog->property("opened").toBool());
    auto *content = dialog->property("contentItem").value<QQuickItem *>();
    auto *frameItem = dialog->property("background").value<QQuickItem *>();
    auto *footer = dialog->property("footer").value<QQuickItem *>();
    QVERIFY(inside(frameItem, m_window->contentItem()));
    QVERIFY(inside(footer, frameItem));
    for (const char *name : {"accountNameField", "userField", "passwordField", "domainField", "proxyField"}) {
        QQuickItem *field = pageItem(dialog, name);
        QTRY_VERIFY2(field->isVisible() && inside(field, content), name);
    }
    accounts.reset();
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

// The dock is 17 % of a 1280 pixel screen wide: the dial field's placeholder shows whole,
// and the buttons under it draw their backgrounds.
void TestVoxdockPages::dockShowsTheWholeDialField()
{
    std::unique_ptr<QWidget> dock = narrowDock(true);
    QVERIFY(dock);
    auto *view = dock->findChild<QQuickWidget *>();
    QObject *page = view->rootObject();
    auto *field = page->findChild<QQuickItem *>("numberField");
    QVERIFY(field);
    const QFontMetricsF metrics(field->property("font").value<QFont>());
    const qreal room = textRoom(field);
    QTRY_VERIFY2(metrics.horizontalAdvance(field->property("placeholderText").toString()) <= room,
                 qPrintable(QString::number(room)));
    for (const char *name : {"redialButton", "imChatButton"}) {
        auto *button = page->findChild<QQuickItem *>(name);
        QVERIFY(button);
        const qreal middle = button->height() / 2;
        QTRY_VERIFY2(QuickItems::shownColour(view, button, QPointF(3, middle))
                         != QuickItems::shownColour(view, button, QPointF(-3, middle)),
                     name);
    }
    // The chat list's search field: its placeholder holds only characters its font draws
    // (a missing glyph shows as a box), and shows whole.
    page->findChild<QObject *>("tabs")->setProperty("currentIndex", 1);
    auto *chatSearch = page->findChild<QQuickItem *>("chatSearchField");
    QVERIFY(chatSearch);
    QTRY_VERIFY(chatSearch->isVisible() && chatSearch->width() > 0);
    const QString chatPlaceholder = chatSearch->property("placeholderText").toString();
    const QFontMetricsF chatMetrics(chatSearch->property("font").value<QFont>());
    for (const uint code : chatPlaceholder.toUcs4())
        QVERIFY2(chatMetrics.inFontUcs4(code), qPrintable(QString::number(code, 16)));
    const qreal chatRoom = textRoom(chatSearch);
    QVERIFY2(chatMetrics.horizontalAdvance(chatPlaceholder.trimmed()) <= chatRoom,
             qPrintable(QString::number(chatRoom)));
}

// A conversation opened in the narrowest dock: its header draws the theme's colour under
// white text, its menu draws a frame, and the compose field's placeholder shows whole.
void TestVoxdockPages::conversationFitsTheDock()
{
    std::unique_ptr<QWidget> dock = narrowDock();
    QVERIFY(dock);
    auto *view = dock->findChild<QQuickWidget *>();
    QObject *page = view->rootObject();
    // Before the account is enabled its banner's title wraps within the dock.
    auto *bannerTitle = page->findChild<QQuickItem *>("accountBannerTitle");
    QVERIFY(bannerTitle);
    QTRY_VERIFY(bannerTitle->isVisible() && bannerTitle->width() > 0);
    QVERIFY2(bannerTitle->property("contentWidth").toReal() <= bannerTitle->width(),
             qPrintable(QString::number(bannerTitle->property("contentWidth").toReal())));
    QVERIFY(QMetaObject::invokeMethod(page, "gotoChat", Q_ARG(QString, "Grace Hopper"), Q_ARG(QString, "2003"),
                                      Q_ARG(QString, "")));
    QQuickItem *header = nullptr;
    QTRY_VERIFY((header = page->findChild<QQuickItem *>("conversationHeader")) && header->width() > 0);
    // The page slides in from the side.
    QTRY_COMPARE(header->mapToScene(QPointF(0, 0)).x(), 0.0);
    auto *headerFill = header->property("background").value<QQuickItem *>();
    QTRY_COMPARE(QuickItems::shownColour(view, header, QPointF(header->width() / 2, 3)),
                 headerFill->property("color").value<QColor>());

    auto *field = page->findChild<QQuickItem *>("composeField");
    QVERIFY(field);
    const QFontMetricsF metrics(field->property("font").value<QFont>());
    const qreal room = textRoom(field);
    QVERIFY2(metrics.horizontalAdvance(field->property("placeholderText").toString()) <= room,
             qPrintable(QString::number(room)));

    QObject *menu = page->findChild<QObject *>("conversationMenu");
    QVERIFY(menu);
    QVERIFY(QMetaObject::invokeMethod(menu, "open"));
    QTRY_VERIFY(menu->property("opened").toBool());
    auto *menuFrame = menu->property("background").value<QQuickItem *>();
    QTRY_COMPARE(QuickItems::shownColour(view, menuFrame, QPointF(6, menuFrame->height() - 4)),
                 menuFrame->property("color").value<QColor>());
    QVERIFY2(s_warnings.isEmpty(), qPrintable(s_warnings.join('\n')));
}

// A click on a tab leaves nothing drawn behind once the underline has moved: under the
// software renderer the style's press ripple spread past the tab and stayed on screen.
void TestVoxdockPages::dockTabsLeaveNothingBehind()
{
    std::unique_ptr<QWidget> dock = narrowDock(true);
    QVERIFY(dock);
    auto *tabs = dock->findChild<QQuickWidget *>()->rootObject()->findChild<QQuickItem *>("tabs");
    QuickItems::checkTabsLeaveNothingBehind(tabs);
    if (QTest::currentTestFailed())
        return;
    // Below the tabs, where the style's ripple spread into the number field.
    const qreal below = tabs->height() + 4;
    QTRY_COMPARE(QuickItems::onScreen(tabs, QPointF(tabs->width() / 4, below)),
                 QuickItems::onScreen(tabs, QPointF(tabs->width() - 4, below)));
}

// The account dialog's tabs, drawn over the settings page in a widget as the settings
// window shows it: there the software renderer kept the style's ripple on screen.
void TestVoxdockPages::accountDialogTabsLeaveNothingBehind()
{
    std::unique_ptr<QObject> root = accountPage();
    QVERIFY(root);
    QQuickWidget host(m_qml, nullptr);
    host.resize(m_window->size());
    qobject_cast<QQuickItem *>(root.get())->setParentItem(host.quickWindow()->contentItem());
    m_window->hide();
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto *page = root->property("page").value<QObject *>();
    auto *dialog = page->findChild<QObject *>("accountDialog");
    QVERIFY(dialog);
    QVERIFY(QMetaObject::invokeMethod(dialog, "createAccount"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QuickItems::checkTabsLeaveNothingBehind(dialog->findChild<QQuickItem *>("accountTabs"));
}

VEXTO_TEST_MAIN(TestVoxdockPages)
#include "tst_voxdockpages.moc"
