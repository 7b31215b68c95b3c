#ifndef REPLYLIMIT_H
#define REPLYLIMIT_H

#include <QString>

class QNetworkReply;

// A bound on what a server's reply may make the program hold: a reply whose
// body is announced or grows past the limit is aborted (it then finishes with
// OperationCanceledError), and exceeded() tells such a reply from others.
namespace ReplyLimit {

inline constexpr qint64 DefaultMaxBytes = 1 << 20;

void apply(QNetworkReply *reply, qint64 maxBytes = DefaultMaxBytes);
bool exceeded(const QNetworkReply *reply);
// The error text of an exceeded reply.
QString reason(qint64 maxBytes = DefaultMaxBytes);

} // namespace ReplyLimit

#endif // REPLYLIMIT_H
