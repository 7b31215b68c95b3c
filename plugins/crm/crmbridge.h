#ifndef CRMBRIDGE_H
#define CRMBRIDGE_H

#include "homeplugininterface.h"
#include "logtag.h"

#include <QString>
#include <QUuid>
#include <QVariantMap>

class EventObject;
namespace crm {
class CallNotifier;
class ZohoClient;
}

// The CRM connector: reports the agent's calls to the CRM's PhoneBridge and
// serves the CRM's click-to-dial and call-control requests on the local HTTP
// servers. No widget, no session plugin, no offers.
class Crmbridge : public HomePluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_HOME_PLUGIN_IID FILE "crmbridge.json")
    Q_INTERFACES(HomePluginInterface)

public:
    explicit Crmbridge(QObject *parent = nullptr);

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
    void onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);
    void onDeactivated();

private:
    QString setting(const char *group, const char *key) const;
    void readConfiguration();
    void formUrls(const QString &zoneSetting);
    void registerOnBus();

    bool inactive = false;
    QString agentId;
    QString tenant;
    QString zohoUserId;
    QUrl tokenUrl;
    QString recordUrl;
    EventObject *eventObject = nullptr;
    QUuid ownAddress;
    crm::ZohoClient *zohoClient;
    crm::CallNotifier *notifier;
    LogTag logTag;
};

#endif // CRMBRIDGE_H
