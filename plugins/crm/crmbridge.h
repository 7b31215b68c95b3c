#ifndef CRMBRIDGE_H
#define CRMBRIDGE_H

#include "homeplugin.h"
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
class Crmbridge : public HomePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_HOME_PLUGIN_IID FILE "crmbridge.json")
    Q_INTERFACES(HomePluginInterface)

public:
    explicit Crmbridge(QObject *parent = nullptr);

    QString pluginName() override;
    int homeWidgetArea() override;

public slots:
    void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) override;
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
