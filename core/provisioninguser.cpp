/*
 * Fetches account profiles from the provisioning server and stores the chosen one in the settings
 * store, an RPA file and the SQL tables. request builds the JSON body, may wait for the
 * operating-system login from a child process, and posts the body. onRequestFinished checks the
 * reply, and onAccepted either stores the account when there is at most one or asks for a choice
 * answered through selectAccount. A serial number and the m_reply pointer mark the current lookup
 * and reply, so earlier or aborted ones are dropped, and a single-shot timer bounds each post.
 * selectAccount reopens the data store and opens the database under the agent id before it writes
 * any group or row.
 */
#include "provisioninguser.h"

#include "datastore.h"
#include "logger.h"
#include "protocol/settingskeys.h"
#include "provisioningprotocol.h"
#include "safefilename.h"
#include "sqldatabase.h"
#include "trustedcas.h"
#include "writertags.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

using namespace ProvisioningProtocol;

namespace {

// The organization name is passed to the data store both at construction and when selectAccount
// reopens it.
const QString Organization = QStringLiteral("Corvalent Network Systems");
// Every log line and settings write from this file carries this writer tag.
const QString Tag = QLatin1String(WriterTags::ProvisioningUser);
const QString WhoAmI = QStringLiteral("whoami");

QString key(const char *name)
{
    return QLatin1String(name);
}

// Arrays are serialised as arrays. Any other value goes through toObject, so a non-object is
// written as {}.
QString compactJson(const QJsonValue &value)
{
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// A missing array or object is stored as its empty form.
QJsonValue arrayOrEmpty(const QJsonValue &value)
{
    return value.isArray() ? value : QJsonValue(QJsonArray());
}

// Objects follow the same rule: anything else, an array included, is stored as {}.
QJsonValue objectOrEmpty(const QJsonValue &value)
{
    return value.isObject() ? value : QJsonValue(QJsonObject());
}

// Used when the account has no app_update object or an empty one: an empty repository, no forced
// update and no arguments.
QVariantMap defaultAppUpdate()
{
    return {{key(SettingsKeys::RepositoryKey), QString()},
            {key(SettingsKeys::ForceTheUpdateKey), false},
            {key(SettingsKeys::ArgumentsKey), QVariantList()}};
}

// Only failures that happen before a TLS session exists qualify for the plain-HTTP retry. A
// timeout abort ends in OperationCanceledError and never qualifies.
bool isTlsSetUpFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::SslHandshakeFailedError:
        return true;
    default:
        return false;
    }
}

} // namespace

// The network manager is created here with this object as its parent. Its finished signal is the
// only path by which replies reach onRequestFinished.
ProvisioningUser::ProvisioningUser(QObject *parent)
    : QObject(parent)
    , protocol(QLatin1String(Https))
    , dataStore(DataStore::instance(Organization, QCoreApplication::applicationName(), QCoreApplication::instance()))
    , database(SQLDataBase::instance(QCoreApplication::instance()))
    , network(new QNetworkAccessManager(this))
    , logger(Logger::instance())
    , m_systemIdProgram(WhoAmI)
{
    connect(network, &QNetworkAccessManager::finished, this, &ProvisioningUser::onRequestFinished);
    // post restarts the timer for each attempt and onRequestFinished stops it, so a timeout can
    // only hit the reply still in flight.
    m_timer.setSingleShot(true);
    m_timer.setInterval(DefaultTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this, &ProvisioningUser::onTimeout);
}

ProvisioningUser::~ProvisioningUser() = default;

void ProvisioningUser::setUseSecure(int mode)
{
    useSecure = mode;
    // Mode 1 means plain HTTP; modes 0 and 2, and any other value, start with HTTPS.
    protocol = QLatin1String(mode == 1 ? Http : Https);
}

void ProvisioningUser::setRtiPorts(const QVariantMap &ports)
{
    rtiPorts = ports;
}

void ProvisioningUser::setCaFile(const QString &path)
{
    m_caFile = path;
}

void ProvisioningUser::setRequestTimeout(int milliseconds)
{
    m_timer.setInterval(milliseconds);
}

void ProvisioningUser::setSystemIdCommand(const QString &program, const QStringList &arguments)
{
    m_systemIdProgram = program;
    m_systemIdArguments = arguments;
}

QUrl ProvisioningUser::provisioningUrl() const
{
    QString url = QLatin1String(UrlTemplate);
    url.replace(QLatin1String(IpPlaceholder), ip);
    url.replace(QLatin1String(ProtocolPlaceholder), protocol);
    return QUrl(url, QUrl::TolerantMode);
}

QString ProvisioningUser::systemIdFromLogin(const QString &login)
{
    const QString text = login.trimmed();
    if (text.isEmpty())
        return QString();
    const int separator = text.indexOf(QLatin1Char('\\'));
    // This platform's login names carry no domain.
    if (separator < 0)
        return text + QLatin1Char('@');
    // Only pieces 0 and 1 are used, as domain and user.
    const QStringList pieces = text.split(QLatin1Char('\\'));
    return pieces.at(1) + QLatin1Char('@') + pieces.at(0);
}

void ProvisioningUser::request(QString ip, QString agentId, QString password, int type)
{
    // Drops any lookup or reply left from an earlier call before the fields are overwritten.
    cancelPending();
    protocol = QLatin1String(useSecure == 1 ? Http : Https);
    this->ip = ip.trimmed();
    if (this->ip.contains(QLatin1String(SchemeSeparator)))
        this->ip = this->ip.split(QLatin1String(SchemeSeparator)).at(1).trimmed();
    this->agentId = agentId.trimmed();
    this->password = password.trimmed();
    loginType = type;

    // The domain and system_id members are always sent; system_id is filled only in onSystemId for
    // a system login.
    requestBody = QJsonObject{
        {key(UsernameKey), this->agentId},
        {key(PasswordKey), this->password},
        {key(DomainKey), QString()},
        {key(SystemIdKey), QString()},
        {key(ApplicationKey), QCoreApplication::applicationName()},
        {key(VersionKey), QCoreApplication::applicationVersion()},
        {key(BuildDateKey), QStringLiteral(__DATE__)},
        {key(BuildTimeKey), QStringLiteral(__TIME__)},
        {key(BuildCpuArchitectureKey), QSysInfo::buildCpuArchitecture()},
        {key(CurrentCpuArchitectureKey), QSysInfo::currentCpuArchitecture()},
        {key(OsNameKey), QSysInfo::prettyProductName()},
        {key(OsTypeKey), QSysInfo::productType()},
        {key(OsVersionKey), QSysInfo::productVersion()},
        {key(ApplicationSubtypeKey), key(ApplicationSubtype)},
    };

    // Type 0 sends at once with credentials, and type 1 waits for the system id. Any other type
    // sends at once with no login_type member.
    if (type == 0) {
        requestBody.insert(key(LoginTypeKey), key(CredentialsLogin));
        logger->write(LogLevel::Info, Tag,
                      QStringLiteral("Sending Request to Server using login by 'Credentials' , IP : ") + this->ip
                          + QStringLiteral(", AgentId : ") + this->agentId);
    } else if (type == 1) {
        requestBody.insert(key(LoginTypeKey), key(SystemLogin));
        lookUpSystemId(m_serial);
        return;
    }
    send();
}

void ProvisioningUser::cancelPending()
{
    // Bumping the serial makes onSystemId ignore any lookup still running for an earlier request.
    ++m_serial;
    m_timer.stop();
    if (QNetworkReply *reply = m_reply.data()) {
        // m_reply is cleared before abort, so onRequestFinished sees a stale reply and reports
        // nothing for it.
        m_reply = nullptr;
        reply->abort();
    }
}

// Runs the login command without blocking the GUI thread; a later request makes the answer stale.
void ProvisioningUser::lookUpSystemId(quint64 serial)
{
    // The process is a child of this object and is removed with deleteLater on both the finished
    // path and the failed-start path.
    auto *process = new QProcess(this);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this, process, serial]() {
        onSystemId(serial, systemIdFromLogin(QString::fromLocal8Bit(process->readAllStandardOutput())));
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, serial](QProcess::ProcessError error) {
        // Crashes and other errors are followed by finished, which handles them. FailedToStart is
        // not followed by finished, so it reports here with an empty id.
        if (error != QProcess::FailedToStart)
            return;
        onSystemId(serial, QString());
        process->deleteLater();
    });
    process->start(m_systemIdProgram, m_systemIdArguments, QIODevice::ReadOnly);
}

void ProvisioningUser::onSystemId(quint64 serial, const QString &systemId)
{
    // A different serial means a later request or an abort has replaced the one that started this
    // lookup.
    if (serial != m_serial)
        return;
    if (systemId.isEmpty()) {
        // An empty id, from empty output or a failed start, ends the round without contacting the
        // server.
        report(Provisioning::Failed, Provisioning::NoSystemId, QStringLiteral("Could not retreive the system id"));
        return;
    }
    requestBody.insert(key(SystemIdKey), systemId);
    logger->write(LogLevel::Info, Tag,
                  QStringLiteral("Sending Request to Server using login by 'System Id' , SystemID : ") + systemId);
    send();
}

void ProvisioningUser::send()
{
    // Loading is reported once per request; the HTTP retry calls post directly.
    report(Provisioning::Loading, Provisioning::Information, QStringLiteral("Preflight response,Sending request "));
    post(provisioningUrl());
}

void ProvisioningUser::post(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QLatin1String(JsonContentType));
    // A plain-HTTP URL gets no TLS configuration, so no CA file is read for it.
    if (url.scheme() == QLatin1String(Https))
        request.setSslConfiguration(tlsConfiguration());
    // These flags belong to the attempt being started, so the HTTP retry judges its own reply.
    m_timedOut = false;
    m_certificateFailed = false;
    m_tlsEstablished = false;
    QNetworkReply *reply = network->post(request, QJsonDocument(requestBody).toJson());
    m_reply = reply;
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError> &errors) {
        // A replaced or aborted reply cannot set flags for the current attempt.
        if (reply == m_reply)
            onSslErrors(errors);
    });
    connect(reply, &QNetworkReply::encrypted, this, [this, reply]() {
        if (reply == m_reply)
            m_tlsEstablished = true;
    });
    m_timer.start();
}

QSslConfiguration ProvisioningUser::tlsConfiguration()
{
    // The default configuration is returned unchanged when no CA file is set or none of its
    // certificates could be read.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString path = caFile();
    if (path.isEmpty())
        return configuration;
    const QList<QSslCertificate> trusted = TrustedCas::systemPlusFile(path);
    if (trusted.isEmpty()) {
        logger->write(LogLevel::Error, Tag, QStringLiteral("No CA certificate could be read from ") + path);
        return configuration;
    }
    configuration.setCaCertificates(trusted);
    return configuration;
}

QString ProvisioningUser::caFile() const
{
    // A path set through setCaFile takes precedence over the stored general setting.
    if (!m_caFile.isEmpty())
        return m_caFile;
    return dataStore->getData(key(SettingsKeys::GeneralSettingGroup), key(SettingsKeys::ProvisioningCaFileKey))
        .toString();
}

void ProvisioningUser::onSslErrors(const QList<QSslError> &errors)
{
    // The errors are not ignored: the handshake fails and the password is never sent.
    m_certificateFailed = true;
    // m_certificateFailed now blocks the plain-HTTP retry; each error is logged separately.
    for (const QSslError &error : errors)
        logger->write(LogLevel::Warn, Tag, QStringLiteral("SSL Error : ") + error.errorString());
}

void ProvisioningUser::onTimeout()
{
    if (QNetworkReply *reply = m_reply.data()) {
        // Set before abort, so the finish handler reports a timeout and refuses the HTTP retry.
        m_timedOut = true;
        reply->abort();
    }
}

bool ProvisioningUser::mayFallBackToHttp(QNetworkReply *reply) const
{
    // The retry is allowed only in mode 2 and only while still on HTTPS, which limits each request
    // to one fallback.
    if (useSecure != 2 || protocol != QLatin1String(Https))
        return false;
    // Once a certificate was refused, TLS ran or the server answered, plain HTTP would only hand the
    // password to whoever made that happen.
    if (m_timedOut || m_certificateFailed || m_tlsEstablished || !reply->sslConfiguration().sessionCipher().isNull()
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    // Example: HostNotFoundError on the first HTTPS attempt gives true. A reply that carried an
    // HTTP status code gives false whatever its error.
    return isTlsSetUpFailure(reply->error());
}

void ProvisioningUser::onRequestFinished(QNetworkReply *reply)
{
    // Every finished reply, stale or current, is scheduled for deletion before the staleness
    // check.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    m_timer.stop();

    if (reply->error() != QNetworkReply::NoError) {
        if (mayFallBackToHttp(reply)) {
            logger->write(LogLevel::Error, Tag, QStringLiteral("'https' request failed,changing protocol to 'http'"));
            // The retry keeps the same body and switches only the scheme; post resets the flags
            // and restarts the timer.
            protocol = QLatin1String(Http);
            post(provisioningUrl());
            return;
        }
        // With the default interval a timeout is logged as "no reply within 30000 ms".
        const QString error = m_timedOut
            ? QStringLiteral("no reply within %1 ms").arg(m_timer.interval())
            : reply->errorString();
        report(Provisioning::Failed, Provisioning::Unreachable, QStringLiteral("Cannot reach provisioning server"));
        logger->write(LogLevel::Error, Tag, QStringLiteral("provisioning request Failed, Error Code:") + error);
        return;
    }

    // Raw headers are copied into a hash so the status header can be found by its exact name.
    QHash<QByteArray, QByteArray> headers;
    for (const QNetworkReply::RawHeaderPair &header : reply->rawHeaderPairs())
        headers.insert(header.first, header.second);
    const QString statusValue = QString::fromUtf8(headers.value(QByteArray(StatusHeader)));
    // A missing header yields an empty string and is refused like any other value that is not OK.
    if (statusValue != QLatin1String(StatusOk)) {
        logger->write(LogLevel::Error, Tag, QStringLiteral("Provisioning failed, ") + statusValue);
        report(Provisioning::Failed, Provisioning::Refused, QStringLiteral("Provisioning failed, ") + statusValue);
        return;
    }
    onAccepted(reply->readAll());
}

void ProvisioningUser::onAccepted(const QByteArray &body)
{
    const QString received = QStringLiteral("Response received from the provisioning");
    logger->write(LogLevel::Debug, Tag, received);
    report(Provisioning::Running, Provisioning::Information, received);

    // A body that is not a JSON object, or that has no accounts array, gives an empty list.
    accounts = QJsonDocument::fromJson(body).object().value(key(AccountsKey)).toArray();
    // With zero or one account no choice is offered and index 0 is stored immediately.
    if (accounts.size() < 2) {
        selectAccount(0);
        return;
    }
    logger->write(LogLevel::Warn, Tag, QStringLiteral("More than one account"));
    QJsonArray profiles;
    for (int i = 0; i < accounts.size(); ++i) {
        profiles.append(QJsonObject{
            {key(ProfileTitleKey), accounts.at(i).toObject().value(key(ProfileTitleKey)).toString()},
            {key(AccountIndexKey), i},
        });
    }
    // Sent without report, so status() does not fire for SelectAccount. The caller picks one of
    // the account_index values and calls selectAccount.
    emit response(Provisioning::SelectAccount, Provisioning::Information, QStringLiteral("Please select the desired profile"),
                  QJsonObject{{key(AccountsKey), profiles}});
}

void ProvisioningUser::abort()
{
    cancelPending();
    report(Provisioning::Aborted, Provisioning::Information, QStringLiteral("Aborted by user "));
}

void ProvisioningUser::report(int state, int code, const QString &message, const QJsonObject &extraInfo)
{
    // status is always emitted before response for a reported state.
    emit status(state);
    emit response(state, code, message, extraInfo);
}

void ProvisioningUser::selectAccount(int accountIndex)
{
    using namespace SettingsKeys;
    // When no account was received, index 0 reads an undefined value and the account is an empty
    // object, so the groups below get empty or default values.
    const QJsonObject account = accounts.at(accountIndex).toObject();

    QVariantMap info = account.value(key(AccountInfoKey)).toObject().toVariantMap();
    // The profile id sits beside account_info in the reply and is copied into the account-info
    // group.
    info.insert(key(SettingsKeys::ProfileIdKey), account.value(key(ProvisioningProtocol::ProfileIdKey)).toString());
    // Agent and tenant come from account_info and name the settings file, the database and the RPA
    // folder below.
    const QString agent = info.value(key(AgentIdKey)).toString();
    const QString tenant = info.value(key(TenantKey)).toString();

    // Agent ids come from the server: they must name a file inside the settings folder.
    dataStore->reopen(Organization, QCoreApplication::applicationName() + SafeFileName::part(agent),
                      QCoreApplication::instance());
    // Opened before the bookmark and contact queries at the end of this method.
    database->openDatabase(agent);

    // The rti ports come from setRtiPorts, not from the reply.
    dataStore->writeGroupInfo(key(RtiInfoGroup), rtiPorts, Tag);
    dataStore->writeGroupInfo(key(AccountInfoGroup), info, Tag);

    QJsonObject general = account.value(key(GeneralSettingKey)).toObject();
    const QJsonValue rpaScript = general.value(key(RpaScriptKey));
    // The script object itself is never kept in the general group. It is written to a file and
    // replaced by that file's path.
    if (rpaScript.isObject()) {
        general.remove(key(RpaScriptKey));
        general.insert(key(RpaFilePathKey), writeRpaFile(rpaScript.toObject(), tenant, agent));
    } else {
        // Without a script object the path is stored empty, so the general group always holds the
        // key.
        general.insert(key(RpaFilePathKey), QString());
    }
    dataStore->writeGroupInfo(key(GeneralSettingGroup), general.toVariantMap(), Tag);

    // Each list or object is stored as one compact JSON string under a single key; a missing or
    // mistyped value becomes [] or {}.
    writeJsonKey(ScreenPopupGroup, SettingsKeys::ScreenPopupKey,
                 arrayOrEmpty(account.value(key(ProvisioningProtocol::ScreenPopupKey))));
    writeJsonKey(CodecsGroup, EnabledCodecsKey, arrayOrEmpty(account.value(key(CodecsKey))));
    const QJsonObject plugins = account.value(key(PluginsKey)).toObject();
    writeJsonKey(PluginsGroup, SettingsKeys::ChannelPluginKey,
                 arrayOrEmpty(plugins.value(key(ProvisioningProtocol::ChannelPluginKey))));
    writeJsonKey(PluginsGroup, SettingsKeys::EventPluginKey,
                 arrayOrEmpty(plugins.value(key(ProvisioningProtocol::EventPluginKey))));

    // The call group is written only when the reply has a call member.
    if (account.contains(key(CallKey))) {
        QJsonObject call = account.value(key(CallKey)).toObject();
        writeJsonKey(CallGroup, SettingsKeys::SipAccountKey,
                     arrayOrEmpty(call.take(key(ProvisioningProtocol::SipAccountKey))));
        writeJsonKey(CallGroup, SettingsKeys::SpeedDialKey,
                     objectOrEmpty(call.take(key(ProvisioningProtocol::SpeedDialKey))));
        // sip_account and speed_dial were removed by take, so only the other call members are
        // written member by member.
        dataStore->writeGroupInfo(key(CallGroup), call.toVariantMap(), Tag);
    }
    // The status object is stored as JSON under the states-list key, and {} when it is missing.
    writeJsonKey(StatusGroup, StatesListKey, objectOrEmpty(account.value(key(StatusKey))));

    // Each of these four groups uses the reply's own key as its group name and is written only
    // when present; nothing is written for an absent one.
    for (const char *group : {ChatKey, SocialMediaKey, EmailKey, ZohoKey}) {
        if (account.contains(key(group)))
            dataStore->writeGroupInfo(key(group), account.value(key(group)).toObject().toVariantMap(), Tag);
    }
    const QJsonObject appUpdate = account.value(key(AppUpdateKey)).toObject();
    // An empty or missing app_update object stores the defaults from defaultAppUpdate.
    dataStore->writeGroupInfo(key(AppUpdateGroup), appUpdate.isEmpty() ? defaultAppUpdate() : appUpdate.toVariantMap(),
                              Tag);

    // A missing array gives an empty one, which still removes the rows from earlier provisioning
    // and inserts none.
    saveBookmarks(account.value(key(BookmarksKey)).toArray());
    saveGroupsAndContacts(account.value(key(GroupsKey)).toArray());

    logger->write(LogLevel::Info, Tag, QStringLiteral("Provisioning is successful"));
    report(Provisioning::Successful, Provisioning::Information, QStringLiteral("Provisioning is successful"));
}

QString ProvisioningUser::writeRpaFile(const QJsonObject &rpaScript, const QString &tenant, const QString &agent)
{
    // When the platform reports no app-local data folder, a hidden folder named after the
    // application in the home directory is used.
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.") + QCoreApplication::applicationName();
    // Tenant and agent id come from the server: each stays one folder name.
    const QString folder = QDir::toNativeSeparators(base + QStringLiteral("/RPA/") + SafeFileName::part(tenant)
                                                    + QLatin1Char('/') + SafeFileName::part(agent));
    QDir().mkpath(folder);
    // Example: tenant "t1" and agent "a7" give base/RPA/t1/a7/RPA.json, with native separators.
    const QString path = QDir::toNativeSeparators(folder + QStringLiteral("/RPA.json"));
    QFile file(path);
    // Truncate replaces any script left from an earlier provisioning of the same tenant and agent.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logger->write(LogLevel::Debug, Tag, QStringLiteral("RPA file is created in location ") + path);
        file.write(QJsonDocument(rpaScript).toJson(QJsonDocument::Compact) + '\n');
    } else {
        logger->write(LogLevel::Error, Tag, QStringLiteral("Failed to create RPA file in directory"));
    }
    file.close();
    // The path is returned whether or not the write succeeded, and selectAccount stores it in the
    // general settings.
    return path;
}

void ProvisioningUser::writeJsonKey(const char *group, const char *keyName, const QJsonValue &value)
{
    // The value is stored as a compact JSON string, so readers must parse it back.
    dataStore->writeInfo(key(group), key(keyName), compactJson(value), Tag);
}

void ProvisioningUser::saveBookmarks(const QJsonArray &bookmarks)
{
    // Only rows marked isFromProv=1 are removed, so user bookmarks stay and the new provisioned
    // set replaces the old one.
    QSqlQuery remove(QSqlDatabase::database());
    if (!remove.exec(QStringLiteral("Delete from 'Bookmarks' where isFromProv=1;")))
        qInfo("Delete Query failed");

    for (const QJsonValue &value : bookmarks) {
        const QJsonObject bookmark = value.toObject();
        const QString name = bookmark.value(key(BookmarkNameKey)).toString();
        QSqlQuery insert(QSqlDatabase::database());
        insert.prepare(QStringLiteral("INSERT INTO Bookmarks (id, name, location, url, isFromProv) VALUES (?, ?, ?, ?, ?)"));
        // Each row gets a fresh UUID without braces as its id, because the reply carries none.
        insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        insert.addBindValue(name);
        insert.addBindValue(bookmark.value(key(BookmarkLocationKey)).toString());
        insert.addBindValue(bookmark.value(key(BookmarkUrlKey)).toString());
        insert.addBindValue(1);
        // A failed insert is logged and the loop goes on with the next bookmark.
        if (!insert.exec())
            logger->write(LogLevel::Warn, Tag,
                          QStringLiteral("Failed To insert bookmark data ") + name + QStringLiteral(" Error : ")
                              + insert.lastError().text());
    }
}

void ProvisioningUser::saveGroupsAndContacts(const QJsonArray &groups)
{
    QSqlQuery remove(QSqlDatabase::database());
    // Group is quoted because GROUP is an SQL keyword. The same query object runs both deletes in
    // turn.
    if (!remove.exec(QStringLiteral("Delete from 'Group' where isFromProv=1;")))
        logger->write(LogLevel::Warn, Tag, QStringLiteral("Delete Group query failed Error : ") + remove.lastError().text());
    if (!remove.exec(QStringLiteral("Delete from 'Contact' where isFromProv=1;")))
        logger->write(LogLevel::Warn, Tag,
                      QStringLiteral("Delete Contact query failed Error : ") + remove.lastError().text());

    for (const QJsonValue &groupValue : groups) {
        const QJsonObject group = groupValue.toObject();
        const QString groupName = group.value(key(GroupNameKey)).toString();
        QSqlQuery insertGroup(QSqlDatabase::database());
        insertGroup.prepare(QStringLiteral("INSERT INTO 'Group' (name,group_id,isFromProv) VALUES (?,?,?)"));
        insertGroup.addBindValue(groupName);
        insertGroup.addBindValue(group.value(key(GroupIdKey)).toString());
        insertGroup.addBindValue(1);
        // A group that cannot be inserted is skipped together with all of its contacts.
        if (!insertGroup.exec()) {
            logger->write(LogLevel::Warn, Tag,
                          QStringLiteral("Failed to insert the group : ") + groupName + insertGroup.lastError().text());
            continue;
        }
        for (const QJsonValue &contactValue : group.value(key(ContactsKey)).toArray()) {
            QJsonObject contact = contactValue.toObject();
            // take removes the name, so contact_data holds only the contact's other members.
            const QString name = contact.take(key(ContactNameKey)).toString();
            QSqlQuery insert(QSqlDatabase::database());
            insert.prepare(QStringLiteral("INSERT INTO Contact (contact_id, contact_name, group_id, contact_data, "
                                          "isFromProv) VALUES (?, ?, ?, ?, ?)"));
            insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
            insert.addBindValue(name);
            // The contact's group_id column receives the group's name, not its group_id member.
            insert.addBindValue(groupName);
            // toJson without an argument writes indented JSON, unlike the compact strings kept in
            // the settings store.
            insert.addBindValue(QString::fromUtf8(QJsonDocument(contact).toJson()));
            insert.addBindValue(1);
            if (!insert.exec())
                logger->write(LogLevel::Warn, Tag,
                              QStringLiteral("Failed To insert contact data ") + name + QStringLiteral(" Error : ")
                                  + insert.lastError().text());
        }
    }
}
