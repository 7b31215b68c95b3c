#ifndef QHTTPRESPONSE_H
#define QHTTPRESPONSE_H

#include "qhttpfwd.h"

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QVector>

namespace qhttp {
namespace server {

// The answer to one request, sent whole by end() with its Content-Length.
// After the client has gone, or once ended, every call does nothing.
class QHttpResponse : public QObject
{
    Q_OBJECT
public:
    using HeaderList = QVector<QPair<QByteArray, QByteArray>>;

    ~QHttpResponse() override;

    void setStatusCode(int code);
    int statusCode() const { return m_statusCode; }
    // Stores the name in lower case; replaces an earlier header of that name.
    void addHeader(const QByteArray &field, const QByteArray &value);
    const HeaderList &headers() const { return m_headers; }
    QByteArray header(const QByteArray &field) const;
    bool isFinished() const { return m_finished; }
    // A receiver has taken the request: it set a status (HttpRoute::begin does) or ended it.
    bool isTaken() const { return m_taken || m_finished; }

    void end(const QByteArray &body = QByteArray());
    // The answer may take up to `ms` (a route that bounds its own work): the
    // server's time-out does not close the connection before.
    void holdOpen(int ms);

signals:
    // The response went out; false when the connection stays open for more.
    void done(bool wasTheLastPacket);

private:
    friend class QHttpConnection;
    QHttpResponse(bool headOnly, QHttpConnection *connection);
    // Status line and headers as they go on the wire.
    QByteArray head(bool closeAfter, bool keepAliveHeader) const;
    // The body as it goes after the head (none for HEAD and bodiless statuses):
    // shared, never copied, however large.
    QByteArray wireBody() const;
    // The kit's own answer (400, 413, 503) in place of whatever the receivers do.
    void endByKit(int statusCode, const QByteArray &reason = QByteArray());

    QPointer<QHttpConnection> m_connection;
    HeaderList m_headers;
    QByteArray m_body;
    int m_statusCode = ESTATUS_OK;
    bool m_headOnly;
    bool m_finished = false;
    bool m_taken = false;
};

} // namespace server
} // namespace qhttp

#endif // QHTTPRESPONSE_H
