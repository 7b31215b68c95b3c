#ifndef HOMEPLUGININTERFACE_H
#define HOMEPLUGININTERFACE_H

#include "logtag.h"
#include "pluginiid.h"

#include <QHash>
#include <QIcon>
#include <QJsonDocument>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

class DataStore;
class EventManager;
class QWidget;
namespace qhttp::server {
class QHttpRequest;
class QHttpResponse;
}

// Contract of a channel or integration with an optional dock in the home window.
// The signals below are pure virtual here; a plugin declares them again as its
// own Qt signals with the same, fully qualified parameter types, because the
// program connects to them by their normalized signature strings.
class HomePluginInterface : public QObject
{
public:
    // The contract's own type (its name is in the signature strings), numbered as LogLevel.
    enum ELogLevel { LOG_TRACE = LogLevel::Trace, LOG_DEBUG = LogLevel::Debug, LOG_INFO = LogLevel::Info,
                     LOG_WARN = LogLevel::Warn, LOG_ERROR = LogLevel::Error, LOG_FATAL = LogLevel::Fatal };
    enum ERingStatus { RING_PLAY = 0, RING_STOP = 1 };
    enum EPluginStatus { PLUGIN_LOADED = 1, PLUGIN_LOADING = 2, PLUGIN_LOAD_FAILED = 3 };

    using QObject::QObject;

    virtual QMap<QString, QUrl> settingPages() = 0;
    virtual QStringList sessionActions() = 0;
    virtual QString pluginName() = 0;
    virtual QIcon pluginIcon() = 0;
    virtual QString sessionPluginName() = 0;
    virtual QWidget *homeWidget(QWidget *parent) = 0;
    virtual QString homeWidgetName() = 0;
    virtual int homeWidgetArea() = 0;

    // Signals.
    virtual void cancelOffer(QUuid itemId) = 0;
    virtual void logMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message) = 0;
    virtual void pushNotification(QString message, bool save) = 0;
    virtual void changeAgentState(QString stateName) = 0;
    virtual void changeRingToneState(HomePluginInterface::ERingStatus status, bool repeat = false,
                                     QString ringTone = QString()) = 0;
    virtual void offerItem(QJsonDocument offerInfo, bool showDialog, bool changeSession, QUuid sessionID) = 0;
    virtual void closeSessionWidget(QUuid sessionId) = 0;
    virtual void sendMessageToSocket(QUuid socketId, QJsonDocument message) = 0;
    virtual void publishEventToSockets(QString eventClass, QJsonDocument message) = 0;
    virtual void screenPop(QString channelType, QString event, QHash<QString, QString> popCommandReplaceMap,
                           QUuid itemId) = 0;

    // Slots.
    virtual void startSession() = 0;
    virtual void sessionPluginLoadStatus(const HomePluginInterface::EPluginStatus &status) = 0;
    virtual void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status) = 0;
    virtual void offerStatus(QJsonDocument status) = 0;
    virtual void ringtoneStateChanged(const HomePluginInterface::ERingStatus &ringState) = 0;
    virtual void agentStateChanged(QString stateName, bool status, QString remark) = 0;
    virtual void signalFromSockets(QUuid socketId, QJsonDocument message) = 0;
    virtual void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) = 0;
    virtual void settingPageLoaded(QUrl pageUrl, QString pageName, QObject *object) = 0;
    virtual void pluginLoadingComplete() = 0;

    // Written by the program before homePluginLoadStatus(); never owned by the plugin.
    DataStore *dataStore = nullptr;
    EventManager *eventManager = nullptr;
};

Q_DECLARE_INTERFACE(HomePluginInterface, VEXTO_HOME_PLUGIN_IID)
Q_DECLARE_METATYPE(HomePluginInterface::ERingStatus)
Q_DECLARE_METATYPE(HomePluginInterface::EPluginStatus)
Q_DECLARE_METATYPE(HomePluginInterface::ELogLevel)

#endif // HOMEPLUGININTERFACE_H
