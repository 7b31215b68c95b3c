/*
 * Checks that the contact manager's call button starts a real call. It loads the softphone plugin
 * from its file, gives it a DataStore whose call group holds the PeerLine fixture's agent accounts
 * and a free UDP port, and waits for its agent-ready log line. It then shows the contact manager's
 * dock on the same EventManager bus and clicks a stored contact's name to reveal its call button.
 * Clicking the button must make the fixture peer ring once. The registrar must log an INVITE to
 * the stored number. The test then declines the call and waits until no call is live.
 */
#include "agentready.h"
#include "datastore.h"
#include "eventmanager.h"
#include "freeport.h"
#include "homeplugin.h"
#include "quickitems.h"
#include "peerline.h"
#include "rolodeckharness.h"
#include "testmain.h"

#include <QPluginLoader>
#include <QQuickItem>
#include <QScopeGuard>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>

// The contact manager's page next to the real softphone on one bus: the call
// button of a contact rings the fixture peer through the registrar.
namespace {

// One limit, in milliseconds, for the fixture's start, the agent's readiness, the ringing and the
// hang-up.
constexpr int WaitMs = 15000;

// Writes one row with contact id '1' and group 'Friends'. The caller verifies the result, so a
// refused insert fails the test before the page is built.
bool addContact(const QString &name, const QString &data)
{
    QSqlQuery insert(QSqlDatabase::database());
    insert.prepare(QStringLiteral("INSERT INTO Contact (contact_id, contact_name, group_id, contact_data) "
                                  "VALUES ('1', ?, 'Friends', ?)"));
    insert.addBindValue(name);
    insert.addBindValue(data);
    return insert.exec();
}

// Returns the first item with this objectName whose text equals the given text exactly, or
// nullptr. QTRY loops call it again until the list has filled.
QQuickItem *labelShowing(QQuickWidget *view, const QString &objectName, const QString &text)
{
    const QList<QQuickItem *> labels = QuickItems::findAll(view, objectName);
    for (QQuickItem *label : labels) {
        if (label->property("text").toString() == text)
            return label;
    }
    return nullptr;
}

} // namespace

class TestContactCall : public QObject
{
    Q_OBJECT
private slots:
    void callButtonRingsThePeer();
};

void TestContactCall::callButtonRingsThePeer()
{
    // QSignalSpy and queued connections need these types registered before any signal that carries
    // them is recorded.
    qRegisterMetaType<HomePluginInterface::ERingStatus>();
    qRegisterMetaType<HomePluginInterface::ELogLevel>();
    qRegisterMetaType<QHash<QString, QString>>();
    RolodeckHarness::prepareProcess();
    QVERIFY(RolodeckHarness::clearTables());
    // The contact's only number is agent2, which the INVITE check below expects as the target.
    QVERIFY(addContact(QStringLiteral("Ann"), QStringLiteral(R"({"call":["agent2"]})")));

    PeerLine line;
    QVERIFY(line.start(WaitMs));

    // The softphone reads its SIP accounts and port from this call group when it is told it has
    // loaded.
    DataStore *store = DataStore::instance(QStringLiteral("Vexto Tests"), QStringLiteral("contactcall"), qApp);
    store->writeGroupInfo("call",
                          {{"sip_account", line.agentAccounts()},
                           {"sip_port", FreePort::udp()}},
                          QStringLiteral("ProvisioningUser_Class"));
    EventManager bus;
    // The softphone from its plugin file, as the program loads it.
    QPluginLoader loader(QStringLiteral(VOXDOCK_PLUGIN));
    // The engine must stop while the SIP stack is still there, not at the process's exit.
    const auto unload = qScopeGuard([&loader] { loader.unload(); });
    // Null when the file does not load or its instance is not a HomePlugin; the loader's error
    // text then names the cause.
    auto *softphone = qobject_cast<HomePlugin *>(loader.instance());
    QVERIFY2(softphone, qPrintable(loader.errorString()));
    // The spy exists before the load status is sent, so the agent-ready line cannot be missed.
    QSignalSpy logs(softphone, &HomePlugin::logMessage);
    softphone->dataStore = store;
    softphone->eventManager = &bus;
    // The store and the bus are set first because the plugin uses them as it starts.
    softphone->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    QTRY_VERIFY_WITH_TIMEOUT(AgentReady::seenIn(logs), WaitMs);

    RolodeckHarness deck(&bus);
    QVERIFY(deck.showPage());
    QQuickItem *name = nullptr;
    // The list fills after the page is shown. Clicking the name expands the entry, which shows its
    // call button.
    QTRY_VERIFY((name = labelShowing(deck.view(), "contactName", "Ann")) != nullptr);
    QuickItems::click(deck.view(), name);
    QQuickItem *button = nullptr;
    QTRY_VERIFY((button = QuickItems::find(deck.view(), "callButton")) != nullptr && button->isVisible());
    QuickItems::settle(deck.view());

    // The spy is attached before the click so that a fast INVITE is still counted.
    QSignalSpy ringing(&line.peer, &SipPeerCore::callReceived);
    QuickItems::click(deck.view(), button);
    QTRY_COMPARE_WITH_TIMEOUT(ringing.size(), 1, WaitMs);
    // The X-sid header must parse as a UUID, not just be present.
    QVERIFY(!QUuid::fromString(line.peer.receivedHeader("X-sid")).isNull());
    QVERIFY(line.registrar.log().contains(QRegularExpression("REQ INVITE sip:agent2@[^ ]+ from sip:agent1@")));
    QVERIFY(line.peer.decline(486));
    // The call must be gone before the function returns and the scope guard unloads the plugin.
    QTRY_COMPARE_WITH_TIMEOUT(line.peer.liveCalls(), 0, WaitMs);
}

VEXTO_TEST_MAIN(TestContactCall)
#include "tst_contactcall.moc"
