#ifndef TALKRELAY_H
#define TALKRELAY_H

#include "homeplugininterface.h"
#include "logtag.h"

#include <QMap>
#include <QUuid>
#include <QVariantMap>

class EventObject;
class QNetworkAccessManager;

// Home plugin without widgets: local clients (web sockets and the HTTP route
// "/talkrelay") have audio files downloaded and played into the agent's calls
// through the softphone, stop that playback and mute or unmute the agent. It
// follows the connected calls from the softphone's events on the bus.
class Talkrelay : public HomePluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_HOME_PLUGIN_IID FILE "talkrelay.json")
    Q_INTERFACES(HomePluginInterface)

public:
    explicit Talkrelay(QObject *parent = nullptr);

    QMap<QString, QUrl> settingPages() override;
    QStringList sessionActions() override;
    QString pluginName() override;
    QIcon pluginIcon() override;
    QString sessionPluginName() override;
    QWidget *homeWidget(QWidget *parent) override;
    QString homeWidgetName() override;
    int homeWidgetArea() override;

signals:
    void cancelOffer(QUuid itemId);
    void logMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);
    void pushNotification(QString message, bool save);
    void changeAgentState(QString stateName);
    void changeRingToneState(HomePluginInterface::ERingStatus status, bool repeat = false, QString ringTone = QString());
    void offerItem(QJsonDocument offerInfo, bool showDialog, bool changeSession, QUuid sessionID);
    void closeSessionWidget(QUuid sessionId);
    void sendMessageToSocket(QUuid socketId, QJsonDocument message);
    void publishEventToSockets(QString eventClass, QJsonDocument message);
    void screenPop(QString channelType, QString event, QHash<QString, QString> popCommandReplaceMap, QUuid itemId);

public slots:
    void startSession() override;
    void sessionPluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void offerStatus(QJsonDocument status) override;
    void ringtoneStateChanged(const HomePluginInterface::ERingStatus &ringState) override;
    void agentStateChanged(QString stateName, bool status, QString remark) override;
    void signalFromSockets(QUuid socketId, QJsonDocument message) override;
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) override;
    void settingPageLoaded(QUrl pageUrl, QString pageName, QObject *object) override;
    void pluginLoadingComplete() override;

private slots:
    void onNewObjectRegistered(QUuid id, QString objectName);
    void onSendEventsByID(QString eventClass, QString eventName, QVariantMap info);
    void onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);
    void onDownloadComplete(bool downloaded, QString message);

private:
    bool folderUsable();
    void followMediaState(const QUuid &callId, int state);
    void publishPlayStatus(const QString &eventName, const QUuid &callId, const QVariantMap &info);
    void readDownloadLimit();
    void download(const QUuid &socketId, const QString &name, const QJsonObject &payload);
    void play(const QUuid &socketId, const QString &name, const QJsonObject &payload);
    void sendToCalls(const QUuid &socketId, const QString &name, const QJsonObject &payload);
    void reply(const QUuid &socketId, int statusCode, const QString &name, const QJsonObject &payload,
               const QString &errorMessage = QString());
    void serveRoute(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);

    EventManager *m_bus = nullptr;
    EventObject *m_busObject = nullptr;
    QNetworkAccessManager *m_networkManager;
    QMap<QUuid, bool> m_activeCalls;
    QUuid m_ownAddress;
    QUuid m_callAddress;
    QString m_recordingsFolder;
    qint64 m_downloadLimit = 0;
    LogTag m_log;
};

#endif // TALKRELAY_H
