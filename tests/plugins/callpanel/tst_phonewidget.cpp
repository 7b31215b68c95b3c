// The session call panel on a real event bus with a stand-in "CALL" end
// point: addresses, routing, holds, the four-call limit and session reports.
#include "callwidget.h"
#include "confcontainer.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "fakecallend.h"
#include "phonewidget.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>

namespace {

// Builds the incoming-call offer that each panel is constructed from. Its item_uuid becomes the
// offered call's address, which is kept separate from the session id so tests can tell the two
// routes apart.
QJsonDocument offer(const QUuid &call)
{
    return QJsonDocument(QJsonObject{{"item_uuid", call.toString()},
                                     {"item_type", "CALL"},
                                     {"item_sub_type", "INCOMING_CALL"},
                                     {"cust_id", "0042"},
                                     {"cust_name", "Ada"},
                                     {"private_contact", false},
                                     {"qos_enabled", true},
                                     {"transfer_call_info", false},
                                     {"account_id", "acc-1"}});
}

// One panel on the bus, with fresh offer and session ids. Members are initialised in declaration
// order, so the model and both ids exist before the panel takes them. The spy is declared after
// the panel because it watches the panel.
struct Session {
    explicit Session(EventManager *bus)
        : offered(QUuid::createUuid())
        , id(QUuid::createUuid())
        , panel(new phonewidget(id, offer(offered), bus, &model, nullptr))
        , states(panel.data(), &phonewidget::changeSessionState)
    {
    }
    // A test may already have deleted the panel. The QPointer is then null, and deleting null does
    // nothing.
    ~Session() { delete panel.data(); }

    // Searches recursively from the panel. Tests take first() as the offered call and later
    // entries as calls started in the session.
    QList<callwidget *> calls() const { return panel->findChildren<callwidget *>(); }
    // Gives the bool argument of each changeSessionState emission in order. For example, {true,
    // false} means active and then inactive.
    QList<bool> reports() const
    {
        QList<bool> list;
        for (const QList<QVariant> &report : states)
            list << report.at(1).toBool();
        return list;
    }

    QStandardItemModel model;
    QUuid offered;
    QUuid id;
    // Guarded so that the destructor and the tests see null once the panel has been destroyed.
    QPointer<phonewidget> panel;
    // Records every changeSessionState emission from the moment the panel is built.
    QSignalSpy states;
};

} // namespace

class TestPhoneWidget : public QObject
{
    Q_OBJECT

private slots:
    void dockSizeAndTitle();
    void sessionAndOfferAddressesReachThePanel();
    void callStartedInSessionGetsItsWidget();
    void consultationAndConferenceCallsAreOnlyAnnounced();
    void failedCallInitiatedIsRelayed();
    void fifthCallIsRefused();
    void conferenceHandOverFreesAPlace();
    void refusedConferenceIsShownAndNotDialled();
    void otherSessionInFrontHoldsLiveCalls_data();
    void otherSessionInFrontHoldsLiveCalls();
    void sessionReportedOnceCreatedAndWhenLastCallEnds();
    void callEndedBeforeSessionCreatedLeavesItInactive();
    void historyGoesToTheContactManager();
    void refusedRegistrationAddsNoAddresses();
    void borrowedNameIsRestored();
};

// The dock width is fixed at 21% of the primary screen and the minimum height is 40% of it. For a
// 1920x1080 screen, int(403.2) gives a width of 403 and int(432.0) gives a height of 432. The
// offer alone yields one call widget.
void TestPhoneWidget::dockSizeAndTitle()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(session.panel->windowTitle(), QString("Call"));
    QCOMPARE(session.panel->minimumWidth(), int(screen.width() * 0.21));
    QCOMPARE(session.panel->maximumWidth(), int(screen.width() * 0.21));
    QCOMPARE(session.panel->minimumHeight(), int(screen.height() * 0.4));
    QCOMPARE(session.panel->widget()->objectName(), QString("callsInProgressObj"));
    QCOMPARE(session.calls().size(), 1);
}

void TestPhoneWidget::sessionAndOfferAddressesReachThePanel()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    callwidget *call = session.calls().first();
    // The softphone speaks to the call's address; its id as bare text still matches.
    softphone.send(session.offered, "call_state",
                   {{"call_uuid", session.offered.toString(QUuid::WithoutBraces)}, {"state", 2}});
    QCOMPARE(call->findChild<QLabel *>("callState")->text(), QString("Call Established"));
    // The session id also routes to the call widget, and here the call_uuid is a QUuid rather than
    // text. The same state value 2 reads "On Hold" for media_state but "Call Established" for
    // call_state.
    softphone.send(session.id, "media_state", {{"call_uuid", session.offered}, {"state", 2}});
    QCOMPARE(call->findChild<QLabel *>("callState")->text(), QString("On Hold"));
    // Requests leave from the session id, class "Call".
    call->findChild<QPushButton *>("hangup")->click();
    QCOMPARE(softphone.requests.last().name, QString("hangup"));
    QCOMPARE(softphone.requests.last().from, session.id);
    QCOMPARE(softphone.requests.last().eventClass, QString("Call"));
    // The panel's end point dies with it, and the bus forgets every address.
    delete session.panel.data();
    // sendEvent returns false once no end point holds the address.
    QVERIFY(!bus.sendEvent(session.offered, softphone.address, "Call", "x", {}));
    QVERIFY(!bus.sendEvent(session.id, softphone.address, "Call", "x", {}));
}

void TestPhoneWidget::callStartedInSessionGetsItsWidget()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    // The panel must answer with a make_call and then hold the offered call, in that order.
    softphone.send(session.id, "make_session_call", {{"dest_num", "0049"}, {"acc_id", "acc-2"}});
    QCOMPARE(softphone.names(), (QStringList{"make_call", "hold"}));
    QCOMPARE(softphone.requests.first().info,
             (QVariantMap{{"call_type", 0},
                          {"no_session", true},
                          {"dest_num", "0049"},
                          {"created_by", QVariant::fromValue(session.id)},
                          {"acc_id", "acc-2"}}));
    // The offered call is asked to hold, from its own id.
    QCOMPARE(softphone.requests.last().info.value("call_uuid").toUuid(), session.offered);
    QCOMPARE(softphone.requests.last().from, session.offered);

    // The started call gets a second widget with the started call's id. Its number label starts
    // with a newline, and the answer button stays hidden for a call the agent placed.
    QCOMPARE(session.calls().size(), 2);
    callwidget *added = session.calls().last();
    const QUuid started = softphone.startedCalls.first();
    QCOMPARE(added->id(), started);
    QCOMPARE(added->findChild<QLabel *>("callerNumber")->text(), QString("\n0049"));
    QVERIFY(!added->findChild<QWidget *>("answer")->isVisibleTo(added));
    // The new call's address now reaches the panel.
    softphone.send(started, "call_state", {{"call_uuid", started}, {"state", 1}});
    QCOMPARE(added->findChild<QLabel *>("callState")->text(), QString("Connecting"));
}

// Here status false is the success case. A consultation (call_type 1) is only re-emitted as
// callInitiated and gets no widget, but its id is still registered as an address, so the send
// below succeeds.
void TestPhoneWidget::consultationAndConferenceCallsAreOnlyAnnounced()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    QSignalSpy announced(session.panel.data(), &phonewidget::callInitiated);
    const QUuid call = QUuid::createUuid();
    softphone.send(session.id, "call_initiated",
                   {{"status", false}, {"call_uuid", call.toString()}, {"call_type", 1}, {"dest_num", "300"},
                    {"created_by", session.offered}});
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.first().at(0).toMap().value("call_type").toInt(), 1);
    QCOMPARE(session.calls().size(), 1);
    QVERIFY(bus.sendEvent(call, softphone.address, "Call", "x", {}));
}

void TestPhoneWidget::failedCallInitiatedIsRelayed()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    QSignalSpy relayed(session.panel.data(), &phonewidget::eventMessage);
    const QUuid call = QUuid::createUuid();
    // Here status true is the failing case. The event is passed on unchanged through eventMessage,
    // and no request, widget or address results from it.
    softphone.send(session.id, "call_initiated", {{"status", true}, {"call_uuid", call.toString()}, {"call_type", 0}});
    QCOMPARE(relayed.size(), 1);
    QCOMPARE(relayed.first().at(0).toString(), QString("call_initiated"));
    QVERIFY(softphone.requests.isEmpty());
    QCOMPARE(session.calls().size(), 1);
    QVERIFY(!bus.sendEvent(call, softphone.address, "Call", "x", {}));
}

// The offered call plus three started calls reach the limit of four widgets.
void TestPhoneWidget::fifthCallIsRefused()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    for (int i = 0; i < 3; ++i)
        softphone.send(session.id, "make_session_call", {{"dest_num", QString("10%1").arg(i)}});
    QCOMPARE(session.calls().size(), 4);
    // Cleared so that names() lists only what the fifth request produces.
    softphone.requests.clear();

    // Refused before the request's send returns: the requester is answered, the
    // agent's box is open and nothing waits on it.
    const QString refusal("Session already contains maxmimum number of calls. \n Please close the call widget to "
                          "initiate further calls.");
    // The refusal answers the requester with qv_status 0 and the same text the agent's box shows.
    // The box is already visible when the send returns, so it is shown without blocking.
    softphone.send(session.id, "make_session_call", {{"dest_num", "999"}});
    QCOMPARE(softphone.names(), QStringList{"make_session_call_res"});
    QCOMPARE(softphone.requests.first().info, (QVariantMap{{"qv_status", 0}, {"qv_msg", refusal}}));
    auto *box = session.panel->findChild<QMessageBox *>("tooManyCalls");
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->text(), refusal);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    box->accept();
    softphone.requests.clear();

    // Closing one call widget frees a place.
    callwidget *first = session.calls().at(1);
    softphone.send(first->id(), "call_state", {{"call_uuid", first->id()}, {"state", 3}, {"sip_code", 200}});
    first->findChild<QPushButton *>("sessionClose")->click();
    softphone.send(session.id, "make_session_call", {{"dest_num", "999"}});
    // One make_call shows the fifth request is now dialled instead of refused.
    QCOMPARE(softphone.named("make_call").size(), 1);
}

void TestPhoneWidget::conferenceHandOverFreesAPlace()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    for (int i = 0; i < 3; ++i)
        softphone.send(session.id, "make_session_call", {{"dest_num", QString("10%1").arg(i)}});
    // The first widget is the offered call, which the confirmed conference leg names as its
    // creator.
    callwidget *handed = session.calls().first();
    // The softphone confirms the conference leg created by the offered call.
    softphone.send(session.id, "call_initiated", {{"status", false},
                                                  {"call_uuid", QUuid::createUuid().toString()},
                                                  {"call_type", 2},
                                                  {"created_by", handed->id()}});
    // The handed-over widget's removal is deferred. Flushing DeferredDelete events lets
    // findChildren see three widgets instead of four.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(session.calls().size(), 3);
    softphone.requests.clear();
    softphone.send(session.id, "make_session_call", {{"dest_num", "999"}});
    QCOMPARE(softphone.named("make_call").size(), 1);
}

// A refused conference is told to the agent; the participant is not
// dialled; the call can start a conference later.
void TestPhoneWidget::refusedConferenceIsShownAndNotDialled()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    // Shown so that the refusal box can become visible.
    session.panel->show();
    callwidget *call = session.calls().first();
    // Puts the call into the established state directly, without the bus, so the conference
    // buttons act on a live call.
    call->onEventMessage("call_state", QVariantMap{{"call_uuid", call->id()}, {"state", 2}});
    // Opens the conference entry, types the participant number and confirms.
    const auto startConference = [call] {
        call->findChild<QPushButton *>("conference")->click();
        call->findChild<QLineEdit *>("confNumber")->setText("400");
        call->findChild<QPushButton *>("confButton")->click();
    };
    // While this text is set, the fake end point refuses create_conf with it.
    softphone.conferenceRefusal = QStringLiteral("another conference is in progress; one conference at a time");
    softphone.requests.clear();
    startConference();
    // The call held for the conference is resumed; the participant is not called.
    QCOMPARE(softphone.names(), (QStringList{"hold", "create_conf", "unhold"}));
    QCOMPARE(softphone.requests.last().info.value("call_uuid").toUuid(), call->id());
    auto *box = session.panel->findChild<QMessageBox *>("conferenceRefused");
    QVERIFY(box);
    // Polled because the box appears after the refusal reply rather than inside the click.
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->text(), QString("The conference could not be started: another conference is in progress; one "
                                  "conference at a time"));
    QVERIFY(!session.panel->findChild<confcontainer *>());
    QCOMPARE(session.calls(), QList<callwidget *>{call});
    box->accept();

    // With the refusal cleared, create_conf succeeds, so the participant 400 is dialled and a
    // conference container appears. Only the first three requests are compared because more may
    // follow.
    softphone.conferenceRefusal.clear();
    softphone.requests.clear();
    startConference();
    QCOMPARE(softphone.names().mid(0, 3), (QStringList{"hold", "create_conf", "make_call"}));
    QCOMPARE(softphone.named("make_call").first().info.value("dest_num").toString(), QString("400"));
    QVERIFY(session.panel->findChild<confcontainer *>());
}

// Each reason is cast to ReasonOfChange. The holds column is the expected count of hold requests
// the panel sends. Reasons 1 and 4, and the panel's own session id, expect none.
void TestPhoneWidget::otherSessionInFrontHoldsLiveCalls_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("sameSession");
    QTest::addColumn<int>("holds");
    QTest::newRow("new session") << 0 << false << 2;
    QTest::newRow("session closed") << 1 << false << 0;
    QTest::newRow("offer accepted") << 2 << false << 2;
    QTest::newRow("offer expanded") << 3 << false << 2;
    QTest::newRow("session selected") << 4 << false << 0;
    QTest::newRow("own session accepted") << 2 << true << 0;
}

void TestPhoneWidget::otherSessionInFrontHoldsLiveCalls()
{
    QFETCH(int, reason);
    QFETCH(bool, sameSession);
    QFETCH(int, holds);
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    softphone.send(session.id, "make_session_call", {{"dest_num", "100"}});
    softphone.requests.clear();
    // A fresh random id stands for another session coming to the front.
    session.panel->onActiveSession(sameSession ? session.id : QUuid::createUuid(),
                                   SessionPluginInterface::ReasonOfChange(reason));
    QCOMPARE(softphone.named("hold").size(), holds);
    if (holds)
        QCOMPARE(softphone.requests.last().from, softphone.startedCalls.first());
}

// Only session_created for this panel's own session id reports, and only once. Another session's
// id, or other status words, report nothing.
void TestPhoneWidget::sessionReportedOnceCreatedAndWhenLastCallEnds()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    // Builds an offer-dialogue status with the given word and session id.
    const auto status = [&session](const QString &word, const QUuid &id) {
        return QJsonDocument(QJsonObject{{"status", word}, {"session_uuid", id.toString()}});
    };
    session.panel->onOfferDialogueStatus(status("session_created", QUuid::createUuid()));
    session.panel->onOfferDialogueStatus(status("item_accepted", session.id));
    QVERIFY(session.states.isEmpty());
    session.panel->onOfferDialogueStatus(status("session_created", session.id));
    session.panel->onOfferDialogueStatus(status("session_created", session.id));
    QCOMPARE(session.reports(), QList<bool>{true});

    softphone.send(session.id, "make_session_call", {{"dest_num", "100"}});
    const QUuid second = softphone.startedCalls.first();
    // Each end arrives twice: at the call's address and through the group.
    for (const QUuid &call : {session.offered, second}) {
        softphone.send(call, "call_state", {{"call_uuid", call}, {"state", 3}, {"sip_code", 200}});
        softphone.sendToGroup("call_state", {{"call_uuid", call.toString()}, {"state", 3}, {"sip_code", 200}});
    }
    // Duplicate ends add no report. "Inactive" comes only after both live calls have ended.
    QCOMPARE(session.reports(), (QList<bool>{true, false}));

    // A call started while nothing is live makes the session active again.
    softphone.send(session.id, "make_session_call", {{"dest_num", "101"}});
    QCOMPARE(session.reports(), (QList<bool>{true, false, true}));
    softphone.send(session.id, "close_session", {});
    // close_session reports inactive even though a call was started.
    QCOMPARE(session.reports(), (QList<bool>{true, false, true, false}));
}

// A caller who rings off at once: the call's end reaches the panel before the
// program says the session was made. The last report stays "inactive".
void TestPhoneWidget::callEndedBeforeSessionCreatedLeavesItInactive()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    // Code 487 ends the offered call before session_created arrives. The late creation then
    // reports inactive, not active.
    softphone.send(session.offered, "call_state", {{"call_uuid", session.offered}, {"state", 3}, {"sip_code", 487}});
    session.panel->onOfferDialogueStatus(QJsonDocument(
        QJsonObject{{"status", "session_created"}, {"session_uuid", session.id.toString()}}));
    QCOMPARE(session.reports(), QList<bool>{false});
}

void TestPhoneWidget::historyGoesToTheContactManager()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    softphone.send(session.offered, "call_state", {{"call_uuid", session.offered}, {"state", 3}, {"sip_code", 200}});
    // No contact manager yet: the record is dropped.
    QCOMPARE(softphone.requests.size(), 0);

    // A second end point under this name acts as the contact manager. History requests reach it
    // with the event class in upper case, from the session id.
    FakeCallEnd contacts(&bus, "Rolodeck");
    softphone.send(session.id, "make_session_call", {{"dest_num", "100"}});
    const QUuid call = softphone.startedCalls.first();
    softphone.send(call, "call_state", {{"call_uuid", call}, {"state", 2}});
    softphone.send(call, "call_state", {{"call_uuid", call}, {"state", 3}, {"sip_code", 200}, {"remarks", "bye"}});
    QCOMPARE(contacts.names(), QStringList{"save_item_history"});
    QCOMPARE(contacts.requests.first().eventClass, QString("ROLODECK"));
    QCOMPARE(contacts.requests.first().from, session.id);
    // An outgoing call is recorded as "Out", with its dialled number as cust_id.
    QCOMPARE(contacts.requests.first().info.value("item_sub_type").toString(), QString("Out"));
    QCOMPARE(contacts.requests.first().info.value("cust_id").toString(), QString("100"));
}

// The session id is already held by another end point, so the panel's registration is refused. The
// other object keeps only its own address, and the offered id is never added.
void TestPhoneWidget::refusedRegistrationAddsNoAddresses()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    QObject owner;
    const QUuid taken = QUuid::createUuid();
    EventObject *other = bus.registerObject(taken, QString(), "Call", &owner);
    QSignalSpy otherEvents(other, &EventObject::events);

    QStandardItemModel model;
    const QUuid offered = QUuid::createUuid();
    phonewidget panel(taken, offer(offered), &bus, &model, nullptr);
    QCOMPARE(other->addressList(), QList<QUuid>{taken});
    QVERIFY(!bus.sendEvent(offered, softphone.address, "Call", "x", {}));
    // Requests still reach the softphone.
    panel.findChild<QPushButton *>("hangup")->click();
    QCOMPARE(softphone.names(), QStringList{"hangup"});
    // The other object receives nothing, even though it owns the panel's session id.
    QVERIFY(otherEvents.isEmpty());
}

// While addConfWidget is being emitted, the panel's objectName is "callwidget". The lambda records
// that name, and it is back to "phonewidget" after the signal returns.
void TestPhoneWidget::borrowedNameIsRestored()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    Session session(&bus);
    QString seen;
    connect(session.panel.data(), &phonewidget::addConfWidget, this,
            [&seen, &session](QJsonDocument) { seen = session.panel->objectName(); });
    softphone.send(session.id, "call_initiated", {{"status", false},
                                                  {"call_uuid", QUuid::createUuid().toString()},
                                                  {"call_type", 2},
                                                  {"created_by", session.offered}});
    QCOMPARE(seen, QString("callwidget"));
    QCOMPARE(session.panel->objectName(), QString("phonewidget"));
}

QTEST_MAIN(TestPhoneWidget)
#include "tst_phonewidget.moc"
