#ifndef TALKRELAY_H
#define TALKRELAY_H

#include "homeplugin.h"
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
class Talkrelay : public HomePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_HOME_PLUGIN_IID FILE "talkrelay.json")
    Q_INTERFACES(HomePluginInterface)

public:
    explicit Talkrelay(QObject *parent = nullptr);

    QString pluginName() override;
    int homeWidgetArea() override;

public slots:
    void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void signalFromSockets(QUuid socketId, QJsonDocument message) override;
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) override;
    void pluginLoadingComplete() override;

private slots:
    void onNewObjectRegistered(QUuid id, QString objectName);
    void onSendEventsByID(QString eventClass, QString eventName, QVariantMap info);
    void onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);
    void onDownloadComplete(bool downloaded, QString message);

private:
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
