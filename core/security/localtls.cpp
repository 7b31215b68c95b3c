/*
 * Builds the TLS set-up for the local servers from PEM files, and reports, without starting TLS,
 * why those files could not serve.
 */
#include "security/localtls.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

namespace LocalTls {

QSslConfiguration serverConfiguration(const QString &certificateFile, const QString &keyFile)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QFile certificate(QDir::fromNativeSeparators(certificateFile));
    // An unreadable certificate or key is left unset rather than failing here; unreadable() is
    // what explains the problem.
    if (certificate.open(QIODevice::ReadOnly))
        configuration.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
    QFile key(QDir::fromNativeSeparators(keyFile));
    if (key.open(QIODevice::ReadOnly))
        configuration.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

namespace {

QString unreadableFile(const QString &what, const QString &path)
{
    QFile file(QDir::fromNativeSeparators(path));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the %1 %2 : %3").arg(what, path, file.errorString());
    // Only the first 64 KiB are checked, and only for a PEM begin marker, not for a valid
    // certificate or key.
    if (!file.read(64 * 1024).contains("-----BEGIN "))
        return QStringLiteral("the %1 %2 holds no PEM text").arg(what, path);
    return QString();
}

} // namespace

QString unreadable(const QString &certificateFile, const QString &keyFile)
{
    const QString certificate = unreadableFile(QStringLiteral("certificate"), certificateFile);
    // A certificate problem is reported first; the key is checked only once the certificate
    // passes.
    return certificate.isEmpty() ? unreadableFile(QStringLiteral("key"), keyFile) : certificate;
}

} // namespace LocalTls
