#ifndef LOCALTLS_H
#define LOCALTLS_H

#include <QSslConfiguration>
#include <QString>

// TLS set-up shared by the secure local servers: the local certificate and
// RSA key (PEM), no client certificates, TLS 1.2 or later. A file that cannot
// be read leaves its part empty: the server still listens and handshakes fail.
namespace LocalTls {
QSslConfiguration serverConfiguration(const QString &certificateFile, const QString &keyFile);
}

#endif // LOCALTLS_H
