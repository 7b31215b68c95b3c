#include "socketenvelope.h"

QJsonDocument buildSocketMessage(const QString &eventClass, const QString &eventName, const QJsonObject &payload)
{
    return QJsonDocument(QJsonObject{
        {QStringLiteral("event_class"), eventClass},
        {QStringLiteral("event_name"), eventName},
        {QStringLiteral("payload"), payload},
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
        {QStringLiteral("payload"), payload},
    });
}
