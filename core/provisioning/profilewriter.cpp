/*
 * Turns one provisioning account object into stored state. write() first reopens the settings
 * store and the database under the agent id, then writes the settings groups, storing arrays and
 * objects as compact JSON text through writeJsonKey. An RPA script goes to a file under the app
 * data folder, and only its path goes into the general settings. Bookmarks, groups and contacts
 * replace the rows that earlier provisioning marked with isFromProv=1 and leave the others alone.
 * SQL and file failures are logged, and the write goes on.
 */
#include "provisioning/profilewriter.h"

#include "data/sqldatabase.h"
#include "datastore.h"
#include "logging/writertags.h"
#include "protocol/appidentity.h"
#include "protocol/settingskeys.h"
#include "provisioning/provisioningprotocol.h"
#include "safefilename.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

using namespace ProvisioningProtocol;

namespace {

// Every settings write in this file carries this writer tag, while messages go through m_log.
const QString Tag = QLatin1String(WriterTags::ProvisioningUser);

QString key(const char *name)
{
    return QLatin1String(name);
}

QString compactJson(const QJsonValue &value)
{
    // A value that is neither array nor object becomes an empty object, "{}". Callers pass values
    // through arrayOrEmpty or objectOrEmpty first; for example, [1,2] is stored as "[1,2]".
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// A missing array or object is stored as its empty form.
QJsonValue arrayOrEmpty(const QJsonValue &value)
{
    return value.isArray() ? value : QJsonValue(QJsonArray());
}

QJsonValue objectOrEmpty(const QJsonValue &value)
{
    return value.isObject() ? value : QJsonValue(QJsonObject());
}

// Stored when the account has no app update object or an empty one: no repository, no forced
// update, no arguments.
QVariantMap defaultAppUpdate()
{
    return {{key(SettingsKeys::RepositoryKey), QString()},
            {key(SettingsKeys::ForceTheUpdateKey), false},
            {key(SettingsKeys::ArgumentsKey), QVariantList()}};
}

} // namespace

ProfileWriter::ProfileWriter(DataStore *dataStore, LogTag log)
    : m_dataStore(dataStore)
    , m_log(std::move(log))
{
}

void ProfileWriter::write(const QJsonObject &account, const QVariantMap &rtiPorts)
{
    using namespace SettingsKeys;

    QVariantMap info = account.value(key(AccountInfoKey)).toObject().toVariantMap();
    // The protocol and the settings store each have their own ProfileIdKey. The account's profile
    // id, or an empty string when it is missing, overrides whatever the account info held under
    // the settings name.
    info.insert(key(SettingsKeys::ProfileIdKey), account.value(key(ProvisioningProtocol::ProfileIdKey)).toString());
    const QString agent = info.value(key(AgentIdKey)).toString();
    const QString tenant = info.value(key(TenantKey)).toString();

    // Agent ids come from the server: they must name a file inside the settings folder.
    m_dataStore->reopen(QLatin1String(AppIdentity::Organization),
                        QCoreApplication::applicationName() + SafeFileName::part(agent), QCoreApplication::instance());
    // The agent's database is opened before the bookmark and contact writes at the end of write(),
    // which run on the default connection.
    SQLDataBase::instance(QCoreApplication::instance())->openDatabase(agent);

    m_dataStore->writeGroupInfo(key(RtiInfoGroup), rtiPorts, Tag);
    m_dataStore->writeGroupInfo(key(AccountInfoGroup), info, Tag);

    QJsonObject general = account.value(key(GeneralSettingKey)).toObject();
    const QJsonValue rpaScript = general.value(key(RpaScriptKey));
    // The script object is replaced by the path of the file written for it. Without a script the
    // path is empty, so the key is always present.
    if (rpaScript.isObject()) {
        general.remove(key(RpaScriptKey));
        general.insert(key(RpaFilePathKey), writeRpaFile(rpaScript.toObject(), tenant, agent));
    } else {
        general.insert(key(RpaFilePathKey), QString());
    }
    m_dataStore->writeGroupInfo(key(GeneralSettingGroup), general.toVariantMap(), Tag);

    // A missing array is stored as "[]", so readers always find valid JSON.
    writeJsonKey(ScreenPopupGroup, SettingsKeys::ScreenPopupKey,
                 arrayOrEmpty(account.value(key(ProvisioningProtocol::ScreenPopupKey))));
    writeJsonKey(CodecsGroup, EnabledCodecsKey, arrayOrEmpty(account.value(key(CodecsKey))));
    const QJsonObject plugins = account.value(key(PluginsKey)).toObject();
    writeJsonKey(PluginsGroup, SettingsKeys::ChannelPluginKey,
                 arrayOrEmpty(plugins.value(key(ProvisioningProtocol::ChannelPluginKey))));
    writeJsonKey(PluginsGroup, SettingsKeys::EventPluginKey,
                 arrayOrEmpty(plugins.value(key(ProvisioningProtocol::EventPluginKey))));

    // take() removes the SIP accounts and speed dials, so they are stored once as JSON text and
    // not again among the call group's other keys.
    if (account.contains(key(CallKey))) {
        QJsonObject call = account.value(key(CallKey)).toObject();
        writeJsonKey(CallGroup, SettingsKeys::SipAccountKey,
                     arrayOrEmpty(call.take(key(ProvisioningProtocol::SipAccountKey))));
        writeJsonKey(CallGroup, SettingsKeys::SpeedDialKey,
                     objectOrEmpty(call.take(key(ProvisioningProtocol::SpeedDialKey))));
        m_dataStore->writeGroupInfo(key(CallGroup), call.toVariantMap(), Tag);
    }
    writeJsonKey(StatusGroup, StatesListKey, objectOrEmpty(account.value(key(StatusKey))));

    // These groups are written only when present. A present value that is not an object gives an
    // empty group.
    for (const char *group : {ChatKey, SocialMediaKey, EmailKey, ZohoKey}) {
        if (account.contains(key(group)))
            m_dataStore->writeGroupInfo(key(group), account.value(key(group)).toObject().toVariantMap(), Tag);
    }
    const QJsonObject appUpdate = account.value(key(AppUpdateKey)).toObject();
    m_dataStore->writeGroupInfo(key(AppUpdateGroup),
                                appUpdate.isEmpty() ? defaultAppUpdate() : appUpdate.toVariantMap(), Tag);

    // toArray() on a missing key gives an empty array, so the provisioned rows are deleted and
    // none are inserted.
    saveBookmarks(account.value(key(BookmarksKey)).toArray());
    saveGroupsAndContacts(account.value(key(GroupsKey)).toArray());
}

// The path is returned even when the file could not be opened.
QString ProfileWriter::writeRpaFile(const QJsonObject &rpaScript, const QString &tenant, const QString &agent)
{
    // Used when Qt reports no data location; for example, with "app" this gives ~/.app.
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.") + QCoreApplication::applicationName();
    // Tenant and agent id come from the server: each stays one folder name.
    const QString folder = QDir::toNativeSeparators(base + QStringLiteral("/RPA/") + SafeFileName::part(tenant)
                                                    + QLatin1Char('/') + SafeFileName::part(agent));
    QDir().mkpath(folder);
    const QString path = QDir::toNativeSeparators(folder + QStringLiteral("/RPA.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_log.debug(QStringLiteral("RPA file is created in location ") + path);
        // The script is written as compact JSON followed by a newline, and Truncate drops any
        // earlier script.
        file.write(QJsonDocument(rpaScript).toJson(QJsonDocument::Compact) + '\n');
    } else {
        m_log.error(QStringLiteral("Failed to create RPA file in directory"));
    }
    file.close();
    return path;
}

void ProfileWriter::writeJsonKey(const char *group, const char *keyName, const QJsonValue &value)
{
    m_dataStore->writeInfo(key(group), key(keyName), compactJson(value), Tag);
}

void ProfileWriter::saveBookmarks(const QJsonArray &bookmarks)
{
    // Only provisioned rows are removed, so bookmarks the user added stay. New rows get
    // isFromProv=1, so the next provisioning replaces them.
    QSqlQuery remove(QSqlDatabase::database());
    if (!remove.exec(QStringLiteral("Delete from 'Bookmarks' where isFromProv=1;")))
        qInfo("Delete Query failed");

    for (const QJsonValue &value : bookmarks) {
        const QJsonObject bookmark = value.toObject();
        const QString name = bookmark.value(key(BookmarkNameKey)).toString();
        QSqlQuery insert(QSqlDatabase::database());
        insert.prepare(
            QStringLiteral("INSERT INTO Bookmarks (id, name, location, url, isFromProv) VALUES (?, ?, ?, ?, ?)"));
        // A fresh UUID is used on each run, so a provisioned bookmark gets a new id every time the
        // account is written.
        insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        insert.addBindValue(name);
        insert.addBindValue(bookmark.value(key(BookmarkLocationKey)).toString());
        insert.addBindValue(bookmark.value(key(BookmarkUrlKey)).toString());
        insert.addBindValue(1);
        if (!insert.exec())
            m_log.warn(QStringLiteral("Failed To insert bookmark data ") + name + QStringLiteral(" Error : ")
                       + insert.lastError().text());
    }
}

void ProfileWriter::saveGroupsAndContacts(const QJsonArray &groups)
{
    QSqlQuery remove(QSqlDatabase::database());
    // The same query object runs both deletes in turn, and each failure is logged on its own.
    if (!remove.exec(QStringLiteral("Delete from 'Group' where isFromProv=1;")))
        m_log.warn(QStringLiteral("Delete Group query failed Error : ") + remove.lastError().text());
    if (!remove.exec(QStringLiteral("Delete from 'Contact' where isFromProv=1;")))
        m_log.warn(QStringLiteral("Delete Contact query failed Error : ") + remove.lastError().text());

    for (const QJsonValue &groupValue : groups) {
        const QJsonObject group = groupValue.toObject();
        const QString groupName = group.value(key(GroupNameKey)).toString();
        QSqlQuery insertGroup(QSqlDatabase::database());
        insertGroup.prepare(QStringLiteral("INSERT INTO 'Group' (name,group_id,isFromProv) VALUES (?,?,?)"));
        insertGroup.addBindValue(groupName);
        insertGroup.addBindValue(group.value(key(GroupIdKey)).toString());
        insertGroup.addBindValue(1);
        if (!insertGroup.exec()) {
            m_log.warn(QStringLiteral("Failed to insert the group : ") + groupName + insertGroup.lastError().text());
            // When a group row fails to insert, its contacts are skipped as well.
            continue;
        }
        for (const QJsonValue &contactValue : group.value(key(ContactsKey)).toArray()) {
            QJsonObject contact = contactValue.toObject();
            // take() removes the name, so contact_data holds only the contact's remaining fields.
            const QString name = contact.take(key(ContactNameKey)).toString();
            QSqlQuery insert(QSqlDatabase::database());
            insert.prepare(QStringLiteral("INSERT INTO Contact (contact_id, contact_name, group_id, contact_data, "
                                          "isFromProv) VALUES (?, ?, ?, ?, ?)"));
            insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
            insert.addBindValue(name);
            // A contact is linked to its group through the group's name.
            insert.addBindValue(groupName);
            // toJson() with no argument gives the indented form, unlike the compact text stored in
            // the settings.
            insert.addBindValue(QString::fromUtf8(QJsonDocument(contact).toJson()));
            insert.addBindValue(1);
            if (!insert.exec())
                m_log.warn(QStringLiteral("Failed To insert contact data ") + name + QStringLiteral(" Error : ")
                           + insert.lastError().text());
        }
    }
}
