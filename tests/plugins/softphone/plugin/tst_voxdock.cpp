/*
 * Drives the Voxdock plugin end to end over a Phone built on a FakeSipEngine, an EventManager bus
 * and a DataStore seeded with two SIP accounts, and checks what the plugin sends out for each
 * input. Every test starts from init(), which reopens the store under a new name, writes the
 * accounts and wires fresh bus members and signal spies. Most tests then call load() so the phone
 * is started and both accounts are registered. Inputs arrive as bus events through send(), as
 * signals emitted on the engine, or as JSON requests passed to signalFromSockets. Outputs are read
 * back from the bus members' recorded events, the engine's dials and operations lists, and the
 * spies on the plugin's signals.
 */
#include "busmember.h"
#include "contractcheck.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "fakesipengine.h"
#include "phone.h"
#include "testmain.h"
#include "voxdock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Organisation name used both for the first store instance and for every per-test reopen.
const QString Org = QStringLiteral("Vexto Tests");
// Writer name passed to writeInfo when init() seeds the account list.
const QString Provisioning = QStringLiteral("ProvisioningUser_Class");
const QString NullBraced = QUuid().toString();

// Proxy of account 0 in accounts(), and also the registrar argument of the pager message in
// remoteCommandsAndMessages.
const QString Registrar = QStringLiteral("127.0.0.1:5060");

// Builds the account list that init() stores under call/sip_account, as compact JSON. Index 0 is
// "Sales line" (agent1, priority 1, with a proxy) and index 1 is "Support line" (agent2, priority
// 2, no proxy). The tests expect the phone to keep this order, so registeredAccount(1) leads to
// account_name "Support line" and account_id "agent2".
QString accounts()
{
    const QJsonArray list{QJsonObject{{"name", "Sales line"},
                                      {"user_id", "agent1"},
                                      {"domain", "vexto.test"},
                                      {"password", "pw"},
                                      {"priority", 1},
                                      {"proxy", Registrar}},
                          QJsonObject{{"name", "Support line"},
                                      {"user_id", "agent2"},
                                      {"domain", "vexto.test"},
                                      {"password", "pw"},
                                      {"priority", 2}}};
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

} // namespace

// Each private slot is one test; a slot with a _data twin runs once for each row that the twin
// adds.
class TestVoxdock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void contractAnswers();
    void loadOnlyOnLoadedStatus();
    void contactsAskedWhenManagerRegistered();
    void makeCallCommand_data();
    void makeCallCommand();
    void callCommandsReachPhone_data();
    void callCommandsReachPhone();
    void attendedTransferFailureReachesTheRequester();
    void blindTransferFailureReachesTheRequester();
    void callPlacedOnATransferRequestIsOffered();
    void incomingCallOfferedAndFollowed();
    void offerComesBeforeTheRing_data();
    void offerComesBeforeTheRing();
    void callReportsDuringItsOfferComeAfterIt_data();
    void callReportsDuringItsOfferComeAfterIt();
    void outgoingCallPopsAndSecondCallTone();
    void socketStateNames();
    void sipHeadersAndConferences();
    void audioAndQualityReplies();
    void remoteCommandsAndMessages_data();
    void remoteCommandsAndMessages();
    void presenceAndContactsReachPhone();
    void socketCommands_data();
    void socketCommands();
    void socketCommandsOnAStoppedPhone();
    void socketCallCommandsAndSessionCalls();

private:
    void load();
    // Reads the phone's own account list, so it only has entries once load() has let the phone
    // read the stored accounts; index 0 and 1 follow the order in accounts().
    QUuid registeredAccount(int index) const { return m_phone->accounts().at(index).accountId; }
    // Sends one event from m_sender to the plugin and waits for it to settle; see its definition
    // for the precondition.
    void send(const QString &eventClass, const QString &eventName, const QVariantMap &info);

    // Process-wide store created in initTestCase and only reopened per test, so it is not owned by
    // this class.
    DataStore *m_store = nullptr;
    std::unique_ptr<EventManager> m_bus;
    std::unique_ptr<FakeSipEngine> m_engine;
    std::unique_ptr<Voxdock> m_plugin;
    Phone *m_phone = nullptr;
    // The only member created with the third argument "Call"; call broadcasts such as
    // outgoing_call, incoming_call, call_state, media_state and the audio replies are read from
    // it.
    std::unique_ptr<BusMember> m_panel;
    // Source address of every send(), so direct replies such as call_initiated, quality and the
    // transfer results are recorded here.
    std::unique_ptr<BusMember> m_sender;
    // Named AGENT_MANAGER so the plugin can find it; presence changes arrive here as agent_state.
    std::unique_ptr<BusMember> m_agentManager;
    // Spies on the plugin's outgoing signals. They are recreated in init(), so every test counts
    // from zero.
    std::unique_ptr<QSignalSpy> m_offers;
    std::unique_ptr<QSignalSpy> m_pops;
    std::unique_ptr<QSignalSpy> m_rings;
    std::unique_ptr<QSignalSpy> m_sockets;
    std::unique_ptr<QSignalSpy> m_cancels;
    std::unique_ptr<QSignalSpy> m_logs;
    std::unique_ptr<QSignalSpy> m_notices;
    // Suffix counter for the store name, so each test gets its own store, named voxdock-1,
    // voxdock-2 and so on.
    int m_run = 0;
};

// Runs once before all tests. It registers the argument types of the spied signals so that
// QSignalSpy can record them.
void TestVoxdock::initTestCase()
{
    qRegisterMetaType<HomePluginInterface::ERingStatus>();
    qRegisterMetaType<HomePluginInterface::ELogLevel>();
    qRegisterMetaType<QHash<QString, QString>>();
    // Creates the shared store under voxdock-0 with qApp as parent; init() never uses this name
    // again.
    m_store = DataStore::instance(Org, QStringLiteral("voxdock-0"), qApp);
}

void TestVoxdock::init()
{
    // Pre-increment means the first test opens voxdock-1, so no test sees data written by an
    // earlier one, such as allow_dial_string or use_presence_from.
    m_store->reopen(Org, QStringLiteral("voxdock-%1").arg(++m_run), qApp);
    // The accounts must be in the store before the phone starts, because load() registers accounts
    // 0 and 1 and expects both to exist.
    m_store->writeInfo("call", "sip_account", accounts(), Provisioning);
    m_bus = std::make_unique<EventManager>();
    m_engine = std::make_unique<FakeSipEngine>();
    // The engine is handed in here, so signals emitted on m_engine in the tests reach this phone.
    m_phone = new Phone(m_engine.get(), nullptr);
    m_plugin = std::make_unique<Voxdock>(m_phone);
    // Both pointers are set before any load status is given; homePluginLoadStatus and send() go
    // through them.
    m_plugin->dataStore = m_store;
    m_plugin->eventManager = m_bus.get();
    m_panel = std::make_unique<BusMember>(m_bus.get(), "PANEL", "Call");
    m_sender = std::make_unique<BusMember>(m_bus.get(), "SENDER", QString());
    // Every member is created after the bus, because each one registers itself on it.
    m_agentManager = std::make_unique<BusMember>(m_bus.get(), "AGENT_MANAGER", QString());
    // Spies are attached before any input, so signals emitted during load() are counted too; for
    // example, the version log line is m_logs->first().
    m_offers = std::make_unique<QSignalSpy>(m_plugin.get(), &Voxdock::offerItem);
    m_pops = std::make_unique<QSignalSpy>(m_plugin.get(), &Voxdock::screenPop);
    m_rings = std::make_unique<QSignalSpy>(m_plugin.get(), &Voxdock::changeRingToneState);
    m_sockets = std::make_unique<QSignalSpy>(m_plugin.get(), &Voxdock::publishEventToSockets);
    m_cancels = std::make_unique<QSignalSpy>(m_plugin.get(), &Voxdock::cancelOffer);
    m_logs = std::make_unique<QSignalSpy>(m_plugin.get(), &Voxdock::logMessage);
    m_notices = std::make_unique<QSignalSpy>(m_plugin.get(), &Voxdock::pushNotification);
}

// Teardown runs from the observers down to the objects they watch.
void TestVoxdock::cleanup()
{
    // The spies are dropped before the plugin they are connected to.
    m_offers.reset();
    m_pops.reset();
    m_rings.reset();
    m_sockets.reset();
    m_cancels.reset();
    m_logs.reset();
    m_notices.reset();
    // The plugin goes before the engine and bus, because it holds a pointer to the bus and drives
    // the phone that uses the engine.
    m_plugin.reset();
    m_panel.reset();
    m_sender.reset();
    m_agentManager.reset();
    m_engine.reset();
    m_bus.reset();
}

// Starts the plugin and registers both accounts. Tests that call it can then dial, receive calls
// and be reached on the bus under "CALL".
void TestVoxdock::load()
{
    // Only PLUGIN_LOADED starts the phone; loadOnlyOnLoadedStatus shows that the other statuses do
    // nothing.
    m_plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    settle();
    // Both registrations are reported as successful, so the phone can choose a default account;
    // makeCallCommand dials from it when no acc_id is given.
    emit m_engine->registrationStateChanged(registeredAccount(0), true, "OK");
    emit m_engine->registrationStateChanged(registeredAccount(1), true, "OK");
    settle();
    // A failing QVERIFY returns only from this helper; the calling test goes on but is still
    // marked as failed.
    QVERIFY(!m_phone->defaultAccountId().isNull());
}

void TestVoxdock::send(const QString &eventClass, const QString &eventName, const QVariantMap &info)
{
    // The target is whatever address is registered as "CALL", which is only filled after load();
    // without load() the lookup gives a null address and the QVERIFY fails.
    QVERIFY(m_bus->sendEvent(m_bus->registeredNames().value("CALL"), m_sender->address, eventClass, eventName, info));
    // Settling here lets each test check replies right after send() returns.
    settle();
}

// Checks the static answers the plugin gives to the host: no required home members are missing,
// and it reports fixed names, setting pages, widget area 4 and an empty session action list.
void TestVoxdock::contractAnswers()
{
    QCOMPARE(ContractCheck::missingHome(m_plugin.get()), QStringList());
    // Key order is compared, so "SIP Account" must sort before "SIP Settings".
    QCOMPARE(m_plugin->settingPages().keys(), (QStringList{"SIP Account", "SIP Settings"}));
    QCOMPARE(m_plugin->settingPages().value("SIP Settings"), QUrl("qrc:/call/resource/qml/CallSettings.qml"));
    QCOMPARE(m_plugin->pluginName(), QStringLiteral("Call"));
    QCOMPARE(m_plugin->sessionPluginName(), QStringLiteral("Voxpane"));
    QCOMPARE(m_plugin->homeWidgetName(), QStringLiteral("Phone"));
    QCOMPARE(m_plugin->homeWidgetArea(), 4);
    QVERIFY(m_plugin->sessionActions().isEmpty());
    QVERIFY(!m_plugin->pluginIcon().isNull());
}

// The LOADING and LOAD_FAILED statuses must leave no trace: no log, no "CALL" name on the bus and
// no engine start.
void TestVoxdock::loadOnlyOnLoadedStatus()
{
    m_plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADING);
    m_plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOAD_FAILED);
    settle();
    QVERIFY(m_logs->isEmpty());
    QVERIFY(!m_bus->registeredNames().contains("CALL"));
    QCOMPARE(m_engine->starts, 0);

    load();
    // Log arguments are (level, class name, text); the first log after load is the version line,
    // whose build info tail is not fixed.
    QVERIFY(m_logs->first().at(2).toString().startsWith("Phone plugin is loaded, Version : 2.5.1.0 , Build Info : "));
    QCOMPARE(m_logs->first().at(1).toString(), QStringLiteral("Voxdock_Class"));
    QCOMPARE(m_bus->registeredNames().value("CALL"), m_plugin->address());
    // One load gives exactly one engine start, and both stored accounts reach the phone.
    QCOMPARE(m_engine->starts, 1);
    QCOMPARE(m_phone->accounts().size(), 2);
}

// The contact list is only requested once the contacts member named below exists on the bus;
// before that, pluginLoadingComplete only logs.
void TestVoxdock::contactsAskedWhenManagerRegistered()
{
    load();
    m_plugin->pluginLoadingComplete();
    QCOMPARE(m_logs->last().at(2).toString(), QStringLiteral("Agent manager is not ready or plugin is not loaded"));
    // Registering this member is what turns the second pluginLoadingComplete call into a
    // get_contacts request.
    BusMember contacts(m_bus.get(), "Rolodeck", QString());
    m_plugin->pluginLoadingComplete();
    QCOMPARE(contacts.names(), QStringList{"get_contacts"});
    // Recorded events are (class, name, from, info), so these lines check the class and that the
    // request comes from the plugin's own address.
    QCOMPARE(contacts.events.first().at(0).toString(), QStringLiteral("ROLODECK"));
    QCOMPARE(contacts.events.first().at(2).toUuid(), m_plugin->address());
}

// Each row is one bus make_call request together with what the call should look like afterwards.
void TestVoxdock::makeCallCommand_data()
{
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<int>("account");   // index of the account dialled from; -1 the default
    QTest::addColumn<QString>("sessionHeader"); // empty: a new one is made

    // Padded number " 2001 " is trimmed to "2001" for the dial, while the reply echoes the
    // untrimmed value; the given X-sid "s-1" is kept. This is the only row with a call_type, 2.
    QTest::newRow("session, headers kept") << QVariantMap{{"dest_num", " 2001 "}, {"call_type", 2},
                                                          {"headers", QVariantMap{{"X-sid", "s-1"}, {"X-CL-NUM", 42}}}}
                                           << true << -1 << "s-1";
    // The mere presence of no_session, even false, makes the call go without an offer or screen
    // pop.
    QTest::newRow("no session whatever its value") << QVariantMap{{"dest_num", "2001"}, {"no_session", false}}
                                                   << false << -1 << "";
    // The null acc_id here is replaced in the test by account 1's id, so the call is dialled from
    // "Support line".
    QTest::newRow("explicit account") << QVariantMap{{"dest_num", "2001"}, {"acc_id", QVariant()}} << true << 1 << "";
}

// Sends make_call on the bus with a fresh created_by, then checks the dial, the reply to the
// sender and the call's own broadcasts.
void TestVoxdock::makeCallCommand()
{
    QFETCH(QVariantMap, info);
    QFETCH(bool, offered);
    QFETCH(int, account);
    QFETCH(QString, sessionHeader);
    load();
    const QUuid reference = QUuid::createUuid();
    info.insert("created_by", reference);
    if (account >= 0)
        info.insert("acc_id", registeredAccount(account));
    send("ANY", "make_call", info);

    // Exactly one dial per request.
    QCOMPARE(m_engine->dials.size(), 1);
    const FakeSipEngine::Dial dial = m_engine->dials.first();
    QCOMPARE(dial.number, QStringLiteral("2001"));
    QCOMPARE(dial.account, account >= 0 ? registeredAccount(account) : m_phone->defaultAccountId());
    // With an explicit account the dial carries a null reference; otherwise it carries the
    // created_by value.
    QCOMPARE(dial.reference, account >= 0 ? QUuid() : reference);
    // An X-sid the request did not give is generated as a UUID without braces.
    if (sessionHeader.isEmpty())
        QVERIFY(!QUuid(dial.headers.value("X-sid")).isNull() && !dial.headers.value("X-sid").startsWith('{'));
    else
        QCOMPARE(dial.headers.value("X-sid"), sessionHeader);

    // The reply to the sender.
    const QVariantMap reply = m_sender->last("call_initiated");
    // The reply goes back to the sender with class "CALL" and status false, carries the braced
    // call id and has exactly seven keys.
    QCOMPARE(m_sender->events.last().at(0).toString(), QStringLiteral("CALL"));
    QCOMPARE(reply.value("status").toBool(), false);
    const QUuid callId(reply.value("call_uuid").toString());
    QVERIFY(reply.value("call_uuid").toString().startsWith('{'));
    QCOMPARE(reply.value("dest_num").toString(), info.value("dest_num").toString());
    QCOMPARE(reply.value("created_by").toUuid(), reference);
    QCOMPARE(reply.value("call_type").toInt(), info.value("call_type").toInt());
    QCOMPARE(reply.keys().size(), 7);

    // The call's own events.
    const QVariantMap outgoing = m_panel->last("outgoing_call");
    // The outgoing_call broadcast names the same call, and its no_session flag is the opposite of
    // the row's offered flag.
    QCOMPARE(outgoing.value("call_uuid").toUuid(), callId);
    QCOMPARE(outgoing.value("no_session").toBool(), !offered);
    const QJsonObject headers = outgoing.value("headers").toJsonObject();
    QCOMPARE(headers.value("X-sid").toString(), dial.headers.value("X-sid"));
    // The socket message is dialing_call; its item_uuid is the bare form of the same id.
    const QJsonObject dialing = socketEnvelope(*m_sockets, "dialing_call");
    QCOMPARE(dialing.value("payload").toObject().value("item_uuid").toString(), callId.toString(QUuid::WithoutBraces));
    // Offer and pop come together: both appear for an offered call and neither appears for a
    // no_session call.
    QCOMPARE(m_offers->size(), offered ? 1 : 0);
    QCOMPARE(m_pops->size(), offered ? 1 : 0);
    if (!offered)
        return;
    // Offer record for an outgoing call: 11 keys, the braced id, sub type OUTGOING_CALL and the
    // dialled number as cust_id.
    const QJsonObject record = m_offers->first().at(0).toJsonDocument().object();
    QCOMPARE(record.keys().size(), 11);
    QCOMPARE(record.value("item_uuid").toString(), callId.toString());
    QCOMPARE(record.value("item_sub_type").toString(), QStringLiteral("OUTGOING_CALL"));
    QCOMPARE(record.value("cust_id").toString(), info.value("dest_num").toString());
    // Dialling from the default account leaves account_name and account_id empty; only an explicit
    // acc_id fills them, here with "Support line" and "agent2".
    QCOMPARE(record.value("account_name").toString(), account >= 0 ? QStringLiteral("Support line") : QString());
    QCOMPARE(record.value("account_id").toString(), account >= 0 ? QStringLiteral("agent2") : QString());
    // For an outgoing call the two flags after the record are false then true, the reverse of an
    // incoming call.
    QCOMPARE(m_offers->first().at(1).toBool(), false);
    QCOMPARE(m_offers->first().at(2).toBool(), true);
    QCOMPARE(m_pops->first().at(1).toString(), QStringLiteral("Outgoing_Dialing"));
    const auto popHeaders = m_pops->first().at(2).value<QHash<QString, QString>>();
    QCOMPARE(popHeaders.value("uuid"), callId.toString(QUuid::WithoutBraces));
    // The pop's session_uuid is the offer's fourth argument without braces, and its uuid matches
    // the uuid header of outgoing_call.
    QCOMPARE(popHeaders.value("session_uuid"), m_offers->first().at(3).toUuid().toString(QUuid::WithoutBraces));
    QCOMPARE(popHeaders.value("n"), info.value("dest_num").toString());
    QVERIFY(QDateTime::fromString(popHeaders.value("st"), Qt::ISODate).isValid());
    QCOMPARE(headers.value("uuid").toString(), popHeaders.value("uuid"));
}

// Each row gives one bus command and the single line the engine should record for it. The engine
// writes a call id in braced form.
void TestVoxdock::callCommandsReachPhone_data()
{
    QTest::addColumn<QString>("eventClass");
    QTest::addColumn<QString>("eventName");
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<QString>("operation");

    const QUuid call("{5a0c3b1e-0000-4000-8000-000000000001}");
    const QUuid other("{5a0c3b1e-0000-4000-8000-000000000002}");
    // Braced text of the call id; every expected operation ends with it.
    const QString id = call.toString();
    QTest::newRow("reject") << "Call" << "reject" << QVariantMap{{"call_uuid", call}} << "reject " + id;
    // The call id given as text still reaches the phone as the same id.
    QTest::newRow("accept as text") << "Call" << "accept" << QVariantMap{{"call_uuid", id}} << "accept " + id;
    QTest::newRow("hold") << "Call" << "hold" << QVariantMap{{"call_uuid", call}} << "hold " + id;
    QTest::newRow("unhold") << "Call" << "unhold" << QVariantMap{{"call_uuid", call}} << "unhold " + id;
    QTest::newRow("mute") << "Call" << "mute" << QVariantMap{{"call_uuid", call}} << "mute " + id;
    QTest::newRow("unmute") << "Call" << "unmute" << QVariantMap{{"call_uuid", call}} << "unmute " + id;
    // hangup is handled whatever the event class, here a class that carries contact updates.
    QTest::newRow("hangup, any class") << "CONTACT_UPDATE" << "hangup" << QVariantMap{{"call_uuid", call}}
                                       << "hangup " + id;
    QTest::newRow("dtmf") << "Call" << "send_dtmf" << QVariantMap{{"call_uuid", call}, {"dtmf_value", "5#"}}
                          << "dtmf 5# " + id;
    // The source id is given without braces (mid(1, 36) strips them); the operation lists the
    // header names after the number.
    QTest::newRow("blind transfer") << "Call" << "blind_transfer"
                                    << QVariantMap{{"src_call_uuid", id.mid(1, 36)}, {"dest_num", "2002"},
                                                   {"headers", QVariantMap{{"X-CL-NUM", 9}}}}
                                    << "blind 2002 X-CL-NUM " + id;
    // An attended transfer is recorded as destination first, then source.
    QTest::newRow("attended transfer") << "Call" << "att_transfer"
                                       << QVariantMap{{"src_call_uuid", call}, {"dest_call_uuid", other}}
                                       << "attended " + other.toString() + " " + id;
    // An id that cannot be read is passed on as the null id, not refused.
    QTest::newRow("unknown call id passed on") << "Call" << "hangup" << QVariantMap{{"call_uuid", "junk"}}
                                               << "hangup " + QUuid().toString();
}

// Clears the operations recorded during load() so that only the command's own operation is
// compared.
void TestVoxdock::callCommandsReachPhone()
{
    QFETCH(QString, eventClass);
    QFETCH(QString, eventName);
    QFETCH(QVariantMap, info);
    QFETCH(QString, operation);
    load();
    m_engine->operations.clear();
    send(eventClass, eventName, info);
    QCOMPARE(m_engine->operations, QStringList{operation});
}

// A transfer that was not made goes back to whoever asked for it, once, also
// after its destination call ended (the transferred party may have taken it
// over); once the transferred call has ended there is nobody left to tell.
void TestVoxdock::attendedTransferFailureReachesTheRequester()
{
    // One requester, m_sender, asks for each transfer in turn. The engine then reports failures
    // for the same source and destination pair.
    load();
    const QUuid source = QUuid::createUuid();
    const QUuid destination = QUuid::createUuid();
    send("Call", "att_transfer", {{"src_call_uuid", source.toString()}, {"dest_call_uuid", destination.toString()}});
    // The same failure is reported twice, but only one att_transfer_res may reach the sender.
    emit m_engine->attendedTransferFailed(source, destination, "the stack refused to send the REFER");
    emit m_engine->attendedTransferFailed(source, destination, "the stack refused to send the REFER");
    settle();
    QCOMPARE(m_sender->names(), QStringList{"att_transfer_res"});
    QCOMPARE(m_sender->events.first().at(0).toString(), QString("Call"));
    // The result carries the ids as UUIDs, although the request sent them as text, along with
    // status 0 and the engine's message.
    QCOMPARE(m_sender->last("att_transfer_res"),
             (QVariantMap{{"src_call_uuid", source},
                          {"dest_call_uuid", destination},
                          {"qv_status", 0},
                          {"qv_msg", "the stack refused to send the REFER"}}));
    // The result goes only to the requester, not to the call broadcast group.
    QVERIFY(!m_panel->names().contains("att_transfer_res"));

    // A new request with the destination call already ended is still answered: the count rises to
    // 2.
    send("Call", "att_transfer", {{"src_call_uuid", source}, {"dest_call_uuid", destination}});
    emit m_engine->callStateChanged(destination, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    settle();
    emit m_engine->attendedTransferFailed(source, destination,
                                          "the transferred party did not report how the transfer went");
    settle();
    QCOMPARE(m_sender->names().count("att_transfer_res"), 2);
    QCOMPARE(m_sender->last("att_transfer_res").value("qv_msg").toString(),
             QString("the transferred party did not report how the transfer went"));

    // Once the source call has ended, a later failure reaches nobody, so the count stays at 2.
    send("Call", "att_transfer", {{"src_call_uuid", source}, {"dest_call_uuid", destination}});
    emit m_engine->callStateChanged(source, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    settle();
    emit m_engine->attendedTransferFailed(source, destination, "the transferred call has ended");
    settle();
    QCOMPARE(m_sender->names().count("att_transfer_res"), 2);
}

// A blind transfer that was not made goes back to whoever asked for it, so
// the call's widget shows the call as the agent's again.
void TestVoxdock::blindTransferFailureReachesTheRequester()
{
    // Same pattern as the attended case, for a single call and a destination number.
    load();
    const QUuid callId = QUuid::createUuid();
    send("Call", "blind_transfer", {{"src_call_uuid", callId}, {"dest_num", "2003"}});
    // Without headers the blind operation has an empty header part, hence the two spaces before
    // the id.
    QCOMPARE(m_engine->operations.last(), QString("blind 2003  %1").arg(callId.toString()));
    emit m_engine->blindTransferFailed(callId, "the transfer target answered the agent's call, not the customer's");
    emit m_engine->blindTransferFailed(callId, "the transfer target answered the agent's call, not the customer's");
    settle();
    // Two identical failures give one result to the sender.
    QCOMPARE(m_sender->names(), QStringList{"blind_transfer_res"});
    QCOMPARE(m_sender->last("blind_transfer_res"),
             (QVariantMap{{"src_call_uuid", callId},
                          {"qv_status", 0},
                          {"qv_msg", "the transfer target answered the agent's call, not the customer's"}}));

    // After the transferred call has disconnected, a later failure is dropped: the sender still
    // holds one result.
    send("Call", "blind_transfer", {{"src_call_uuid", callId}, {"dest_num", "2003"}});
    emit m_engine->callStateChanged(callId, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    settle();
    emit m_engine->blindTransferFailed(callId, "the transferred party did not complete it");
    settle();
    QCOMPARE(m_sender->names().count("blind_transfer_res"), 1);

    // A local socket client that asked hears of it on its own socket, and only it.
    QSignalSpy replies(m_plugin.get(), &Voxdock::sendMessageToSocket);
    // Socket id of the local client, and the call id it names without braces.
    const QUuid socket = QUuid::createUuid();
    const QString asked = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_plugin->signalFromSockets(
        socket,
        QJsonDocument(QJsonObject{{"event_class", "call"},
                                  {"event_name", "blind_transfer"},
                                  {"payload", QJsonObject{{"item_uuid", asked}, {"destination_number", "2004"}}}}));
    // The request itself is acknowledged at once with 2000.
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().at(1).toJsonDocument().object().value("status_code").toInt(), 2000);
    emit m_engine->blindTransferFailed(QUuid(asked), "the transferred party did not complete it");
    emit m_engine->blindTransferFailed(QUuid(asked), "the transferred party did not complete it");
    settle();
    // Of the two identical failures, only one result goes back to that socket, in the local
    // client's event_class/event_name/payload form with the bare id.
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.last().at(0).toUuid(), socket);
    QCOMPARE(replies.last().at(1).toJsonDocument().object(),
             (QJsonObject{{"event_class", "call"},
                          {"event_name", "blind_transfer_res"},
                          {"payload",
                           QJsonObject{{"src_call_uuid", asked},
                                       {"qv_status", 0},
                                       {"qv_msg", "the transferred party did not complete it"}}}}));
    // The socket client's failure is not sent to the bus requester and is not broadcast to every
    // socket.
    QCOMPARE(m_sender->names().count("blind_transfer_res"), 1);
    for (const QVariantList &published : *m_sockets)
        QVERIFY(published.at(1).toJsonDocument().object().value("event_name").toString() != "blind_transfer_res");
}

// The call the stack placed for a transfer request of the agent's call is
// offered as a session, like a call the agent dialled, naming the asking call.
void TestVoxdock::callPlacedOnATransferRequestIsOffered()
{
    // The engine reports a call it placed on account 1 for another call's transfer request.
    load();
    const QUuid callId = QUuid::createUuid();
    const QUuid referring = QUuid::createUuid();
    emit m_engine->transferCallPlaced(registeredAccount(1), callId, "2003", referring);
    settle();
    QCOMPARE(m_offers->size(), 1);
    const QJsonObject record = m_offers->first().at(0).toJsonDocument().object();
    QCOMPARE(record.value("item_sub_type").toString(), QString("OUTGOING_CALL"));
    QCOMPARE(record.value("item_uuid").toString(), callId.toString());
    QCOMPARE(record.value("cust_id").toString(), QString("2003"));
    // Account 1 gives account_id "agent2", as in accounts().
    QCOMPARE(record.value("account_id").toString(), QString("agent2"));
    QVERIFY(m_panel->names().contains("outgoing_call"));
    // The asking call's widget follows the call placed for its party.
    QCOMPARE(m_panel->last("outgoing_call").value("created_by").toUuid(), referring);
    // The placed call is tracked as offered and counted as the phone's single active call.
    QVERIFY(m_plugin->offeredCalls().contains(callId));
    QCOMPARE(m_phone->activeCallCount(), 1);
}

// Follows one incoming call from the ring through accept, connect and end, across the offer, bus,
// socket, ring and pop outputs.
void TestVoxdock::incomingCallOfferedAndFollowed()
{
    load();
    const QUuid call = QUuid::createUuid();
    // Arrives on account 1 with headers X-pcn (empty) and i; the record below is compared whole.
    emit m_engine->incomingCall(registeredAccount(1), call, "2002", "Bea <b>", {{"X-pcn", ""}, {"i", "agent2"}});
    settle();
    QCOMPARE(m_rings->size(), 1);
    // Ring arguments are (status, flag, tone name); a first incoming call plays with the flag true
    // and no tone name.
    QCOMPARE(m_rings->first(), (QList<QVariant>{QVariant::fromValue(HomePluginInterface::RING_PLAY), true, QString()}));
    QCOMPARE(m_offers->size(), 1);
    const QJsonObject record = m_offers->first().at(0).toJsonDocument().object();
    // Incoming record: 12 keys, among them the caller's display name unchanged and account 1's
    // name and id.
    const QJsonObject expected{{"item_type", "CALL"}, {"item_uuid", call.toString()}, {"cust_id", "2002"},
                               {"cust_name", "Bea <b>"}, {"private_contact", true}, {"play_notify_tone", true},
                               {"account_name", "Support line"}, {"account_id", "agent2"},
                               {"item_sub_type", "INCOMING_CALL"}, {"cust_db_name", ""}, {"qos_enabled", false},
                               {"transfer_call_info", false}};
    QCOMPARE(record, expected);
    // For an incoming call the flags after the record are true then false.
    QCOMPARE(m_offers->first().at(1).toBool(), true);
    QCOMPARE(m_offers->first().at(2).toBool(), false);
    // The session id from the offer must be the same in the bus headers and in the socket payload.
    const QString session = m_offers->first().at(3).toUuid().toString(QUuid::WithoutBraces);

    const QVariantMap busEvent = m_panel->last("incoming_call");
    QCOMPARE(busEvent.value("call_uuid").toUuid(), call);
    // The bus event's headers repeat the number as n, the name as m and the caller's i header.
    const QVariantMap headers = busEvent.value("headers").toMap();
    QCOMPARE(headers.value("n").toString(), QStringLiteral("2002"));
    QCOMPARE(headers.value("m").toString(), QStringLiteral("Bea <b>"));
    QCOMPARE(headers.value("session_uuid").toString(), session);
    QCOMPARE(headers.value("i").toString(), QStringLiteral("agent2"));
    const QJsonObject socket = socketEnvelope(*m_sockets, "incoming_call").value("payload").toObject();
    QCOMPARE(socket.value("session_uuid").toString(), session);
    QCOMPARE(socket.value("item_uuid").toString(), call.toString(QUuid::WithoutBraces));
    QCOMPARE(m_pops->last().at(1).toString(), QStringLiteral("Incoming_Ringing"));

    // A popup time-out changes nothing; the popup's answer reaches the engine and stops the ring.
    m_engine->operations.clear();
    m_plugin->offerStatus(QJsonDocument(QJsonObject{{"status", "item_timeout"}, {"item_uuid", call.toString()}}));
    // item_timeout does not touch the engine; the call keeps ringing.
    QVERIFY(m_engine->operations.isEmpty());
    m_plugin->offerStatus(QJsonDocument(QJsonObject{{"status", "item_accepted"}, {"item_uuid", call.toString()}}));
    // item_accepted becomes an accept of the same braced id and also stops the ring.
    QCOMPARE(m_engine->operations, QStringList{"accept " + call.toString()});
    QCOMPARE(m_rings->last().at(0).value<HomePluginInterface::ERingStatus>(), HomePluginInterface::RING_STOP);

    emit m_engine->callStateChanged(call, QvSIP::CONNECTED, "OK", 200);
    emit m_engine->callStateChanged(call, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    settle();
    // Connect and disconnect each cancel the offer once, giving two cancels.
    QCOMPARE(m_cancels->size(), 2);
    QStringList pops;
    for (const QList<QVariant> &pop : qAsConst(*m_pops))
        pops << pop.at(1).toString();
    QCOMPARE(pops, (QStringList{"Incoming_Ringing", "Incoming_Answered", "Incoming_Dropped"}));
    // States go to the call's own address first, then to the group.
    QCOMPARE(m_panel->names().count("call_state"), 2);
    // The last state, 3, is DISCONNECTED (see socketStateNames), with SIP code 200.
    QCOMPARE(m_panel->last("call_state").value("state").toInt(), 3);
    QCOMPARE(m_panel->last("call_state").value("sip_code").toUInt(), 200u);

    // After the end, headers are no longer offered to the bus.
    send("Call", "get_sipheader", {{"call_uuid", call}});
    QCOMPARE(m_logs->last().at(0).value<HomePluginInterface::ELogLevel>(), HomePluginInterface::LOG_ERROR);
}

void TestVoxdock::offerComesBeforeTheRing_data()
{
    // Each row sets what the host answers from inside its offer handler and the order in which
    // offer and ring events should be seen.
    QTest::addColumn<QString>("hostAnswer"); // what the host answers while the offer is made; empty: nothing
    QTest::addColumn<QStringList>("expected");
    // With no answer, the ring starts after the offer has been made.
    QTest::newRow("popup") << QString() << QStringList{"offer", "ring play"};
    // An answer inside the offer handler leaves only a ring stop after the offer, never a ring
    // play.
    QTest::newRow("accepted at once") << "item_accepted" << QStringList{"offer", "ring stop"};
    QTest::newRow("rejected at once") << "item_rejected" << QStringList{"offer", "ring stop"};
}

// The handlers record the order of offer and ring events; whatever the host answers, one
// incoming_call and one pop go out.
void TestVoxdock::offerComesBeforeTheRing()
{
    QFETCH(QString, hostAnswer);
    QFETCH(QStringList, expected);
    load();
    // The popup goes up before the ring tone is set up; a host that answers the
    // offer at once (auto-answer) leaves no ring behind.
    QStringList seen;
    // This handler runs during the offer itself, so an answer given here arrives before the plugin
    // has finished offering.
    connect(m_plugin.get(), &Voxdock::offerItem, this, [&](const QJsonDocument &offer) {
        seen << "offer";
        if (!hostAnswer.isEmpty())
            m_plugin->offerStatus(
                QJsonDocument(QJsonObject{{"status", hostAnswer}, {"item_uuid", offer.object().value("item_uuid")}}));
    });
    connect(m_plugin.get(), &Voxdock::changeRingToneState, this, [&](HomePluginInterface::ERingStatus status) {
        seen << (status == HomePluginInterface::RING_PLAY ? "ring play" : "ring stop");
    });
    emit m_engine->incomingCall(registeredAccount(1), QUuid::createUuid(), "2002", "Bea", {});
    settle();
    QCOMPARE(seen, expected);
    QCOMPARE(m_panel->names().count("incoming_call"), 1);
    QCOMPARE(m_pops->size(), 1);
}

// Each row lists the states the engine reports during the offer, their SIP codes, and the pops
// expected in the end.
void TestVoxdock::callReportsDuringItsOfferComeAfterIt_data()
{
    // What the engine reports while the host makes the offer: states and their SIP codes.
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QStringList>("pops");
    // A 487 disconnect during the offer gives a missed call.
    QTest::newRow("caller hangs up") << QList<int>{QvSIP::DISCONNECTED} << QList<int>{487}
                                     << QStringList{"Incoming_Ringing", "Incoming_Missed"};
    // A connect and then a disconnect, both 200, give answered and then dropped.
    QTest::newRow("answered at once, then ended")
        << QList<int>{QvSIP::CONNECTED, QvSIP::DISCONNECTED} << QList<int>{200, 200}
        << QStringList{"Incoming_Ringing", "Incoming_Answered", "Incoming_Dropped"};
}

// The host may run the event loop while it puts the offer up (the display's
// sync): a call's reports that come then reach the bus, the local clients and
// the offer's host only after the offer, so no session is left with a live
// call that has ended.
void TestVoxdock::callReportsDuringItsOfferComeAfterIt()
{
    // The offer handler emits the states and runs the event loop; if any report were handled then,
    // its socket event or cancel would come before "offer made" in seen.
    QFETCH(QList<int>, states);
    QFETCH(QList<int>, codes);
    QFETCH(QStringList, pops);
    load();
    const QUuid call = QUuid::createUuid();
    QStringList seen;
    connect(m_plugin.get(), &Voxdock::offerItem, this, [&] {
        for (int i = 0; i < states.size(); ++i)
            emit m_engine->callStateChanged(call, QvSIP::ECallState(states.at(i)), "remark", uint(codes.at(i)));
        // A report takes two queued hops, engine to phone to plugin.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Added last in the handler, so anything recorded before it was handled during the offer.
        seen << "offer made";
    });
    connect(m_plugin.get(), &Voxdock::cancelOffer, this, [&] { seen << "offer cancelled"; });
    connect(m_plugin.get(), &Voxdock::publishEventToSockets, this, [&](const QString &, const QJsonDocument &message) {
        seen << "socket " + message.object().value("event_name").toString();
    });
    emit m_engine->incomingCall(registeredAccount(1), call, "2002", "Bea", {});
    settle();

    // The offer being first shows that every report waited until the offer was done.
    QCOMPARE(seen.first(), QStringLiteral("offer made"));
    // The socket incoming_call must come before call_state_change, and the bus incoming_call
    // before call_state; the messages print the actual order.
    QVERIFY2(seen.indexOf("socket incoming_call") < seen.indexOf("socket call_state_change"),
             qPrintable(seen.join(", ")));
    QVERIFY(seen.contains("offer cancelled"));
    const QStringList bus = m_panel->names();
    QVERIFY2(bus.indexOf("incoming_call") < bus.indexOf("call_state"), qPrintable(bus.join(", ")));
    QCOMPARE(m_panel->last("call_state").value("state").toInt(), int(QvSIP::DISCONNECTED));
    QStringList shown;
    for (const QList<QVariant> &pop : qAsConst(*m_pops))
        shown << pop.at(1).toString();
    QCOMPARE(shown, pops);
}

// Traces pops and ring tones across an outgoing call, a second incoming call while the first is
// live, and a lone incoming call.
void TestVoxdock::outgoingCallPopsAndSecondCallTone()
{
    load();
    // makeCall returns the new call id; its last argument, "Ann", becomes the offer's cust_name.
    const QUuid first = m_plugin->makeCall("2001", {}, QUuid(), true, QUuid(), "Ann");
    const QUuid second = QUuid::createUuid();
    const QUuid third = QUuid::createUuid();
    emit m_engine->callStateChanged(first, QvSIP::CONNECTED, "OK", 200);
    settle();
    emit m_engine->incomingCall(registeredAccount(0), second, "2003", "", {});
    settle();
    // While the first call is connected, the incoming call plays the "Beep Beep" tone with the
    // flag false, unlike the plain ring of a first call.
    QCOMPARE(m_rings->last(), (QList<QVariant>{QVariant::fromValue(HomePluginInterface::RING_PLAY), false, "Beep Beep"}));
    // Ending the second call with 487 gives Incoming_Missed, while ending the third with 603 below
    // gives Incoming_Dropped.
    emit m_engine->callStateChanged(second, QvSIP::DISCONNECTED, "Request Terminated", 487);
    emit m_engine->callStateChanged(first, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    settle();
    emit m_engine->incomingCall(registeredAccount(0), third, "2004", "", {});
    settle();
    emit m_engine->callStateChanged(third, QvSIP::DISCONNECTED, "Declined", 603);
    settle();
    QStringList pops;
    for (const QList<QVariant> &pop : qAsConst(*m_pops))
        pops << pop.at(1).toString();
    // Seven pops in order: dialing and connected for the first call, ringing and missed for the
    // second, the first call's release, then ringing and dropped for the third.
    QCOMPARE(pops, (QStringList{"Outgoing_Dialing", "Outgoing_Connected", "Incoming_Ringing", "Incoming_Missed",
                                "Outgoing_Realesed", "Incoming_Ringing", "Incoming_Dropped"}));
    QCOMPARE(m_offers->first().at(0).toJsonDocument().object().value("cust_name").toString(), QStringLiteral("Ann"));

    // A refused number: a toast, nothing else.
    m_offers->clear();
    // A dial rule of "^9" makes "2001" unacceptable; makeCall then returns a null id, makes no
    // offer and sends only a notification.
    m_store->writeInfo("call", "allow_dial_string", "^9", "callSetting_qml");
    QVERIFY(m_plugin->makeCall("2001", {}, QUuid(), true, QUuid(), QString()).isNull());
    QVERIFY(m_offers->isEmpty());
    QCOMPARE(m_notices->last(), (QList<QVariant>{"Failed to initiate call", false}));
}

// Maps each numeric call and media state to the name sent to sockets, while the bus keeps the
// number.
void TestVoxdock::socketStateNames()
{
    load();
    const QUuid call = QUuid::createUuid();
    const QList<QPair<int, QString>> callStates{{0, "EARLY"}, {1, "CONNECTING"}, {2, "CONNECTED"},
                                                {3, "DISCONNECTED"}};
    for (const auto &state : callStates) {
        // A call the plugin never saw still gets state messages; the SIP code 180 passes through
        // unchanged.
        emit m_engine->callStateChanged(call, QvSIP::ECallState(state.first), "r", 180);
        settle();
        const QJsonObject payload = socketEnvelope(*m_sockets, "call_state_change").value("payload").toObject();
        QCOMPARE(payload.value("call_state").toString(), state.second);
        QCOMPARE(payload.value("sip_code").toInt(), 180);
    }
    const QList<QPair<int, QString>> mediaStates{{0, "None"}, {1, "ACTIVE"}, {2, "ON_HOLD"}, {3, "ERROR"}};
    for (const auto &state : mediaStates) {
        emit m_engine->mediaStateChanged(call, QvSIP::EMediaState(state.first), "m");
        settle();
        const QJsonObject payload = socketEnvelope(*m_sockets, "media_state_changed").value("payload").toObject();
        QCOMPARE(payload.value("media_state").toString(), state.second);
        QCOMPARE(m_panel->last("media_state").value("state").toInt(), state.first);
    }
    // The first argument of the socket signal is the class "call"; states alone make no pop.
    QCOMPARE(m_sockets->first().at(0).toString(), QStringLiteral("call"));
    QVERIFY(m_pops->isEmpty());
}

// Header lookup for a live call, then two bus requests that only end in a log.
void TestVoxdock::sipHeadersAndConferences()
{
    load();
    const QUuid call = m_plugin->makeCall("2001", {{"X-pcn", "1"}}, QUuid(), true, QUuid(), QString());
    // Clearing first makes sure the get_sipheader read below is the reply to this request.
    m_panel->events.clear();
    send("Call", "get_sipheader", {{"call_uuid", call}});
    // The header reply goes to the call group, not to the sender, and names the call without
    // braces.
    const QVariantMap reply = m_panel->last("get_sipheader");
    QCOMPARE(reply.value("call_uuid").toString(), call.toString(QUuid::WithoutBraces));
    QCOMPARE(reply.value("headers").toJsonObject().value("X-pcn").toString(), QStringLiteral("1"));
    QCOMPARE(m_sender->events.size(), 0);

    // A conference event for an unknown id is logged, not answered.
    send("Call", "conference", {{"conf_Id", QUuid::createUuid()}, {"conf_event", "add"}});
    QCOMPARE(m_logs->last().at(2).toString(), QStringLiteral("Conference not object exists"));
    send("CONTACT_UPDATE", "no_such_command", {});
    // The unhandled-request text joins the name and class with no separator; it is logged as a
    // warning.
    QCOMPARE(m_logs->last().at(2).toString(),
             QStringLiteral("Unhandled request, Event name: no_such_commandEvent class: CONTACT_UPDATE"));
    QCOMPARE(m_logs->last().at(0).value<HomePluginInterface::ELogLevel>(), HomePluginInterface::LOG_WARN);
}

// Audio replies go to the call group with class "CALL"; the quality reply goes back to the sender.
void TestVoxdock::audioAndQualityReplies()
{
    load();
    const QUuid call = QUuid::createUuid();
    send("Call", "play_audio", {{"call_uuid", call}, {"file_path", "/tmp/x.wav"}, {"seek_position", 800},
                                {"created_by", "voice"}});
    // play_audio_res echoes created_by and file_path with qv_status 0, and the engine records the
    // path, position 800 and call.
    QVariantMap reply = m_panel->last("play_audio_res");
    QCOMPARE(m_panel->events.last().at(0).toString(), QStringLiteral("CALL"));
    QCOMPARE(reply.value("call_uuid").toUuid(), call);
    QCOMPARE(reply.value("created_by").toString(), QStringLiteral("voice"));
    QCOMPARE(reply.value("file_path").toString(), QStringLiteral("/tmp/x.wav"));
    QCOMPARE(reply.value("qv_status").toInt(), 0);
    QCOMPARE(m_engine->operations.last(), "play /tmp/x.wav 800 " + call.toString());

    send("Call", "stop_audio", {{"call_uuid", call}, {"created_by", "voice"}});
    reply = m_panel->last("stop_audio_res");
    // The stopped position comes back as a string while the total is unsigned, in an 8-key reply.
    QCOMPARE(reply.value("stoped_seek_position").type(), QVariant::String);
    QCOMPARE(reply.value("total_seek_position").type(), QVariant::UInt);
    QCOMPARE(reply.keys().size(), 8);

    send("Call", "quality", {{"call_uuid", call}});
    reply = m_sender->last("quality");
    QCOMPARE(reply.value("callId").toUuid(), call);
    // The quality reply names the call as callId in 13 keys.
    QCOMPARE(reply.keys().size(), 13);
}

// Each row is one pager body, the command it should produce on the command member (empty for
// none), the message that command should carry, and whether it is shown as a chat instead.
void TestVoxdock::remoteCommandsAndMessages_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("command"); // empty: no command sent
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("shown");

    // Frames a text as "#", its base64 form, "#", the form in which remote commands arrive.
    const auto framed = [](const char *text) { return "#" + QString::fromLatin1(QByteArray(text).toBase64()) + "#"; };
    // Fields split on "|": prefix, timestamp t1, command NOTIFY, message "Hello".
    QTest::newRow("notify with message") << framed("VEXTO_CMD|t1|NOTIFY|Hello") << "NOTIFY" << "Hello" << false;
    // Three fields give the command with an empty message.
    QTest::newRow("exit") << framed("VEXTO_CMD|t1|EXIT") << "EXIT" << "" << false;
    // Five fields still give the command, but the message stays empty instead of taking "a" or
    // "b".
    QTest::newRow("five fields") << framed("VEXTO_CMD|t1|ALERT|a|b") << "ALERT" << "" << false;
    // Only two fields: nothing is sent and nothing is shown.
    QTest::newRow("two fields dropped") << framed("VEXTO_CMD|t1") << "" << "" << false;
    // Bodies that do not carry a framed command are shown as chats, a lone "#" included.
    QTest::newRow("framed chat") << "#hello#" << "" << "" << true;
    QTest::newRow("one hash") << "#" << "" << "" << true;
    QTest::newRow("plain chat") << "see you <b>soon</b>" << "" << "" << true;
}

void TestVoxdock::remoteCommandsAndMessages()
{
    QFETCH(QString, body);
    QFETCH(QString, command);
    QFETCH(QString, message);
    QFETCH(bool, shown);
    load();
    // The command member's name is the prefix that framed commands start with; commands are sent
    // to it with that name as their class.
    BusMember remote(m_bus.get(), "VEXTO_CMD", QString());
    QSignalSpy pagers(m_plugin.get(), &Voxdock::_incomingPager);
    m_rings->clear();
    // The pager arrives on account 0 from 2002 (Bea).
    emit m_engine->pagerReceived(registeredAccount(0), "2002", "Bea", "vexto.test", Registrar, body);
    settle();
    QCOMPARE(remote.events.size(), command.isEmpty() ? 0 : 1);
    if (!command.isEmpty()) {
        QCOMPARE(remote.events.first().at(0).toString(), QStringLiteral("VEXTO_CMD"));
        QCOMPARE(remote.events.first().at(1).toString(), command);
        // The command info holds the timestamp, the message and the sender's number and name.
        QCOMPARE(remote.events.first().at(3).toMap(),
                 (QVariantMap{{"timestamp", "t1"}, {"message", message}, {"sender_id", "2002"}, {"sender_name", "Bea"}}));
    }
    // A shown chat emits the pager signal with the raw body and plays the "Private_Notification"
    // tone once; a command does neither.
    QCOMPARE(pagers.size(), shown ? 1 : 0);
    QCOMPARE(m_rings->size(), shown ? 1 : 0);
    if (shown) {
        QCOMPARE(pagers.first().at(2).toString(), body);
        QCOMPARE(m_rings->first(),
                 (QList<QVariant>{QVariant::fromValue(HomePluginInterface::RING_PLAY), false, "Private_Notification"}));
    }
}

// Presence goes out to the agent manager; contact lists and updates come back in as buddy
// operations on the engine.
void TestVoxdock::presenceAndContactsReachPhone()
{
    load();
    // Status, contact and state arrive as agent_state with the class "AGENT_MANAGER".
    emit m_engine->presenceChanged("On Break", "2002", 2);
    settle();
    QCOMPARE(m_agentManager->last("agent_state"), (QVariantMap{{"status", "On Break"}, {"contact", "2002"}, {"state", 2}}));
    QCOMPARE(m_agentManager->events.first().at(0).toString(), QStringLiteral("AGENT_MANAGER"));

    // Setting use_presence_from to 1 before the contact messages below.
    m_store->writeInfo("general_setting", "use_presence_from", 1, "setting_qml");
    m_engine->operations.clear();
    const QVariantList contacts{QVariantMap{{"name", "A"}, {"call", QVariantList{"2002", "2009"}}},
                                QVariantMap{{"name", "B"}, {"call", QVariantList{}}},
                                QVariantMap{{"name", "C"}, {"call", QVariantList{2003}}}};
    // contacts_list with class "CALL" is not handled and leaves no operation.
    send("CALL", "contacts_list", {{"contacts", contacts}});
    QVERIFY(m_engine->operations.isEmpty()); // wrong class: unhandled
    // With the class CONTACT_UPDATE the list turns into one buddies operation: A gives "2002" but
    // not "2009", B gives nothing, and C's number 2003, given as a number, gives nothing, so the
    // result is "2002,".
    send("CONTACT_UPDATE", "contacts_list", {{"contacts", contacts}});
    // Builds a contact_update body as JSON text with the given action and a single number, 2005.
    const auto update = [](const char *action) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"action", action},
                                                           {"contact_data", QJsonObject{{"call", QJsonArray{"2005"}}}}})
                                     .toJson());
    };
    send("CALL", "contact_update", {{"contact_info", update("update")}});
    send("CALL", "contact_update", {{"contact_info", update("add")}});
    send("CALL", "contact_update", {{"contact_info", "not json"}});
    // Of the three contact_update messages, the only trace is a single "buddy 2005"; the message
    // that is not JSON adds nothing.
    QCOMPARE(m_engine->operations, (QStringList{"buddies 2002,", "buddy 2005"}));
}

// Each row is one local socket request, the status code and error text of its reply, and how many
// dials and offers it should cause.
void TestVoxdock::socketCommands_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("dials");
    QTest::addColumn<int>("offers");

    const auto call = [](const QString &name, const QJsonObject &payload) {
        return QJsonObject{{"event_class", "call"}, {"event_name", name}, {"payload", payload}};
    };
    // Codes seen here: 2000 OK, 4000 invalid request, 4001 missing or invalid field, 5000 failure
    // to act.
    QTest::newRow("type 0 offers") << call("make_call", {{"destination_number", "2001"}}) << 2000 << "" << 1 << 1;
    QTest::newRow("type 1 no session") << call("make_call", {{"destination_number", "2001"}, {"call_type", 1}})
                                       << 2000 << "" << 1 << 0;
    // A call_type given as text counts as 0, so the call is offered, while a real 1 means no
    // session.
    QTest::newRow("type as text counts as 0") << call("make_call", {{"destination_number", "2001"}, {"call_type", "2"}})
                                              << 2000 << "" << 1 << 1;
    // Types 3 and -1 fall outside 0-2 and are refused before any dial.
    QTest::newRow("type 3") << call("make_call", {{"destination_number", "2001"}, {"call_type", 3}}) << 4000
                            << "Invalid call type, Call type must be 0-2 (number)" << 0 << 0;
    QTest::newRow("type -1") << call("make_call", {{"destination_number", "2001"}, {"call_type", -1}}) << 4000
                             << "Invalid call type, Call type must be 0-2 (number)" << 0 << 0;
    // Type 2 needs a session_uuid; without one it fails with 4000.
    QTest::newRow("type 2 without session") << call("make_call", {{"destination_number", "2001"}, {"call_type", 2}})
                                            << 4000 << "Invalid or empty session_uuid" << 0 << 0;
    QTest::newRow("missing number") << call("make_call", {}) << 4001 << "Missing fields, destination_number" << 0 << 0;
    QTest::newRow("empty number") << call("make_call", {{"destination_number", ""}}) << 4001
                                  << "Destination number is empty" << 0 << 0;
    // The number "()" passes the field checks but the dial is refused, giving 5000.
    QTest::newRow("refused by the dial rules") << call("make_call", {{"destination_number", "()"}}) << 5000
                                               << "Failed to initiate call" << 0 << 0;
    QTest::newRow("hang up all") << call("hangup_all_calls", {}) << 2000 << "" << 0 << 0;
    QTest::newRow("unknown command") << call("dial", {}) << 4000 << "Invalid request" << 0 << 0;
    // Conference member commands need both ids; an array call_uuids counts as invalid, with an
    // error text that has spaces on both ends.
    QTest::newRow("member: array id") << call("add_call_conference", {{"call_uuids", QJsonArray{"x"}},
                                                                      {"conference_uuid", QUuid::createUuid().toString()}})
                                      << 4001 << " call_uuids or conference_uuid is invalid or missing " << 0 << 0;
    QTest::newRow("member: no room") << call("remove_call_conference", {{"call_uuids", QUuid::createUuid().toString()},
                                                                       {"conference_uuid", QUuid::createUuid().toString()}})
                                     << 4000 << "Requested conference room not exist" << 0 << 0;
    QTest::newRow("room: bad id") << call("mute_myself_conference", {{"conference_uuid", "nope"}}) << 4001
                                  << "conference_uuid is invalid or missing " << 0 << 0;
    QTest::newRow("room: no room") << call("drop_call_conference", {{"conference_uuid", QUuid::createUuid().toString()}})
                                   << 4000 << "Requested conference room not exist" << 0 << 0;
    // "12" is no UUID and is refused, while a valid but unknown id is still hung up with 2000.
    QTest::newRow("call: bad id") << call("hold", {{"item_uuid", "12"}}) << 4000 << "Invalid item_uuid" << 0 << 0;
    QTest::newRow("call: unknown id still done") << call("hangup", {{"item_uuid", QUuid::createUuid().toString()}})
                                                 << 2000 << "" << 0 << 0;
    // Header requests differ: an unknown call gives 4000.
    QTest::newRow("headers of an unknown call")
        << call("get_sipheader", {{"item_uuid", QUuid::createUuid().toString()}}) << 4000
        << "Call is not exist, You can't access the sipheader if call is not available or its diconnectd" << 0 << 0;
}

// Every request gets exactly one reply on the socket that sent it, echoing the request's class and
// name; status "OK" goes only with 2000.
void TestVoxdock::socketCommands()
{
    QFETCH(QJsonObject, request);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(int, dials);
    QFETCH(int, offers);
    load();
    QSignalSpy replies(m_plugin.get(), &Voxdock::sendMessageToSocket);
    const QUuid socket = QUuid::createUuid();
    m_plugin->signalFromSockets(socket, QJsonDocument(request));
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().at(0).toUuid(), socket);
    const QJsonObject reply = replies.first().at(1).toJsonDocument().object();
    QCOMPARE(reply.value("status_code").toInt(), code);
    QCOMPARE(reply.value("status").toString(), code == 2000 ? QStringLiteral("OK") : QStringLiteral("ERROR"));
    QCOMPARE(reply.value("error_message").toString(), error);
    QCOMPARE(reply.value("req_event_class").toString(), QStringLiteral("call"));
    QCOMPARE(reply.value("req_event_name").toString(), request.value("event_name").toString());
    QCOMPARE(m_engine->dials.size(), dials);
    QCOMPARE(m_offers->size(), offers);
    // For a dialled call, the reply's item_uuid is the bare form of the id broadcast in
    // outgoing_call.
    if (dials == 1)
        QCOMPARE(reply.value("payload").toObject().value("item_uuid").toString(),
                 m_panel->last("outgoing_call").value("call_uuid").toUuid().toString(QUuid::WithoutBraces));
}

// Without load() the phone is stopped, so make_call fails before its invalid type 9 is checked.
void TestVoxdock::socketCommandsOnAStoppedPhone()
{
    QSignalSpy replies(m_plugin.get(), &Voxdock::sendMessageToSocket);
    const QJsonObject request{{"event_class", "call"}, {"event_name", "make_call"},
                              {"payload", QJsonObject{{"destination_number", "2001"}, {"call_type", 9}}}};
    m_plugin->signalFromSockets(QUuid::createUuid(), QJsonDocument(request));
    QCOMPARE(replies.first().at(1).toJsonDocument().object().value("error_message").toString(),
             QStringLiteral("Phone is not running,Please check sip  status"));
    // Another class, even in other case, gets no reply.
    QJsonObject other = request;
    other.insert("event_class", "Call");
    // Only the lower-case class "call" is answered; "Call" and a body that is not JSON get no
    // reply, so the count stays at 1.
    m_plugin->signalFromSockets(QUuid::createUuid(), QJsonDocument(other));
    m_plugin->signalFromSockets(QUuid::createUuid(), QJsonDocument::fromJson("not json"));
    QCOMPARE(replies.size(), 1);
}

// Socket call commands on a live call, a conference create, and type 2 calls passed to a session
// on the bus.
void TestVoxdock::socketCallCommandsAndSessionCalls()
{
    load();
    QSignalSpy replies(m_plugin.get(), &Voxdock::sendMessageToSocket);
    // Sends a request from a null socket id and returns the newest reply; it assumes every request
    // is answered at once.
    const auto ask = [&](const QString &name, const QJsonObject &payload) {
        m_plugin->signalFromSockets(QUuid(), QJsonDocument(QJsonObject{{"event_class", "call"}, {"event_name", name},
                                                                       {"payload", payload}}));
        return replies.last().at(1).toJsonDocument().object();
    };
    const QUuid call = m_plugin->makeCall("2001", {{"X-pcn", "p"}}, QUuid(), true, QUuid(), QString());
    const QString bareId = call.toString(QUuid::WithoutBraces);
    // The header reply gives the bare id and the call's X-pcn value.
    QJsonObject reply = ask("get_sipheader", {{"item_uuid", call.toString()}});
    QCOMPARE(reply.value("payload").toObject().value("item_uuid").toString(), bareId);
    QCOMPARE(reply.value("payload").toObject().value("sip_header").toObject().value("X-pcn").toString(), QStringLiteral("p"));

    m_engine->operations.clear();
    // Every command is given the bare id plus a destination; each must answer 2000 and record one
    // operation, in order, with the braced id.
    const QStringList commands{"accept", "reject", "hangup", "unhold", "hold", "mute", "unmute", "blind_transfer"};
    for (const QString &name : commands)
        QCOMPARE(ask(name, {{"item_uuid", bareId}, {"destination_number", "2002"}}).value("status_code").toInt(), 2000);
    QCOMPARE(m_engine->operations,
             (QStringList{"accept " + call.toString(), "reject " + call.toString(), "hangup " + call.toString(),
                          "unhold " + call.toString(), "hold " + call.toString(), "mute " + call.toString(),
                          "unmute " + call.toString(), "blind 2002  " + call.toString()}));

    // The stand-in engine makes no rooms: a room-less create still answers with the kept calls.
    reply = ask("create_conference", {{"call_uuids", QJsonArray{bareId, QUuid::createUuid().toString(), "junk"}}});
    QCOMPARE(reply.value("payload").toObject().value("call_uuids").toArray(), QJsonArray{bareId});
    QCOMPARE(reply.value("payload").toObject().value("created_by"), QJsonValue(QJsonValue::Null));
    QCOMPARE(m_engine->operations.last(), QStringLiteral("conference 1"));

    // Type 2 asks the session on the bus to place the call.
    BusMember session(m_bus.get(), "SESSION", QString());
    // Type 2 with a member's address as session_uuid: the reply is 2000 with an empty payload, and
    // the member gets make_session_call with just dest_num.
    reply = ask("make_call", {{"destination_number", "2009"}, {"call_type", 2},
                              {"session_uuid", session.address.toString(QUuid::WithoutBraces)}});
    QCOMPARE(reply.value("status_code").toInt(), 2000);
    QCOMPARE(reply.value("payload").toObject(), QJsonObject());
    QCOMPARE(session.names(), QStringList{"make_session_call"});
    QCOMPARE(session.events.first().at(0).toString(), QStringLiteral("CALL"));
    QCOMPARE(session.last("make_session_call"), (QVariantMap{{"dest_num", "2009"}}));

    // A full session refuses inside the delivery: the client hears the refusal at once.
    BusMember full(m_bus.get(), "FULL", QString());
    const QString tooMany = QStringLiteral("Session already contains maxmimum number of calls.");
    // This member refuses within the delivery itself, answering make_session_call_res with status
    // 0 and its message.
    QObject::connect(full.object, &EventObject::events, &full.owner,
                     [&](QString, QString eventName, QUuid from, QVariantMap) {
                         if (eventName == QLatin1String("make_session_call"))
                             m_bus->sendEvent(from, full.address, "CALL", "make_session_call_res",
                                              {{"qv_status", 0}, {"qv_msg", tooMany}});
                     });
    reply = ask("make_call",
                {{"destination_number", "2010"},
                 {"call_type", 2},
                 {"session_uuid", full.address.toString(QUuid::WithoutBraces)}});
    // The refusal reaches the client at once as 5000 with the session's message.
    QCOMPARE(reply.value("status").toString(), QStringLiteral("ERROR"));
    QCOMPARE(reply.value("status_code").toInt(), 5000);
    QCOMPARE(reply.value("error_message").toString(), tooMany);
    // The next session's acceptance is not taken for that refusal.
    reply = ask("make_call",
                {{"destination_number", "2011"},
                 {"call_type", 2},
                 {"session_uuid", session.address.toString(QUuid::WithoutBraces)}});
    // A later request to the accepting session gets 2000, so the earlier refusal is not carried
    // over to it.
    QCOMPARE(reply.value("status_code").toInt(), 2000);
}

// Runs the test slots; the moc include below supplies the meta-object code that Q_OBJECT needs for
// a class declared in this .cpp file.
VEXTO_TEST_MAIN(TestVoxdock)
#include "tst_voxdock.moc"
