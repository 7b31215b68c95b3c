/*
 * Makes a self-signed EC certificate and its key by running the openssl command, either in a
 * temporary folder the object owns or in a folder the caller names, and records whether both files
 * appeared. readKey loads a PEM key from disk, trying EC first and then RSA.
 */
#include "testcertificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>

// m_dir is declared before m_folder, so the temporary folder exists when its path is copied; if it
// could not be made, isValid() stays false.
TestCertificate::TestCertificate()
    : m_folder(m_dir.path())
{
    if (m_dir.isValid())
        make();
}

TestCertificate::TestCertificate(const QString &folder)
    : m_folder(folder)
{
    // The temporary folder is not used here, so it is deleted at once and only `folder` stays on
    // disk.
    m_dir.remove();
    if (QDir().mkpath(folder))
        make();
}

void TestCertificate::make()
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"), keyFile(),
                   QStringLiteral("-out"), certificateFile()});
    // Valid only when openssl ended normally with status 0 within 30 s and both files exist; a
    // process that never started fails the wait.
    m_valid = openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit
        && openssl.exitCode() == 0 && QFile::exists(certificateFile()) && QFile::exists(keyFile());
}

QSslKey TestCertificate::readKey(const QString &keyFile)
{
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = file.readAll();
    const QSslKey ec(pem, QSsl::Ec);
    // An RSA PEM gives a null EC key, and only then is RSA tried.
    return ec.isNull() ? QSslKey(pem, QSsl::Rsa) : ec;
}
