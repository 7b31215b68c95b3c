// Consultation legs, conference panels and conference legs against scripted
// softphone events, alone and inside a session panel.
#include "callwidget.h"
#include "confcontainer.h"
#include "conferencewidget.h"
#include "eventmanager.h"
#include "fakecallend.h"
#include "intermediatewidget.h"
#include "phonewidget.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

// Builds the item document that every leg widget here is constructed from: customer id "300",
// account "acc-1", the call's uuid in braces under item_uuid, the creating call under created_by,
// and the given call_type. Tests then overwrite single fields such as cust_name, item_sub_type,
// callState or private_contact.
QJsonObject legRecord(const QUuid &call, const QUuid &from, int callType)
{
    return {{"cust_id", "300"},          {"cust_name", ""},         {"item_sub_type", "OUTGOING_CALL"},
            {"item_type", "CALL"},       {"item_uuid", call.toString()}, {"created_by", from.toString()},
            {"call_type", callType},     {"qos_enabled", false},    {"transfer_call_info", false},
            {"account_id", "acc-1"}};
}

// Builds the info map of a call_state or media_state report. The uuid is written without braces,
// while legRecord writes it with braces, so the same call reaches a widget in two spellings.
QVariantMap state(const QUuid &call, int value, uint sipCode = 0, const QString &remarks = QString())
{
    return {{"call_uuid", call.toString(QUuid::WithoutBraces)}, {"state", value}, {"sip_code", sipCode},
            {"remarks", remarks}};
}

// Collects the first argument of each captured emission in emission order. For a sendEvent spy
// this is the event name, so one comparison checks the whole sequence of requests.
QStringList names(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &event : spy)
        list << event.at(0).toString();
    return list;
}

// Delivers pending deferred deletes without running an event loop. After this call, objects that
// called deleteLater are destroyed and the QPointer guards that track them read null.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Stands in for the session panel, presenting the handing widget's name.
class Presenter : public QObject
{
    Q_OBJECT
signals:
    // Room::add connects this signal straight to onAddConfWidget in the same thread, so the panel
    // has handled the document before emit returns.
    void addConfWidget(QJsonDocument callInfo);
};

// A conference panel with spies, fed documents as the session panel would.
struct Room {
    // Members are initialised in declaration order, so created and id exist before the panel
    // document uses them, and the panel exists before the four spies attach to it.
    Room()
        : created(QUuid::createUuid())
        , id(QUuid::createUuid())
        , panel(new confcontainer(QJsonDocument(QJsonObject{{"conf_Id", id.toString()},
                                                            {"created_by", created.toString()}}),
                                  nullptr))
        , requests(panel.data(), &confcontainer::sendEvent)
        , gone(panel.data(), &confcontainer::deleteEventObj)
        , records(panel.data(), &confcontainer::saveItemHistory)
        , separated(panel.data(), &confcontainer::seperateCall)
    {
        // The panel is shown so that isVisible on its children reflects their own state, and not a
        // hidden top-level window.
        panel->show();
    }
    // Deletes through the QPointer. A room that has already dissolved and deleted itself leaves
    // data() null, and deleting null does nothing.
    ~Room() { delete panel.data(); }

    // Hands a call over under the name of the widget that hands it.
    QUuid add(const QString &handedBy, QUuid call = QUuid::createUuid())
    {
        // The presenter lives only for this call. Its connection to the panel ends when it goes
        // out of scope after the single emit.
        Presenter presenter;
        presenter.setObjectName(handedBy);
        // The handed document is a call-type-2 leg created by the room's own creator, with "Call
        // Established" as its state. created_by is rewritten without braces, while the panel's
        // document keeps them.
        QJsonObject document = legRecord(call, created, 2);
        document.insert("callState", "Call Established");
        document.insert("created_by", created.toString(QUuid::WithoutBraces));
        QObject::connect(&presenter, &Presenter::addConfWidget, panel.data(), &confcontainer::onAddConfWidget);
        emit presenter.addConfWidget(QJsonDocument(document));
        return call;
    }
    // Finds the first descendant with that object name at any depth. It returns null if there is
    // none, and callers dereference the result unchecked.
    QWidget *child(const QString &name) { return panel->findChild<QWidget *>(name); }
    // Reads the info map of the most recent sendEvent. Callers must make sure the spy holds at
    // least one emission.
    QVariantMap lastInfo() const { return requests.last().at(1).toMap(); }

    QUuid created;
    QUuid id;
    // Guarded so tests can see when the panel deletes itself after the room falls below two legs.
    QPointer<confcontainer> panel;
    QSignalSpy requests;
    QSignalSpy gone;
    QSignalSpy records;
    QSignalSpy separated;
};

} // namespace

// QTest runs each private slot in declaration order. A slot with a matching _data slot runs once
// per row added there.
class TestConference : public QObject
{
    Q_OBJECT

private slots:
    void consultationLegStates_data();
    void consultationLegStates();
    void consultationLegButtons();
    void consultationLegAfterAFailedTransfer_data();
    void consultationLegAfterAFailedTransfer();
    void consultationLegFollowsItsFirstCall_data();
    void consultationLegFollowsItsFirstCall();
    void conferenceLeg();
    void conferenceLegShowsThePartyAsItsCallDid_data();
    void conferenceLegShowsThePartyAsItsCallDid();
    void roomAddsLegs();
    void roomAddsParticipant();
    void roomDtmfAndMute();
    void muteAllFollowsTheMix();
    void roomShrinksAndDissolves();
    void handedBackCallShowsItsLastMedia_data();
    void handedBackCallShowsItsLastMedia();
    void roomDrop();
    void sessionConferenceFromStartToHandBack();
};

// Each row names a call type, the states reported in order, a sip code, the expected label and the
// record sub-type, where an empty value means no record. For example, "busy" reports 0 and then 3
// with 486, shows "Busy Here" and records "Miss", while "declined" with 603 shows "Call Ended"
// instead.
void TestConference::consultationLegStates_data()
{
    QTest::addColumn<int>("callType");
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<uint>("sipCode");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<bool>("transferShown");
    QTest::addColumn<bool>("addShown");
    QTest::newRow("calling") << 1 << QList<int>{} << 0u << "Calling....." << "" << false << false;
    QTest::newRow("transfer leg answered") << 1 << QList<int>{0, 2} << 0u << "Call Established" << "" << true << false;
    QTest::newRow("conference leg answered") << 2 << QList<int>{1, 2} << 0u << "Call Established" << "" << false
                                             << true;
    QTest::newRow("busy") << 1 << QList<int>{0, 3} << 486u << "Busy Here" << "Miss" << false << false;
    QTest::newRow("declined") << 2 << QList<int>{0, 3} << 603u << "Call Ended" << "Miss" << false << false;
    QTest::newRow("talked") << 1 << QList<int>{2, 3} << 200u << "Call Ended" << "Out" << true << false;
}

void TestConference::consultationLegStates()
{
    QFETCH(int, callType);
    QFETCH(QList<int>, states);
    QFETCH(uint, sipCode);
    QFETCH(QString, label);
    QFETCH(QString, recorded);
    QFETCH(bool, transferShown);
    QFETCH(bool, addShown);
    // The leg is created on the heap because a leg that ends deletes itself. The alive guard tells
    // whether that happened.
    const QUuid call = QUuid::createUuid();
    auto *leg = new intermediatewidget(QJsonDocument(legRecord(call, QUuid::createUuid(), callType)), nullptr);
    QPointer<intermediatewidget> alive(leg);
    leg->show();
    QSignalSpy records(leg, &intermediatewidget::saveItemHistory);
    QSignalSpy ended(leg, &intermediatewidget::callEnded);
    QSignalSpy gone(leg, &intermediatewidget::deleteEventObj);
    for (int value : states) {
        // Every report arrives twice: at the call's address and to the group.
        leg->onEventMessage("call_state", state(call, value, sipCode, "Busy Here"));
        leg->onEventMessage("call_state", state(call, value, sipCode, "Busy Here"));
    }
    QCOMPARE(leg->findChild<QLabel *>("transCallState")->text(), label);
    QCOMPARE(leg->findChild<QWidget *>("transferButton")->isVisible(), transferShown);
    QCOMPARE(leg->findChild<QWidget *>("addButton")->isVisible(), addShown);
    // ends is 1 only for rows that expect a record. The record, callEnded and deleteEventObj must
    // each fire once, even though every end report arrived twice.
    const int ends = recorded.isEmpty() ? 0 : 1;
    QCOMPARE(records.size(), ends);
    QCOMPARE(ended.size(), ends);
    QCOMPARE(gone.size(), ends);
    if (ends) {
        // The record takes its comment from the report's remarks and the account under
        // origin_name, and it holds exactly 9 keys. A missed call also carries a zero duration.
        const QVariantMap record = records.first().at(1).toMap();
        QCOMPARE(record.value("item_sub_type").toString(), recorded);
        QCOMPARE(record.value("comment").toString(), QString("Busy Here"));
        QCOMPARE(record.value("item_uuid").toUuid(), call);
        QCOMPARE(record.value("origin_name").toString(), QString("acc-1"));
        QCOMPARE(record.size(), 9);
        if (recorded == "Miss")
            QCOMPARE(record.value("duration").toString(), QString("00:00:00"));
        // deleteEventObj names the call in its braced form, matching item_uuid in the leg document
        // and not the unbraced report.
        QCOMPARE(gone.first().at(0).toString(), call.toString());
    }
    // After the flush, an ended leg is gone. Otherwise the test deletes the leg itself, and delete
    // on the null guard does nothing.
    flushDeletes();
    QCOMPARE(alive.isNull(), ends == 1);
    delete alive.data();
}

void TestConference::consultationLegButtons()
{
    const QUuid call = QUuid::createUuid();
    const QUuid first = QUuid::createUuid();
    intermediatewidget transfer(QJsonDocument(legRecord(call, first, 1)), nullptr);
    QSignalSpy requests(&transfer, &intermediatewidget::sendEvent);
    QSignalSpy ended(&transfer, &intermediatewidget::callEnded);
    // The leg is answered first, so Transfer Now is shown before it is clicked.
    transfer.onEventMessage("call_state", state(call, 2));
    transfer.findChild<QPushButton *>("transferButton")->click();
    QCOMPARE(ended.size(), 1);
    // One click ends the leg and asks for an attended transfer from the leg's creating call (src)
    // to this leg (dest), both as braced strings.
    QCOMPARE(names(requests), QStringList{"att_transfer"});
    QCOMPARE(requests.first().at(1).toMap(),
             (QVariantMap{{"src_call_uuid", first.toString()}, {"dest_call_uuid", call.toString()}}));
    // All three buttons stay disabled after the press, so no second request can go out while the
    // outcome is pending.
    for (const char *name : {"transferButton", "addButton", "CancelButton"})
        QVERIFY(!transfer.findChild<QPushButton *>(name)->isEnabled());

    // Cancel on an unanswered leg sends a request whose info holds only this leg's call_uuid.
    intermediatewidget cancelled(QJsonDocument(legRecord(call, first, 1)), nullptr);
    QSignalSpy cancelRequests(&cancelled, &intermediatewidget::sendEvent);
    cancelled.findChild<QPushButton *>("CancelButton")->click();
    QCOMPARE(cancelRequests.first().at(1).toMap(), (QVariantMap{{"call_uuid", call.toString()}}));

    // A type-2 leg hands its own document through conferenceCall when Add is clicked, then
    // schedules its own deletion. The destroyed spy only counts it after the flush.
    auto *joined = new intermediatewidget(QJsonDocument(legRecord(call, first, 2)), nullptr);
    QSignalSpy handed(joined, &intermediatewidget::conferenceCall);
    QSignalSpy deleted(joined, &QObject::destroyed);
    joined->onEventMessage("call_state", state(call, 2));
    joined->findChild<QPushButton *>("addButton")->click();
    QCOMPARE(handed.size(), 1);
    QCOMPARE(handed.first().at(0).toJsonObject().value("item_uuid").toString(), call.toString());
    flushDeletes();
    QCOMPARE(deleted.size(), 1);
}

void TestConference::consultationLegAfterAFailedTransfer_data()
{
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("firstCallEnded");
    QTest::addColumn<bool>("thisLeg");
    QTest::addColumn<QVariant>("status");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("notice");
    // Only the first row both re-enables the buttons and shows a notice. Each later row changes
    // one condition from it and expects neither.
    QTest::newRow("transfer not made") << true << false << true << QVariant(0) << true << true;
    QTest::newRow("another leg's transfer") << true << false << false << QVariant(0) << false << false;
    QTest::newRow("no failure") << true << false << true << QVariant(1) << false << false;
    QTest::newRow("no outcome") << true << false << true << QVariant() << false << false;
    QTest::newRow("Transfer Now not pressed") << false << false << true << QVariant(0) << true << false;
    QTest::newRow("consultation already ending") << true << true << true << QVariant(0) << false << false;
}

// Only the leg whose transfer was not made, and that still waits for it, offers
// Transfer Now and Cancel again and says why.
void TestConference::consultationLegAfterAFailedTransfer()
{
    QFETCH(bool, pressed);
    QFETCH(bool, firstCallEnded);
    QFETCH(bool, thisLeg);
    QFETCH(QVariant, status);
    QFETCH(bool, enabled);
    QFETCH(bool, notice);
    const QUuid call = QUuid::createUuid();
    const QUuid first = QUuid::createUuid();
    intermediatewidget leg(QJsonDocument(legRecord(call, first, 1)), nullptr);
    // The leg is answered so that Transfer Now is enabled. Without a press nothing disables the
    // buttons, which is why the unpressed row still expects them enabled.
    leg.onEventMessage("call_state", state(call, 2));
    auto *transferNow = leg.findChild<QPushButton *>("transferButton");
    if (pressed)
        transferNow->click();
    // An end report with sip 200 for the creating call, not for this leg. The
    // consultationLegFollowsItsFirstCall rows show that this makes the leg ask for a hangup.
    if (firstCallEnded)
        leg.onEventMessage("call_state", state(first, 3, 200));
    // Both uuids are given as QUuid values, not strings. A status of 0 marks the failed transfer,
    // 1 a successful one, and a missing qv_status gives no outcome at all.
    QVariantMap outcome{{"src_call_uuid", first},
                        {"dest_call_uuid", thisLeg ? call : QUuid::createUuid()},
                        {"qv_msg", "the stack refused to send the REFER"}};
    if (status.isValid())
        outcome.insert("qv_status", status);
    leg.onEventMessage("att_transfer_res", outcome);

    QCOMPARE(transferNow->isEnabled(), enabled);
    QCOMPARE(leg.findChild<QPushButton *>("CancelButton")->isEnabled(), enabled);
    // The notice is "Transfer failed: " followed by qv_msg. Otherwise the label keeps the answered
    // state.
    QCOMPARE(leg.findChild<QLabel *>("transCallState")->text(),
             QString(notice ? "Transfer failed: the stack refused to send the REFER" : "Call Established"));
}

void TestConference::consultationLegFollowsItsFirstCall_data()
{
    // The end of the creating call makes the leg hang up only for sip 200 and 603. A 486 failure
    // leaves it alone.
    QTest::addColumn<uint>("sipCode");
    QTest::addColumn<bool>("hungUp");
    QTest::newRow("first call ended normally") << 200u << true;
    QTest::newRow("first call declined") << 603u << true;
    QTest::newRow("first call failed") << 486u << false;
}

void TestConference::consultationLegFollowsItsFirstCall()
{
    QFETCH(uint, sipCode);
    QFETCH(bool, hungUp);
    const QUuid call = QUuid::createUuid();
    const QUuid first = QUuid::createUuid();
    intermediatewidget leg(QJsonDocument(legRecord(call, first, 1)), nullptr);
    QSignalSpy requests(&leg, &intermediatewidget::sendEvent);
    // Only the creating call reports. The leg itself never gets a state report before it sends the
    // hangup.
    leg.onEventMessage("call_state", state(first, 3, sipCode));
    QCOMPARE(names(requests), hungUp ? QStringList{"hangup"} : QStringList{});
}

void TestConference::conferenceLeg()
{
    const QUuid call = QUuid::createUuid();
    QJsonObject document = legRecord(call, QUuid::createUuid(), 2);
    auto *leg = new conferencewidget(QJsonDocument(document), nullptr);
    leg->show();
    QSignalSpy requests(leg, &conferencewidget::sendEvent);
    QSignalSpy gone(leg, &conferencewidget::deleteEventObj);
    QSignalSpy records(leg, &conferencewidget::saveItemHistory);
    QSignalSpy deleted(leg, &QObject::destroyed);
    // With an empty cust_name, the label shows just the customer id.
    QCOMPARE(leg->findChild<QLabel *>("confNumber")->text(), QString("300"));

    // After a media report with state 0, unMute is offered, and a later state 2 report leaves that
    // offer in place. The two clicks then toggle the buttons and send unmute followed by mute.
    leg->onEventMessage("media_state", QVariantMap{{"call_uuid", call}, {"state", 0}});
    QVERIFY(leg->findChild<QWidget *>("unMute")->isVisible());
    leg->onEventMessage("media_state", QVariantMap{{"call_uuid", call}, {"state", 2}});
    QVERIFY(leg->findChild<QWidget *>("unMute")->isVisible());
    leg->findChild<QPushButton *>("unMute")->click();
    QVERIFY(leg->findChild<QWidget *>("mute")->isVisible());
    leg->findChild<QPushButton *>("mute")->click();
    QCOMPARE(names(requests), (QStringList{"unmute", "mute"}));

    // Another call's end leaves the leg alone.
    leg->onEventMessage("call_state", state(QUuid::createUuid(), 3, 200));
    // A report with no call_uuid is ignored, just like a report for another call.
    leg->onEventMessage("call_state", QVariantMap{{"state", 3}});
    QVERIFY(records.isEmpty());

    leg->onEventMessage("call_state", state(call, 2));
    // End Conference sends the hangup with call_uuid as a QUuid value, not a string. It reports
    // the leg gone at once and disables the button, but the record waits for the end report.
    leg->findChild<QPushButton *>("endconference")->click();
    QCOMPARE(requests.last().at(0).toString(), QString("hangup"));
    QCOMPARE(requests.last().at(1).toMap(), (QVariantMap{{"call_uuid", QVariant::fromValue(call)}}));
    QCOMPARE(gone.size(), 1);
    QVERIFY(!leg->findChild<QPushButton *>("endconference")->isEnabled());
    QVERIFY(records.isEmpty());
    // A duplicated end report still gives one record. It is "Out" because the call had been
    // established, and its comment comes from the remarks.
    leg->onEventMessage("call_state", state(call, 3, 200, "bye"));
    leg->onEventMessage("call_state", state(call, 3, 200, "bye"));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().at(1).toMap().value("item_sub_type").toString(), QString("Out"));
    QCOMPARE(records.first().at(1).toMap().value("comment").toString(), QString("bye"));
    flushDeletes();
    QCOMPARE(deleted.size(), 1);

    // A private contact is reported gone without a record.
    document.insert("private_contact", true);
    auto *hidden = new conferencewidget(QJsonDocument(document), nullptr);
    QSignalSpy hiddenRecords(hidden, &conferencewidget::saveItemHistory);
    QSignalSpy hiddenGone(hidden, &conferencewidget::deleteEventObj);
    // Only an end report is needed. The private leg is reported gone but leaves no history record.
    hidden->onEventMessage("call_state", state(call, 3, 200));
    QVERIFY(hiddenRecords.isEmpty());
    QCOMPARE(hiddenGone.size(), 1);
    flushDeletes();
}

void TestConference::conferenceLegShowsThePartyAsItsCallDid_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("privateContact");
    QTest::addColumn<QString>("shown");
    // A name is shown above the number on a second line. A private contact shows only "Private
    // Contact", whatever name the document carries.
    QTest::newRow("dialled number") << "" << false << "300";
    QTest::newRow("caller's name") << "Ada Lovelace" << false << "Ada Lovelace\n300";
    QTest::newRow("private contact") << "Ada Lovelace" << true << "Private Contact";
}

void TestConference::conferenceLegShowsThePartyAsItsCallDid()
{
    QFETCH(QString, name);
    QFETCH(bool, privateContact);
    QFETCH(QString, shown);
    QJsonObject document = legRecord(QUuid::createUuid(), QUuid::createUuid(), 2);
    document.insert("cust_name", name);
    document.insert("private_contact", privateContact);
    conferencewidget leg(QJsonDocument(document), nullptr);
    QCOMPARE(leg.findChild<QLabel *>("confNumber")->text(), shown);
}

void TestConference::roomAddsLegs()
{
    Room room;
    // A document of another conference adds nothing.
    room.panel->onAddConfWidget(QJsonDocument(legRecord(QUuid::createUuid(), QUuid::createUuid(), 2)));
    QVERIFY(room.requests.isEmpty());

    // The first leg produces one conference "add" request. Its conf_Id is a QUuid value and its
    // call_uuid is the braced string.
    const QUuid first = room.add("callwidget");
    QCOMPARE(names(room.requests), QStringList{"conference"});
    QCOMPARE(room.lastInfo(), (QVariantMap{{"call_uuid", first.toString()},
                                           {"conf_Id", QVariant::fromValue(room.id)},
                                           {"conf_event", "add"}}));
    // A single leg offers no Mute All. The second add brings the requests to three, the last being
    // conf_unhold, and shows Mute All.
    QVERIFY(!room.child("muteAll")->isVisible());
    room.add("intermediatewidget");
    QCOMPARE(names(room.requests), (QStringList{"conference", "conference", "conference"}));
    QCOMPARE(room.lastInfo().value("conf_event").toString(), QString("conf_unhold"));
    QVERIFY(room.child("muteAll")->isVisible());
    QCOMPARE(room.panel->findChildren<conferencewidget *>().size(), 2);
}

void TestConference::roomAddsParticipant()
{
    Room room;
    const QUuid first = room.add("callwidget");
    const QUuid second = room.add("intermediatewidget");
    room.requests.clear();
    // Opening Add holds every leg in the order they were added, shows the number form and hides
    // Mute All.
    static_cast<QPushButton *>(room.child("conference"))->click();
    QCOMPARE(names(room.requests), (QStringList{"hold", "hold"}));
    QCOMPARE(room.requests.first().at(1).toMap().value("call_uuid").toUuid(), first);
    QCOMPARE(room.requests.last().at(1).toMap().value("call_uuid").toUuid(), second);
    QVERIFY(room.child("confWidget")->isVisible());
    QVERIFY(!room.child("muteAll")->isVisible());

    auto *number = room.panel->findChild<QLineEdit *>("confNumber");
    // A number of only spaces is rejected: the count stays at the two hold requests.
    number->setText("   ");
    static_cast<QPushButton *>(room.child("addConference"))->click();
    QCOMPARE(room.requests.size(), 2);
    // " 400 " is sent trimmed as dest_num "400" with call type 2, no_session and the room's braced
    // creator. The field keeps its untrimmed text and the form closes.
    number->setText(" 400 ");
    static_cast<QPushButton *>(room.child("addConference"))->click();
    QCOMPARE(room.lastInfo(), (QVariantMap{{"call_type", 2},
                                           {"no_session", true},
                                           {"dest_num", "400"},
                                           {"created_by", room.created.toString()}}));
    QCOMPARE(number->text(), QString(" 400 "));
    QVERIFY(!room.child("confWidget")->isVisible());

    // Requests so far: hold, hold, the dial, and then hold, hold for the reopened form. Cancel
    // adds unhold, unhold as entries 5 and 6, which is what mid(5) keeps.
    static_cast<QPushButton *>(room.child("conference"))->click();
    static_cast<QPushButton *>(room.child("cancel"))->click();
    QCOMPARE(names(room.requests).mid(5), (QStringList{"unhold", "unhold"}));
    QVERIFY(room.child("muteAll")->isVisible());

    // The consultation leg's end takes the room off hold.
    room.panel->onAddedCallEnded();
    QCOMPARE(room.lastInfo().value("conf_event").toString(), QString("conf_unhold"));
}

void TestConference::roomDtmfAndMute()
{
    Room room;
    room.add("callwidget");
    room.add("callwidget");
    room.requests.clear();
    // Before the keypad is opened, a digit key sends nothing.
    QTest::keyClick(room.panel.data(), Qt::Key_3);
    QVERIFY(room.requests.isEmpty());
    // Once the keypad is open, each key sends one send_dtmf per leg, so two legs give two
    // requests, and the digit is echoed in dtmfText.
    static_cast<QPushButton *>(room.child("dtmf"))->click();
    static_cast<QPushButton *>(room.child("key_8"))->click();
    QCOMPARE(names(room.requests), (QStringList{"send_dtmf", "send_dtmf"}));
    QCOMPARE(room.lastInfo().value("dtmf_value").toString(), QString("8"));
    QCOMPARE(room.panel->findChild<QLineEdit *>("dtmfText")->text(), QString("8"));
    // After the dtmf button is pressed again, a keyboard # still reaches both legs, bringing the
    // count to 4.
    static_cast<QPushButton *>(room.child("dtmf"))->click();
    QTest::keyClick(room.panel.data(), Qt::Key_NumberSign);
    QCOMPARE(room.requests.size(), 4);
    QCOMPARE(room.lastInfo().value("dtmf_value").toString(), QString("#"));

    // A number typed into the Add field is dialled, not sent to the room.
    static_cast<QPushButton *>(room.child("conference"))->click();
    auto *number = room.panel->findChild<QLineEdit *>("confNumber");
    number->setFocus();
    room.requests.clear();
    // The keys go into the focused number field. The check only excludes send_dtmf, so other
    // requests the form makes are not counted.
    QTest::keyClicks(number, "201");
    QCOMPARE(number->text(), QString("201"));
    QVERIFY(!names(room.requests).contains("send_dtmf"));
    static_cast<QPushButton *>(room.child("cancel"))->click();

    room.requests.clear();
    // Mute All sends one mute per leg and swaps itself for Unmute All. Unmute All reverses this
    // with one unmute per leg.
    static_cast<QPushButton *>(room.child("muteAll"))->click();
    QCOMPARE(names(room.requests), (QStringList{"mute", "mute"}));
    QVERIFY(room.child("unmuteAll")->isVisible());
    static_cast<QPushButton *>(room.child("unmuteAll"))->click();
    QCOMPARE(names(room.requests).mid(2), (QStringList{"unmute", "unmute"}));
    QVERIFY(room.child("muteAll")->isVisible());
}

void TestConference::roomShrinksAndDissolves()
{
    Room room;
    const QUuid first = room.add("callwidget");
    const QUuid second = room.add("intermediatewidget");
    const QUuid third = room.add("intermediatewidget");
    room.requests.clear();
    // The second leg's end arrives twice. It gives one record and leaves two legs, with nothing
    // handed back and the panel still alive after the flush.
    room.panel->onEventMessage("call_state", state(second, 3, 200, "bye"));
    room.panel->onEventMessage("call_state", state(second, 3, 200, "bye"));
    flushDeletes();
    QVERIFY(room.panel);
    QCOMPARE(room.panel->findChildren<conferencewidget *>().size(), 2);
    QCOMPARE(room.records.size(), 1);
    QVERIFY(room.separated.isEmpty());

    // The agent ends a leg: the room falls to one call, which goes back to
    // the session; the ended leg keeps its record.
    auto legs = room.panel->findChildren<conferencewidget *>();
    // findChildren guarantees no order, so the leg of the third call is picked by id.
    conferencewidget *ending = legs.first()->id() == third ? legs.first() : legs.last();
    ending->findChild<QPushButton *>("endconference")->click();
    // With one leg left, the room hands back the first call's document tagged with its braced
    // conf_Id. It sends a drop carrying no call_uuid, records the ended third leg and then deletes
    // itself.
    QCOMPARE(room.separated.size(), 1);
    QCOMPARE(room.separated.first().at(0).toJsonDocument().object().value("item_uuid").toString(), first.toString());
    QCOMPARE(room.separated.first().at(0).toJsonDocument().object().value("conf_Id").toString(), room.id.toString());
    QCOMPARE(room.lastInfo(), (QVariantMap{{"conf_Id", QVariant::fromValue(room.id)}, {"conf_event", "drop"}}));
    QCOMPARE(room.records.size(), 2);
    QCOMPARE(room.records.last().at(1).toMap().value("item_uuid").toUuid(), third);
    flushDeletes();
    QVERIFY(room.panel.isNull());
}

// One microphone for the mix: a leg's Mute mutes every call of it, and Mute
// All shows the mute the calls report, also through an Add and its Cancel.
void TestConference::muteAllFollowsTheMix()
{
    Room room;
    const QUuid first = room.add("callwidget");
    const QUuid second = room.add("intermediatewidget");
    // Lists which of Mute All and Unmute All are not explicitly hidden, joined with spaces, so an
    // empty string means neither is offered.
    const auto offered = [&room] {
        QStringList shown;
        for (const char *name : {"muteAll", "unmuteAll"}) {
            if (!room.child(name)->isHidden())
                shown << QLatin1String(name);
        }
        return shown.join(' ');
    };
    QCOMPARE(offered(), QString("muteAll"));
    // Only after both calls report media state 0 does the room offer Unmute All.
    room.panel->onEventMessage("media_state", state(first, 0));
    room.panel->onEventMessage("media_state", state(second, 0));
    QCOMPARE(offered(), QString("unmuteAll"));

    // While Add is open neither button is offered, and a hold report for one call does not bring
    // either back. Cancel restores Unmute All from the mute reports made before.
    static_cast<QPushButton *>(room.child("conference"))->click();
    QCOMPARE(offered(), QString());
    room.panel->onEventMessage("media_state", state(first, 2, 0, "Call On Hold"));
    QCOMPARE(offered(), QString());
    static_cast<QPushButton *>(room.child("cancel"))->click();
    QCOMPARE(offered(), QString("unmuteAll"));

    // One call reporting state 1 is enough to offer Mute All again.
    room.panel->onEventMessage("media_state", state(second, 1, 0, "Talking"));
    QCOMPARE(offered(), QString("muteAll"));
}

void TestConference::handedBackCallShowsItsLastMedia_data()
{
    QTest::addColumn<int>("media");
    QTest::addColumn<QString>("remarks");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("offered");
    // Each row gives the last media state and remarks of the call that stays. For example, state 1
    // with "Held By The Party" shows "On Hold By The Party" and still offers hold and muteMic.
    QTest::newRow("talking") << 1 << "Talking" << "Speaking" << "hold muteMic";
    QTest::newRow("held by its party") << 1 << "Held By The Party" << "On Hold By The Party" << "hold muteMic";
    QTest::newRow("held") << 2 << "Call On Hold" << "On Hold" << "unhold";
    QTest::newRow("muted") << 0 << "" << "On Mute" << "hold unmuteMic";
}

// The call a room hands back gets a widget of its own that shows what the
// softphone last said of it, not an unheld, unmuted call.
void TestConference::handedBackCallShowsItsLastMedia()
{
    QFETCH(int, media);
    QFETCH(QString, remarks);
    QFETCH(QString, shown);
    QFETCH(QString, offered);
    Room room;
    const QUuid first = room.add("callwidget");
    const QUuid second = room.add("intermediatewidget");
    // The remaining call first reports talking and then the row's media. A single end report of
    // the second leg then leaves one leg, which is handed back.
    room.panel->onEventMessage("media_state", state(first, 1, 0, "Talking"));
    room.panel->onEventMessage("media_state", state(first, media, 0, remarks));
    room.panel->onEventMessage("call_state", state(second, 3, 200, "bye"));
    QCOMPARE(room.separated.size(), 1);

    QStandardItemModel numbers;
    // The handed-back document alone must carry the last media, because this call widget sees no
    // reports of its own.
    callwidget handedBack(room.separated.first().at(0).toJsonDocument(), &numbers, nullptr);
    handedBack.show();
    QCOMPARE(handedBack.findChild<QLabel *>("callState")->text(), shown);
    QStringList controls;
    // Uses isHidden rather than isVisible, so only buttons that were explicitly hidden drop out of
    // the list.
    for (const char *name : {"hold", "unhold", "muteMic", "unmuteMic"}) {
        if (!handedBack.findChild<QPushButton *>(name)->isHidden())
            controls << QLatin1String(name);
    }
    QCOMPARE(controls.join(' '), offered);
}

void TestConference::roomDrop()
{
    Room room;
    const QUuid first = room.add("callwidget");
    const QUuid second = room.add("intermediatewidget");
    room.requests.clear();
    QList<QString> order;
    // Each request is logged as name, call uuid and conf_event. The drop has no call_uuid, so it
    // converts to a null QUuid, and the hangups have an empty conf_event.
    connect(room.panel.data(), &confcontainer::sendEvent, this,
            [&order](QString name, QVariant info) {
                order << name + ":" + info.toMap().value("call_uuid").toUuid().toString()
                             + info.toMap().value("conf_event").toString();
            });
    connect(room.panel.data(), &confcontainer::deleteEventObj, this,
            [&order](QString call) { order << "gone:" + call; });
    static_cast<QPushButton *>(room.child("end"))->click();
    // The expected order is the room's drop, then for each leg in the order added a hangup
    // directly followed by its gone report.
    const QString none = QUuid().toString();
    QCOMPARE(order, (QList<QString>{"conference:" + none + "drop", "hangup:" + first.toString(),
                                    "gone:" + first.toString(), "hangup:" + second.toString(),
                                    "gone:" + second.toString()}));
    // Both legs keep their records though their end reports come too late.
    QCOMPARE(room.records.size(), 2);
    // End stays disabled after one press, and the room deletes itself once deferred deletes run.
    QVERIFY(!room.child("end")->isEnabled());
    flushDeletes();
    QVERIFY(room.panel.isNull());
}

// The whole road in one session: a call widget starts a conference, the
// consultation leg is joined, one party leaves, the other returns as a call.
void TestConference::sessionConferenceFromStartToHandBack()
{
    // Both fakes sit on one bus. The second fake, given a name, is where save_item_history
    // requests arrive.
    EventManager bus;
    FakeCallEnd softphone(&bus);
    FakeCallEnd contacts(&bus, "Rolodeck");
    QStandardItemModel model;
    const QUuid offered = QUuid::createUuid();
    const QUuid session = QUuid::createUuid();
    // An incoming call of type 0 with no creating call opens the session. The report that follows
    // answers it.
    QJsonObject offer = legRecord(offered, QUuid(), 0);
    offer.insert("item_sub_type", "INCOMING_CALL");
    offer.insert("cust_id", "0042");
    phonewidget panel(session, QJsonDocument(offer), &bus, &model, nullptr);
    panel.show();
    softphone.send(offered, "call_state", state(offered, 2));

    // Three more calls fill the session.
    for (int i = 0; i < 3; ++i)
        softphone.send(session, "make_session_call", {{"dest_num", QString("10%1").arg(i)}});
    callwidget *first = panel.findChildren<callwidget *>().first();
    QCOMPARE(first->id(), offered);

    // Conferencing the first call with number 500 moves it into a new room as the room's only leg.
    // A consultation leg is created for the dialled call, which is requested as make_call with
    // call type 2.
    first->findChild<QPushButton *>("conference")->click();
    first->findChild<QLineEdit *>("confNumber")->setText("500");
    first->findChild<QPushButton *>("confButton")->click();
    // The flush is needed because the moved call widget is deleted later. Only after it are three
    // call widgets left.
    flushDeletes();
    auto *room = panel.findChild<confcontainer *>();
    QVERIFY(room);
    QCOMPARE(room->findChildren<conferencewidget *>().size(), 1);
    QCOMPARE(panel.findChildren<callwidget *>().size(), 3);
    auto *leg = panel.findChild<intermediatewidget *>();
    QVERIFY(leg);
    const QUuid joined = leg->id();
    QCOMPARE(softphone.named("make_call").last().info.value("call_type").toInt(), 2);

    // The new party answers and the agent joins it.
    softphone.send(joined, "call_state", state(joined, 2));
    leg->findChild<QPushButton *>("addButton")->click();
    flushDeletes();
    QCOMPARE(room->findChildren<conferencewidget *>().size(), 2);
    QCOMPARE(softphone.requests.last().info.value("conf_event").toString(), QString("conf_unhold"));

    // The handed-over call no longer counts: a fourth call fits again.
    softphone.requests.clear();
    // Exactly one make_call goes out and a fourth call widget appears while the room holds the
    // first call.
    softphone.send(session, "make_session_call", {{"dest_num", "600"}});
    QCOMPARE(softphone.named("make_call").size(), 1);
    QCOMPARE(panel.findChildren<callwidget *>().size(), 4);

    // The joined party leaves: the first call is an ordinary call again.
    softphone.send(joined, "call_state", state(joined, 3, 200, "bye"));
    flushDeletes();
    QVERIFY(!panel.findChild<confcontainer *>());
    const QList<callwidget *> calls = panel.findChildren<callwidget *>();
    QCOMPARE(calls.size(), 5);
    QCOMPARE(calls.last()->id(), offered);
    QCOMPARE(calls.last()->findChild<QLabel *>("callState")->text(), QString("Call Established"));
    QCOMPARE(contacts.named("save_item_history").size(), 1);
    QCOMPARE(contacts.named("save_item_history").first().info.value("item_uuid").toUuid(), joined);
    // The session now holds five call widgets, and another dial is refused with the tooManyCalls
    // message box.
    softphone.send(session, "make_session_call", {{"dest_num", "700"}});
    auto *refused = panel.findChild<QMessageBox *>("tooManyCalls");
    QVERIFY(refused);
    QVERIFY(refused->text().startsWith("Session already contains"));
}

// QTEST_MAIN supplies main, creates the application object the widgets need and runs every test
// slot.
QTEST_MAIN(TestConference)
#include "tst_conference.moc"
