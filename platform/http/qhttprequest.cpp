#include "qhttprequest.h"

#include "qhttpconnection.h"

namespace qhttp {
namespace server {

QHttpRequest::QHttpRequest(THttpMethod method, const QByteArray &target, const THeaderHash &headers,
                           const QHostAddress &remoteAddress, QHttpConnection *connection)
    : QObject(connection)
    , m_method(method)
    , m_url(QUrl::fromEncoded(target, QUrl::TolerantMode))
    , m_headers(headers)
    , m_remoteAddress(remoteAddress)
{
}

QHttpRequest::~QHttpRequest() = default;

void QHttpRequest::collectData(int atMost)
{
    m_collectLimit = atMost > 0 ? qMin(atMost, MaxBodyBytes) : MaxBodyBytes;
}

bool QHttpRequest::receiveChunk(const QByteArray &chunk)
{
    if (m_collectLimit >= 0) {
        if (m_collected.size() + chunk.size() > m_collectLimit)
            return false;
        m_collected += chunk;
    }
    emit data(chunk);
    return true;
}

void QHttpRequest::receiveEnd()
{
    m_complete = true;
    emit end();
}

} // namespace server
} // namespace qhttp
