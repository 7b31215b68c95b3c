#ifndef PHONEWIDGET_H
#define PHONEWIDGET_H

#include "sessionplugininterface.h"

#include <QDockWidget>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

class EventManager;
class EventObject;
class QAbstractItemModel;
class QVBoxLayout;
class callwidget;

// The dock of one call session: its only end point on the bus, the stack of
// the session's call widgets, and the session's active/inactive reports.
class phonewidget : public QDockWidget
{
    Q_OBJECT
public:
    phonewidget(QUuid sessionId, QJsonDocument offerInfo, EventManager *eventManager,
                QAbstractItemModel *completionModel, QWidget *parent);

signals:
    void changeSessionState(QUuid sessionId, bool state);
    void callInitiated(QVariant info);
    void eventMessage(QString eventName, QVariant info);
    void addConfWidget(QJsonDocument callInfo);
    void addedCallEnded();

public slots:
    void onActiveSession(QUuid sessionId, SessionPluginInterface::ReasonOfChange status);
    void onOfferDialogueStatus(QJsonDocument status);
    void onSendEvent(QString eventName, QVariant info);
    void onDeleteEventObj(QString callId);
    void onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);
    void onNewObjectRegistered(QUuid id, QString objectName);
    void onSaveItemHistory(QString eventName, QVariant data);
    void onSessionCloseTriggered(QString callId);
    void onAddConferenceCall(QJsonObject callData);
    void onSeperateCall(QJsonDocument callInfo);

private:
    void registerOnBus();
    void buildForm();
    void addChild(QWidget *child);
    callwidget *addCallWidget(const QJsonObject &record);
    void addConsultation(const QJsonObject &record);
    void addConference(QVariantMap info);
    void refuseConference(const QVariantMap &info);
    void onCallInitiatedEvent(const QVariantMap &info);
    void onMakeSessionCall(const QUuid &from, const QVariantMap &info);
    void holdCalls(const QUuid &except);
    void makeCurrent(callwidget *widget);
    void onFocusChanged(QWidget *old, QWidget *now);
    void retire(callwidget *widget);
    bool send(const QUuid &to, const QString &eventClass, const QString &eventName, const QVariantMap &info,
              const QUuid &from);

    QUuid sessionId;
    QUuid callAddress;
    QUuid rolodeckAddress;
    QJsonObject offerInfo;
    EventManager *eventManager;
    EventObject *eventObject = nullptr;
    bool sessionCreatedSeen = false;
    QList<QUuid> activeCalls;
    QList<QUuid> sessionCalls;
    // Calls whose conference the softphone refused: the participant the call
    // widget dials next for it is not called.
    QList<QUuid> refusedConferences;
    // The call widgets, the one the agent used last first: it alone holds
    // the keyboard shortcuts, so that each key acts on one call.
    QList<QPointer<callwidget>> callsByUse;
    QAbstractItemModel *completionModel;
    QVBoxLayout *callsInProgressLayout = nullptr;
};

#endif // PHONEWIDGET_H
