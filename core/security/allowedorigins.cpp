#include "security/allowedorigins.h"

#include "data/databaseschema.h"
#include "datastore.h"
#include "protocol/localapiwords.h"
#include "protocol/screenpopwords.h"
#include "protocol/settingskeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>


namespace {

const QString Http = QStringLiteral("http");
const QString Https = QStringLiteral("https");

// scheme://host[:port] in lower case, the default port left out; web socket
// addresses give the origin of pages on the same server. Empty when the text
// names no web origin (placeholders in the host, another scheme, "null").
QString originOf(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("ws"))
        scheme = Http;
    else if (scheme == QLatin1String("wss"))
        scheme = Https;
    if (scheme != Http && scheme != Https)
        return QString();
    const int defaultPort = scheme == Https ? 443 : 80;
    const int port = url.port(defaultPort);
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString origin = scheme + QStringLiteral("://") + host;
    if (port != defaultPort)
        origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

bool isLoopbackName(const QString &host)
{
    // Both the bracketed and the bare IPv6 form are accepted because URL hosts arrive unbracketed
    // while Host header names arrive bracketed.
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("[::1]") ||
           host == QLatin1String("::1");
}

// A list setting may arrive as a list or as the JSON text of an array.
QStringList stringsOf(const QVariant &value, bool *valid = nullptr)
{
    if (valid)
        *valid = true;
    // A string can also convert to a list, so strings are kept out of this branch and parsed as
    // text below.
    if (value.canConvert<QVariantList>() && value.userType() != QMetaType::QString) {
        QStringList strings;
        const QVariantList items = value.toList();
        for (const QVariant &item : items)
            strings << item.toString();
        return strings;
    }
    const QString text = value.toString().trimmed();
    // Text that does not start with '[' counts as one entry; blank text gives an empty list and is
    // still valid.
    if (!text.startsWith(QLatin1Char('[')))
        return text.isEmpty() ? QStringList() : QStringList{text};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Text that starts with '[' but does not parse as an array marks the value invalid, which the
    // operator-list reader treats as no list at all.
    if (!document.isArray()) {
        if (valid)
            *valid = false;
        return QStringList();
    }
    QStringList strings;
    const QJsonArray items = document.array();
    // Array items that are not strings become empty strings, which addOrigin then drops.
    for (const QJsonValue &item : items)
        strings << item.toString();
    return strings;
}

// The CRM's web application lives on the host of the client's zone.
QString crmWebOrigin(const QString &zone)
{
    static const QHash<QString, QString> codes{{QStringLiteral("US"), QStringLiteral("com")},
                                               {QStringLiteral("EU"), QStringLiteral("eu")},
                                               {QStringLiteral("IN"), QStringLiteral("in")},
                                               {QStringLiteral("CN"), QStringLiteral("cn")},
                                               {QStringLiteral("AU"), QStringLiteral("au")}};
    // An unknown zone falls back to its own lower-case text as the host suffix, e.g. "JP" gives
    // "jp"; an empty zone gives no origin.
    const QString code = codes.value(zone, zone.toLower());
    return code.isEmpty() ? QString() : QStringLiteral("https://crm.zoho.") + code;
}

} // namespace

AllowedOrigins::AllowedOrigins(DataStore *dataStore, QObject *parent)
    : QObject(parent)
    , m_dataStore(dataStore)
{
    // Without a store nothing is ever added, so only requests with no Origin or a loopback origin
    // pass.
    if (m_dataStore) {
        connect(m_dataStore, &DataStore::keyValueChanged, this, &AllowedOrigins::onKeyValueChanged);
        connect(m_dataStore, &DataStore::pageValueChanged, this, &AllowedOrigins::onPageValueChanged);
    }
}

bool AllowedOrigins::allows(const QByteArray &origin)
{
    if (origin.isEmpty())
        return true;
    // The set is rebuilt here, on demand, rather than in the change handlers, so a burst of
    // setting changes costs a single rebuild.
    if (m_stale)
        rebuild();
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    const QString normalized = originOf(url);
    // Origins that normalize to nothing, such as "null", pass only when the operator allowed any
    // origin.
    if (normalized.isEmpty())
        return m_any;
    // Loopback is tested on the raw host, so a loopback page passes even when the operator's list
    // is empty.
    return isLoopbackName(url.host().toLower()) || m_any || m_origins.contains(normalized);
}

void AllowedOrigins::setProvisioningServer(const QString &address)
{
    // Marking the set stale makes the next check include this address without waiting for a
    // settings change.
    m_commandLineServer = address.trimmed();
    m_stale = true;
}

bool AllowedOrigins::isLocalHost(const QByteArray &host)
{
    if (host.isEmpty())
        return true;
    QByteArray name = host.trimmed().toLower();
    // A colon after the last ']' separates the port: "[::1]:8080" becomes "[::1]" and
    // "localhost:80" becomes "localhost", while "[::1]" keeps its inner colons.
    const int portColon = name.lastIndexOf(':');
    if (portColon > name.lastIndexOf(']'))
        name.truncate(portColon);
    return isLoopbackName(QString::fromLatin1(name));
}

// A change to any key in any group marks the set stale; the handlers do not look at which setting
// changed.
void AllowedOrigins::onKeyValueChanged(const QString &, const QString &, const QString &)
{
    m_stale = true;
}

void AllowedOrigins::onPageValueChanged(const QString &, const QString &)
{
    m_stale = true;
}

void AllowedOrigins::rebuild()
{
    // The stale flag is cleared first and the set and the any flag are reset, so a store-less
    // build leaves an empty set rather than old origins.
    m_stale = false;
    m_origins.clear();
    m_any = false;
    if (!m_dataStore)
        return;
    // A present, parseable operator list replaces the configured origins entirely, even when it is
    // empty.
    if (readOperatorList())
        return;
    addConfiguredOrigins();
}

bool AllowedOrigins::readOperatorList()
{
    const QVariant value = m_dataStore->getData(QString::fromLatin1(SettingsKeys::GeneralSettingGroup), QString::fromLatin1(SettingsKeys::AllowedOriginsKey));
    // A missing or null setting means the operator gave no list.
    if (!value.isValid() || value.isNull())
        return false;
    bool valid = true;
    const QStringList entries = stringsOf(value, &valid);
    if (!valid) {
        qWarning("Setting general_setting/local_api_allowed_origins is not a JSON array of origins; "
                 "allowing the configured servers' origins instead");
        return false;
    }
    for (const QString &entry : entries) {
        // "*" sets the any flag instead of being added; other entries are normalized, and those
        // that name no origin are dropped.
        if (entry.trimmed() == QLatin1String(LocalApi::AnyValue))
            m_any = true;
        else
            addOrigin(entry.trimmed());
    }
    return true;
}

void AllowedOrigins::addConfiguredOrigins()
{
    const QString general = QString::fromLatin1(SettingsKeys::GeneralSettingGroup);
    addOrigin(m_dataStore->getData(general, QString::fromLatin1(SettingsKeys::StateChangeUrlKey)).toString().trimmed());
    const QStringList startupUrls = stringsOf(m_dataStore->getData(general, QString::fromLatin1(SettingsKeys::StartupUrlKey)));
    for (const QString &url : startupUrls)
        addOrigin(url.trimmed());

    // A screen-pop setting that is not JSON array text yields an empty array, so no rule origins
    // are added.
    const QJsonArray rules =
        QJsonDocument::fromJson(m_dataStore->getData(QString::fromLatin1(SettingsKeys::ScreenPopupGroup), QString::fromLatin1(SettingsKeys::ScreenPopupKey))
                                    .toString()
                                    .toUtf8())
            .array();
    for (const QJsonValue &rule : rules) {
        const QJsonObject object = rule.toObject();
        // Application rules carry a program command, not a page address. Every other pop kind
        // contributes its command URL's origin, and a command with placeholders in the host
        // contributes none.
        if (object.value(ScreenPopRuleKey::PopupType).toString() != ScreenPopRuleKey::PopupTypeApp)
            addOrigin(object.value(ScreenPopRuleKey::Command).toString().trimmed());
    }

    const QString zoho = QString::fromLatin1(SettingsKeys::ZohoGroup);
    addOrigin(m_dataStore->getData(zoho, QString::fromLatin1(SettingsKeys::ZohoRecordUrlKey)).toString().trimmed());
    const QVariant zone = m_dataStore->getData(zoho, QString::fromLatin1(SettingsKeys::ZohoClientZoneKey));
    // The CRM origin is added only when the zone key is present.
    if (zone.isValid())
        addOrigin(crmWebOrigin(zone.toString().trimmed()));

    // The provisioning page's address lives in the store opened before the
    // agent's own; remember it once seen.
    const QString pageServer =
        m_dataStore->getData(QString::fromLatin1(SettingsKeys::LoginCredentialsGroup), QString::fromLatin1(SettingsKeys::ProvisioningIpKey))
            .toString()
            .trimmed();
    // This value is kept across rebuilds, so a later store without the key does not erase the
    // address last seen.
    if (!pageServer.isEmpty())
        m_provisioningPageServer = pageServer;
    addServerAddress(m_provisioningPageServer);
    addServerAddress(m_commandLineServer);

    // The default connection is looked up without being opened; when it is not open, bookmarks are
    // skipped.
    QSqlDatabase database = QSqlDatabase::database(QSqlDatabase::defaultConnection, false);
    if (database.isOpen()) {
        QSqlQuery query(database);
        // Only provisioned bookmarks: the agent's own (Ctrl+D on any page) configure nothing.
        if (query.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 1")
                           .arg(QLatin1String(DatabaseSchema::Url), QLatin1String(DatabaseSchema::BookmarksTable),
                                QLatin1String(DatabaseSchema::IsFromProv)))) {
            while (query.next())
                addOrigin(query.value(0).toString().trimmed());
        }
    }
}

void AllowedOrigins::addOrigin(const QString &url)
{
    const QString origin = originOf(QUrl(url));
    if (!origin.isEmpty())
        m_origins.insert(origin);
}

// A provisioning address is a host (and port) without scheme, reached over HTTPS or HTTP.
void AllowedOrigins::addServerAddress(const QString &address)
{
    if (address.isEmpty())
        return;
    QString bare = address;
    const int scheme = bare.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        bare = bare.mid(scheme + 3);
    bare = bare.section(QLatin1Char('/'), 0, 0);
    addOrigin(Https + QStringLiteral("://") + bare);
    addOrigin(Http + QStringLiteral("://") + bare);
}
