#include "callwidget.h"

#include "callerlabel.h"
#include "callids.h"
#include "callpanelwords.h"
#include "callwidgetform.h"
#include "historyrecord.h"
#include "numbercompleter.h"
#include "protocol/sipheaders.h"
#include "qualitydialog.h"
#include "typedkeys.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

using namespace callpanel;

namespace {

QString word(const char *text)
{
    return QLatin1String(text);
}

const QTime Zero(0, 0, 0);

} // namespace

callwidget::callwidget(QJsonDocument record, QAbstractItemModel *model, QWidget *parent)
    : QWidget(parent)
    , ui(new CallWidgetForm)
    , callInfo(record.object())
    , callTime(Zero)
    , completionModel(model)
{
    ui->setupUi(this);
    // The form ends in a spacer; in the panel's column the widget keeps its own height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    callId = idOf(callInfo.value(word(Words::ItemUuid)).toString());
    connectForm();

    callTimer.setInterval(Words::ClockInterval);
    connect(&callTimer, &QTimer::timeout, this, &callwidget::callTimeChanged);

    ui->answer->setVisible(callInfo.value(word(Words::ItemSubType)).toString() == word(Words::Incoming));
    for (QWidget *widget : {static_cast<QWidget *>(ui->dtmf), static_cast<QWidget *>(ui->hold),
                            static_cast<QWidget *>(ui->duration), static_cast<QWidget *>(ui->unhold),
                            static_cast<QWidget *>(ui->muteMic), static_cast<QWidget *>(ui->unmuteMic),
                            static_cast<QWidget *>(ui->transfer), static_cast<QWidget *>(ui->conference),
                            static_cast<QWidget *>(ui->quality), ui->keypadWidget, ui->transferWidget,
                            ui->conferenceWidget, static_cast<QWidget *>(ui->sessionClose)})
        widget->hide();

    if (callInfo.contains(word(Words::CallStateKey))) {
        callAnswerd();
        ui->callState->setText(tr(Words::Established));
    }
    if (callInfo.contains(word(Words::LastMedia)))
        onMediaState(callInfo.value(word(Words::LastMedia)).toObject().toVariantMap());
    ui->callerNumber->setText(CallerLabel::callerText(callInfo));
    // A call handed back from a conference keeps the start it had.
    if (!callInfo.contains(word(Words::StartTime)))
        callInfo.insert(word(Words::StartTime), QDateTime::currentDateTime().toString(word(Words::StartTimeFormat)));

    for (QPushButton *key : qAsConst(ui->keys)) {
        if (!key->text().isEmpty())
            connect(key, &QPushButton::clicked, this, &callwidget::onDigitClicked);
    }

    qosDialog = new qualityDialog(this);
    qosDialog->setWindowTitle(tr(Words::QualityTitle));
    connect(qosDialog, &QDialog::accepted, this, &callwidget::onCloseQOS);
    connect(qosDialog, &QDialog::rejected, this, &callwidget::onCloseQOS);
    qosTimer.setInterval(Words::QualityInterval);
    connect(&qosTimer, &QTimer::timeout, this, &callwidget::onQosTimer);

    auto *completer = new NumberCompleter(completionModel, ui->numberField);
    ui->numberField->setCompleter(completer);
    ui->confNumber->setCompleter(completer);
}

callwidget::~callwidget()
{
    delete ui;
}

void callwidget::setShortcutsLive(bool live)
{
    ui->setShortcutsLive(live);
}

void callwidget::connectForm()
{
    connect(ui->muteMic, &QPushButton::clicked, this, &callwidget::onMuteMicClicked);
    connect(ui->unmuteMic, &QPushButton::clicked, this, &callwidget::onUnmuteMicClicked);
    connect(ui->hold, &QPushButton::clicked, this, &callwidget::onHoldClicked);
    connect(ui->unhold, &QPushButton::clicked, this, &callwidget::onUnholdClicked);
    connect(ui->answer, &QPushButton::clicked, this, &callwidget::onAnswerClicked);
    connect(ui->hangup, &QPushButton::clicked, this, &callwidget::onRejectClicked);
    connect(ui->quality, &QPushButton::clicked, this, &callwidget::onCallQualityClicked);
    connect(ui->transfer, &QPushButton::clicked, this, &callwidget::onTransferClicked);
    connect(ui->conference, &QPushButton::clicked, this, &callwidget::onConferenceClicked);
    connect(ui->sessionClose, &QPushButton::clicked, this, &callwidget::onSessionClose);
    connect(ui->dtmf, &QPushButton::toggled, this, &callwidget::onDtmfToggled);
    connect(ui->backspace, &QPushButton::clicked, ui->dtmfText, &QLineEdit::clear);
    connect(ui->blindTransfer, &QPushButton::clicked, this, &callwidget::onBlindTransfer);
    connect(ui->attendedTransfer, &QPushButton::clicked, this, &callwidget::onAttendedTransfer);
    connect(ui->cancel, &QPushButton::clicked, this, &callwidget::onUnholdClicked);
    connect(ui->clearText, &QPushButton::clicked, ui->numberField, &QLineEdit::clear);
    connect(ui->confButton, &QPushButton::clicked, this, &callwidget::onCallConference);
    connect(ui->confCancel, &QPushButton::clicked, this, &callwidget::onUnholdClicked);
    connect(ui->clearTextConf, &QPushButton::clicked, ui->confNumber, &QLineEdit::clear);
}

void callwidget::sendRequest(const char *eventName)
{
    emit sendEvent(word(eventName), QVariantMap{{word(Words::CallUuid), callId}});
}

// Transitions

void callwidget::callAnswerd()
{
    answered = true;
    ui->answer->hide();
    for (QWidget *widget : {ui->dtmf, ui->hold, ui->muteMic, ui->transfer, ui->conference})
        widget->show();
    ui->duration->show();
    ui->quality->setVisible(callInfo.value(word(Words::QosEnabled)).toBool());
    callTimer.start();
}

void callwidget::callHangup()
{
    for (QWidget *widget : {ui->hangup, ui->answer, ui->dtmf, ui->hold, ui->unhold, ui->unmuteMic, ui->transfer,
                            ui->muteMic, ui->conference, ui->quality})
        widget->setEnabled(false);
    for (QWidget *widget : {ui->keypadWidget, ui->transferWidget, ui->conferenceWidget})
        widget->hide();
    ui->sessionClose->show();
    callTimer.stop();
    // The clock of a call that ends while held shows the time on hold: show the talk time.
    if (onHold)
        showTime(talkTime());
}

void callwidget::callTimeChanged()
{
    callTime = callTime.addSecs(1);
    showTime(callTime);
}

void callwidget::callHold()
{
    ui->hold->hide();
    ui->unhold->show();
    for (QWidget *widget : {static_cast<QWidget *>(ui->muteMic), static_cast<QWidget *>(ui->unmuteMic),
                            static_cast<QWidget *>(ui->transfer), static_cast<QWidget *>(ui->conference),
                            static_cast<QWidget *>(ui->dtmf), ui->keypadWidget})
        widget->hide();
    if (onHold)
        return;
    callTimer.stop();
    savedHours = callTime.hour();
    savedMinutes = callTime.minute();
    savedSeconds = callTime.second();
    callTime = Zero;
    showTime(callTime);
    callTimer.start();
    onHold = true;
}

void callwidget::callUnhold()
{
    for (QWidget *widget : {static_cast<QWidget *>(ui->unhold), ui->transferWidget, ui->conferenceWidget})
        widget->hide();
    ui->hold->show();
    ui->muteMic->show();
    ui->unmuteMic->hide();
    for (QWidget *widget : {ui->transfer, ui->conference, ui->dtmf})
        widget->show();
    if (!onHold)
        return;
    callTimer.stop();
    callTime = QTime(savedHours, savedMinutes, savedSeconds);
    showTime(callTime);
    callTimer.start();
    onHold = false;
}

void callwidget::showTime(const QTime &time)
{
    ui->duration->setText(time.toString(word(Words::TimeFormat)));
}

// Agent's controls

void callwidget::onMuteMicClicked()
{
    noticeShown = false;
    ui->muteMic->hide();
    ui->unmuteMic->show();
    sendRequest(Words::Mute);
}

void callwidget::onUnmuteMicClicked()
{
    noticeShown = false;
    ui->unmuteMic->hide();
    ui->muteMic->show();
    sendRequest(Words::Unmute);
}

void callwidget::onHoldClicked()
{
    noticeShown = false;
    sendRequest(Words::Hold);
}

void callwidget::onUnholdClicked()
{
    noticeShown = false;
    sendRequest(Words::Unhold);
}

void callwidget::onAnswerClicked()
{
    sendRequest(Words::Accept);
}

void callwidget::onRejectClicked()
{
    sendRequest(Words::Hangup);
}

void callwidget::onDtmfToggled()
{
    if (!ui->dtmf->isChecked()) {
        ui->keypadWidget->hide();
        return;
    }
    ui->keypadWidget->show();
    dtmfArmed = true;
}

void callwidget::onCallQualityClicked()
{
    sendRequest(Words::Quality);
    qosTimer.start();
    qosDialog->show();
}

void callwidget::onTransferClicked()
{
    onHoldClicked();
    ui->transferWidget->show();
}

void callwidget::onConferenceClicked()
{
    onHoldClicked();
    ui->conferenceWidget->show();
}

void callwidget::onSessionClose()
{
    emit sessionClose(callId.toString());
    deleteLater();
}

void callwidget::onQosTimer()
{
    sendRequest(Words::Quality);
}

void callwidget::onCloseQOS()
{
    qosTimer.stop();
}

// Dial pad

void callwidget::onDigitClicked()
{
    auto *key = qobject_cast<QPushButton *>(sender());
    if (!key)
        return;
    const QString digit = key->text().left(1).trimmed();
    ui->dtmfText->setText(ui->dtmfText->text() + digit);
    if (digit.isEmpty())
        return;
    emit sendEvent(word(Words::SendDtmf), QVariantMap{{word(Words::CallUuid), callId}, {word(Words::DtmfValue), digit}});
}

void callwidget::keyReleaseEvent(QKeyEvent *event)
{
    if (!dtmfArmed || !isToneKey(this, ui->dtmfText, event)) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    emit sendEvent(word(Words::SendDtmf),
                   QVariantMap{{word(Words::CallUuid), callId}, {word(Words::DtmfValue), event->text()}});
}

// Events from the softphone

void callwidget::onEventMessage(QString eventName, QVariant data)
{
    const QVariantMap info = data.toMap();
    const bool own = idOf(info.value(word(Words::CallUuid))) == callId && !callId.isNull();
    if (eventName == word(Words::CallState)) {
        if (own)
            onCallState(info);
        else if (!requestedCall.isNull() && idOf(info.value(word(Words::CallUuid))) == requestedCall)
            followRequestedCall(info);
    } else if (eventName == word(Words::OutgoingCall)) {
        if (!ended && idOf(info.value(word(Words::CreatedBy))) == callId && !callId.isNull())
            requestedCall = idOf(info.value(word(Words::CallUuid)));
    } else if (eventName == word(Words::MediaState)) {
        if (own)
            onMediaState(info);
        else if (answered && !ended && info.value(word(Words::State)).toInt() == Words::MediaActive
                 && !sharesRoomWith(info))
            onHoldClicked();
    } else if (eventName == word(Words::Quality)) {
        // Every widget of the session hears every reply; show only our call's.
        if (idOf(info.value(word(Words::QualityCallId))) == callId)
            qosDialog->showQuality(info);
    } else if (eventName == word(Words::BlindTransferRes) || eventName == word(Words::AttTransferRes)) {
        onTransferFailed(info);
    } else if (eventName == word(Words::IncomingCall)) {
        if (own) {
            const QVariantMap headers = info.value(word(Words::Headers)).toMap();
            callInfo.insert(word(SipHeaders::SessionId), headers.value(word(SipHeaders::SessionId)).toString());
        }
    }
}

void callwidget::onCallState(const QVariantMap &info)
{
    switch (info.value(word(Words::State)).toInt()) {
    case Words::CallEarly:
        setCallState(Words::Ringing);
        break;
    case Words::CallConnecting:
        setCallState(Words::Connecting);
        break;
    case Words::CallConnected:
        setCallState(Words::Established);
        callAnswerd();
        break;
    case Words::CallDisconnected:
        onCallEnded(info);
        break;
    default:
        break;
    }
}

void callwidget::setCallState(const char *state)
{
    ui->callState->setText(tr(state));
    callInfo.insert(word(Words::CallStateKey), word(state));
}

void callwidget::onCallEnded(const QVariantMap &info)
{
    ended = true;
    const uint sipCode = info.value(word(Words::SipCode)).toUInt();
    const QString remarks = info.value(word(Words::Remarks)).toString();
    ui->callState->setText(isOrdinaryEnd(sipCode) ? tr(Words::CallEnded) : remarks);
    callInfo.insert(word(Words::Comment), remarks);
    callHangup();
    if (!callInfo.value(word(Words::PrivateContactKey)).toBool() && !historySaved) {
        emitHistory();
        historySaved = true;
    }
    emit deleteEventObj(callId.toString());
}

// A transfer of this call was not made: the call is the agent's again, with
// the reason and the controls it has as it stands (held or not).
void callwidget::onTransferFailed(const QVariantMap &info)
{
    if (ended || idOf(info.value(word(Words::SrcCallUuid))) != callId
        || info.value(word(Words::QvStatus), 1).toInt() != 0)
        return;
    showNotice(tr(Words::TransferFailed).arg(info.value(word(Words::QvMessage)).toString()));
    if (onHold)
        callHold();
    else
        callUnhold();
}

// The party's phone takes the call back when the call it asked for fails:
// the agent is told why the party is there again. The controls follow the
// call's media state as it comes.
void callwidget::followRequestedCall(const QVariantMap &info)
{
    const int state = info.value(word(Words::State)).toInt();
    if (state == Words::CallConnected) {
        requestedCall = QUuid();
        return;
    }
    if (state != Words::CallDisconnected)
        return;
    requestedCall = QUuid();
    if (!ended)
        showNotice(tr(Words::TransferRequestFailed).arg(info.value(word(Words::Remarks)).toString()));
}

void callwidget::showNotice(const QString &notice)
{
    ui->callState->setText(notice);
    noticeShown = true;
}

// A call of a room this call is in joins the mix: it takes nothing from this
// call, and held for it the call would leave the room's mix.
bool callwidget::sharesRoomWith(const QVariantMap &report) const
{
    const QVariantList members = report.value(word(Words::CallUuids)).toList();
    return std::any_of(members.cbegin(), members.cend(), [this](const QVariant &member) { return idOf(member) == callId; });
}

void callwidget::onMediaState(const QVariantMap &info)
{
    switch (info.value(word(Words::State)).toInt()) {
    case Words::NoMedia:
        showMediaState(Words::OnMute);
        ui->muteMic->hide();
        ui->unmuteMic->show();
        break;
    case Words::MediaActive: {
        const QString state = callInfo.value(word(Words::CallStateKey)).toString();
        const bool heldByParty = info.value(word(Words::Remarks)).toString() == word(Words::HeldByPartyRemark);
        if (state != word(Words::Ringing))
            showMediaState(heldByParty ? Words::HeldByParty : Words::Speaking);
        if (state == word(Words::Established))
            callUnhold();
        break;
    }
    case Words::MediaOnHold:
        showMediaState(Words::OnHold);
        callHold();
        break;
    case Words::MediaError:
        // A refused hold or resume: the engine's remark says why.
        showNotice(info.value(word(Words::Remarks)).toString());
        break;
    default:
        break;
    }
}

// A failed transfer's or hold's reason outlasts the states reported after it
// (the party's phone resumes as a transfer fails, a refused resume leaves the
// call held): it goes once the agent acts.
void callwidget::showMediaState(const char *state)
{
    if (!noticeShown)
        ui->callState->setText(tr(state));
}

void callwidget::emitHistory()
{
    emit saveItemHistory(word(Words::SaveItemHistory),
                         historyRecord(callInfo, callId, talkTime().toString(word(Words::TimeFormat))));
}

// A call that is held keeps its talk time apart from the time on hold.
QTime callwidget::talkTime() const
{
    return onHold ? QTime(savedHours, savedMinutes, savedSeconds) : callTime;
}

// Transfers and conference start

QVariantMap callwidget::transferHeaders(bool withSessionId) const
{
    QVariantMap headers{{word(SipHeaders::CustomerNumber), callInfo.value(word(Words::CustId)).toString()}};
    if (withSessionId)
        headers.insert(word(SipHeaders::SessionId), callInfo.value(word(SipHeaders::SessionId)).toString());
    return headers;
}

void callwidget::onBlindTransfer()
{
    const QString number = ui->numberField->text().trimmed();
    if (number.isEmpty())
        return;
    onUnholdClicked();
    QVariantMap request{{word(Words::SrcCallUuid), callId}, {word(Words::DestNum), number}};
    if (callInfo.value(word(Words::TransferCallInfo)).toBool())
        request.insert(word(Words::Headers), transferHeaders(false));
    emit sendEvent(word(Words::BlindTransfer), request);
    // The party hears the target ring meanwhile; the call's end or the failure follows.
    showNotice(tr(Words::Transferring).arg(number));
    ui->numberField->clear();
    ui->unhold->hide();
    ui->transferWidget->hide();
    ui->hold->show();
    ui->muteMic->show();
    ui->unmuteMic->hide();
    for (QWidget *widget : {ui->transfer, ui->conference, ui->dtmf})
        widget->show();
}

void callwidget::onAttendedTransfer()
{
    const QString number = ui->numberField->text().trimmed();
    if (number.isEmpty())
        return;
    QVariantMap request{{word(Words::CallType), 1},
                        {word(Words::NoSession), true},
                        {word(Words::DestNum), number},
                        {word(Words::CreatedBy), callId}};
    if (callInfo.value(word(Words::TransferCallInfo)).toBool())
        request.insert(word(Words::Headers), transferHeaders(true));
    emit sendEvent(word(Words::MakeCall), request);
    ui->numberField->clear();
    ui->transferWidget->hide();
}

void callwidget::onCallConference()
{
    const QString number = ui->confNumber->text().trimmed();
    if (number.isEmpty())
        return;
    emit sendEvent(word(Words::CreateConf), QVariantMap{{word(Words::CallUuids), callId}, {word(Words::CreatedBy), callId}});
    emit sendEvent(word(Words::MakeCall), QVariantMap{{word(Words::CallType), 2},
                                                      {word(Words::NoSession), true},
                                                      {word(Words::DestNum), number},
                                                      {word(Words::CreatedBy), callId}});
    ui->confNumber->clear();
    ui->unhold->hide();
    ui->conferenceWidget->hide();
    ui->hold->show();
    ui->muteMic->show();
    ui->unmuteMic->hide();
    for (QWidget *widget : {ui->transfer, ui->conference, ui->dtmf})
        widget->show();
}

void callwidget::onCallInitiated(QVariant data)
{
    const QVariantMap info = data.toMap();
    if (info.value(word(Words::CallType)).toInt() != 2 || idOf(info.value(word(Words::CreatedBy))) != callId)
        return;
    callInfo.insert(word(Words::CreatedBy), callId.toString(QUuid::WithoutBraces));
    emit addInitalCall(callInfo);
    deleteLater();
}
