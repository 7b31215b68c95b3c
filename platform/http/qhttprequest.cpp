/*
 * Keeps one request's parsed head and, when a receiver asks for it, its body. Every kept body byte
 * is added to a process-wide counter, which the destructor and dropUnfinishedBody take back off.
 */
#include "qhttprequest.h"

#include "qhttpconnection.h"

#include <atomic>

namespace qhttp {
namespace server {

namespace {
// The sum of m_collected sizes over all live requests: raised in receiveChunk, lowered in the
// destructor and in dropUnfinishedBody.
std::atomic<qint64> s_collectedTotal{0};
} // namespace

QHttpRequest::QHttpRequest(THttpMethod method, const QByteArray &target, const THeaderHash &headers,
                           const QHostAddress &remoteAddress, QHttpConnection *connection)
    : QObject(connection)
    , m_method(method)
    , m_url(QUrl::fromEncoded(target, QUrl::TolerantMode))
    , m_headers(headers)
    , m_remoteAddress(remoteAddress)
{
}

QHttpRequest::~QHttpRequest()
{
    s_collectedTotal -= m_collected.size();
}

const QStringList &QHttpRequest::targetSegments() const
{
    if (!m_segmentsSplit) {
        m_segments = m_url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment).split(QLatin1Char('/'));
        m_segmentsSplit = true;
    }
    return m_segments;
}

qint64 QHttpRequest::collectedBytesTotal()
{
    return s_collectedTotal;
}

void QHttpRequest::collectData(int atMost)
{
    // Examples: collectData(100000) keeps 100000; 0 or -5 give MaxBodyBytes; 10000000 is capped to
    // MaxBodyBytes (8388608).
    m_collectLimit = atMost > 0 ? qMin(atMost, MaxBodyBytes) : MaxBodyBytes;
}

int QHttpRequest::receiveChunk(const QByteArray &chunk)
{
    // m_collectLimit stays -1 until collectData runs, so until then chunks are only emitted,
    // neither kept nor counted.
    if (m_collectLimit >= 0) {
        if (m_collected.size() + chunk.size() > m_collectLimit)
            return ESTATUS_PAYLOAD_TOO_LARGE;
        if (s_collectedTotal + chunk.size() > MaxCollectedBytesTotal)
            return ESTATUS_SERVICE_UNAVAILABLE;
        s_collectedTotal += chunk.size();
        m_collected += chunk;
    }
    emit data(chunk);
    return 0;
}

void QHttpRequest::receiveEnd()
{
    m_complete = true;
    emit end();
}

void QHttpRequest::dropUnfinishedBody()
{
    s_collectedTotal -= m_collected.size();
    // Emptied so that the destructor subtracts nothing a second time.
    m_collected = QByteArray();
}

} // namespace server
} // namespace qhttp
