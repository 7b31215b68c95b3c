#ifndef SESSIONPLUGININTERFACE_H
#define SESSIONPLUGININTERFACE_H

#include "pluginiid.h"

#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QUuid>

class DataStore;
class EventManager;
class QStandardItemModel;
class QWidget;
namespace qhttp::server {
class QHttpRequest;
class QHttpResponse;
}

// Contract of a channel's per-session widget. Signals are redeclared by the
// plugin as Qt signals (see HomePluginInterface).
class SessionPluginInterface : public QObject
{
public:
    enum ReasonOfChange { NEW_SESSION = 0, SESSION_CLOSED = 1, OFFER_ACCEPTED = 2, OFFER_EXPANDED = 3,
                          SESSION_SELECTED = 4 };
    enum Status { STATUS_LOADED = 0 };

    using QObject::QObject;

    virtual QString pluginName() = 0;
    virtual QWidget *createSessionWidget(QJsonDocument offerInfo, QUuid sessionId, QWidget *parent) = 0;
    virtual int sessionWidgetArea() = 0;

    // Signals.
    virtual void changeSessionState(QUuid sessionId, bool state) = 0;
    virtual void sendMessageToSocket(QUuid socketId, QJsonDocument message) = 0;
    virtual void publishEventToSockets(QString eventClass, QJsonDocument message) = 0;

    // Slots.
    virtual void offerDialogueStatus(QJsonDocument status) = 0;
    virtual void activeSessionChanged(QUuid sessionId, SessionPluginInterface::ReasonOfChange status) = 0;
    virtual void sessionPluginLoadStatus(SessionPluginInterface::Status status) = 0;
    virtual void signalFromSockets(QUuid socketId, QJsonDocument message) = 0;
    virtual void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) = 0;

    // Written by the program before sessionPluginLoadStatus(); never owned by the plugin.
    EventManager *eventManager = nullptr;
    DataStore *dataStore = nullptr;
    QStandardItemModel *completionModel = nullptr;
};

Q_DECLARE_INTERFACE(SessionPluginInterface, VEXTO_SESSION_PLUGIN_IID)
Q_DECLARE_METATYPE(SessionPluginInterface::ReasonOfChange)
Q_DECLARE_METATYPE(SessionPluginInterface::Status)

#endif // SESSIONPLUGININTERFACE_H
