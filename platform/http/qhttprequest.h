#ifndef QHTTPREQUEST_H
#define QHTTPREQUEST_H

#include "qhttpfwd.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace qhttp {
namespace server {

// One request as received: its head at once, its body as it arrives. It
// belongs to its connection and is destroyed with it (watch destroyed()).
class QHttpRequest : public QObject
{
    Q_OBJECT
public:
    ~QHttpRequest() override;

    THttpMethod method() const { return m_method; }
    // The request target as sent: path and query.
    const QUrl &url() const { return m_url; }
    // The target's path as text split at every "/", empty parts kept, its
    // query left out (routes are chosen by path alone); split once, however
    // many receivers look at it.
    const QStringList &targetSegments() const;
    // Header names in lower case; repeated headers joined with ", ".
    const THeaderHash &headers() const { return m_headers; }
    QHostAddress remoteAddress() const { return m_remoteAddress; }
    bool isComplete() const { return m_complete; }

    // Keeps the body chunks that arrive from now on, at most `atMost` bytes
    // (0 or less: up to the kit's limit). A longer body is answered with 413
    // by the kit and end() is not emitted; so is one that would take the
    // bodies held by all requests past MaxCollectedBytesTotal, with 503.
    void collectData(int atMost = 0);
    const QByteArray &collectedData() const { return m_collected; }
    // Body bytes held by all requests of the process.
    static qint64 collectedBytesTotal();

signals:
    void data(QByteArray chunk);
    // The whole request has arrived.
    void end();

private:
    friend class QHttpConnection;
    QHttpRequest(THttpMethod method, const QByteArray &target, const THeaderHash &headers,
                 const QHostAddress &remoteAddress, QHttpConnection *connection);
    // 0, or the status that refuses the chunk (over this request's limit or the total).
    int receiveChunk(const QByteArray &chunk);
    void receiveEnd();
    // The client went before the body was whole: what it sent can never be used.
    void dropUnfinishedBody();

    THttpMethod m_method;
    QUrl m_url;
    mutable QStringList m_segments;
    mutable bool m_segmentsSplit = false;
    THeaderHash m_headers;
    QHostAddress m_remoteAddress;
    QByteArray m_collected;
    int m_collectLimit = -1;
    bool m_complete = false;
};

} // namespace server
} // namespace qhttp

#endif // QHTTPREQUEST_H
