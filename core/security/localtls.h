#ifndef LOCALTLS_H
#define LOCALTLS_H

#include "security/tlsonfirstclient.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QString>

// TLS set-up shared by the secure local servers: the local certificate and
// RSA key (PEM), no client certificates, TLS 1.2 or later. A server whose
// files cannot be read does not listen: every handshake would fail.
namespace LocalTls {
QSslConfiguration serverConfiguration(const QString &certificateFile, const QString &keyFile);

// Why the files cannot serve (one cannot be read or holds no PEM text), or an
// empty text. Cheap: the TLS library is not started.
QString unreadable(const QString &certificateFile, const QString &keyFile);

// For a secure server that listens on `listeningSocket`: the files are read and
// the TLS library started when the first client knocks, not at start-up. The
// server does not accept until then. Delete the returned watcher before closing
// the server.
template<typename Server>
QPointer<TlsOnFirstClient> configureOnFirstClient(Server *server, qintptr listeningSocket,
                                                  const QString &certificateFile, const QString &keyFile)
{
    server->pauseAccepting();
    return new TlsOnFirstClient(
        listeningSocket,
        [server, certificateFile, keyFile] {
            server->setSslConfiguration(serverConfiguration(certificateFile, keyFile));
            server->resumeAccepting();
        },
        server);
}
} // namespace LocalTls

#endif // LOCALTLS_H
