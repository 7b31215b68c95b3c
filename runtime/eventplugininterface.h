#ifndef EVENTPLUGININTERFACE_H
#define EVENTPLUGININTERFACE_H

#include "logtag.h"
#include "pluginiid.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

class DataStore;
class EventManager;
class QWidget;

// A dock that an event plugin adds to a session window; a null widget adds none.
struct SessionWidgetInfo {
    QWidget *widget = nullptr;
    QString name;
    int area = 0;
};

// Contract of a tool shown in the home window and beside every session. Signals
// are redeclared by the plugin as Qt signals (see HomePluginInterface).
class EventPluginInterface : public QObject
{
public:
    // The contract's own type (its name is in the signature strings), numbered as LogLevel.
    enum ELogLevel { LOG_TRACE = LogLevel::Trace, LOG_DEBUG = LogLevel::Debug, LOG_INFO = LogLevel::Info,
                     LOG_WARN = LogLevel::Warn, LOG_ERROR = LogLevel::Error, LOG_FATAL = LogLevel::Fatal };
    enum Status { STATUS_LOADED = 1 };
    enum EOfferStatus { OFFER_CREATED = 0, OFFER_ACCEPTED = 1, OFFER_REJECTED = 2, OFFER_TIMEOUT = 3,
                        OFFER_EXPANDED = 4 };

    using QObject::QObject;

    virtual QString pluginName() = 0;
    virtual QWidget *homeWidget() = 0;
    virtual int homeWidgetArea() = 0;
    virtual SessionWidgetInfo sessionWidget(QString channelType, QUuid sessionId, QUuid itemId,
                                            QHash<QString, QString> info) = 0;

    // Signal.
    virtual void logMessage(EventPluginInterface::ELogLevel level, QString writtenBy, QString message) = 0;

    // Slots.
    virtual void itemStatus(QUuid sessionId, QUuid itemId, QString itemType, EventPluginInterface::EOfferStatus status,
                            QHash<QString, QString> info) = 0;
    virtual void userStateChanged(int unixTime, QString stateLabel, QString stateENUM, QJsonObject extraInfo) = 0;
    virtual void sessionPageScreenPop(QUrl url, QUuid itemId, QString name) = 0;
    virtual void homePageScreenPop(QUrl url, QUuid itemId, QString name) = 0;
    virtual void eventPluginLoadStatus(EventPluginInterface::Status status) = 0;
    virtual void homePageActive() = 0;
    virtual void pluginLoadingComplete() = 0;

    // Written by the program before eventPluginLoadStatus(); never owned by the plugin.
    EventManager *eventManager = nullptr;
    DataStore *dataStore = nullptr;
};

Q_DECLARE_INTERFACE(EventPluginInterface, VEXTO_EVENT_PLUGIN_IID)
Q_DECLARE_METATYPE(EventPluginInterface::ELogLevel)
Q_DECLARE_METATYPE(EventPluginInterface::Status)

#endif // EVENTPLUGININTERFACE_H
