#ifndef LINKSECURITY_H
#define LINKSECURITY_H

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

// What the chat links and the upload share about their peers: the CAs a
// server certificate is checked against and what may appear in the log.
namespace chat::LinkSecurity {

// An operator's PEM file trusted besides the system's CAs (empty: system CAs only).
void setCaFile(const QString &pemFile);
// The TLS set-up of every chat connection: peers are verified.
QSslConfiguration sslConfiguration();
// Logs a warning when `url` sends in the clear to a host other than this machine.
void warnIfPlainRemote(const QUrl &url, const QString &writer);
// The URL without user name and password, for log lines.
QString loggable(const QUrl &url);
// A session id shortened to its last characters, for log lines.
QString masked(const QString &sessionId);

} // namespace chat::LinkSecurity

#endif // LINKSECURITY_H
