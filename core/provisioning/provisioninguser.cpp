/*
 * Drives one provisioning round from the login form to a stored profile. request builds a JSON
 * body, may wait for the operating-system login from a child process, and posts the body to the
 * provisioning URL. onRequestFinished checks the reply, and onAccepted either stores the account
 * when there is at most one or asks the caller to choose, answered through selectAccount. A serial
 * number and the m_reply pointer together mark the current lookup and reply, so results of an
 * earlier or aborted round are dropped. A single-shot timer bounds each post, and in mode 2 a
 * failed TLS set-up may be retried once over plain HTTP.
 */
#include "provisioning/provisioninguser.h"

#include "datastore.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "protocol/appidentity.h"
#include "protocol/settingskeys.h"
#include "provisioning/profilewriter.h"
#include "provisioning/provisioningprotocol.h"
#include "replylimit.h"
#include "safefilename.h"
#include "security/trustedcas.h"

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

const QString WhoAmI = QStringLiteral("whoami");

QString key(const char *name)
{
    return QLatin1String(name);
}

// Only failures that happen before any TLS session exists allow the plain-HTTP retry. A timeout
// abort ends in OperationCanceledError, so it never qualifies.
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

// ProfileWriter is built from m_dataStore and m_log, which the header declares before
// m_profileWriter, so both are initialised by the time it is constructed.
ProvisioningUser::ProvisioningUser(QObject *parent)
    : QObject(parent)
    , m_protocol(QLatin1String(Https))
    , m_dataStore(DataStore::instance(QLatin1String(AppIdentity::Organization), QCoreApplication::applicationName(),
                                      QCoreApplication::instance()))
    , m_log(Logger::tag(Logger::instance(), QLatin1String(WriterTags::ProvisioningUser)))
    , m_profileWriter(std::make_unique<ProfileWriter>(m_dataStore, m_log))
    , m_systemIdProgram(WhoAmI)
{
    // post restarts the timer for every attempt and onRequestFinished stops it, so it fires only
    // while the current reply is still open.
    m_timer.setSingleShot(true);
    m_timer.setInterval(DefaultTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this, &ProvisioningUser::onTimeout);
}

ProvisioningUser::~ProvisioningUser() = default;

void ProvisioningUser::setUseSecure(int mode)
{
    m_useSecure = mode;
    // Mode 1 means plain HTTP; modes 0 and 2, and any other value, start with HTTPS.
    m_protocol = QLatin1String(mode == 1 ? Http : Https);
}

void ProvisioningUser::setRtiPorts(const QVariantMap &ports)
{
    m_rtiPorts = ports;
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
    url.replace(QLatin1String(IpPlaceholder), m_ip);
    url.replace(QLatin1String(ProtocolPlaceholder), m_protocol);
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
    // Only the first two backslash-separated pieces are used, as domain and user.
    const QStringList pieces = text.split(QLatin1Char('\\'));
    return pieces.at(1) + QLatin1Char('@') + pieces.at(0);
}

void ProvisioningUser::request(QString ip, QString agentId, QString password, int type)
{
    // Discards any lookup or reply still running from an earlier call before the fields are
    // overwritten.
    cancelPending();
    m_protocol = QLatin1String(m_useSecure == 1 ? Http : Https);
    m_ip = ip.trimmed();
    if (m_ip.contains(QLatin1String(SchemeSeparator)))
        m_ip = m_ip.split(QLatin1String(SchemeSeparator)).at(1).trimmed();
    m_agentId = agentId.trimmed();
    m_password = password.trimmed();
    m_loginType = type;

    // The domain and system_id members are always present. system_id stays empty unless a system
    // login fills it in later in onSystemId.
    m_requestBody = QJsonObject{
        {key(UsernameKey), m_agentId},
        {key(PasswordKey), m_password},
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

    // Type 0 sends at once with credentials, and type 1 sends later from onSystemId. Any other
    // type sends at once with no login_type member.
    if (type == 0) {
        m_requestBody.insert(key(LoginTypeKey), key(CredentialsLogin));
        m_log.info(QStringLiteral("Sending Request to Server using login by 'Credentials' , IP : ") + m_ip
                   + QStringLiteral(", AgentId : ") + m_agentId);
    } else if (type == 1) {
        m_requestBody.insert(key(LoginTypeKey), key(SystemLogin));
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
        // m_reply is cleared before abort, so the finished reply no longer matches it and
        // onRequestFinished drops it without reporting anything.
        m_reply = nullptr;
        reply->abort();
    }
}

// Runs the login command without blocking the GUI thread; a later request makes the answer stale.
void ProvisioningUser::lookUpSystemId(quint64 serial)
{
    auto *process = new QProcess(this);
    // The process is a child of this object and is removed with deleteLater on both the finished
    // path and the failed-start path.
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this, process, serial]() {
        onSystemId(serial, systemIdFromLogin(QString::fromLocal8Bit(process->readAllStandardOutput())));
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, serial](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by finished, which handles them.
        // FailedToStart is not followed by finished, so it reports here with an empty id.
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
    m_requestBody.insert(key(SystemIdKey), systemId);
    m_log.info(QStringLiteral("Sending Request to Server using login by 'System Id' , SystemID : ") + systemId);
    send();
}

void ProvisioningUser::send()
{
    // Loading is reported once per request; the HTTP retry in onRequestFinished calls post
    // directly, so it reports nothing new.
    report(Provisioning::Loading, Provisioning::Information, QStringLiteral("Preflight response,Sending request "));
    post(provisioningUrl());
}

QNetworkAccessManager *ProvisioningUser::network()
{
    // Built on the first request: the network stack's set-up stays off the start-up path.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        connect(m_network, &QNetworkAccessManager::finished, this, &ProvisioningUser::onRequestFinished);
    }
    return m_network;
}

void ProvisioningUser::post(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QLatin1String(JsonContentType));
    // A plain-HTTP URL gets no TLS configuration, so no CA file is read for it.
    if (url.scheme() == QLatin1String(Https))
        request.setSslConfiguration(tlsConfiguration());
    // These flags describe only the attempt being started. Resetting them lets the HTTP retry and
    // later requests judge their own reply.
    m_timedOut = false;
    m_certificateFailed = false;
    m_tlsEstablished = false;
    QNetworkReply *reply = network()->post(request, QJsonDocument(m_requestBody).toJson());
    // Applied before the reply is stored as current; ReplyLimit::exceeded is the first thing
    // checked when the reply finishes.
    ReplyLimit::apply(reply);
    m_reply = reply;
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError> &errors) {
        // Signals from a reply that has since been replaced or aborted are ignored, so they cannot
        // set flags for the current attempt.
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
    // The default configuration comes back unchanged when no CA file is set or when no certificate
    // could be read from it.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString path = caFile();
    if (path.isEmpty())
        return configuration;
    const QList<QSslCertificate> trusted = TrustedCas::systemPlusFile(path);
    if (trusted.isEmpty()) {
        m_log.error(QStringLiteral("No CA certificate could be read from ") + path);
        return configuration;
    }
    configuration.setCaCertificates(trusted);
    return configuration;
}

QString ProvisioningUser::caFile() const
{
    // A path given through setCaFile wins over the stored setting. When both are empty, the
    // default CA set stays in place.
    if (!m_caFile.isEmpty())
        return m_caFile;
    return m_dataStore->getData(key(SettingsKeys::GeneralSettingGroup), key(SettingsKeys::ProvisioningCaFileKey))
        .toString();
}

void ProvisioningUser::onSslErrors(const QList<QSslError> &errors)
{
    // The errors are not ignored: the handshake fails and the password is never sent.
    m_certificateFailed = true;
    // m_certificateFailed now blocks the plain-HTTP retry for this attempt; each error is logged
    // on its own line.
    for (const QSslError &error : errors)
        m_log.warn(QStringLiteral("SSL Error : ") + error.errorString());
}

void ProvisioningUser::onTimeout()
{
    if (QNetworkReply *reply = m_reply.data()) {
        // The flag is set before abort, so onRequestFinished reports a timeout instead of the
        // abort text and refuses the HTTP retry.
        m_timedOut = true;
        reply->abort();
    }
}

bool ProvisioningUser::mayFallBackToHttp(QNetworkReply *reply) const
{
    // The retry is allowed only in mode 2 and only while still on HTTPS; after one fallback the
    // protocol is http, so a request falls back at most once.
    if (m_useSecure != 2 || m_protocol != QLatin1String(Https))
        return false;
    // Once a certificate was refused, TLS ran or the server answered, plain HTTP would only hand the
    // password to whoever made that happen.
    if (m_timedOut || m_certificateFailed || m_tlsEstablished || !reply->sslConfiguration().sessionCipher().isNull()
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    // Example: HostNotFoundError on the first HTTPS attempt in mode 2 gives true.
    // SslHandshakeFailedError after sslErrors has set m_certificateFailed gives false.
    return isTlsSetUpFailure(reply->error());
}

void ProvisioningUser::onRequestFinished(QNetworkReply *reply)
{
    // Every finished reply, current or stale, is scheduled for deletion before the staleness
    // check.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    m_timer.stop();

    // The size check comes before the error check and reports Refused rather than Unreachable.
    if (ReplyLimit::exceeded(reply)) {
        m_log.error(QStringLiteral("provisioning request Failed, Error Code:") + ReplyLimit::reason());
        report(Provisioning::Failed, Provisioning::Refused, QStringLiteral("Provisioning failed, reply too large"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        if (mayFallBackToHttp(reply)) {
            m_log.error(QStringLiteral("'https' request failed,changing protocol to 'http'"));
            // The retry reuses the same body with only the scheme switched; post resets the flags
            // and restarts the timer for it.
            m_protocol = QLatin1String(Http);
            post(provisioningUrl());
            return;
        }
        // A timeout is logged with the configured interval, for example "no reply within 30000 ms"
        // with the default.
        const QString error =
            m_timedOut ? QStringLiteral("no reply within %1 ms").arg(m_timer.interval()) : reply->errorString();
        report(Provisioning::Failed, Provisioning::Unreachable, QStringLiteral("Cannot reach provisioning server"));
        m_log.error(QStringLiteral("provisioning request Failed, Error Code:") + error);
        return;
    }

    // Raw headers are copied into a hash so the status header can be looked up by its exact name.
    QHash<QByteArray, QByteArray> headers;
    for (const QNetworkReply::RawHeaderPair &header : reply->rawHeaderPairs())
        headers.insert(header.first, header.second);
    const QString statusValue = QString::fromUtf8(headers.value(QByteArray(StatusHeader)));
    // A missing status header yields an empty string and is refused like any other value that is
    // not OK.
    if (statusValue != QLatin1String(StatusOk)) {
        m_log.error(QStringLiteral("Provisioning failed, ") + statusValue);
        report(Provisioning::Failed, Provisioning::Refused, QStringLiteral("Provisioning failed, ") + statusValue);
        return;
    }
    onAccepted(reply->readAll());
}

void ProvisioningUser::onAccepted(const QByteArray &body)
{
    const QString received = QStringLiteral("Response received from the provisioning");
    m_log.debug(received);
    report(Provisioning::Running, Provisioning::Information, received);

    // A body that is not a JSON object, or that has no accounts array, yields an empty list.
    m_accounts = QJsonDocument::fromJson(body).object().value(key(AccountsKey)).toArray();
    // With zero or one account no choice is offered and index 0 is stored at once.
    if (m_accounts.size() < 2) {
        selectAccount(0);
        return;
    }
    m_log.warn(QStringLiteral("More than one account"));
    QJsonArray profiles;
    for (int i = 0; i < m_accounts.size(); ++i) {
        profiles.append(QJsonObject{
            {key(ProfileTitleKey), m_accounts.at(i).toObject().value(key(ProfileTitleKey)).toString()},
            {key(AccountIndexKey), i},
        });
    }
    // Emitted directly rather than through report, so status() is not signalled for SelectAccount.
    // The caller answers with selectAccount and one of the offered account_index values.
    emit response(Provisioning::SelectAccount, Provisioning::Information,
                  QStringLiteral("Please select the desired profile"), QJsonObject{{key(AccountsKey), profiles}});
}

void ProvisioningUser::abort()
{
    cancelPending();
    report(Provisioning::Aborted, Provisioning::Information, QStringLiteral("Aborted by user "));
}

void ProvisioningUser::report(int state, int code, const QString &message, const QJsonObject &extraInfo)
{
    emit status(state);
    emit response(state, code, message, extraInfo);
}

void ProvisioningUser::selectAccount(int accountIndex)
{
    // Reads the accounts kept from the last accepted reply and hands the chosen one, with the
    // ports from setRtiPorts, to ProfileWriter.
    m_profileWriter->write(m_accounts.at(accountIndex).toObject(), m_rtiPorts);
    m_log.info(QStringLiteral("Provisioning is successful"));
    report(Provisioning::Successful, Provisioning::Information, QStringLiteral("Provisioning is successful"));
}
