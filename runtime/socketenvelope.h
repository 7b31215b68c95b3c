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

#endif // SOCKETENVELOPE_H
