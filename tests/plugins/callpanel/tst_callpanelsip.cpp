// The call panel with the real softphone plugin on the real SIP engine:
// Kamailio as registrar and proxy, peers as agent2 and agent3.
#include "busmember.h"
#include "callwidget.h"
#include "datastore.h"
#include "freeport.h"
#include "phone.h"
#include "phonewidget.h"
#include "confcontainer.h"
#include "conferencewidget.h"
#include "intermediatewidget.h"
#include "qvsip.h"
#include "sippeercore.h"
#include "sippscenario.h"
#include "sipregistrar.h"
#include "sipwords.h"
#include "testmain.h"
#include "voxdock.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QString Org = QStringLiteral("Vexto Tests");
const QString Domain = QStringLiteral("vexto.test");
const QString AgentUri = QStringLiteral("sip:agent1@vexto.test");
constexpr int WaitMs = 30000;

bool saw(const QSignalSpy &progress, SipPeerCore::CallProgress wanted)
{
    return std::any_of(progress.cbegin(), progress.cend(), [wanted](const QList<QVariant> &p) {
        return p.at(0).value<SipPeerCore::CallProgress>() == wanted;
    });
}

// Whether the peer's call is held by the far end now, by its last hold or resume.
bool heldNow(const QSignalSpy &progress)
{
    for (auto p = progress.crbegin(); p != progress.crend(); ++p) {
        const auto seen = p->at(0).value<SipPeerCore::CallProgress>();
        if (seen == SipPeerCore::HeldByRemote || seen == SipPeerCore::ResumedByRemote)
            return seen == SipPeerCore::HeldByRemote;
    }
    return false;
}

// A widget missing after a failed wait fails the check that reads it, never the whole run.
QString label(QWidget *parent, const char *name)
{
    auto *found = parent ? parent->findChild<QLabel *>(name) : nullptr;
    return found ? found->text() : QStringLiteral("(no %1 label)").arg(QLatin1String(name));
}

void click(QWidget *parent, const char *name)
{
    auto *button = parent ? parent->findChild<QPushButton *>(name) : nullptr;
    if (!button) {
        qWarning("no %s button to click", name);
        return;
    }
    button->click();
}

} // namespace

class TestCallPanelSip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void twoCallsInOneSession();
    void muteAndThePartysHoldShownAsTheyAre();
    void consultationThenTransfer();
    void transferNotMadeThenRetried_data();
    void transferNotMadeThenRetried();
    void conferenceWithAFourthParticipantDropped();
    void conferenceFallingToOneCall();
    void fifthSessionCallRefusedAtOnce();
    void digitsTypedQuicklyArriveInOrder();
    void conferenceAfterTheLastOneEnded();
    void roomOfALocalClient();
    void blindTransferNotMadeComesBack();
    void failedTransferRequestShowsThePartysResume();
    // Last: the peers that took part in a blind transfer no longer follow an
    // attended transfer's REFER.
    void blindTransferFromTheWidget_data();
    void blindTransferFromTheWidget();
    void targetAnsweringTheEnginesLegLeavesTheCall();

private:
    // The call widget of the last call offered, once its session has one.
    callwidget *offeredCall() const { return m_panel ? m_panel->findChild<callwidget *>() : nullptr; }
    callwidget *answeredIncomingCall(int peerIndex);
    // A call of the sipp caller to agent1 in a session of its own, answered from its widget; null on failure.
    callwidget *answeredCallOf(SippScenario &caller);
    intermediatewidget *answeredConsultation(int peerIndex);
    // A room of the agent, agent2 and agent3 built from the panel; null on failure.
    confcontainer *twoPartyConference();
    SipPeerCore *peer(int index) { return m_peers.at(index).get(); }
    // A local client's command; its reply.
    QJsonObject socketCommand(const QString &name, const QJsonObject &payload);
    void openSession(QJsonDocument offer, const QUuid &sessionId);

    DataStore *m_store = nullptr;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::vector<std::unique_ptr<SipPeerCore>> m_peers;
    std::unique_ptr<EventManager> m_bus;
    std::unique_ptr<Voxdock> m_plugin;
    QStandardItemModel m_model;
    QMainWindow m_window;
    phonewidget *m_panel = nullptr;
    QList<phonewidget *> m_otherPanels;
    QUuid m_session;
};

void TestCallPanelSip::initTestCase()
{
    qRegisterMetaType<HomePluginInterface::ERingStatus>();
    qRegisterMetaType<HomePluginInterface::ELogLevel>();
    qRegisterMetaType<QHash<QString, QString>>();
    m_store = DataStore::instance(Org, QStringLiteral("callpanelsip"), qApp);
    m_registrar = std::make_unique<SipRegistrar>();
    m_registrar->useStandardUdpPort();
    QVERIFY(m_registrar->start());
    for (int i = 0; i < 3; ++i) {
        m_peers.push_back(std::make_unique<SipPeerCore>());
        QVERIFY(m_peers.back()->start());
        QVERIFY(m_peers.back()->registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent%1").arg(i + 2),
                                           SipRegistrar::password(), Domain));
        QVERIFY(m_peers.back()->waitRegistered(WaitMs));
    }
    m_store->writeGroupInfo("call",
                            {{"sip_account", m_registrar->agentAccounts(Domain)},
                             {"sip_port", FreePort::udp()},
                             {"qos_checked", true}},
                            QStringLiteral("ProvisioningUser_Class"));
    m_bus = std::make_unique<EventManager>();
    // The engine in this process: the tests reach into it (its log, its transfer time limit).
    m_plugin = std::make_unique<Voxdock>(new Phone(QvSIP::instance(), nullptr));
    m_plugin->dataStore = m_store;
    m_plugin->eventManager = m_bus.get();
    // Like the program: the session's panel exists before the offer returns.
    connect(m_plugin.get(), &Voxdock::offerItem, this,
            [this](QJsonDocument offer, bool, bool, QUuid sessionId) { openSession(offer, sessionId); });
    m_plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    QTRY_VERIFY_WITH_TIMEOUT(!m_plugin->phone()->defaultAccountId().isNull(), WaitMs);
    m_window.resize(900, 700);
    m_window.setCentralWidget(new QWidget(&m_window));
    m_window.show();
}

void TestCallPanelSip::openSession(QJsonDocument offer, const QUuid &sessionId)
{
    auto *panel = new phonewidget(sessionId, offer, m_bus.get(), &m_model, &m_window);
    panel->onOfferDialogueStatus(QJsonDocument(QJsonObject{{"status", "session_created"},
                                                           {"session_uuid", sessionId.toString()}}));
    // The tests follow the session of the last call offered to the agent.
    if (offer.object().value("item_sub_type").toString() != QLatin1String("INCOMING_CALL")) {
        m_otherPanels.append(panel);
        return;
    }
    delete m_panel;
    m_session = sessionId;
    m_panel = panel;
    m_window.addDockWidget(Qt::TopDockWidgetArea, m_panel);
}

void TestCallPanelSip::cleanup()
{
    // Whatever a function left ends here, and the next one starts once both
    // sides have let go of every call: a stack answers 486 to a caller it
    // still has a call with, and on a busy machine a hang-up reaches the other
    // side seconds later.
    for (const auto &p : m_peers) {
        if (p->inCall())
            p->hangUp();
    }
    m_plugin->phone()->hangupAll();
    const bool agentIdle = QTest::qWaitFor(
        [this] {
            return m_plugin->phone()->activeCallCount() == 0 && m_plugin->offeredCalls().isEmpty()
                && !m_plugin->hasConference();
        },
        WaitMs);
    const bool peersIdle = QTest::qWaitFor(
        [this] {
            return std::all_of(m_peers.cbegin(), m_peers.cend(), [](const auto &p) { return p->liveCalls() == 0; });
        },
        WaitMs);
    delete m_panel;
    m_panel = nullptr;
    qDeleteAll(m_otherPanels);
    m_otherPanels.clear();
    QVERIFY2(agentIdle, "the agent's phone kept a call or a room");
    QVERIFY2(peersIdle, "a peer kept a call");
}

void TestCallPanelSip::cleanupTestCase()
{
    m_plugin.reset();
    m_bus.reset();
    m_peers.clear();
    m_registrar.reset();
}

void TestCallPanelSip::twoCallsInOneSession()
{
    BusMember contacts(m_bus.get(), "Rolodeck", QString());
    QSignalSpy progress0(peer(0), &SipPeerCore::callProgress);
    QSignalSpy progress1(peer(1), &SipPeerCore::callProgress);
    QSignalSpy digits(peer(0), &SipPeerCore::dtmfReceived);

    QVERIFY(peer(0)->call(AgentUri, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel, WaitMs);
    QSignalSpy reports(m_panel, &phonewidget::changeSessionState);
    QList<callwidget *> calls = m_panel->findChildren<callwidget *>();
    QCOMPARE(calls.size(), 1);
    callwidget *first = calls.first();
    QVERIFY(first->findChild<QWidget *>("answer")->isVisible());

    // Answer, DTMF and mute from the widget reach the peer.
    click(first, "answer");
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("Speaking"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(saw(progress0, SipPeerCore::Answered), WaitMs);
    click(first, "dtmf");
    first->findChild<QPushButton *>("key5")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!digits.isEmpty(), WaitMs);
    QCOMPARE(digits.first().at(0).toChar(), QChar('5'));
    click(first, "muteMic");
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("On Mute"), WaitMs);
    click(first, "unmuteMic");
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("Speaking"), WaitMs);
    QTest::qWait(1100);
    const QString talked = label(first, "duration");
    QVERIFY(talked >= QString("00:00:01"));

    // A second call placed inside the session puts the first on hold.
    BusMember socketCommand(m_bus.get(), QString(), QString());
    QVERIFY(m_bus->sendEvent(m_session, socketCommand.address, "CALL", "make_session_call", {{"dest_num", "agent3"}}));
    calls = m_panel->findChildren<callwidget *>();
    QCOMPARE(calls.size(), 2);
    callwidget *second = calls.last();
    // Once held the clock counts the time on hold: read as the hold shows,
    // before the waits below let the hold outlast the talk.
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("On Hold"), WaitMs);
    QVERIFY(label(first, "duration") < talked);
    QTRY_VERIFY_WITH_TIMEOUT(peer(1)->inCall(), WaitMs);
    QVERIFY(peer(1)->answer());
    QTRY_COMPARE_WITH_TIMEOUT(label(second, "callState"), QString("Speaking"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("On Hold"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(saw(progress0, SipPeerCore::HeldByRemote), WaitMs);

    // The quality poll shows the engine's statistics.
    click(second, "quality");
    QTRY_VERIFY_WITH_TIMEOUT(second->findChild<QTextBrowser *>("qualityText")->toPlainText().contains("packets"),
                             WaitMs);
    const QString quality = second->findChild<QTextBrowser *>("qualityText")->toPlainText();
    QVERIFY2(!quality.section("Codec : ", 1).trimmed().isEmpty(), qPrintable(quality));
    second->findChild<QDialog *>("qualityDialog")->reject();

    if (!qEnvironmentVariableIsEmpty("VEXTO_CALLPANEL_SCREENSHOT")) {
        QTest::qWait(2100);
        m_window.grab().save(qEnvironmentVariable("VEXTO_CALLPANEL_SCREENSHOT"));
    }

    // Hanging up the second call from its widget ends it at the peer and records it.
    click(second, "hangup");
    QTRY_VERIFY_WITH_TIMEOUT(saw(progress1, SipPeerCore::Ended), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(contacts.names(), QStringList{"save_item_history"}, WaitMs);
    QCOMPARE(contacts.last("save_item_history").value("item_sub_type").toString(), QString("Out"));
    QCOMPARE(contacts.last("save_item_history").value("cust_id").toString(), QString("agent3"));
    QVERIFY(second->findChild<QWidget *>("sessionClose")->isVisible());

    // Resume the first: the talk clock comes back from where it stopped.
    click(first, "unhold");
    QTRY_VERIFY_WITH_TIMEOUT(saw(progress0, SipPeerCore::ResumedByRemote), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("Speaking"), WaitMs);
    QVERIFY(label(first, "duration") >= talked);
    peer(0)->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(contacts.names().size(), 2, WaitMs);
    const QVariantMap record = contacts.last("save_item_history");
    QCOMPARE(record.value("item_sub_type").toString(), QString("In"));
    QCOMPARE(record.value("cust_id").toString(), QString("agent2"));
    QVERIFY(record.value("duration").toString() >= talked);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().at(1).toBool(), false);
}

// A muted call stays shown muted through the agent's hold and resume (the
// party hears nothing meanwhile): the next press unmutes. The party's own
// hold is said on the state line, its resume shows the call speaking again.
void TestCallPanelSip::muteAndThePartysHoldShownAsTheyAre()
{
    QSignalSpy progress(peer(0), &SipPeerCore::callProgress);
    callwidget *call = answeredIncomingCall(0);
    QVERIFY(call);
    click(call, "muteMic");
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("On Mute"), WaitMs);
    click(call, "hold");
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("On Hold"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(heldNow(progress), WaitMs);
    click(call, "unhold");
    QTRY_VERIFY_WITH_TIMEOUT(saw(progress, SipPeerCore::ResumedByRemote), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("On Mute"), WaitMs);
    QTest::qWait(500);
    QCOMPARE(label(call, "callState"), QString("On Mute"));
    QVERIFY(call->findChild<QWidget *>("unmuteMic")->isVisible());
    QVERIFY(!call->findChild<QWidget *>("muteMic")->isVisible());
    click(call, "unmuteMic");
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("Speaking"), WaitMs);

    QVERIFY(peer(0)->hold());
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("On Hold By The Party"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(peer(0)->holding(), WaitMs);
    QVERIFY(peer(0)->resume());
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("Speaking"), WaitMs);
    peer(0)->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("Call Ended"), WaitMs);
}

// An incoming call from the peer, answered from its widget; null on failure.
callwidget *TestCallPanelSip::answeredIncomingCall(int peerIndex)
{
    delete m_panel;
    m_panel = nullptr;
    if (!peer(peerIndex)->call(AgentUri, false) || !QTest::qWaitFor([this] { return offeredCall(); }, WaitMs))
        return nullptr;
    callwidget *call = offeredCall();
    click(call, "answer");
    const bool speaking = QTest::qWaitFor([call] { return label(call, "callState") == QLatin1String("Speaking"); },
                                          WaitMs);
    return speaking ? call : nullptr;
}

// The session's consultation leg once the peer has answered it; null on failure.
intermediatewidget *TestCallPanelSip::answeredConsultation(int peerIndex)
{
    // A leg joined earlier may still wait for its deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    intermediatewidget *leg = nullptr;
    if (!QTest::qWaitFor([this, &leg] { return (leg = m_panel->findChild<intermediatewidget *>()) != nullptr; },
                         WaitMs)
        || !QTest::qWaitFor([this, peerIndex] { return peer(peerIndex)->inCall(); }, WaitMs)
        || !peer(peerIndex)->answer())
        return nullptr;
    const bool established = QTest::qWaitFor(
        [leg] { return leg->findChild<QLabel *>("transCallState")->text() == QLatin1String("Call Established"); },
        WaitMs);
    return established ? leg : nullptr;
}

// A local client's fifth call into a full session is answered at once with
// the panel's refusal; the agent's box blocks nothing.
void TestCallPanelSip::fifthSessionCallRefusedAtOnce()
{
    QSignalSpy replies(m_plugin.get(), &Voxdock::sendMessageToSocket);
    const auto makeSessionCall = [&](const QString &number) {
        m_plugin->signalFromSockets(
            QUuid(),
            QJsonDocument(QJsonObject{{"event_class", "call"},
                                      {"event_name", "make_call"},
                                      {"payload",
                                       QJsonObject{{"destination_number", number},
                                                   {"call_type", 2},
                                                   {"session_uuid", m_session.toString(QUuid::WithoutBraces)}}}}));
        return replies.last().at(1).toJsonDocument().object();
    };
    QVERIFY(peer(0)->call(AgentUri, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel, WaitMs);
    // Numbers nobody registered: their calls end, their widgets stay and count.
    for (const QString number : {"9001", "9002", "9003"})
        QCOMPARE(makeSessionCall(number).value("status_code").toInt(), 2000);
    QCOMPARE(m_panel->findChildren<callwidget *>().size(), 4);

    const QJsonObject refused = makeSessionCall("9004");
    QCOMPARE(refused.value("status").toString(), QString("ERROR"));
    QCOMPARE(refused.value("status_code").toInt(), 5000);
    QCOMPARE(refused.value("error_message").toString(),
             QString("Session already contains maxmimum number of calls. \n Please close the call widget to initiate "
                     "further calls."));
    QCOMPARE(m_panel->findChildren<callwidget *>().size(), 4);
    auto *box = m_panel->findChild<QMessageBox *>("tooManyCalls");
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    if (!qEnvironmentVariableIsEmpty("VEXTO_CALLPANEL_SCREENSHOT"))
        box->grab().save(qEnvironmentVariable("VEXTO_CALLPANEL_SCREENSHOT").replace(".png", "-refused.png"));
    box->accept();
}

confcontainer *TestCallPanelSip::twoPartyConference()
{
    callwidget *call = answeredIncomingCall(0);
    if (!call)
        return nullptr;
    click(call, "conference");
    call->findChild<QLineEdit *>("confNumber")->setText("agent3");
    click(call, "confButton");
    intermediatewidget *leg = answeredConsultation(1);
    if (!leg)
        return nullptr;
    leg->findChild<QPushButton *>("addButton")->click();
    confcontainer *room = nullptr;
    const bool built = QTest::qWaitFor(
        [this, &room] {
            room = m_panel->findChild<confcontainer *>();
            return room && room->findChildren<conferencewidget *>().size() == 2;
        },
        WaitMs);
    return built ? room : nullptr;
}

callwidget *TestCallPanelSip::answeredCallOf(SippScenario &caller)
{
    delete m_panel;
    m_panel = nullptr;
    caller.setService("agent1");
    caller.setTimeoutSec(120);
    if (!caller.startClient(SipWords::DefaultSipPort) || !QTest::qWaitFor([this] { return offeredCall(); }, WaitMs))
        return nullptr;
    callwidget *call = offeredCall();
    click(call, "answer");
    const bool speaking =
        QTest::qWaitFor([call] { return label(call, "callState") == QLatin1String("Speaking"); }, WaitMs);
    return speaking ? call : nullptr;
}

// The party of the agent's own call holds it and asks for a transfer to a
// number nobody has. The agent's phone holds the call for the transfer call,
// which fails, and takes it back; the party resumes. The widget shows the
// call talking within a second of the party's resume, with the failed request
// noted until the agent acts.
void TestCallPanelSip::failedTransferRequestShowsThePartysResume()
{
    SippScenario party("call-uas-refers-held.xml");
    party.setService("customer");
    party.setKey("refer_to", "9404@" + Domain);
    party.setPauseMs(1500);
    party.setTimeoutSec(120);
    QVERIFY(party.startServer());
    SippScenario registration("register-uac.xml");
    registration.setService("customer");
    registration.setKey("domain", Domain);
    registration.setKey("contact_port", QString::number(party.localPort()));
    registration.setCredentials("customer", SipRegistrar::password());
    QVERIFY(registration.startClient(SipWords::DefaultSipPort));
    QVERIFY(registration.waitPassed(WaitMs));

    QSignalSpy media(m_plugin->phone(), &Phone::mediaStateChanged);
    // Dialled by a local client, as from the agent's CRM page.
    m_plugin->signalFromSockets(QUuid(), QJsonDocument(QJsonObject{{"event_class", "call"},
                                                                   {"event_name", "make_call"},
                                                                   {"payload", QJsonObject{{"destination_number",
                                                                                            "customer"}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_otherPanels.isEmpty(), WaitMs);
    callwidget *call = m_otherPanels.first()->findChild<callwidget *>();
    QVERIFY(call);
    const auto reported = [&media, call](int from, QvSIP::EMediaState state) {
        for (int i = from; i < media.size(); ++i) {
            if (media.at(i).at(0).toUuid() == call->id() && media.at(i).at(1).toInt() == state)
                return i;
        }
        return -1;
    };
    // The agent's phone holds the call for the transfer call, and the party
    // resumes once it has failed.
    QTRY_VERIFY_WITH_TIMEOUT(reported(0, QvSIP::ON_HOLD) >= 0, WaitMs);
    const int heldAt = reported(0, QvSIP::ON_HOLD);
    if (!QTest::qWaitFor([&] { return reported(heldAt, QvSIP::ACTIVE) >= 0; }, WaitMs))
        QVERIFY2(party.waitPassed(0), "the call was not reported talking again");

    const QString failed = QString("Transfer request failed: ");
    QTRY_VERIFY_WITH_TIMEOUT(call->findChild<QWidget *>("hold")->isVisible(), 1000);
    QVERIFY(!call->findChild<QWidget *>("unhold")->isVisible());
    QVERIFY2(label(call, "callState").startsWith(failed), qPrintable(label(call, "callState")));
    if (!qEnvironmentVariableIsEmpty("VEXTO_CALLPANEL_SCREENSHOT"))
        m_window.grab().save(qEnvironmentVariable("VEXTO_CALLPANEL_SCREENSHOT").replace(".png", "-request-failed.png"));

    click(call, "muteMic");
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("On Mute"), WaitMs);
    click(call, "hangup");
    QVERIFY(party.waitPassed(WaitMs));
}

void TestCallPanelSip::blindTransferFromTheWidget_data()
{
    QTest::addColumn<bool>("answersAtOnce");
    QTest::newRow("the target rings") << false;
    QTest::newRow("the target answers without ringing") << true;
}

void TestCallPanelSip::blindTransferFromTheWidget()
{
    QFETCH(bool, answersAtOnce);
    BusMember contacts(m_bus.get(), "Rolodeck", QString());
    callwidget *call = answeredIncomingCall(0);
    QVERIFY(call);
    QSignalSpy progress0(peer(0), &SipPeerCore::callProgress);
    QSignalSpy target(peer(1), &SipPeerCore::callReceived);
    // A queue or a voice menu answers every call before any 180.
    QObject scope;
    if (answersAtOnce)
        connect(peer(1), &SipPeerCore::callReceived, &scope, [this] { peer(1)->answer(); });
    // Opening the pane holds the call; the transfer resumes it first, and the
    // softphone sends the REFER once the resume has completed.
    click(call, "transfer");
    call->findChild<QLineEdit *>("numberField")->setText(" agent3 ");
    click(call, "blindTransfer");
    // From the resume on, nothing but the transfer reaches the caller.
    QTRY_VERIFY_WITH_TIMEOUT(saw(progress0, SipPeerCore::ResumedByRemote), WaitMs);
    progress0.clear();
    // The third party rings, then the caller's own call replaces the agent's
    // there; once the third party answers it, the agent's call is over.
    QTRY_COMPARE_WITH_TIMEOUT(target.size(), 2, WaitMs);
    if (!answersAtOnce)
        QVERIFY(peer(1)->answer());
    QTRY_COMPARE_WITH_TIMEOUT(contacts.names(), QStringList{"save_item_history"}, WaitMs);
    QCOMPARE(contacts.last("save_item_history").value("item_sub_type").toString(), QString("In"));
    QVERIFY(call->findChild<QWidget *>("sessionClose")->isVisible());
    QCOMPARE(label(call, "callState"), QString("Call Ended"));
    // The caller's own call to the third party is answered; the engine's call
    // to the third party never made the agent's phone hold the caller.
    QTRY_VERIFY_WITH_TIMEOUT(saw(progress0, SipPeerCore::Answered), WaitMs);
    QVERIFY(!saw(progress0, SipPeerCore::HeldByRemote));
}

// The third party picks up the engine's own call after the caller's phone
// took the REFER (and held the call, as phones do while they call the
// target): the transfer is not made, and the caller's call stays as it was,
// never held by the agent's phone, with the reason shown. The caller's phone
// then reports its own call failed and resumes; the reason stays until the
// agent acts.
void TestCallPanelSip::targetAnsweringTheEnginesLegLeavesTheCall()
{
    SippScenario caller("call-uac-refer-held.xml");
    caller.setCallId("refer-held@" + Domain);
    callwidget *call = answeredCallOf(caller);
    QVERIFY(call);
    QSignalSpy target(peer(1), &SipPeerCore::callReceived);
    QSignalSpy engineLog(QvSIP::instance(), &QvSIP::logMessage);
    QSignalSpy media(m_plugin->phone(), &Phone::mediaStateChanged);
    const auto referSent = [&engineLog] {
        return std::any_of(engineLog.cbegin(), engineLog.cend(), [](const QList<QVariant> &line) {
            return line.at(2).toString().startsWith("Blind transfer REFER sent");
        });
    };
    click(call, "transfer");
    call->findChild<QLineEdit *>("numberField")->setText("agent3");
    click(call, "blindTransfer");
    // The exchange goes to the log when the target is not called.
    if (!QTest::qWaitFor([&] { return !target.isEmpty(); }, WaitMs))
        QVERIFY2(caller.waitPassed(0), qPrintable(caller.messages()));
    QTRY_VERIFY_WITH_TIMEOUT(referSent(), WaitMs);
    const int referredAt = media.size();
    QVERIFY(peer(1)->answer());

    const QString failed = QString("Transfer failed: ") + QLatin1String(SipWords::TransferTargetAnswered);
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), failed, WaitMs);
    for (const char *control : {"hold", "transfer", "conference", "hangup"})
        QVERIFY2(call->findChild<QWidget *>(control)->isVisible(), control);
    QVERIFY(!call->findChild<QWidget *>("unhold")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!peer(1)->inCall(), WaitMs);
    // Only now does the caller's own call to the target fail.
    QVERIFY(caller.cue());

    // The caller's hold and then its resume each report the call's media active.
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(media.cbegin() + referredAt, media.cend(),
                                           [call](const QList<QVariant> &report) {
                                               return report.at(0).toUuid() == call->id()
                                                   && report.at(1).toInt() == QvSIP::ACTIVE;
                                           }) >= 2,
                             WaitMs);
    QTest::qWait(5000);
    QCOMPARE(label(call, "callState"), failed);
    QVERIFY(call->findChild<QWidget *>("hold")->isVisible());
    if (!qEnvironmentVariableIsEmpty("VEXTO_CALLPANEL_SCREENSHOT"))
        m_window.grab().save(qEnvironmentVariable("VEXTO_CALLPANEL_SCREENSHOT").replace(".png", "-leg-answered.png"));

    // The agent acts: the state line follows the call again.
    click(call, "muteMic");
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("On Mute"), WaitMs);
    click(call, "hangup");
    QVERIFY2(caller.waitPassed(WaitMs), qPrintable(caller.messages()));
}

void TestCallPanelSip::consultationThenTransfer()
{
    BusMember contacts(m_bus.get(), "Rolodeck", QString());
    callwidget *call = answeredIncomingCall(0);
    QVERIFY(call);
    click(call, "transfer");
    call->findChild<QLineEdit *>("numberField")->setText("agent3");
    click(call, "attendedTransfer");
    intermediatewidget *leg = answeredConsultation(1);
    QVERIFY(leg);
    // Shown held once the caller's phone has taken the hold, which on a busy
    // machine may come after the consulted party's answer.
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), QString("On Hold"), WaitMs);
    QVERIFY(leg->findChild<QWidget *>("transferButton")->isVisible());
    QPointer<intermediatewidget> alive(leg);
    QSignalSpy progress0(peer(0), &SipPeerCore::callProgress);
    leg->findChild<QPushButton *>("transferButton")->click();
    // The two parties talk to each other; both of the agent's calls end and are recorded once.
    QTRY_COMPARE_WITH_TIMEOUT(contacts.names().size(), 2, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), WaitMs);
    QVERIFY(call->findChild<QWidget *>("sessionClose")->isVisible());
    // The caller's own call to the consulted party is answered.
    QTRY_VERIFY_WITH_TIMEOUT(saw(progress0, SipPeerCore::Answered), WaitMs);
    QTest::qWait(500);
    QCOMPARE(contacts.names().size(), 2);
}

void TestCallPanelSip::transferNotMadeThenRetried_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("reason");
    QTest::newRow("REFER refused") << "call-uac-refer-refused.xml"
                                   << QString(SipWords::TransferRefused).arg("403 Forbidden");
    QTest::newRow("NOTIFY reports a failed call")
        << "call-uac-refer-failed.xml" << QString(SipWords::TransferTargetRefused).arg("503 Service Unavailable");
}

// The caller's phone does not make the first transfer: the leg says so and
// offers Transfer Now and Cancel again, the caller stays held; the second
// attempt is made and ends both of the agent's calls.
void TestCallPanelSip::transferNotMadeThenRetried()
{
    QFETCH(QString, scenario);
    QFETCH(QString, reason);
    BusMember contacts(m_bus.get(), "Rolodeck", QString());
    SippScenario caller(scenario);
    caller.setKey("notify_status", "503 Service Unavailable");
    callwidget *call = answeredCallOf(caller);
    QVERIFY(call);
    click(call, "transfer");
    call->findChild<QLineEdit *>("numberField")->setText("agent3");
    click(call, "attendedTransfer");
    intermediatewidget *leg = answeredConsultation(1);
    QVERIFY(leg);
    auto *transferNow = leg->findChild<QPushButton *>("transferButton");
    auto *cancel = leg->findChild<QPushButton *>("CancelButton");

    QPointer<intermediatewidget> alive(leg);
    transferNow->click();
    QVERIFY(!transferNow->isEnabled() && !cancel->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull() || transferNow->isEnabled(), WaitMs);
    QVERIFY2(!alive.isNull(), "the consultation leg ended");
    QVERIFY(cancel->isEnabled());
    // Which of the two said no, and what it answered.
    QCOMPARE(label(leg, "transCallState"), QString("Transfer failed: ") + reason);
    // The held call says so too, and stays held.
    QCOMPARE(label(call, "callState"), QString("Transfer failed: ") + reason);
    QVERIFY(call->findChild<QWidget *>("unhold")->isVisible());
    QVERIFY(peer(1)->inCall());
    if (!qEnvironmentVariableIsEmpty("VEXTO_CALLPANEL_SCREENSHOT"))
        m_window.grab().save(qEnvironmentVariable("VEXTO_CALLPANEL_SCREENSHOT").replace(".png", "-transfer.png"));

    transferNow->click();
    QCOMPARE(label(leg, "transCallState"), QString("Call Established"));
    QVERIFY2(caller.waitPassed(WaitMs), "the caller's phone did not see the transfer made");
    // Its progress report brought nothing back.
    QVERIFY(alive.isNull() || !transferNow->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(contacts.names().size(), 2, WaitMs);
    QVERIFY(call->findChild<QWidget *>("sessionClose")->isVisible());
}

// The caller's phone accepts a blind transfer and then never says how it
// went: within the bound the call is the agent's again, with the reason and
// its controls, and the engine's call to the third party has ended.
void TestCallPanelSip::blindTransferNotMadeComesBack()
{
    constexpr int OutcomeLimitMs = 3000;
    QvSIP::instance()->setTransferOutcomeLimit(OutcomeLimitMs);
    const auto restore = qScopeGuard([] { QvSIP::instance()->setTransferOutcomeLimit(0); });
    SippScenario caller("call-uac-refer-silent.xml");
    callwidget *call = answeredCallOf(caller);
    QVERIFY(call);
    QSignalSpy target(peer(1), &SipPeerCore::callReceived);
    click(call, "transfer");
    call->findChild<QLineEdit *>("numberField")->setText("agent3");
    QElapsedTimer clock;
    clock.start();
    click(call, "blindTransfer");
    // The exchange goes to the log when the target is not called.
    if (!QTest::qWaitFor([&] { return !target.isEmpty(); }, WaitMs))
        QVERIFY2(caller.waitPassed(0), qPrintable(caller.messages()));

    const QString failed = QString("Transfer failed: ") + QLatin1String(SipWords::TransferOutcomeMissing);
    QTRY_COMPARE_WITH_TIMEOUT(label(call, "callState"), failed, WaitMs);
    QVERIFY(clock.elapsed() >= OutcomeLimitMs);
    for (const char *control : {"hold", "transfer", "conference", "hangup"})
        QVERIFY2(call->findChild<QWidget *>(control)->isVisible(), control);
    QTRY_VERIFY_WITH_TIMEOUT(!peer(1)->inCall(), WaitMs);
    QCOMPARE(m_plugin->phone()->activeCallCount(), 1);

    click(call, "hangup");
    QVERIFY2(caller.waitPassed(WaitMs), qPrintable(caller.messages()));
}

void TestCallPanelSip::conferenceWithAFourthParticipantDropped()
{
    BusMember contacts(m_bus.get(), "Rolodeck", QString());
    QSignalSpy digits1(peer(1), &SipPeerCore::dtmfReceived);
    callwidget *call = answeredIncomingCall(0);
    QVERIFY(call);
    click(call, "conference");
    call->findChild<QLineEdit *>("confNumber")->setText("agent3");
    click(call, "confButton");
    confcontainer *room = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((room = m_panel->findChild<confcontainer *>()), WaitMs);
    intermediatewidget *leg = answeredConsultation(1);
    QVERIFY(leg);
    leg->findChild<QPushButton *>("addButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(room->findChildren<conferencewidget *>().size(), 2, WaitMs);
    QVERIFY(m_panel->findChildren<callwidget *>().isEmpty());

    // A fourth participant: the room is held, the new party dialled and joined.
    room->findChild<QPushButton *>("conference")->click();
    room->findChild<QLineEdit *>("confNumber")->setText("agent4");
    room->findChild<QPushButton *>("addConference")->click();
    leg = answeredConsultation(2);
    QVERIFY(leg);
    leg->findChild<QPushButton *>("addButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(room->findChildren<conferencewidget *>().size(), 3, WaitMs);

    // DTMF from the room's keypad reaches every party.
    room->findChild<QPushButton *>("dtmf")->click();
    room->findChild<QPushButton *>("key_9")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!digits1.isEmpty(), WaitMs);
    QCOMPARE(digits1.first().at(0).toChar(), QChar('9'));

    QPointer<confcontainer> alive(room);
    room->findChild<QPushButton *>("end")->click();
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), WaitMs);
    for (int i = 0; i < 3; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(!peer(i)->inCall(), WaitMs);
    // Every leg is recorded once.
    QTest::qWait(500);
    QStringList recorded;
    for (const QList<QVariant> &event : contacts.events)
        recorded << event.at(3).toMap().value("cust_id").toString();
    recorded.sort();
    QCOMPARE(recorded, (QStringList{"agent2", "agent3", "agent4"}));
}

void TestCallPanelSip::conferenceFallingToOneCall()
{
    BusMember contacts(m_bus.get(), "Rolodeck", QString());
    QPointer<confcontainer> room = twoPartyConference();
    QVERIFY(room);

    // The stack holds the call it takes out of the mix, and the engine resumes
    // it: a hold clicked meanwhile finds it held already.
    QSignalSpy progress0(peer(0), &SipPeerCore::callProgress);
    peer(1)->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(room.isNull(), WaitMs);
    callwidget *back = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((back = m_panel->findChild<callwidget *>()), WaitMs);
    // The returned call shows what the engine last said of it: held by the
    // stack as it left the mix, then taken back for the agent.
    QTRY_COMPARE_WITH_TIMEOUT(label(back, "callState"), QString("Speaking"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(contacts.names().size(), 1, WaitMs);
    QCOMPARE(contacts.last("save_item_history").value("cust_id").toString(), QString("agent3"));
    // The call returned is an ordinary call again: held and resumed, hung up from its widget.
    click(back, "hold");
    QTRY_VERIFY_WITH_TIMEOUT(heldNow(progress0), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(back, "callState"), QString("On Hold"), WaitMs);
    click(back, "unhold");
    QTRY_VERIFY_WITH_TIMEOUT(!heldNow(progress0) && saw(progress0, SipPeerCore::ResumedByRemote), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(back, "callState"), QString("Speaking"), WaitMs);
    click(back, "hangup");
    QTRY_VERIFY_WITH_TIMEOUT(!peer(0)->inCall(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(contacts.names().size(), 2, WaitMs);
    QCOMPARE(contacts.last("save_item_history").value("cust_id").toString(), QString("agent2"));
}

// An agent typing a PIN into a voice menu: keys 100 ms apart all reach the
// party, in the order typed.
void TestCallPanelSip::digitsTypedQuicklyArriveInOrder()
{
    callwidget *call = answeredIncomingCall(0);
    QVERIFY(call);
    QSignalSpy digits(peer(0), &SipPeerCore::dtmfReceived);
    click(call, "dtmf");
    const QList<QPair<const char *, QChar>> keys{{"key1", '1'}, {"key9", '9'}, {"key0", '0'},   {"keyStar", '*'},
                                                 {"key5", '5'}, {"key5", '5'}, {"keyAsh", '#'}, {"key2", '2'}};
    QString typed;
    for (const auto &key : keys) {
        click(call, key.first);
        typed += key.second;
        QTest::qWait(100);
    }
    QTRY_COMPARE_WITH_TIMEOUT(digits.size(), keys.size(), WaitMs);
    QString received;
    for (const QList<QVariant> &digit : qAsConst(digits))
        received += digit.at(0).toChar();
    QCOMPARE(received, typed);
    peer(0)->hangUp();
}

// A room is released once its calls have all ended: a local client and the
// agent's panel each build the next conference, and while a room is open a
// local client's second one is refused with its reason.
void TestCallPanelSip::conferenceAfterTheLastOneEnded()
{
    const auto createConference = [this](const QUuid &callId) {
        return socketCommand("create_conference", {{"call_uuids", QJsonArray{callId.toString()}}, {"created_by", "crm"}});
    };
    const auto answeredCallId = [this](int peerIndex) {
        callwidget *call = answeredIncomingCall(peerIndex);
        return call ? m_plugin->offeredCalls().lastKey() : QUuid();
    };

    QUuid callId = answeredCallId(0);
    QVERIFY(!callId.isNull());
    QJsonObject reply = createConference(callId);
    QCOMPARE(reply.value("status_code").toInt(), 2000);
    QVERIFY(!QUuid(reply.value("payload").toObject().value("conference_uuid").toString()).isNull());
    peer(0)->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(m_plugin->offeredCalls().isEmpty(), WaitMs);

    callId = answeredCallId(1);
    QVERIFY(!callId.isNull());
    reply = createConference(callId);
    QCOMPARE(reply.value("status_code").toInt(), 2000);
    const QString open = reply.value("payload").toObject().value("conference_uuid").toString();
    QVERIFY(!QUuid(open).isNull());
    reply = createConference(callId);
    QCOMPARE(reply.value("status_code").toInt(), 5000);
    QCOMPARE(reply.value("status").toString(), QString("ERROR"));
    QCOMPARE(reply.value("error_message").toString(),
             QString("another conference is in progress; one conference at a time"));
    QVERIFY(!reply.value("payload").toObject().contains("conference_uuid"));
    peer(1)->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(m_plugin->offeredCalls().isEmpty(), WaitMs);

    // The agent's own Conference button builds the next room.
    confcontainer *room = twoPartyConference();
    QVERIFY(room);
    room->findChild<QPushButton *>("end")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!peer(0)->inCall() && !peer(1)->inCall(), WaitMs);
}

QJsonObject TestCallPanelSip::socketCommand(const QString &name, const QJsonObject &payload)
{
    QSignalSpy replies(m_plugin.get(), &Voxdock::sendMessageToSocket);
    m_plugin->signalFromSockets(QUuid::createUuid(),
                                QJsonDocument(QJsonObject{{"event_class", "call"}, {"event_name", name}, {"payload", payload}}));
    return replies.isEmpty() ? QJsonObject() : replies.last().at(1).toJsonDocument().object();
}

// A local client makes a room of two of the agent's calls, each in a session
// of its own. Each stays in its widget, and neither widget holds its call as
// the other joins the mix. A call held from its widget leaves the mix and its
// resume brings it back; the mix has one microphone.
void TestCallPanelSip::roomOfALocalClient()
{
    callwidget *first = answeredIncomingCall(0);
    QVERIFY(first);
    QSignalSpy progress0(peer(0), &SipPeerCore::callProgress);
    QSignalSpy progress1(peer(1), &SipPeerCore::callProgress);
    const QJsonObject dialled = socketCommand("make_call", {{"destination_number", "agent3"}, {"call_type", 0}});
    const QString secondId = dialled.value("payload").toObject().value("item_uuid").toString();
    QVERIFY2(!QUuid(secondId).isNull(), QJsonDocument(dialled).toJson().constData());
    QTRY_VERIFY_WITH_TIMEOUT(peer(1)->inCall(), WaitMs);
    QVERIFY(peer(1)->answer());
    callwidget *second = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(!m_otherPanels.isEmpty() && (second = m_otherPanels.last()->findChild<callwidget *>()),
                             WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(second, "callState"), QString("Speaking"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("On Hold"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(heldNow(progress0), WaitMs);

    const QJsonObject made = socketCommand(
        "create_conference", {{"call_uuids", QJsonArray{first->id().toString(), secondId}}, {"created_by", "crm"}});
    QCOMPARE(made.value("status_code").toInt(), 2000);
    // A widget's hold request goes out as the other call's report arrives:
    // once the call resumed shows talking, any such request is made.
    const auto holdsAsked = [](const QSignalSpy &requests) {
        return std::count_if(requests.cbegin(), requests.cend(),
                             [](const QList<QVariant> &request) { return request.at(0).toString() == "hold"; });
    };
    QSignalSpy firstAsks(first, &callwidget::sendEvent);
    QSignalSpy secondAsks(second, &callwidget::sendEvent);

    click(first, "unhold");
    QTRY_VERIFY_WITH_TIMEOUT(!heldNow(progress0) && saw(progress0, SipPeerCore::ResumedByRemote), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("Speaking"), WaitMs);
    QCOMPARE(holdsAsked(secondAsks), 0);
    QCOMPARE(label(second, "callState"), QString("Speaking"));

    // A hold of either call takes the agent out of the mix, away from both
    // parties, who go on hearing each other; a resume of either brings the
    // agent back to both.
    click(second, "hold");
    QTRY_COMPARE_WITH_TIMEOUT(label(second, "callState"), QString("On Hold"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("On Hold"), WaitMs);
    click(first, "unhold");
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("Speaking"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(second, "callState"), QString("Speaking"), WaitMs);
    QCOMPARE(holdsAsked(firstAsks), 0);
    QCOMPARE(holdsAsked(secondAsks), 1);
    QVERIFY(!heldNow(progress0) && !heldNow(progress1));

    // Muted on one call, the agent is muted for the whole mix.
    click(first, "muteMic");
    QTRY_COMPARE_WITH_TIMEOUT(label(second, "callState"), QString("On Mute"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("On Mute"), WaitMs);
    click(second, "unmuteMic");
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("Speaking"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(second, "callState"), QString("Speaking"), WaitMs);

    // The room falls to one call: an ordinary call again, still talking.
    peer(1)->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!m_plugin->offeredCalls().contains(QUuid(secondId)), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("Speaking"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!heldNow(progress0), WaitMs);
    click(first, "hold");
    QTRY_VERIFY_WITH_TIMEOUT(heldNow(progress0), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label(first, "callState"), QString("On Hold"), WaitMs);
}

VEXTO_TEST_MAIN(TestCallPanelSip)
#include "tst_callpanelsip.moc"
