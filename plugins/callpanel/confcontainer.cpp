#include "confcontainer.h"

#include "callids.h"
#include "callpanelwords.h"
#include "conferencewidget.h"
#include "panelstyle.h"
#include "typedkeys.h"

#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace callpanel;

namespace {

QString word(const char *text)
{
    return QLatin1String(text);
}

const char MuteIcon[] = "baseline_mic_white_18dp.png";
const char UnmuteIcon[] = "baseline_mic_off_white_18dp.png";
const char ConferenceIcon[] = "baseline_supervisor_account_white_18dp.png";
const char ClearIcon[] = ":/call/resource/icons/backspace.png";

} // namespace

confcontainer::confcontainer(QJsonDocument document, QWidget *parent)
    : QWidget(parent)
    , confInfo(document.object())
{
    buildForm();
    confId = idOf(confInfo.value(word(Words::ConfId)).toVariant().toString());
    connectForm();
    for (QWidget *widget : {static_cast<QWidget *>(unmuteAll), confWidget, keypad, static_cast<QWidget *>(mute),
                            static_cast<QWidget *>(unmute), static_cast<QWidget *>(muteAll)})
        widget->hide();
    for (QPushButton *key : qAsConst(keys)) {
        if (!key->text().isEmpty())
            connect(key, &QPushButton::clicked, this, &confcontainer::onDigitClicked);
    }
}

void confcontainer::buildForm()
{
    setObjectName(QStringLiteral("confcontainer"));
    setWindowTitle(tr("Form"));
    resize(283, 369);
    // As tall as its content: the dock's spare height stays below the calls.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setStyleSheet(QStringLiteral("background-color: rgb(231, 231, 231);"));
    auto *inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("widget"));
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(2);
    outer->setContentsMargins(0, 2, 0, 2);
    outer->addWidget(inner);
    outer->addStretch();
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(8, 8, 8, 8);

    confState = new QLabel(tr("Conference "), inner);
    confState->setObjectName(QStringLiteral("confState"));
    confState->setTextFormat(Qt::PlainText);
    confState->setStyleSheet(QStringLiteral("color: rgb(0, 0, 0);"));
    const QString headerBlue = QStringLiteral("rgb(0, 79, 116)");
    const QString blue = QStringLiteral("rgb(0, 85, 127)");
    const QString red = QStringLiteral("rgb(204, 0, 0)");
    muteAll = PanelStyle::iconButton(inner, QStringLiteral("muteAll"), QSize(30, 25), MuteIcon, tr("Mute All"), headerBlue);
    unmuteAll = PanelStyle::iconButton(inner, QStringLiteral("unmuteAll"), QSize(30, 25), UnmuteIcon, tr("Unmute All"),
                                       headerBlue);
    auto *header = new QHBoxLayout;
    header->addWidget(confState);
    header->addStretch();
    header->addWidget(muteAll);
    header->addWidget(unmuteAll);
    column->addLayout(header);

    auto *legs = new QWidget(inner);
    legs->setObjectName(QStringLiteral("confContainer"));
    confContainerLayout = new QVBoxLayout(legs);
    confContainerLayout->setObjectName(QStringLiteral("confContainerLayout"));
    confContainerLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(legs);

    conference = PanelStyle::iconButton(inner, QStringLiteral("conference"), QSize(35, 28), ConferenceIcon, tr("Add"),
                                        QStringLiteral("rgb(3, 131, 131)"), 12);
    dtmf = PanelStyle::iconButton(inner, QStringLiteral("dtmf"), QSize(35, 28), QStringLiteral("baseline_apps_white_18dp.png"),
                                  tr("Dtmf"), QStringLiteral("rgb(50, 181, 181)"), 12);
    dtmf->setCheckable(true);
    mute = PanelStyle::iconButton(inner, QStringLiteral("mute"), QSize(30, 25), MuteIcon, tr("Mute all Calls"), blue);
    unmute = PanelStyle::iconButton(inner, QStringLiteral("unmute"), QSize(30, 25), UnmuteIcon, tr("Unmute all Calls"),
                                    blue);
    end = PanelStyle::iconButton(inner, QStringLiteral("end"), QSize(35, 28),
                                 QStringLiteral("baseline_call_end_white_24dp.png"), tr("Drop conference"), red, 12);
    auto *buttons = new QHBoxLayout;
    for (QWidget *button : {conference, dtmf, mute, unmute})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(end);
    column->addLayout(buttons);

    keypad = new QWidget(inner);
    keypad->setObjectName(QStringLiteral("keypad"));
    keypad->setFixedSize(200, 170);
    PanelStyle::buildKeypad(keypad,
                            {"key_1", "key_2", "key_3", "key_4", "key_5", "key_6", "key_7", "key_8", "key_9",
                             "key_star", "key_0", "key_ash"},
                            QStringLiteral("rgb(231, 231, 231)"), &dtmfText, &backspace,
                            QLatin1String(PanelStyle::IconFolder) + QStringLiteral("backspace.png"), &keys);
    column->addWidget(keypad, 0, Qt::AlignHCenter);

    confWidget = new QWidget(inner);
    confWidget->setObjectName(QStringLiteral("confWidget"));
    confNumber = PanelStyle::numberField(confWidget, QStringLiteral("confNumber"));
    clear = new QPushButton(confWidget);
    clear->setObjectName(QStringLiteral("clear"));
    clear->setIcon(QIcon(QLatin1String(ClearIcon)));
    clear->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    addConference = PanelStyle::iconButton(confWidget, QStringLiteral("addConference"), QSize(30, 25), ConferenceIcon,
                                           tr("Call"), blue);
    cancel = PanelStyle::iconButton(confWidget, QStringLiteral("cancel"), QSize(50, 25), QString(), QString(), red);
    cancel->setText(tr("Cancel"));
    QFont bold = cancel->font();
    bold.setBold(true);
    cancel->setFont(bold);
    PanelStyle::fitToText(cancel);
    auto *numberRow = new QHBoxLayout;
    numberRow->addWidget(confNumber);
    numberRow->addWidget(clear);
    auto *actionRow = new QHBoxLayout;
    actionRow->addWidget(addConference);
    actionRow->addStretch();
    actionRow->addWidget(cancel);
    auto *form = new QVBoxLayout(confWidget);
    form->setContentsMargins(0, 0, 0, 0);
    form->addLayout(numberRow);
    form->addLayout(actionRow);
    column->addWidget(confWidget);
}

void confcontainer::connectForm()
{
    connect(muteAll, &QPushButton::clicked, this, &confcontainer::onMuteAllClicked);
    connect(unmuteAll, &QPushButton::clicked, this, &confcontainer::onUnmuteAllClicked);
    connect(conference, &QPushButton::clicked, this, &confcontainer::onConferenceClicked);
    connect(dtmf, &QPushButton::toggled, this, &confcontainer::onDtmfToggled);
    connect(mute, &QPushButton::clicked, this, &confcontainer::onMuteClicked);
    connect(unmute, &QPushButton::clicked, this, &confcontainer::onUnmuteClicked);
    connect(end, &QPushButton::clicked, this, &confcontainer::onEndClicked);
    connect(backspace, &QPushButton::clicked, dtmfText, &QLineEdit::clear);
    connect(clear, &QPushButton::clicked, confNumber, &QLineEdit::clear);
    connect(addConference, &QPushButton::clicked, this, &confcontainer::onConferenceCall);
    connect(cancel, &QPushButton::clicked, this, &confcontainer::onCancelClicked);
}

void confcontainer::sendPerLeg(const char *eventName, const QVariantMap &extra)
{
    const QList<QUuid> legs = callIds;
    for (const QUuid &call : legs) {
        QVariantMap info = extra;
        info.insert(word(Words::CallUuid), call);
        emit sendEvent(word(eventName), info);
    }
}

void confcontainer::sendConference(const char *confEvent)
{
    emit sendEvent(word(Words::Conference),
                   QVariantMap{{word(Words::ConfId), confId}, {word(Words::ConfEvent), word(confEvent)}});
}

// Legs

void confcontainer::onAddConfWidget(QJsonDocument document)
{
    const QJsonObject offered = document.object();
    if (idOf(offered.value(word(Words::CreatedBy)).toVariant())
        != idOf(confInfo.value(word(Words::CreatedBy)).toVariant()))
        return;
    QJsonObject callInfo = offered;
    callInfo.insert(word(Words::ConfId), confId.toString());
    const QUuid call = idOf(callInfo.value(word(Words::ItemUuid)).toString());
    callInfos.insert(call, QJsonDocument(callInfo));
    callIds.append(call);

    auto *leg = new conferencewidget(QJsonDocument(callInfo), this);
    confContainerLayout->addWidget(leg);
    connect(leg, &conferencewidget::sendEvent, this, &confcontainer::onsendEvent);
    connect(leg, &conferencewidget::deleteEventObj, this, &confcontainer::ondeleteEventObj);
    connect(leg, &conferencewidget::saveItemHistory, this, &confcontainer::onsaveItemHistory);
    connect(this, &confcontainer::eventMessage, leg, &conferencewidget::onEventMessage);

    emit sendEvent(word(Words::Conference), QVariantMap{{word(Words::CallUuid), callInfo.value(word(Words::ItemUuid)).toString()},
                                                        {word(Words::ConfId), confId},
                                                        {word(Words::ConfEvent), word(Words::ConfAdd)}});
    if (sender() && sender()->objectName() == word(Words::ConsultationName))
        sendConference(Words::ConfUnhold);
    if (callIds.size() > 1)
        showMuteAll();
}

void confcontainer::ondeleteEventObj(QString callId)
{
    emit deleteEventObj(callId);
    const QUuid call = idOf(callId);
    // A leg reports its end more than once (End, then the end report); the
    // room is settled only the first time.
    if (!callInfos.contains(call))
        return;
    callInfos.remove(call);
    callIds.removeOne(call);
    QUuid handedBack;
    if (callInfos.size() == 1) {
        handedBack = callInfos.firstKey();
        emit seperateCall(callInfos.value(handedBack));
        callInfos.remove(handedBack);
        callIds.removeOne(handedBack);
        deleteLater();
    }
    if (callInfos.isEmpty()) {
        recordLegsExcept(handedBack);
        sendConference(Words::ConfDrop);
        deleteLater();
    }
}

void confcontainer::recordLegsExcept(const QUuid &handedBack)
{
    const QList<conferencewidget *> legs = findChildren<conferencewidget *>();
    for (conferencewidget *leg : legs) {
        if (leg->id() != handedBack)
            leg->saveHistory();
    }
}

void confcontainer::onAddedCallEnded()
{
    sendConference(Words::ConfUnhold);
    showMuteAll();
}

// The mix has one microphone: Mute All shows the mute its calls last
// reported, however the agent set it (a leg's Mute or Mute All).
void confcontainer::showMuteAll()
{
    muteAll->setVisible(!mixMuted);
    unmuteAll->setVisible(mixMuted);
}

void confcontainer::hideMuteAll()
{
    muteAll->hide();
    unmuteAll->hide();
}

void confcontainer::followMixMute(int mediaState)
{
    if (mediaState != Words::NoMedia && mediaState != Words::MediaActive)
        return;
    mixMuted = mediaState == Words::NoMedia;
    // Hidden while a party is being added, or with one leg.
    if (!muteAll->isHidden() || !unmuteAll->isHidden())
        showMuteAll();
}

// Agent's controls

void confcontainer::onConferenceClicked()
{
    hideMuteAll();
    sendPerLeg(Words::Hold);
    confWidget->show();
    keypad->hide();
}

void confcontainer::onConferenceCall()
{
    const QString number = confNumber->text().trimmed();
    if (number.isEmpty())
        return;
    hideMuteAll();
    emit sendEvent(word(Words::MakeCall),
                   QVariantMap{{word(Words::CallType), 2},
                               {word(Words::NoSession), true},
                               {word(Words::DestNum), number},
                               {word(Words::CreatedBy), confInfo.value(word(Words::CreatedBy)).toVariant().toString()}});
    confWidget->hide();
}

void confcontainer::onCancelClicked()
{
    showMuteAll();
    sendPerLeg(Words::Unhold);
    confWidget->hide();
}

void confcontainer::onMuteAllClicked()
{
    mixMuted = true;
    showMuteAll();
    sendPerLeg(Words::Mute);
}

void confcontainer::onUnmuteAllClicked()
{
    mixMuted = false;
    showMuteAll();
    sendPerLeg(Words::Unmute);
}

void confcontainer::onMuteClicked()
{
    mute->hide();
    unmute->show();
    sendConference(Words::ConfMute);
}

void confcontainer::onUnmuteClicked()
{
    unmute->hide();
    mute->show();
    sendConference(Words::ConfUnmute);
}

void confcontainer::onDtmfToggled()
{
    if (!dtmf->isChecked()) {
        keypad->hide();
        return;
    }
    keypad->show();
    dtmfArmed = true;
}

void confcontainer::onDigitClicked()
{
    auto *key = qobject_cast<QPushButton *>(sender());
    if (!key)
        return;
    const QString digit = key->text().left(1).trimmed();
    dtmfText->setText(dtmfText->text() + digit);
    if (!digit.isEmpty())
        sendPerLeg(Words::SendDtmf, {{word(Words::DtmfValue), digit}});
}

void confcontainer::keyReleaseEvent(QKeyEvent *event)
{
    if (dtmfArmed && isToneKey(this, dtmfText, event))
        sendPerLeg(Words::SendDtmf, {{word(Words::DtmfValue), event->text()}});
}

void confcontainer::onEndClicked()
{
    sendConference(Words::ConfDrop);
    const QList<QUuid> legs = callIds;
    for (const QUuid &call : legs) {
        emit sendEvent(word(Words::Hangup), QVariantMap{{word(Words::CallUuid), call}});
        emit deleteEventObj(call.toString());
    }
    for (QPushButton *button : {end, mute, unmute, conference})
        button->setEnabled(false);
    keypad->hide();
    confWidget->hide();
    recordLegsExcept(QUuid());
    deleteLater();
}

// Pass-through

// A call handed back shows what its last media report said, not "talking".
void confcontainer::onEventMessage(QString eventName, QVariant info)
{
    const QVariantMap report = info.toMap();
    const QUuid call = idOf(report.value(word(Words::CallUuid)));
    if (eventName == word(Words::MediaState) && callInfos.contains(call)) {
        QJsonObject callInfo = callInfos.value(call).object();
        callInfo.insert(word(Words::LastMedia), QJsonObject::fromVariantMap(report));
        callInfos.insert(call, QJsonDocument(callInfo));
        followMixMute(report.value(word(Words::State)).toInt());
    }
    emit eventMessage(eventName, info);
}

void confcontainer::onsendEvent(QString eventName, QVariant info)
{
    emit sendEvent(eventName, info);
}

void confcontainer::onsaveItemHistory(QString eventName, QVariant data)
{
    emit saveItemHistory(eventName, data);
}
