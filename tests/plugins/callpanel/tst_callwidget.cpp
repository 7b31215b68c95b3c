// The call widget against scripted softphone events: visible controls,
// labels, clocks, requests and the history record.
#include "callwidget.h"
#include "confcontainer.h"
#include "conferencewidget.h"
#include "intermediatewidget.h"
#include "qualitydialog.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBrowser>

namespace {

// Order matters: visible() reports names in this order, and every expected list in the tests is
// written in the same order.
const QStringList Controls = {"answer", "hold", "unhold", "muteMic", "unmuteMic", "transfer", "conference",
                              "dtmf",   "quality", "duration", "sessionClose", "hangup"};

// Builds the call info each widget is constructed from. The fixed cust_id "0042" and account_id
// "acc-1" come back later as X-CL-NUM headers and as the history's origin_name. The qos flag
// becomes qos_enabled, which decides whether the quality button shows once the call is
// established.
QJsonObject record(const QUuid &id, const QString &subType, bool qos = true)
{
    return {{"item_uuid", id.toString(QUuid::WithoutBraces)},
            {"item_type", "CALL"},
            {"item_sub_type", subType},
            {"cust_id", "0042"},
            {"cust_name", "Ada"},
            {"private_contact", false},
            {"qos_enabled", qos},
            {"transfer_call_info", false},
            {"account_id", "acc-1"}};
}

// Fixture for one call widget. Members are built in declaration order, not initializer order: the
// model exists before the widget that is given its address, and the spies attach to a widget that
// already exists. Destruction runs in reverse, so the spies go first and the model goes last.
struct Call {
    explicit Call(const QJsonObject &info)
        : widget(QJsonDocument(info), &model, nullptr)
        , requests(&widget, &callwidget::sendEvent)
        , history(&widget, &callwidget::saveItemHistory)
        , ended(&widget, &callwidget::deleteEventObj)
    {
        // Showing the widget makes isVisible() and key clicks in the tests reflect real on-screen
        // state; visible() uses isVisibleTo, which does not depend on this.
        widget.show();
    }

    // Feeds a softphone event straight into the widget's handler, the same entry point the real
    // event source reaches.
    void event(const QString &name, const QVariantMap &info) { widget.onEventMessage(name, info); }
    // In the tests, state 0 shows "Ringing", 1 shows "Connecting", 2 establishes the call and 3
    // ends it. The SIP code and remarks matter only for the end.
    void callState(int state, uint sipCode = 0, const QString &remarks = QString())
    {
        event("call_state", {{"call_uuid", widget.id()}, {"state", state}, {"sip_code", sipCode}, {"remarks", remarks}});
    }
    // In the tests, media state 0 is muted, 1 is talking, 2 is held, and 3 is a refused hold or
    // resume, with the reason in remarks.
    void mediaState(int state, const QString &remarks = QString())
    {
        event("media_state", {{"call_uuid", widget.id()}, {"state", state}, {"remarks", remarks}});
    }
    // Each invocation stands for one second of the widget's clock, so 70 calls read as 00:01:10
    // with no real waiting. Invoking by name needs callTimeChanged to be a slot or invokable.
    void tick(int seconds)
    {
        for (int i = 0; i < seconds; ++i)
            QMetaObject::invokeMethod(&widget, "callTimeChanged");
    }
    // Searches all descendants by object name and returns the first match of type T.
    template<typename T> T *child(const QString &name) { return widget.findChild<T *>(name); }
    QString text(const QString &label) { return child<QLabel>(label)->text(); }
    // Uses isVisibleTo(&widget), so the result depends only on the widget's own hiding and showing
    // of its controls, not on the window being on screen.
    QStringList visible()
    {
        QStringList shown;
        for (const QString &name : Controls) {
            if (child<QWidget>(name)->isVisibleTo(&widget))
                shown << name;
        }
        return shown;
    }
    // Each sendEvent emission is recorded as an argument list: index 0 is the request name, index
    // 1 its payload.
    QStringList requestNames() const
    {
        QStringList names;
        for (const QList<QVariant> &request : requests)
            names << request.at(0).toString();
        return names;
    }
    // The payload of the most recent sendEvent. Callers use it only after at least one request has
    // been emitted.
    QVariantMap lastRequest() const { return requests.last().at(1).toMap(); }

    QStandardItemModel model;
    callwidget widget;
    QSignalSpy requests;
    QSignalSpy history;
    QSignalSpy ended;
};

} // namespace

// Each private slot runs as a test; a slot ending in _data supplies the rows for the slot of the
// same name.
class TestCallWidget : public QObject
{
    Q_OBJECT

private slots:
    void stateTable_data();
    void stateTable();
    void clockLeavesOutHeldTime();
    void repeatedEventsAreTolerated();
    void idsInEveryForm_data();
    void idsInEveryForm();
    void buttonsSendRequests();
    void dialPadAndTypedDtmf();
    void numbersTypedIntoFieldsAreNoTones_data();
    void numbersTypedIntoFieldsAreNoTones();
    void qualityRepliesOfOtherCallsAreNotShown();
    void qualityPollRunsWhileDialogIsOpen();
    void otherCallBecomingActiveHoldsThisOne();
    void callerLabel_data();
    void callerLabel();
    void transfers();
    void transferNotMadeComesBack_data();
    void transferNotMadeComesBack();
    void longNoticeLeavesTheButtonsInPlace();
    void partysTransferRequestNoted_data();
    void partysTransferRequestNoted();
    void conferenceStartAndHandOver();
    void shortcutsWorkWhileTheirButtonShows();
    void qualityShortcutOpensTheDialog();
    void handedBackCallKeepsItsStart();
    void outsideTextIsPlainText();
};

// Script: "c<state>[/<sip code>/<remarks>]" for call states, "m<state>" for media states.
void TestCallWidget::stateTable_data()
{
    // subType and qos go into the call record; script holds the events replayed in order; label is
    // the expected state text; visible lists the expected controls in Controls order.
    QTest::addColumn<QString>("subType");
    QTest::addColumn<bool>("qos");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("visible");
    // recorded is the expected item_sub_type of the history record; an empty string means the
    // script does not end the call.
    QTest::addColumn<QString>("recorded");

    // An empty script checks the controls the widget shows straight from its record, before any
    // event arrives.
    QTest::newRow("incoming offered") << "INCOMING_CALL" << true << QStringList{} << ""
                                      << QStringList{"answer", "hangup"} << "";
    QTest::newRow("outgoing dialled") << "OUTGOING_CALL" << true << QStringList{} << "" << QStringList{"hangup"} << "";
    QTest::newRow("incoming ringing") << "INCOMING_CALL" << true << QStringList{"c0"} << "Ringing"
                                      << QStringList{"answer", "hangup"} << "";
    QTest::newRow("outgoing connecting") << "OUTGOING_CALL" << true << QStringList{"c1"} << "Connecting"
                                         << QStringList{"hangup"} << "";
    QTest::newRow("established with quality")
        << "INCOMING_CALL" << true << QStringList{"c0", "c2"} << "Call Established"
        << QStringList{"hold", "muteMic", "transfer", "conference", "dtmf", "quality", "duration", "hangup"} << "";
    QTest::newRow("established without quality")
        << "OUTGOING_CALL" << false << QStringList{"c2", "m1"} << "Speaking"
        << QStringList{"hold", "muteMic", "transfer", "conference", "dtmf", "duration", "hangup"} << "";
    // Media becoming active before the call is answered must not turn the controls into those of a
    // call in progress.
    QTest::newRow("media active while ringing") << "INCOMING_CALL" << true << QStringList{"c0", "m1"} << "Ringing"
                                                << QStringList{"answer", "hangup"} << "";
    QTest::newRow("held") << "OUTGOING_CALL" << true << QStringList{"c2", "m2"} << "On Hold"
                          << QStringList{"unhold", "quality", "duration", "hangup"} << "";
    // The remarks of a talking media state change only the label; the agent's controls stay those
    // of an active call.
    QTest::newRow("held by the party")
        << "OUTGOING_CALL" << false << QStringList{"c2", "m1/Held By The Party"} << "On Hold By The Party"
        << QStringList{"hold", "muteMic", "transfer", "conference", "dtmf", "duration", "hangup"} << "";
    QTest::newRow("resumed by the party")
        << "OUTGOING_CALL" << false << QStringList{"c2", "m1/Held By The Party", "m1/Talking"} << "Speaking"
        << QStringList{"hold", "muteMic", "transfer", "conference", "dtmf", "duration", "hangup"} << "";
    // A refused hold or resume says why, whatever state the call is reported in after it.
    QTest::newRow("resume refused")
        << "OUTGOING_CALL" << true << QStringList{"c2", "m2", "m3/Media error: 491 Request Pending", "m2"}
        << "Media error: 491 Request Pending" << QStringList{"unhold", "quality", "duration", "hangup"} << "";
    QTest::newRow("hold refused")
        << "OUTGOING_CALL" << false
        << QStringList{"c2", "m1", "m3/Media error: the stack refused to hold the call", "m1"}
        << "Media error: the stack refused to hold the call"
        << QStringList{"hold", "muteMic", "transfer", "conference", "dtmf", "duration", "hangup"} << "";
    QTest::newRow("muted") << "OUTGOING_CALL" << false << QStringList{"c2", "m0"} << "On Mute"
                           << QStringList{"hold", "unmuteMic", "transfer", "conference", "dtmf", "duration", "hangup"}
                           << "";
    // A call the caller abandoned shows the far end's remarks, yet it is still recorded as "In";
    // compare the decline row, which is recorded the same way but labelled "Call Ended".
    QTest::newRow("incoming missed by caller")
        << "INCOMING_CALL" << true << QStringList{"c0", "c3/487/Request Terminated"} << "Request Terminated"
        << QStringList{"answer", "sessionClose", "hangup"} << "In";
    QTest::newRow("incoming declined") << "INCOMING_CALL" << true << QStringList{"c0", "c3/603/Decline"}
                                       << "Call Ended" << QStringList{"answer", "sessionClose", "hangup"} << "In";
    // An outgoing call that never connected is recorded as "Miss", while the label shows the
    // remarks "Busy Here".
    QTest::newRow("outgoing busy") << "OUTGOING_CALL" << true << QStringList{"c1", "c3/486/Busy Here"} << "Busy Here"
                                   << QStringList{"sessionClose", "hangup"} << "Miss";
    // After talking, the in-call controls stay visible alongside sessionClose; the hangup button
    // is disabled, which stateTable checks.
    QTest::newRow("outgoing talked")
        << "OUTGOING_CALL" << true << QStringList{"c2", "m1", "c3/200/Normal call clearing"} << "Call Ended"
        << QStringList{"hold", "muteMic", "transfer", "conference", "dtmf", "quality", "duration", "sessionClose",
                       "hangup"}
        << "Out";
}

void TestCallWidget::stateTable()
{
    QFETCH(QString, subType);
    QFETCH(bool, qos);
    QFETCH(QStringList, script);
    QFETCH(QString, label);
    QFETCH(QStringList, visible);
    QFETCH(QString, recorded);

    // A fresh id for each row keeps rows independent, since the widget matches events by call id.
    Call call(record(QUuid::createUuid(), subType, qos));
    for (const QString &step : script) {
        // For "c3/487/Request Terminated", parts is ["3", "487", "Request Terminated"]. For "c0",
        // only parts.at(0) exists: value() then gives an empty string, the SIP code parses as 0
        // and the remarks are empty.
        const QStringList parts = step.mid(1).split('/');
        if (step.startsWith('c'))
            call.callState(parts.at(0).toInt(), parts.value(1).toUInt(), parts.value(2));
        else
            call.mediaState(parts.at(0).toInt(), parts.value(1));
    }
    QCOMPARE(call.text("callState"), label);
    QCOMPARE(call.visible(), visible);
    // The data encodes "call ended" as a non-empty recorded type, so the same column drives the
    // hangup, history and deletion checks.
    const bool ended = !recorded.isEmpty();
    QCOMPARE(call.child<QPushButton>("hangup")->isEnabled(), !ended);
    QCOMPARE(call.child<QPushButton>("sessionClose")->isEnabled(), true);
    // An ended call emits exactly one history record and one deleteEventObj; a live call emits
    // neither.
    QCOMPARE(call.history.size(), ended ? 1 : 0);
    QCOMPARE(call.ended.size(), ended ? 1 : 0);
    if (!ended)
        return;
    const QVariantMap data = call.history.first().at(1).toMap();
    QCOMPARE(call.history.first().at(0).toString(), QString("save_item_history"));
    // QVariantMap keeps its keys sorted, so this alphabetic list pins the exact set of fields:
    // none extra, none missing.
    QCOMPARE(data.keys(), (QStringList{"comment", "cust_id", "cust_name", "duration", "item_sub_type", "item_type",
                                       "item_uuid", "origin_name", "start_time"}));
    QCOMPARE(data.value("item_sub_type").toString(), recorded);
    // The comment is the remarks of the last step. For "c3/603/Decline", section('/', 2) gives
    // "Decline", even though the label shows "Call Ended".
    QCOMPARE(data.value("comment").toString(), script.last().section('/', 2));
    QCOMPARE(data.value("item_uuid").toUuid(), call.widget.id());
    QCOMPARE(data.value("cust_id").toString(), QString("0042"));
    QCOMPARE(data.value("origin_name").toString(), QString("acc-1"));
    // The start time must parse in exactly this format, without milliseconds or a zone.
    QVERIFY(QDateTime::fromString(data.value("start_time").toString(), "yyyy-MM-ddThh:mm:ss").isValid());
    // The deletion signal carries the id in QUuid's default braced text form.
    QCOMPARE(call.ended.first().at(0).toString(), call.widget.id().toString());
}

void TestCallWidget::clockLeavesOutHeldTime()
{
    Call call(record(QUuid::createUuid(), "OUTGOING_CALL"));
    // Trace: 70 ticks of talk give 00:01:10. Holding shows a separate clock from zero, and 20
    // ticks read 00:00:20. Resuming shows the talk clock again, still 00:01:10, because held
    // seconds are not added. Then 5 more talk ticks make 75 s, and the 40 held ticks are left out.
    call.callState(2);
    call.tick(70);
    QCOMPARE(call.text("duration"), QString("00:01:10"));
    call.mediaState(2);
    QCOMPARE(call.text("duration"), QString("00:00:00"));
    call.tick(20);
    QCOMPARE(call.text("duration"), QString("00:00:20"));
    call.mediaState(1);
    QCOMPARE(call.text("duration"), QString("00:01:10"));
    call.tick(5);
    call.mediaState(2);
    call.tick(40);
    // Ending while held records and shows the talk time, not the time on hold.
    call.callState(3, 200, "Normal call clearing");
    // 75 seconds of talk is 00:01:15; the last 40 seconds spent on hold are not counted.
    QCOMPARE(call.history.first().at(1).toMap().value("duration").toString(), QString("00:01:15"));
    QCOMPARE(call.text("duration"), QString("00:01:15"));
}

void TestCallWidget::repeatedEventsAreTolerated()
{
    Call call(record(QUuid::createUuid(), "INCOMING_CALL"));
    call.callState(2);
    // 30 talk seconds, then a hold that lasts 3 ticks. The repeated hold and resume below must not
    // restart or merge the clocks, so the talk clock still reads 00:00:30.
    call.tick(30);
    call.mediaState(2);
    call.tick(3);
    call.mediaState(2); // the same event through the group
    call.mediaState(1);
    call.mediaState(1);
    QCOMPARE(call.text("duration"), QString("00:00:30"));
    call.callState(3, 200, "bye");
    // The same end arriving twice records history once. deleteEventObj is emitted for each end
    // event, hence 2.
    call.callState(3, 200, "bye");
    QCOMPARE(call.history.size(), 1);
    QCOMPARE(call.ended.size(), 2);
    QCOMPARE(call.history.first().at(1).toMap().value("duration").toString(), QString("00:00:30"));
}

void TestCallWidget::idsInEveryForm_data()
{
    // The form picks an entry of the forms array below: 0 a QUuid variant, 1 braced text, 2 text
    // without braces.
    QTest::addColumn<int>("form");
    QTest::newRow("QUuid value") << 0;
    QTest::newRow("braced text") << 1;
    QTest::newRow("bare text") << 2;
}

void TestCallWidget::idsInEveryForm()
{
    QFETCH(int, form);
    const QUuid id = QUuid::createUuid();
    // The widget must match its own id whether an event carries it as a QUuid or as text, with or
    // without braces.
    const QVariant forms[] = {QVariant::fromValue(id), id.toString(), id.toString(QUuid::WithoutBraces)};
    Call call(record(id, "OUTGOING_CALL"));
    call.event("call_state", {{"call_uuid", forms[form]}, {"state", 2}});
    QCOMPARE(call.text("callState"), QString("Call Established"));
    // Quality replies name the call under "callId", not under "call_uuid" as state events do.
    call.event("quality", {{"callId", forms[form]}, {"codecInUse", "PCMU"}});
    QVERIFY(call.widget.findChild<QTextBrowser *>("qualityText")->toPlainText().contains("Codec : PCMU"));
    call.event("call_state", {{"call_uuid", forms[form]}, {"state", 3}, {"sip_code", 200}});
    QCOMPARE(call.history.size(), 1);
    // Another call's end touches nothing.
    Call other(record(QUuid::createUuid(), "OUTGOING_CALL"));
    // The first call's id, in the same form, must not match a different widget, so nothing is
    // recorded or deleted there.
    other.event("call_state", {{"call_uuid", forms[form]}, {"state", 3}, {"sip_code", 200}});
    QCOMPARE(other.history.size(), 0);
    QCOMPARE(other.ended.size(), 0);
}

void TestCallWidget::buttonsSendRequests()
{
    Call call(record(QUuid::createUuid(), "INCOMING_CALL"));
    // Each pair is an object name and the request it sends. The buttons are clicked
    // programmatically, so those not yet shown are exercised too.
    const QList<QPair<QString, QString>> clicks = {{"answer", "accept"}, {"hold", "hold"}, {"unhold", "unhold"},
                                                   {"muteMic", "mute"},  {"unmuteMic", "unmute"},
                                                   {"hangup", "hangup"}};
    for (const auto &click : clicks) {
        call.child<QPushButton>(click.first)->click();
        QCOMPARE(call.requests.last().at(0).toString(), click.second);
        // The payload is exactly the call id as a QUuid, with no other key.
        QCOMPARE(call.lastRequest(), (QVariantMap{{"call_uuid", QVariant::fromValue(call.widget.id())}}));
    }
    // The mute buttons swap at once; the rest wait for the softphone.
    call.callState(2);
    call.child<QPushButton>("muteMic")->click();
    QVERIFY(call.child<QWidget>("unmuteMic")->isVisible());
    QVERIFY(!call.child<QWidget>("muteMic")->isVisible());
    call.child<QPushButton>("hold")->click();
    // Hold stays visible after its click because only the softphone's media state swaps it for
    // unhold.
    QVERIFY(call.child<QWidget>("hold")->isVisible());

    // The spy is attached before the call ends so it catches the close emitted when sessionClose
    // is clicked.
    QSignalSpy closed(&call.widget, &callwidget::sessionClose);
    call.callState(3, 200);
    call.child<QPushButton>("sessionClose")->click();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().at(0).toString(), call.widget.id().toString());
}

void TestCallWidget::dialPadAndTypedDtmf()
{
    Call call(record(QUuid::createUuid(), "OUTGOING_CALL"));
    call.callState(2);
    // Before the pad was ever opened typed keys are not DTMF.
    QTest::keyClick(&call.widget, Qt::Key_5);
    QVERIFY(!call.requestNames().contains("send_dtmf"));

    // The dtmf button toggles the pad; this first click shows it.
    call.child<QPushButton>("dtmf")->click();
    QVERIFY(call.child<QWidget>("keypadWidget")->isVisible());
    call.child<QPushButton>("key4")->click();
    call.child<QPushButton>("keyAsh")->click();
    // Each pad key sends its tone at once and appends to the field: key4 then keyAsh give "4#",
    // and the last request carries "#".
    QCOMPARE(call.child<QLineEdit>("dtmfText")->text(), QString("4#"));
    QCOMPARE(call.lastRequest().value("dtmf_value").toString(), QString("#"));
    call.child<QPushButton>("backspace")->click();
    // One backspace press empties "4#" entirely; the field is not just shortened by one character.
    QCOMPARE(call.child<QLineEdit>("dtmfText")->text(), QString());

    // Closing the pad keeps typed digits going out as tones: after this, the 7 typed on the widget
    // becomes a send_dtmf request.
    call.child<QPushButton>("dtmf")->click();
    QVERIFY(!call.child<QWidget>("keypadWidget")->isVisible());
    QTest::keyClick(&call.widget, Qt::Key_7);
    QCOMPARE(call.lastRequest(),
             (QVariantMap{{"call_uuid", QVariant::fromValue(call.widget.id())}, {"dtmf_value", "7"}}));
    const int sent = call.requests.size();
    QTest::keyClick(&call.widget, Qt::Key_Shift);
    // A bare modifier key produces no tone, so the request count is unchanged.
    QCOMPARE(call.requests.size(), sent);

    // Held and resumed: the pad stays hidden with the toggle still on.
    call.child<QPushButton>("dtmf")->click();
    call.mediaState(2);
    call.mediaState(1);
    QVERIFY(!call.child<QWidget>("keypadWidget")->isVisible());
    call.child<QPushButton>("dtmf")->click();
    QVERIFY(!call.child<QWidget>("keypadWidget")->isVisible());
    call.child<QPushButton>("dtmf")->click();
    QVERIFY(call.child<QWidget>("keypadWidget")->isVisible());
}

void TestCallWidget::numbersTypedIntoFieldsAreNoTones_data()
{
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("tones");
    // tones holds the digits expected to go out as DTMF while "201" is typed into the field; empty
    // means none.
    QTest::newRow("transfer number") << "transfer" << "numberField" << QStringList();
    QTest::newRow("conference number") << "conference" << "confNumber" << QStringList();
    QTest::newRow("dial pad's own field") << "dtmf" << "dtmfText" << QStringList{"2", "0", "1"};
}

// With the dial pad armed, a number typed into the transfer or conference
// field is the destination being dialled: the caller never hears its digits.
void TestCallWidget::numbersTypedIntoFieldsAreNoTones()
{
    QFETCH(QString, pane);
    QFETCH(QString, field);
    QFETCH(QStringList, tones);
    Call call(record(QUuid::createUuid(), "INCOMING_CALL"));
    call.callState(2);
    call.mediaState(1);
    // Opening and closing the pad arms typed-key tones, as dialPadAndTypedDtmf shows, so that the
    // field rows test the exception.
    call.child<QPushButton>("dtmf")->click();
    call.child<QPushButton>("dtmf")->click();
    call.child<QPushButton>(pane)->click();
    auto *typedInto = call.child<QLineEdit>(field);
    QVERIFY(typedInto->isVisible());
    typedInto->setFocus();
    // Clearing the spy drops the hold, unhold and other requests sent so far, so only the typing
    // is counted.
    call.requests.clear();

    QTest::keyClicks(typedInto, "201");
    QCOMPARE(typedInto->text(), QString("201"));
    QStringList sent;
    for (const QList<QVariant> &request : call.requests) {
        if (request.at(0).toString() == "send_dtmf")
            sent << request.at(1).toMap().value("dtmf_value").toString();
    }
    QCOMPARE(sent, tones);
}

void TestCallWidget::qualityRepliesOfOtherCallsAreNotShown()
{
    Call call(record(QUuid::createUuid(), "OUTGOING_CALL"));
    // The first reply matches this call and is shown. The second, with a random id, must leave the
    // text untouched.
    call.event("quality", {{"callId", call.widget.id()}, {"codecInUse", "PCMA"}});
    call.event("quality", {{"callId", QUuid::createUuid()}, {"codecInUse", "GSM"}});
    const QString shown = call.widget.findChild<QTextBrowser *>("qualityText")->toPlainText();
    QVERIFY(shown.contains("Codec : PCMA"));
    QVERIFY(!shown.contains("GSM"));
}

void TestCallWidget::qualityPollRunsWhileDialogIsOpen()
{
    Call call(record(QUuid::createUuid(), "OUTGOING_CALL"));
    call.callState(2);
    call.child<QPushButton>("quality")->click();
    // Clicking sends one quality request at once, and the dialog opens.
    QCOMPARE(call.requestNames(), QStringList{"quality"});
    auto *dialog = call.widget.findChild<qualityDialog *>();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QString("Call Quality"));
    // A second request within three seconds shows the widget polls while the dialog is open.
    QTRY_COMPARE_WITH_TIMEOUT(call.requestNames().count("quality"), 2, 3000);
    dialog->reject();
    // After the dialog is rejected, 2.3 s pass with no new request, so polling stops when the
    // dialog closes.
    QTest::qWait(2300);
    QCOMPARE(call.requestNames().count("quality"), 2);
}

void TestCallWidget::otherCallBecomingActiveHoldsThisOne()
{
    // A call still ringing, either way, has nothing to hold: the stack would
    // refuse it and the refusal would take the state line.
    Call offered(record(QUuid::createUuid(), "INCOMING_CALL"));
    // An incoming call not yet answered sends no hold when another call becomes active.
    offered.event("media_state", {{"call_uuid", QUuid::createUuid()}, {"state", 1}});
    QVERIFY(offered.requests.isEmpty());
    Call call(record(QUuid::createUuid(), "OUTGOING_CALL"));
    // The same holds for an outgoing call that is only ringing.
    call.callState(0);
    call.event("media_state", {{"call_uuid", QUuid::createUuid()}, {"state", 1}});
    QVERIFY(call.requests.isEmpty());
    call.callState(2);
    // Another call going on hold is no reason to hold this one either.
    call.event("media_state", {{"call_uuid", QUuid::createUuid()}, {"state", 2}});
    QVERIFY(call.requests.isEmpty());
    // Only another call becoming active, while this one is established, makes it ask for hold.
    call.event("media_state", {{"call_uuid", QUuid::createUuid()}, {"state", 1}});
    QCOMPARE(call.requestNames(), QStringList{"hold"});
    // An ended call is not held again whenever another call is answered.
    call.callState(3, 200);
    call.event("media_state", {{"call_uuid", QUuid::createUuid()}, {"state", 1}});
    QCOMPARE(call.requestNames(), QStringList{"hold"});
}

void TestCallWidget::callerLabel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("privateContact");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("recorded");
    // The name is trimmed and shown above the number: " Ada " and "0042" give "Ada\n0042".
    QTest::newRow("name and number") << " Ada " << "0042" << false << "Ada\n0042" << true;
    // When the trimmed name equals the trimmed number, the number is shown once.
    QTest::newRow("name is the number") << "0042" << " 0042" << false << "0042" << true;
    // An empty name still leaves the line break, so the label starts with "\n".
    QTest::newRow("outgoing without name") << "" << "+4930" << false << "\n+4930" << true;
    // A private contact hides both name and number, and its end leaves no history record.
    QTest::newRow("private contact") << "Ada" << "0042" << true << "Private Contact" << false;
    // Markup in the name comes out as the same characters, neither rendered nor stripped.
    QTest::newRow("markup in the name") << "<b>x</b><img src=\"/tmp/a.png\">" << "0042" << false
                                        << "<b>x</b><img src=\"/tmp/a.png\">\n0042" << true;
}

void TestCallWidget::callerLabel()
{
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(bool, privateContact);
    QFETCH(QString, shown);
    QFETCH(bool, recorded);
    QJsonObject info = record(QUuid::createUuid(), "INCOMING_CALL");
    info.insert("cust_name", name);
    info.insert("cust_id", number);
    info.insert("private_contact", privateContact);
    Call call(info);
    QCOMPARE(call.text("callerNumber"), shown);
    call.callState(3, 200);
    // Whether or not history is written, the end always asks for the widget to be removed.
    QCOMPARE(call.history.size(), recorded ? 1 : 0);
    QCOMPARE(call.ended.size(), 1);
}

void TestCallWidget::transfers()
{
    QJsonObject info = record(QUuid::createUuid(), "INCOMING_CALL");
    // With transfer_call_info set, SIP headers from the incoming_call event are carried into
    // transfer requests.
    info.insert("transfer_call_info", true);
    Call call(info);
    // Of these headers only X-sid reappears in the transfer requests below; X-other is dropped.
    call.event("incoming_call", {{"call_uuid", call.widget.id().toString()},
                                 {"headers", QVariantMap{{"X-sid", "sid-7"}, {"X-other", "x"}}}});
    call.callState(2);
    call.child<QPushButton>("transfer")->click();
    // Opening the transfer pane first asks to hold the call.
    QCOMPARE(call.requestNames().last(), QString("hold"));
    QVERIFY(call.child<QWidget>("transferWidget")->isVisible());

    // Blank numbers send nothing.
    call.child<QLineEdit>("numberField")->setText("  ");
    call.child<QPushButton>("blindTransfer")->click();
    call.child<QPushButton>("attendedTransfer")->click();
    // The hold is still the only request: a blank number after trimming sends neither kind of
    // transfer.
    QCOMPARE(call.requests.size(), 1);

    call.child<QLineEdit>("numberField")->setText(" 300 ");
    call.child<QPushButton>("attendedTransfer")->click();
    QCOMPARE(call.requestNames().last(), QString("make_call"));
    // An attended transfer places a new call of type 1, with no session, to the trimmed number. It
    // is created by this call, and X-CL-NUM carries the caller's cust_id.
    QCOMPARE(call.lastRequest(), (QVariantMap{{"call_type", 1},
                                              {"no_session", true},
                                              {"dest_num", "300"},
                                              {"created_by", QVariant::fromValue(call.widget.id())},
                                              {"headers", QVariantMap{{"X-sid", "sid-7"}, {"X-CL-NUM", "0042"}}}}));
    QVERIFY(!call.child<QWidget>("transferWidget")->isVisible());

    call.child<QPushButton>("transfer")->click();
    call.child<QLineEdit>("numberField")->setText(" 200 ");
    call.child<QPushButton>("blindTransfer")->click();
    // A blind transfer asks to resume the call first and then sends blind_transfer, so the last
    // two requests come in that order.
    QCOMPARE(call.requestNames().mid(call.requests.size() - 2), (QStringList{"unhold", "blind_transfer"}));
    QCOMPARE(call.lastRequest(), (QVariantMap{{"src_call_uuid", QVariant::fromValue(call.widget.id())},
                                              {"dest_num", "200"},
                                              {"headers", QVariantMap{{"X-CL-NUM", "0042"}}}}));
    // After a blind transfer the number field is emptied for the next use.
    QCOMPARE(call.child<QLineEdit>("numberField")->text(), QString());

    // Without transfer_call_info no headers at all.
    Call plain(record(QUuid::createUuid(), "OUTGOING_CALL"));
    plain.callState(2);
    plain.child<QPushButton>("transfer")->click();
    plain.child<QLineEdit>("numberField")->setText("200");
    plain.child<QPushButton>("blindTransfer")->click();
    QVERIFY(!plain.lastRequest().contains("headers"));

    // Cancel asks to resume; the pane goes with the resume.
    plain.child<QPushButton>("transfer")->click();
    plain.mediaState(2);
    QVERIFY(plain.child<QWidget>("transferWidget")->isVisible());
    plain.child<QPushButton>("cancel")->click();
    QCOMPARE(plain.requestNames().last(), QString("unhold"));
    plain.mediaState(1);
    // The pane closes only when the softphone reports the call active again, not when cancel is
    // clicked.
    QVERIFY(!plain.child<QWidget>("transferWidget")->isVisible());
}

void TestCallWidget::transferNotMadeComesBack_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ownCall");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("label");
    const QString reason = "the transferred party did not report how the transfer went";
    // The blind path resumes the call before the answer; the attended path leaves it held.
    QTest::newRow("blind transfer") << "blind_transfer_res" << true << false << "Transfer failed: " + reason;
    QTest::newRow("attended transfer, call held") << "att_transfer_res" << true << true << "Transfer failed: " + reason;
    // The pending transfer stays shown while the party hears the target ring.
    QTest::newRow("another call's transfer") << "blind_transfer_res" << false << false << "Transferring to 200";
}

// A transfer the softphone could not make brings the call back to the agent:
// the reason in the state line and the call's controls as it stands.
void TestCallWidget::transferNotMadeComesBack()
{
    QFETCH(QString, answer);
    QFETCH(bool, ownCall);
    QFETCH(bool, held);
    QFETCH(QString, label);
    Call call(record(QUuid::createUuid(), "INCOMING_CALL"));
    call.callState(2);
    call.mediaState(1);
    call.child<QPushButton>("transfer")->click();
    // The softphone confirms the hold asked for by the transfer button.
    call.mediaState(2);
    call.child<QLineEdit>("numberField")->setText("200");
    if (held) {
        call.child<QPushButton>("attendedTransfer")->click();
    } else {
        call.child<QPushButton>("blindTransfer")->click();
        // A blind transfer sent unhold first, so the softphone reports the call talking again.
        call.mediaState(1);
    }
    // The controls are captured before the answer so the test can check it leaves them exactly as
    // they were.
    const QStringList controls = call.visible();
    const QUuid source = ownCall ? call.widget.id() : QUuid::createUuid();
    call.event(answer,
               {{"src_call_uuid", source.toString()},
                {"dest_call_uuid", QUuid::createUuid().toString()},
                {"qv_status", 0},
                {"qv_msg", "the transferred party did not report how the transfer went"}});
    // With no held row for another call, this always compares to the row's label.
    QCOMPARE(call.text("callState"), held && !ownCall ? QString("On Hold") : label);
    QCOMPARE(call.visible(), controls);
    // The attended row stays held, so unhold shows; the blind rows show hold instead.
    QCOMPARE(call.visible().contains("unhold"), held);
    QVERIFY(call.child<QPushButton>("hangup")->isEnabled());

    // Once the call has ended, a late answer changes nothing.
    call.callState(3, 200, "Normal call clearing");
    // The late answer names this call, yet the ended call keeps "Call Ended".
    call.event(answer, {{"src_call_uuid", call.widget.id().toString()}, {"qv_status", 0}, {"qv_msg", "late"}});
    QCOMPARE(call.text("callState"), QString("Call Ended"));
}

// A failed transfer's reason of many lines is cut to the state line's two
// lines (whole in its tool tip): the call's buttons stay where they were.
void TestCallWidget::longNoticeLeavesTheButtonsInPlace()
{
    Call call(record(QUuid::createUuid(), "INCOMING_CALL"));
    call.callState(2);
    call.mediaState(1);
    // Short waits let pending layout run, so the measured position is where the button settles.
    QTest::qWait(50);
    QPushButton *hold = call.child<QPushButton>("hold");
    const QPoint before = hold->mapTo(&call.widget, QPoint());
    // The sentence repeated three times makes a notice far longer than two lines at the widget's
    // width.
    const QString reason = QString("the target refused the call: 503 Service Unavailable, "
                                   "the registrar could not reach any of the target's phones ")
                               .repeated(3);
    call.event("blind_transfer_res",
               {{"src_call_uuid", call.widget.id().toString()}, {"qv_status", 0}, {"qv_msg", reason}});
    QTest::qWait(50);
    // The hold button sits at the same offset inside the widget, so the long notice did not push
    // it.
    QCOMPARE(hold->mapTo(&call.widget, QPoint()), before);
    QCOMPARE(call.text("callState"), "Transfer failed: " + reason);
    // grab() makes the label paint once before its tool tip is read.
    call.child<QLabel>("callState")->grab();
    QCOMPARE(call.child<QLabel>("callState")->toolTip(), "Transfer failed: " + reason);
}

void TestCallWidget::partysTransferRequestNoted_data()
{
    QTest::addColumn<bool>("ownCall");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("label");
    // Only an unanswered call placed at this call's request sets the notice; the SIP remarks "Not
    // Found" end up in it.
    QTest::newRow("the call asked for fails") << true << false << "Transfer request failed: Not Found";
    QTest::newRow("the call asked for is answered") << true << true << "Speaking";
    QTest::newRow("another call's party asked") << false << false << "Speaking";
}

// The softphone places the call the party of this call asked for: when that
// call ends unanswered, the party's phone takes this call back, and the state
// line says why until the agent acts, whatever the party's phone does.
void TestCallWidget::partysTransferRequestNoted()
{
    QFETCH(bool, ownCall);
    QFETCH(bool, answered);
    QFETCH(QString, label);
    Call call(record(QUuid::createUuid(), "OUTGOING_CALL"));
    call.callState(2);
    call.mediaState(1);
    const QUuid placed = QUuid::createUuid();
    // created_by ties the placed call to this one in the own-call rows; the third row names a
    // random creator.
    call.event("outgoing_call", {{"call_uuid", placed},
                                 {"dest_num", "9404"},
                                 {"created_by", ownCall ? call.widget.id() : QUuid::createUuid()}});
    call.mediaState(2);
    if (answered)
        call.event("call_state", {{"call_uuid", placed}, {"state", 2}});
    // The placed call ends with 404, after the answer in the answered row.
    call.event("call_state", {{"call_uuid", placed}, {"state", 3}, {"sip_code", 404}, {"remarks", "Not Found"}});
    // The party's phone takes the call back, and the state line shows the expected text.
    call.mediaState(1);
    QCOMPARE(call.text("callState"), label);
    QVERIFY(call.visible().contains("hold"));
    QVERIFY(!call.visible().contains("unhold"));
    // Another hold and resume leave the notice in place.
    call.mediaState(2);
    call.mediaState(1);
    QCOMPARE(call.text("callState"), label);
    // Muting is the agent acting, so the notice gives way to "On Mute".
    call.child<QPushButton>("muteMic")->click();
    call.mediaState(0);
    QCOMPARE(call.text("callState"), QString("On Mute"));
}

void TestCallWidget::conferenceStartAndHandOver()
{
    QStandardItemModel model;
    // Created on the heap with no parent because the widget schedules its own deletion after
    // handing the call over, which is checked below.
    auto *widget = new callwidget(QJsonDocument(record(QUuid::createUuid(), "OUTGOING_CALL")), &model, nullptr);
    const QUuid id = widget->id();
    QSignalSpy requests(widget, &callwidget::sendEvent);
    widget->show();
    widget->onEventMessage("call_state", QVariantMap{{"call_uuid", id}, {"state", 2}});
    widget->findChild<QPushButton *>("conference")->click();
    widget->findChild<QLineEdit *>("confNumber")->setText(" 400 ");
    widget->findChild<QPushButton *>("confButton")->click();
    // Three requests: a first one the test does not inspect, then create_conf naming this call,
    // then a type-2 call to the trimmed "400".
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(1).at(0).toString(), QString("create_conf"));
    QCOMPARE(requests.at(1).at(1).toMap(),
             (QVariantMap{{"call_uuids", QVariant::fromValue(id)}, {"created_by", QVariant::fromValue(id)}}));
    QCOMPARE(requests.at(2).at(0).toString(), QString("make_call"));
    QCOMPARE(requests.at(2).at(1).toMap().value("call_type").toInt(), 2);
    QCOMPARE(requests.at(2).at(1).toMap().value("dest_num").toString(), QString("400"));

    QSignalSpy handed(widget, &callwidget::addInitalCall);
    QSignalSpy gone(widget, &QObject::destroyed);
    // Ignored: a type-2 call created by another call, and a type-1 call created by this one.
    widget->onCallInitiated(QVariantMap{{"call_type", 2}, {"created_by", QUuid::createUuid().toString()}});
    widget->onCallInitiated(QVariantMap{{"call_type", 1}, {"created_by", id.toString()}});
    QVERIFY(handed.isEmpty());
    // A type-2 call created by this call, its id given without braces, is handed over once as a
    // JSON object.
    widget->onCallInitiated(QVariantMap{{"call_type", 2}, {"created_by", id.toString(QUuid::WithoutBraces)}});
    QCOMPARE(handed.size(), 1);
    QCOMPARE(handed.first().at(0).toJsonObject().value("created_by").toString(), id.toString(QUuid::WithoutBraces));
    // Delivering deferred deletes runs the widget's deleteLater, so destroyed fires exactly once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(gone.size(), 1);
}

void TestCallWidget::shortcutsWorkWhileTheirButtonShows()
{
    Call call(record(QUuid::createUuid(), "INCOMING_CALL"));
    // Shortcuts only fire in the active window, so the test waits for activation.
    call.widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&call.widget));
    // A shortcut animates the click: the request follows a moment later.
    QTest::keyClick(&call.widget, Qt::Key_A, Qt::AltModifier);
    // QTRY_ polls because the shortcut animates the button click and the request follows later.
    QTRY_COMPARE(call.requestNames(), QStringList{"accept"});
    // Esc belongs to the panes, which are closed; Alt+A to a button now hidden.
    call.callState(2);
    QTest::keyClick(&call.widget, Qt::Key_Escape);
    QTest::keyClick(&call.widget, Qt::Key_A, Qt::AltModifier);
    QTest::keyClick(&call.widget, Qt::Key_H, Qt::AltModifier);
    QTRY_COMPARE(call.requestNames(), (QStringList{"accept", "hold"}));
    // Alt+T opens the transfer pane, which sends a hold as well.
    QTest::keyClick(&call.widget, Qt::Key_T, Qt::AltModifier);
    QTRY_VERIFY(call.child<QWidget>("transferWidget")->isVisible());
    call.mediaState(2);
    // With the pane open and the call held, Esc cancels it, which asks to resume.
    QTest::keyClick(&call.widget, Qt::Key_Escape);
    QTRY_COMPARE(call.requestNames().last(), QString("unhold"));
}

// The quality button's text "Q" must not take the Alt+Q it was given.
void TestCallWidget::qualityShortcutOpensTheDialog()
{
    Call call(record(QUuid::createUuid(), "INCOMING_CALL"));
    call.widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&call.widget));
    call.callState(2);
    // The key goes to the focused widget when one exists, as a real key press would.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &call.widget, Qt::Key_Q,
                    Qt::AltModifier);
    QTRY_COMPARE(call.requestNames(), QStringList{"quality"});
    QVERIFY(call.widget.findChild<qualityDialog *>()->isVisible());
    // Rejecting the dialog stops its quality polling before the fixture is destroyed.
    call.widget.findChild<qualityDialog *>()->reject();
}

// A call that leaves a conference gets a widget of its own again; its history
// keeps the start of the call, not the moment of the hand-back.
void TestCallWidget::handedBackCallKeepsItsStart()
{
    QJsonObject info = record(QUuid::createUuid(), "OUTGOING_CALL");
    // The record carries a state and start time as a call handed back from a conference would.
    info.insert("callState", "Call Established");
    info.insert("start_time", "2020-01-02T03:04:05");
    Call call(info);
    call.callState(3, 200);
    QCOMPARE(call.history.size(), 1);
    // The history keeps the given start time rather than the moment of construction.
    QCOMPARE(call.history.first().at(1).toMap().value("start_time").toString(), QString("2020-01-02T03:04:05"));
}

// Callers' names, numbers and the far end's remarks reach every label of the
// call and its legs: none may be read as markup.
void TestCallWidget::outsideTextIsPlainText()
{
    Call call(record(QUuid::createUuid(), "INCOMING_CALL"));
    // Markup in the far end's remarks ends the call and lands in the state label.
    call.callState(3, 480, "<h1>BANK SECURITY</h1>");
    QJsonObject leg = record(QUuid::createUuid(), "OUTGOING_CALL");
    leg.insert("cust_id", "<b>300</b>");
    // A consultation leg, a conference leg and a conference container are built from records
    // carrying markup in cust_id.
    intermediatewidget consultation{QJsonDocument(leg), nullptr};
    conferencewidget conferenceLeg{QJsonDocument(leg), nullptr};
    confcontainer room{QJsonDocument(QJsonObject{{"conf_Id", QUuid::createUuid().toString()}}), nullptr};
    for (QWidget *widget : {static_cast<QWidget *>(&call.widget), static_cast<QWidget *>(&consultation),
                            static_cast<QWidget *>(&conferenceLeg), static_cast<QWidget *>(&room)}) {
        const QList<QLabel *> labels = widget->findChildren<QLabel *>();
        // Requiring at least one label keeps the plain-text check from passing on a widget with
        // none.
        QVERIFY(!labels.isEmpty());
        for (const QLabel *label : labels)
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
    }
    // The markup is shown as its literal characters.
    QCOMPARE(call.text("callState"), QString("<h1>BANK SECURITY</h1>"));
}

// Provides main, creating the application object the widgets need, and runs each private slot as a
// test.
QTEST_MAIN(TestCallWidget)
#include "tst_callwidget.moc"
