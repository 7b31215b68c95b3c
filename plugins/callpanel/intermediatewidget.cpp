#include "intermediatewidget.h"

#include "callids.h"
#include "callpanelwords.h"
#include "historyrecord.h"
#include "panelstyle.h"

#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

using namespace callpanel;

namespace {

QString word(const char *text)
{
    return QLatin1String(text);
}

const char Green[] = "rgb(25, 96, 8)";

QString legButtonStyle(const char *colour)
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 10px; }\n"
                          "QPushButton:disabled { background-color: rgb(217, 217, 217); border-radius: 12px; }")
        .arg(QLatin1String(colour));
}

} // namespace

intermediatewidget::intermediatewidget(QJsonDocument record, QWidget *parent)
    : QWidget(parent)
    , callInfo(record.object())
{
    buildForm();
    callId = idOf(callInfo.value(word(Words::ItemUuid)).toString());
    startedFrom = idOf(callInfo.value(word(Words::CreatedBy)).toVariant());
    callInfo.insert(word(Words::StartTime), QDateTime::currentDateTime().toString(word(Words::StartTimeFormat)));
    number->setText(callInfo.value(word(Words::CustId)).toString());
    addButton->hide();
    transferButton->hide();
    connect(cancelButton, &QPushButton::clicked, this, &intermediatewidget::onDisconectTransferCall);
    connect(addButton, &QPushButton::clicked, this, &intermediatewidget::onCallConference);
    connect(transferButton, &QPushButton::clicked, this, &intermediatewidget::onCallTransfer);
}

void intermediatewidget::buildForm()
{
    setObjectName(word(Words::ConsultationName));
    resize(292, 119);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // A QWidget subclass paints its style-sheet background only when asked to.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background-color: rgb(243, 243, 243);"));
    transCallState = new QLabel(tr(Words::Calling), this);
    transCallState->setObjectName(QStringLiteral("transCallState"));
    transCallState->setStyleSheet(QStringLiteral("color: rgb(0, 0, 0);"));
    // The number dialled and the far end's remarks: shown as typed, never as markup.
    transCallState->setTextFormat(Qt::PlainText);
    // A failed transfer's notice is longer than the leg is wide.
    transCallState->setWordWrap(true);
    number = new QLabel(this);
    number->setObjectName(QStringLiteral("number"));
    number->setTextFormat(Qt::PlainText);
    number->setFont(PanelStyle::panelFont(10));
    number->setAlignment(Qt::AlignCenter);
    number->setStyleSheet(QStringLiteral("color: rgb(0, 0, 0);"));
    transferButton = PanelStyle::iconButton(this, QStringLiteral("transferButton"), QSize(30, 25),
                                            QStringLiteral("call-forwarding.png"), tr("Transfer Now"), QString());
    transferButton->setStyleSheet(legButtonStyle(Green));
    addButton = PanelStyle::iconButton(this, QStringLiteral("addButton"), QSize(30, 25), QString(), tr("Add Now"),
                                       QString());
    addButton->setText(tr("Add"));
    addButton->setStyleSheet(legButtonStyle(Green));
    cancelButton = PanelStyle::iconButton(this, QStringLiteral("CancelButton"), QSize(40, 25), QString(), QString(),
                                          QString());
    cancelButton->setText(tr("Cancel"));
    // The fixed 40 pixels were drawn for an 8 point dialog font: keep the word whole with wider fonts.
    QFont cancelFont = cancelButton->font();
    cancelFont.setPointSize(qMin(cancelFont.pointSize(), 8));
    // The leg's two words read alike.
    for (QPushButton *button : {addButton, cancelButton})
        button->setFont(cancelFont);
    cancelButton->setStyleSheet(legButtonStyle("rgb(204, 0, 0)"));
    for (QPushButton *button : {addButton, cancelButton})
        PanelStyle::fitToText(button);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(transferButton);
    buttons->addWidget(addButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // Across the whole width: a wrapped notice gets the height it needs.
    layout->addWidget(transCallState);
    layout->addWidget(number);
    layout->addLayout(buttons);
}

void intermediatewidget::disableUi()
{
    setButtonsEnabled(false);
}

void intermediatewidget::setButtonsEnabled(bool enabled)
{
    for (QPushButton *button : {transferButton, addButton, cancelButton})
        button->setEnabled(enabled);
}

void intermediatewidget::onCallTransfer()
{
    transferring = true;
    // A notice of an earlier attempt goes.
    transCallState->setText(tr(Words::Established));
    emit callEnded();
    emit sendEvent(word(Words::AttTransfer),
                   QVariantMap{{word(Words::SrcCallUuid), callInfo.value(word(Words::CreatedBy)).toVariant().toString()},
                               {word(Words::DestCallUuid), callInfo.value(word(Words::ItemUuid)).toString()}});
    disableUi();
}

void intermediatewidget::onCallConference()
{
    emit conferenceCall(callInfo);
    disableUi();
    deleteLater();
}

void intermediatewidget::onDisconectTransferCall()
{
    transferring = false;
    emit callEnded();
    emit sendEvent(word(Words::Hangup), QVariantMap{{word(Words::CallUuid), callId.toString()}});
    disableUi();
}

void intermediatewidget::onEventMessage(QString eventName, QVariant data)
{
    if (eventName == word(Words::AttTransferRes)) {
        onTransferFailed(data.toMap());
        return;
    }
    if (eventName != word(Words::CallState))
        return;
    const QVariantMap info = data.toMap();
    const QUuid call = idOf(info.value(word(Words::CallUuid)));
    if (call.isNull())
        return;
    if (call == callId)
        onOwnCallState(info);
    // The call this consultation was started from ended normally: the
    // consultation has nothing left to do.
    if (call == startedFrom && info.value(word(Words::State)).toInt() == Words::CallDisconnected
        && isOrdinaryEnd(info.value(word(Words::SipCode)).toUInt()) && !ended)
        onDisconectTransferCall();
}

void intermediatewidget::onOwnCallState(const QVariantMap &info)
{
    switch (info.value(word(Words::State)).toInt()) {
    case Words::CallEarly:
        setState(Words::Ringing);
        break;
    case Words::CallConnecting:
        setState(Words::Connecting);
        break;
    case Words::CallConnected:
        setState(Words::Established);
        if (!talking.isValid())
            talking.start();
        (callInfo.value(word(Words::CallType)).toInt() == 1 ? transferButton : addButton)->show();
        break;
    case Words::CallDisconnected:
        onCallEnd(info);
        break;
    default:
        break;
    }
}

// The softphone could not join the calls: both go on, the first one held,
// and the agent may try again or end the consultation.
void intermediatewidget::onTransferFailed(const QVariantMap &info)
{
    if (!transferring || ended || idOf(info.value(word(Words::DestCallUuid))) != callId
        || info.value(word(Words::QvStatus), 1).toInt() != 0)
        return;
    transferring = false;
    transCallState->setText(tr(Words::TransferFailed).arg(info.value(word(Words::QvMessage)).toString()));
    setButtonsEnabled(true);
}

void intermediatewidget::setState(const char *state)
{
    transCallState->setText(tr(state));
    callInfo.insert(word(Words::CallStateKey), word(state));
}

void intermediatewidget::onCallEnd(const QVariantMap &info)
{
    // The softphone reports an end at the call's address and to the group.
    if (ended)
        return;
    ended = true;
    emit callEnded();
    const QString remarks = info.value(word(Words::Remarks)).toString();
    transCallState->setText(isOrdinaryEnd(info.value(word(Words::SipCode)).toUInt()) ? tr(Words::CallEnded) : remarks);
    callInfo.insert(word(Words::Comment), remarks);
    const QTime talked = QTime(0, 0).addMSecs(talking.isValid() ? talking.elapsed() : 0);
    emit saveItemHistory(word(Words::SaveItemHistory),
                         historyRecord(callInfo, callId, talked.toString(word(Words::TimeFormat))));
    emit deleteEventObj(callId.toString());
    deleteLater();
}
