#include "security/trustedcas.h"

#include <QSslConfiguration>

namespace TrustedCas {

QList<QSslCertificate> systemPlusFile(const QString &pemFile)
{
    const QList<QSslCertificate> extra
        = QSslCertificate::fromPath(pemFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (extra.isEmpty())
        return extra;
    // Reading the system's CA store is slow; it does not change while the program runs.
    static const QList<QSslCertificate> systemCertificates = QSslConfiguration::systemCaCertificates();
    return systemCertificates + extra;
}

} // namespace TrustedCas
