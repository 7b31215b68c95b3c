#include "socketenvelope.h"

#include "protocol/localapiwords.h"

QJsonDocument buildSocketMessage(const QString &eventClass, const QString &eventName, const QJsonObject &payload)
{
    return QJsonDocument(QJsonObject{
        {QLatin1String(LocalApi::EventClassKey), eventClass},
        {QLatin1String(LocalApi::EventNameKey), eventName},
        {QLatin1String(LocalApi::PayloadKey), payload},
    });
}

QJsonDocument buildSocketReply(const int &statusCode, const QString &reqEventClass, const QString &reqEventName,
                               const QJsonObject &payload, const QString &errorMessage)
{
    return QJsonDocument(QJsonObject{
        {QStringLiteral("status"), statusCode == SocketStatus::Ok ? QStringLiteral("OK") : QStringLiteral("ERROR")},
        {QStringLiteral("status_code"), statusCode},
        {QStringLiteral("error_message"), errorMessage},
        {QStringLiteral("req_event_class"), reqEventClass},
        {QStringLiteral("req_event_name"), reqEventName},
        {QLatin1String(LocalApi::PayloadKey), payload},
    });
}

QByteArray buildRouteReply(int statusCode, const QString &reqEventClass, const QString &reqEventName,
                           const QJsonObject &payload, const QString &errorMessage, RoutePayload rule)
{
    QJsonObject envelope = buildSocketReply(statusCode, reqEventClass, reqEventName, payload, errorMessage).object();
    if (rule == RoutePayload::Never || statusCode != SocketStatus::Ok)
        envelope.remove(QLatin1String(LocalApi::PayloadKey));
    return QJsonDocument(envelope).toJson(QJsonDocument::Indented);
}
