#include "replylimit.h"

#include <QNetworkReply>
#include <QVariant>

namespace ReplyLimit {

namespace {

constexpr char ExceededProperty[] = "vextoReplyTooLarge";
constexpr qint64 ReadAheadBytes = 64 * 1024;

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
    // The network thread stops reading a little past the limit: a fast server
    // cannot fill memory before the checks below run on this thread.
    reply->setReadBufferSize(maxBytes + ReadAheadBytes);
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
