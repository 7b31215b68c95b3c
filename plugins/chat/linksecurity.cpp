#include "linksecurity.h"

#include <QDebug>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>

namespace chat::LinkSecurity {

namespace {

QList<QSslCertificate> &trusted()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

bool isLocalHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

void setCaFile(const QString &pemFile)
{
    trusted().clear();
    if (pemFile.trimmed().isEmpty())
        return;
    const QList<QSslCertificate> extra
        = QSslCertificate::fromPath(pemFile.trimmed(), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (extra.isEmpty()) {
        qWarning().noquote() << "Chat : no certificate could be read from the CA file :" << pemFile;
        return;
    }
    // Explicit CAs stop Qt's on-demand loading of the system's, so both go in.
    trusted() = QSslConfiguration::systemCaCertificates() + extra;
}

QSslConfiguration sslConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!trusted().isEmpty())
        configuration.setCaCertificates(trusted());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

void warnIfPlainRemote(const QUrl &url, const QString &writer)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("ws") || scheme == QLatin1String("http")) && !isLocalHost(url.host()))
        qWarning().noquote() << writer << ": unencrypted connection to another host :" << loggable(url);
}

QString loggable(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

QString masked(const QString &sessionId)
{
    return QStringLiteral("xxxx") + sessionId.right(6);
}

} // namespace chat::LinkSecurity
