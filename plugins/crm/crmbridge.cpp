/*
 * Runs the CRM home plugin. On load it reads the account and CRM settings from the data store,
 * passes them to the CRM client and the call notifier, builds the notify URLs from the zone and
 * the host template, registers on the event bus and asks the client for a token. Bus events go to
 * the call notifier, and HTTP requests whose second path segment matches the route go to a new
 * Responder, both only while the plugin is active. The plugin becomes inactive when the user id
 * and the token URL are both missing, or when the client signals deactivation.
 */
#include "crmbridge.h"

#include "callnotifier.h"
#include "crmwords.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "httproute.h"
#include "protocol/settingsschema.h"
#include "responder.h"
#include "signallogtag.h"
#include "zohoclient.h"

namespace {

// The client's zone names the last label of the CRM's API host.
QString zoneCode(const QString &zone, bool *known)
{
    // For example, "EU" gives "eu" and counts as known, while an unlisted zone such as "JP" gives
    // "jp" and an empty zone gives empty text, both reported as unknown.
    static const QHash<QString, QString> codes{{QStringLiteral("US"), QStringLiteral("com")},
                                               {QStringLiteral("EU"), QStringLiteral("eu")},
                                               {QStringLiteral("IN"), QStringLiteral("in")},
                                               {QStringLiteral("CN"), QStringLiteral("cn")},
                                               {QStringLiteral("AU"), QStringLiteral("au")}};
    *known = codes.contains(zone);
    return codes.value(zone, zone.toLower());
}

} // namespace

Crmbridge::Crmbridge(QObject *parent)
    : HomePlugin(parent)
    , ownAddress(QUuid::createUuid())
    , zohoClient(new crm::ZohoClient(this))
    , notifier(new crm::CallNotifier(zohoClient, this))
    , logTag(crm::signalLogTag(crm::Identity::WriterTag, this))
{
    // The client's and the notifier's log lines leave through this plugin's signal, as do their
    // requests to stop.
    connect(zohoClient, &crm::ZohoClient::logMessage, this, &Crmbridge::logMessage);
    connect(zohoClient, &crm::ZohoClient::deactivated, this, &Crmbridge::onDeactivated);
    connect(notifier, &crm::CallNotifier::logMessage, this, &Crmbridge::logMessage);
}

QString Crmbridge::pluginName()
{
    return QLatin1String(crm::Identity::PluginName);
}

int Crmbridge::homeWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

void Crmbridge::homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status)
{
    // Statuses other than loaded are ignored, so configuration is read only once the plugin is
    // loaded.
    if (status != PLUGIN_LOADED)
        return;
    readConfiguration();
    // Only when both are empty does the plugin stop; one of them alone lets it carry on.
    if (zohoUserId.isEmpty() && tokenUrl.isEmpty()) {
        logTag.error(
            QStringLiteral("Zoho client information is missing. Please configure this in the provisioning server"));
        logTag.error(QStringLiteral("Zoho plugin will be inactive"));
        zohoClient->stopRefresh();
        inactive = true;
        return;
    }
    if (recordUrl.isEmpty())
        logTag.warn(QStringLiteral("The ViDoveda link URL ( zoho_record_url ) is not configured. the record link will "
                                   "not be pushed to Zoho."));
    // Must follow readConfiguration, which sets the notifier's agent before the URLs and
    // registration.
    formUrls(setting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoClientZoneKey));
    registerOnBus();
    zohoClient->onGetToken();
}

void Crmbridge::readConfiguration()
{
    agentId = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentIdKey);
    tenant = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::TenantKey);
    zohoUserId = setting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoUserIdKey);
    tokenUrl = QUrl(setting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoTokenUrlKey));
    recordUrl = setting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoRecordUrlKey);
    logTag.trace(QStringLiteral("Zoho user id : %1").arg(zohoUserId));
    logTag.trace(QStringLiteral("Zoho access token generation url : %1").arg(crm::ZohoClient::loggable(tokenUrl)));
    logTag.trace(QStringLiteral("Zoho record Url : %1").arg(recordUrl));
    zohoClient->setTokenService(tokenUrl, agentId, tenant);
    zohoClient->setCaFile(setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::ProvisioningCaFileKey).trimmed());
    notifier->setAgent({agentId, zohoUserId, recordUrl});
}

QString Crmbridge::setting(const char *group, const char *key) const
{
    // Without a data store every setting reads as empty text, which leads to the inactive branch
    // above.
    if (!dataStore)
        return {};
    return dataStore->getData(QLatin1String(group), QLatin1String(key)).toString();
}

void Crmbridge::formUrls(const QString &zoneSetting)
{
    bool known = false;
    const QString code = zoneCode(zoneSetting, &known);
    // An unknown zone is logged but its lower-cased text is still put into the host.
    if (!known)
        logTag.error(QStringLiteral("Unknown client zone : %1").arg(code));
    using namespace SettingsKeys;
    QString host = setting(ZohoGroup, ZohoApiHostTemplateKey).trimmed();
    if (host.isEmpty())
        host = QLatin1String(SettingsSchema::find(ZohoGroup, ZohoApiHostTemplateKey)->defaultValue);
    // For example, a template holding the placeholder and zone "EU" has the placeholder replaced
    // by "eu"; the Https prefix then turns it into the base URL.
    host.replace(QLatin1String(crm::ZonePlaceholder), code);
    const QString base = QLatin1String(crm::Http::Https) + host;
    notifier->setUrls(QUrl(base + QLatin1String(crm::Http::NotifyPath)),
                      QUrl(base + QLatin1String(crm::Http::DialErrorPath)));
}

void Crmbridge::registerOnBus()
{
    if (!eventManager)
        return;
    eventObject = eventManager->registerObject(ownAddress, QLatin1String(crm::Bus::OwnName),
                                               QLatin1String(crm::Bus::Group), this);
    if (eventObject)
        connect(eventObject, &EventObject::events, this, &Crmbridge::onEvents);
}

void Crmbridge::httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp)
{
    if (inactive || !req || !resp)
        return;
    const QStringList parts = HttpRoute::segments(req);
    // Requests with fewer than two path segments or another second segment are left for other
    // handlers.
    if (parts.size() < 2 || parts.at(1) != QLatin1String(crm::Route::Segment))
        return;
    // Each matching request gets its own Responder, which shares the notifier to look up calls by
    // session.
    auto *responder = new Responder(req, resp, eventManager, ownAddress, notifier);
    connect(responder, &Responder::logMessage, this, &Crmbridge::logMessage);
    responder->start();
}

void Crmbridge::pluginLoadingComplete()
{
    logTag.info(QStringLiteral("Zoho plugin is loaded, Version : %1 , Build Info : %3 - %4")
                    .arg(QLatin1String(crm::Identity::Version), QLatin1String(__DATE__), QLatin1String(__TIME__)));
}

void Crmbridge::onEvents(QString, QString eventName, QUuid, QVariantMap info)
{
    // After deactivation, call events are dropped, so no further notifications are posted.
    if (inactive)
        return;
    notifier->onEvents(eventName, info);
}

void Crmbridge::onDeactivated()
{
    inactive = true;
}

