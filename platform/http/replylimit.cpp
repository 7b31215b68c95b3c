#include "replylimit.h"

#include <QNetworkReply>
#include <QVariant>

namespace ReplyLimit {

namespace {

constexpr char ExceededProperty[] = "vextoReplyTooLarge";

void stop(QNetworkReply *reply)
{
    if (reply->property(ExceededProperty).toBool())
        return;
    reply->setProperty(ExceededProperty, true);
    reply->abort();
}

} // namespace

void apply(QNetworkReply *reply, qint64 maxBytes)
{
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            stop(reply);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
        if (received > maxBytes)
            stop(reply);
    });
}

bool exceeded(const QNetworkReply *reply)
{
    return reply->property(ExceededProperty).toBool();
}

QString reason(qint64 maxBytes)
{
    return QStringLiteral("the reply is larger than %1 bytes").arg(maxBytes);
}

} // namespace ReplyLimit
