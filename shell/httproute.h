#ifndef HTTPROUTE_H
#define HTTPROUTE_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
namespace qhttp::server {
class QHttpRequest;
class QHttpResponse;
} // namespace qhttp::server

// What the shell's local HTTP routes share: the request target's segments,
// the start of an answer, the body collection and the reply envelope.
namespace HttpRoute {

// The target as sent (path and query) split at every "/", empty parts kept:
// element 1 is the route name, a query stays on the last segment.
QStringList segments(const qhttp::server::QHttpRequest *req);
// Status 200, "connection: close" and JSON content.
void begin(qhttp::server::QHttpResponse *resp);
using BodyHandler = std::function<void(const QByteArray &, qhttp::server::QHttpResponse *)>;
// Starts the answer (begin), then: OPTIONS gets the methods in `allow`; POST has its body
// (at most 8 MiB) handed to `handler` once the request has ended; any other method is
// left to the server's time-out.
void serve(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp, const QByteArray &allow,
           QObject *context, BodyHandler handler);
// The reply envelope of the local sockets as indented JSON; an error reply has no payload.
QByteArray reply(int statusCode, const QString &reqEventClass, const QString &reqEventName,
                 const QJsonObject &payload, const QString &errorMessage);

} // namespace HttpRoute

#endif // HTTPROUTE_H
