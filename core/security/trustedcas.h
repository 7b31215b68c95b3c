#ifndef TRUSTEDCAS_H
#define TRUSTEDCAS_H

#include <QList>
#include <QSslCertificate>
#include <QString>

// The CAs a server of ours is checked against when the operator names an extra
// PEM file: setting explicit CAs stops Qt's on-demand loading of the system's,
// so both go in.
namespace TrustedCas {
// The system's CAs plus the file's; empty when the file holds no certificate.
QList<QSslCertificate> systemPlusFile(const QString &pemFile);
}

#endif // TRUSTEDCAS_H
