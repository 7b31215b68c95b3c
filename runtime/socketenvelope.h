#ifndef SOCKETENVELOPE_H
#define SOCKETENVELOPE_H

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The two JSON shapes of the local web socket interface.
namespace SocketStatus {
constexpr int Ok = 2000;
constexpr int Error = 4000;
constexpr int MissingField = 4001;
constexpr int Failure = 5000;
}

QJsonDocument buildSocketMessage(const QString &eventClass, const QString &eventName, const QJsonObject &payload);
QJsonDocument buildSocketReply(const int &statusCode, const QString &reqEventClass, const QString &reqEventName,
                               const QJsonObject &payload, const QString &errorMessage);

// Which replies of a local HTTP route carry the envelope's payload.
enum class RoutePayload { OnSuccess, Never };
// The reply envelope of a local HTTP route as indented JSON.
QByteArray buildRouteReply(int statusCode, const QString &reqEventClass, const QString &reqEventName,
                           const QJsonObject &payload, const QString &errorMessage,
                           RoutePayload rule = RoutePayload::OnSuccess);
// A route's answer to a request whose event class or name it does not serve.
QByteArray buildUnservedRouteReply(const QJsonObject &request);

#endif // SOCKETENVELOPE_H
