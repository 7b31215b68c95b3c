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

namespace {

// The reply's fields but the payload.
QJsonObject replyEnvelope(int statusCode, const QString &reqEventClass, const QString &reqEventName,
                          const QString &errorMessage)
{
    return QJsonObject{
        {QStringLiteral("status"), statusCode == SocketStatus::Ok ? QStringLiteral("OK") : QStringLiteral("ERROR")},
        {QStringLiteral("status_code"), statusCode},
        {QStringLiteral("error_message"), errorMessage},
        {QStringLiteral("req_event_class"), reqEventClass},
        {QStringLiteral("req_event_name"), reqEventName},
    };
}

} // namespace

QJsonDocument buildSocketReply(const int &statusCode, const QString &reqEventClass, const QString &reqEventName,
                               const QJsonObject &payload, const QString &errorMessage)
{
    QJsonObject envelope = replyEnvelope(statusCode, reqEventClass, reqEventName, errorMessage);
    envelope.insert(QLatin1String(LocalApi::PayloadKey), payload);
    return QJsonDocument(envelope);
}

QByteArray buildRouteReply(int statusCode, const QString &reqEventClass, const QString &reqEventName,
                           const QJsonObject &payload, const QString &errorMessage, RoutePayload rule)
{
    // Built once per answer of every local route: no payload put in only to be taken out again.
    QJsonObject envelope = replyEnvelope(statusCode, reqEventClass, reqEventName, errorMessage);
    if (rule == RoutePayload::OnSuccess && statusCode == SocketStatus::Ok)
        envelope.insert(QLatin1String(LocalApi::PayloadKey), payload);
    return QJsonDocument(envelope).toJson(QJsonDocument::Indented);
}

QByteArray buildUnservedRouteReply(const QJsonObject &request)
{
    return buildRouteReply(SocketStatus::Error, request.value(QLatin1String(LocalApi::EventClassKey)).toString(),
                           request.value(QLatin1String(LocalApi::EventNameKey)).toString(), {},
                           QStringLiteral("Invalid event class or name, request not processed"));
}
