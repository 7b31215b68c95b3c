#include "phonewidget.h"

#include "callids.h"
#include "callpanelwords.h"
#include "callwidget.h"
#include "confcontainer.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "intermediatewidget.h"
#include "protocol/buswords.h"
#include "protocol/offerwords.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace callpanel;

namespace {

QString word(const char *text)
{
    return QLatin1String(text);
}

} // namespace

phonewidget::phonewidget(QUuid session, QJsonDocument offer, EventManager *bus, QAbstractItemModel *model,
                         QWidget *parent)
    : QDockWidget(parent)
    , sessionId(session)
    , offerInfo(offer.object())
    , eventManager(bus)
    , completionModel(model)
{
    registerOnBus();
    buildForm();
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        connect(application, &QApplication::focusChanged, this, &phonewidget::onFocusChanged);
    const QUuid offered = idOf(offerInfo.value(word(Words::ItemUuid)));
    activeCalls.append(offered);
    addCallWidget(offerInfo);
    sessionCalls.append(offered);
}

void phonewidget::registerOnBus()
{
    if (!eventManager) {
        qWarning() << "Call panel without an event bus, session" << sessionId;
        return;
    }
    callAddress = eventManager->registeredNames().value(word(AgentBus::CallName));
    eventObject = eventManager->registerObject(sessionId, QString(), word(Words::CallGroup), this);
    if (!eventObject) {
        // The id belongs to someone else: adding our call ids to that end point
        // would hand another owner this session's call events.
        qWarning() << "Call panel could not register session" << sessionId << "on the bus";
        return;
    }
    eventManager->addAddress(eventObject, sessionId, idOf(offerInfo.value(word(Words::ItemUuid))));
    connect(eventManager, &EventManager::newObjectRegistered, this, &phonewidget::onNewObjectRegistered);
    connect(eventObject, &EventObject::events, this, &phonewidget::onEvents);
    rolodeckAddress = eventManager->registeredNames().value(word(AgentBus::ContactsName));
}

void phonewidget::buildForm()
{
    setObjectName(QStringLiteral("phonewidget"));
    resize(232, 86);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    // Several calls, a room and a consultation outgrow a screen's height: the dock scrolls.
    auto *content = new QScrollArea(this);
    content->setObjectName(QStringLiteral("callsInProgressObj"));
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    content->setFrameShape(QFrame::NoFrame);
    content->setWidgetResizable(true);
    content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *calls = new QWidget(content);
    calls->setObjectName(QStringLiteral("callsInProgress"));
    content->setWidget(calls);
    callsInProgressLayout = new QVBoxLayout(calls);
    callsInProgressLayout->setObjectName(QStringLiteral("callsInProgressLayout"));
    callsInProgressLayout->setSizeConstraint(QLayout::SetMinimumSize);
    callsInProgressLayout->setContentsMargins(2, 2, 2, 2);
    // Calls stack from the top; the dock's spare height stays below them.
    callsInProgressLayout->addStretch();

    setWindowTitle(tr("Call"));
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        const int width = static_cast<int>(geometry.width() * 0.21);
        setMinimumWidth(width);
        setMaximumWidth(width);
        setMinimumHeight(static_cast<int>(geometry.height() * 0.4));
    }
    setAllowedAreas(Qt::AllDockWidgetAreas);
    setWidget(content);
    show();
}

callwidget *phonewidget::addCallWidget(const QJsonObject &record)
{
    auto *widget = new callwidget(QJsonDocument(record), completionModel, this);
    addChild(widget);
    connect(widget, &callwidget::sendEvent, this, &phonewidget::onSendEvent);
    connect(widget, &callwidget::deleteEventObj, this, &phonewidget::onDeleteEventObj);
    connect(widget, &callwidget::saveItemHistory, this, &phonewidget::onSaveItemHistory);
    connect(widget, &callwidget::sessionClose, this, &phonewidget::onSessionCloseTriggered);
    connect(widget, &callwidget::addInitalCall, this, &phonewidget::onAddConferenceCall);
    connect(this, &phonewidget::eventMessage, widget, &callwidget::onEventMessage);
    connect(this, &phonewidget::callInitiated, widget, &callwidget::onCallInitiated);
    makeCurrent(widget);
    return widget;
}

void phonewidget::makeCurrent(callwidget *widget)
{
    callsByUse.removeAll(nullptr);
    callsByUse.removeAll(widget);
    callsByUse.prepend(widget);
    for (const QPointer<callwidget> &call : qAsConst(callsByUse))
        call->setShortcutsLive(call == widget);
}

// A click or a key moves the focus into a call widget: that call is now the
// agent's current one.
void phonewidget::onFocusChanged(QWidget *, QWidget *now)
{
    for (QWidget *widget = now; widget; widget = widget->parentWidget()) {
        auto *call = qobject_cast<callwidget *>(widget);
        if (!call)
            continue;
        if (callsByUse.value(0) != call && callsByUse.contains(call))
            makeCurrent(call);
        return;
    }
}

// A call widget about to go (closed, or handed to a conference): the one used
// before it takes the shortcuts.
void phonewidget::retire(callwidget *widget)
{
    callsByUse.removeAll(nullptr);
    callsByUse.removeAll(widget);
    if (!callsByUse.isEmpty())
        makeCurrent(callsByUse.first());
}

void phonewidget::addChild(QWidget *child)
{
    callsInProgressLayout->insertWidget(callsInProgressLayout->count() - 1, child);
    child->show();
}

void phonewidget::addConsultation(const QJsonObject &record)
{
    auto *leg = new intermediatewidget(QJsonDocument(record), this);
    addChild(leg);
    connect(leg, &intermediatewidget::conferenceCall, this, &phonewidget::onAddConferenceCall);
    connect(leg, &intermediatewidget::sendEvent, this, &phonewidget::onSendEvent);
    connect(leg, &intermediatewidget::deleteEventObj, this, &phonewidget::onDeleteEventObj);
    connect(leg, &intermediatewidget::saveItemHistory, this, &phonewidget::onSaveItemHistory);
    connect(leg, &intermediatewidget::callEnded, this, &phonewidget::addedCallEnded);
    connect(this, &phonewidget::eventMessage, leg, &intermediatewidget::onEventMessage);
}

void phonewidget::addConference(QVariantMap info)
{
    // JSON has no id type: ids go in as text.
    for (auto it = info.begin(); it != info.end(); ++it) {
        if (it->userType() == qMetaTypeId<QUuid>())
            *it = it->toUuid().toString();
    }
    auto *room = new confcontainer(QJsonDocument::fromVariant(info), this);
    addChild(room);
    connect(room, &confcontainer::sendEvent, this, &phonewidget::onSendEvent);
    connect(room, &confcontainer::deleteEventObj, this, &phonewidget::onDeleteEventObj);
    connect(room, &confcontainer::saveItemHistory, this, &phonewidget::onSaveItemHistory);
    connect(room, &confcontainer::seperateCall, this, &phonewidget::onSeperateCall);
    connect(this, &phonewidget::eventMessage, room, &confcontainer::onEventMessage);
    connect(this, &phonewidget::addConfWidget, room, &confcontainer::onAddConfWidget);
    connect(this, &phonewidget::addedCallEnded, room, &confcontainer::onAddedCallEnded);
}

// The call put on hold for the conference comes back to the agent. Shown
// without blocking: the agent's calls go on meanwhile.
void phonewidget::refuseConference(const QVariantMap &info)
{
    const QUuid call = idOf(info.value(word(Words::CreatedBy)));
    refusedConferences.append(call);
    send(callAddress, word(AgentBus::CallClass), word(Words::Unhold), {{word(Words::CallUuid), call}}, call);
    auto *box = new QMessageBox(QMessageBox::Warning, tr(Words::ConferenceTitle),
                                tr(Words::ConferenceRefused).arg(info.value(word(Words::QvMessage)).toString()),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("conferenceRefused"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Bus

void phonewidget::onEvents(QString, QString eventName, QUuid from, QVariantMap info)
{
    if (eventName == word(Words::CallInitiated) && !info.value(word(Words::Status)).toBool())
        onCallInitiatedEvent(info);
    else if (eventName == word(Words::ConfCreated) && info.value(word(Words::QvStatus), 1).toInt() == 0)
        refuseConference(info);
    else if (eventName == word(Words::ConfCreated))
        addConference(info);
    else if (eventName == word(Words::CloseSession))
        emit changeSessionState(sessionId, false);
    else if (eventName == word(Words::MakeSessionCall))
        onMakeSessionCall(from, info);
    else
        emit eventMessage(eventName, info);
}

void phonewidget::onCallInitiatedEvent(const QVariantMap &info)
{
    const QUuid call = idOf(info.value(word(Words::CallUuid)));
    if (eventObject)
        eventManager->addAddress(eventObject, sessionId, call);
    if (activeCalls.isEmpty())
        emit changeSessionState(sessionId, true);
    activeCalls.append(call);
    holdCalls(call);

    QJsonObject record{{word(Words::CustId), info.value(word(Words::DestNum)).toString()},
                       {word(Words::CustName), QString()},
                       {word(Words::ItemSubType), word(Words::Outgoing)},
                       {word(Words::ItemType), word(Words::ItemTypeCall)},
                       {word(Words::ItemUuid), info.value(word(Words::CallUuid)).toString()},
                       {word(Words::QosEnabled), info.value(word(Words::QosEnabled)).toBool()},
                       {word(Words::TransferCallInfo), info.value(word(Words::TransferCallInfo)).toBool()}};
    if (info.contains(word(Words::AccId)))
        record.insert(word(Words::AccountId), info.value(word(Words::AccId)).toString());

    bool typed = false;
    const int callType = info.value(word(Words::CallType)).toInt(&typed);
    if (typed && callType == 0) {
        addCallWidget(record);
        sessionCalls.append(call);
        return;
    }
    emit callInitiated(info);
    if (!typed || (callType != 1 && callType != 2))
        return;
    record.insert(word(Words::CreatedBy), QJsonValue::fromVariant(info.value(word(Words::CreatedBy))));
    record.insert(word(Words::CallType), callType);
    addConsultation(record);
}

// A refusal answers the requester before its send returns, and the agent's
// box leaves the panel's calls running.
void phonewidget::onMakeSessionCall(const QUuid &from, const QVariantMap &info)
{
    if (sessionCalls.size() >= Words::MaxSessionCalls) {
        const QString refusal = tr(Words::TooManyCalls);
        if (!from.isNull())
            send(from, word(CallBus::CommandClass), word(CallBus::MakeSessionCallRes),
                 {{word(CallBus::QvStatus), 0}, {word(CallBus::QvMessage), refusal}}, sessionId);
        auto *box = new QMessageBox(this);
        box->setObjectName(QStringLiteral("tooManyCalls"));
        box->setStyleSheet(QStringLiteral("color:blue"));
        box->setTextFormat(Qt::PlainText);
        box->setText(refusal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    QVariantMap request{{word(Words::CallType), 0},
                        {word(Words::NoSession), true},
                        {word(Words::DestNum), info.value(word(Words::DestNum)).toString()},
                        {word(Words::CreatedBy), sessionId}};
    if (info.contains(word(Words::AccId)))
        request.insert(word(Words::AccId), info.value(word(Words::AccId)).toString());
    onSendEvent(word(Words::MakeCall), request);
}

void phonewidget::holdCalls(const QUuid &except)
{
    const QList<QUuid> calls = activeCalls;
    for (const QUuid &call : calls) {
        if (call != except)
            send(callAddress, word(AgentBus::CallClass), word(Words::Hold), {{word(Words::CallUuid), call}}, call);
    }
}

bool phonewidget::send(const QUuid &to, const QString &eventClass, const QString &eventName,
                       const QVariantMap &info, const QUuid &from)
{
    if (eventManager && eventManager->sendEvent(to, from, eventClass, eventName, info))
        return true;
    qDebug().noquote() << word(Words::SendFailed) + eventName;
    return false;
}

void phonewidget::onSendEvent(QString eventName, QVariant info)
{
    const QVariantMap request = info.toMap();
    if (eventName == word(Words::MakeCall) && request.value(word(Words::CallType)).toInt() == 2
        && refusedConferences.removeOne(idOf(request.value(word(Words::CreatedBy)))))
        return;
    send(callAddress, word(AgentBus::CallClass), eventName, info.toMap(), sessionId);
}

void phonewidget::onSaveItemHistory(QString eventName, QVariant data)
{
    send(rolodeckAddress, word(AgentBus::RolodeckClass), eventName, data.toMap(), sessionId);
}

void phonewidget::onNewObjectRegistered(QUuid id, QString objectName)
{
    if (objectName == word(AgentBus::ContactsName))
        rolodeckAddress = id;
}

// Session state

void phonewidget::onActiveSession(QUuid id, SessionPluginInterface::ReasonOfChange status)
{
    if (id == sessionId)
        return;
    if (status == SessionPluginInterface::NEW_SESSION || status == SessionPluginInterface::OFFER_ACCEPTED
        || status == SessionPluginInterface::OFFER_EXPANDED)
        holdCalls(QUuid());
}

void phonewidget::onOfferDialogueStatus(QJsonDocument status)
{
    if (sessionCreatedSeen)
        return;
    const QJsonObject record = status.object();
    if (record.value(word(OfferKey::Status)).toString() != word(OfferStatus::SessionCreated)
        || idOf(record.value(word(OfferKey::SessionUuid)).toString()) != sessionId)
        return;
    sessionCreatedSeen = true;
    // A call that ended first already reported the session inactive: no stale active report after it.
    if (!activeCalls.isEmpty())
        emit changeSessionState(sessionId, true);
}

void phonewidget::onDeleteEventObj(QString callId)
{
    if (activeCalls.removeAll(idOf(callId)) == 0)
        return;
    if (activeCalls.isEmpty())
        emit changeSessionState(sessionId, false);
}

void phonewidget::onSessionCloseTriggered(QString callId)
{
    retire(qobject_cast<callwidget *>(sender()));
    sessionCalls.removeAll(idOf(callId));
}

// Conferences

void phonewidget::onAddConferenceCall(QJsonObject callData)
{
    // A call widget handed to a conference is gone: it no longer counts
    // towards the session's call limit.
    if (auto *handed = qobject_cast<callwidget *>(sender())) {
        sessionCalls.removeAll(idOf(callData.value(word(Words::ItemUuid)).toString()));
        retire(handed);
    }
    const QString ownName = objectName();
    if (sender())
        setObjectName(sender()->objectName());
    emit addConfWidget(QJsonDocument(callData));
    setObjectName(ownName);
}

void phonewidget::onSeperateCall(QJsonDocument callInfo)
{
    addCallWidget(callInfo.object());
    sessionCalls.append(idOf(callInfo.object().value(word(Words::ItemUuid)).toString()));
}
