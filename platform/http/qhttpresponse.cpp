/*
 * Builds one answer in memory (status, headers, body) and on end() hands itself to its connection,
 * which then asks head() and wireBody() for the bytes to write. Each header name is stored once,
 * in lower case, and line breaks in names and values become spaces. head() writes Content-Length
 * and Connection itself, dropping any copies a receiver set. Once the answer is finished the
 * setters do nothing, except endByKit, which clears that flag to overwrite the answer.
 */
#include "qhttpresponse.h"

#include "qhttpconnection.h"

#include <algorithm>

namespace qhttp {
namespace server {

namespace {
const char *reasonPhrase(int code)
{
    // Unknown codes still get a phrase, so the status line keeps its three parts; for example 418
    // goes out as "418 Status".
    switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// A line break inside a header would let a value forge headers or a body.
// Copied only when it has one: headers are set on every answer.
QByteArray headerSafe(const QByteArray &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](char c) { return c == '\r' || c == '\n'; }))
        return text;
    // Each such character becomes one space, so "a\r\nb" turns into "a  b" and keeps its length.
    QByteArray safe = text;
    return safe.replace('\r', ' ').replace('\n', ' ');
}

template <typename Name, typename Value>
void appendLine(QByteArray &out, const Name &name, const Value &value)
{
    out.append(name).append(": ", 2).append(value).append("\r\n", 2);
}

constexpr int TypicalHeaderCount = 12;

// 1xx answers, 204 and 304 carry neither a body nor a Content-Length header.
bool bodyAllowed(int code)
{
    return code >= 200 && code != 204 && code != 304;
}
} // namespace

QHttpResponse::QHttpResponse(bool headOnly, QHttpConnection *connection)
    : QObject(connection)
    , m_connection(connection)
    , m_headOnly(headOnly)
{
    // Room for the headers an answer usually has, so that adding them does not reallocate.
    m_headers.reserve(TypicalHeaderCount);
}

QHttpResponse::~QHttpResponse() = default;

void QHttpResponse::setStatusCode(int code)
{
    // Codes outside 100..999 are ignored and the current status (200 by default) stays; a valid
    // code also marks the request as taken.
    if (m_finished || code < 100 || code > 999)
        return;
    m_statusCode = code;
    m_taken = true;
}

void QHttpResponse::addHeader(const QByteArray &field, const QByteArray &value)
{
    if (m_finished)
        return;
    // The name is trimmed and lower-cased before the search below, so "Content-Type " and
    // "content-type" replace each other instead of both going out.
    const QByteArray name = headerSafe(field.trimmed().toLower());
    if (name.isEmpty())
        return;
    for (auto &header : m_headers) {
        if (header.first == name) {
            header.second = headerSafe(value);
            return;
        }
    }
    m_headers.append({name, headerSafe(value)});
}

QByteArray QHttpResponse::header(const QByteArray &field) const
{
    // This lookup lower-cases without trimming, so a field given with surrounding spaces finds
    // nothing.
    const QByteArray name = field.toLower();
    for (const auto &header : m_headers) {
        if (header.first == name)
            return header.second;
    }
    return QByteArray();
}

void QHttpResponse::end(const QByteArray &body)
{
    if (m_finished)
        return;
    m_finished = true;
    m_body = body;
    // m_connection becomes null once the connection is destroyed; then ending only marks the
    // answer finished.
    if (m_connection)
        m_connection->responseEnded(this);
}

void QHttpResponse::endByKit(int statusCode, const QByteArray &reason)
{
    // Cleared so that end() below runs even if a receiver already ended the answer; its status,
    // headers and body are all replaced.
    m_finished = false;
    m_statusCode = statusCode;
    m_headers = {{HeaderName::Connection, QByteArrayLiteral("close")}};
    if (!reason.isEmpty())
        m_headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("text/plain")});
    // For example, the reason "too many" gives the 9-byte text/plain body "too many\n".
    m_body = reason.isEmpty() ? QByteArray() : reason + '\n';
    end();
}

void QHttpResponse::holdOpen(int ms)
{
    if (m_connection && !m_finished)
        m_connection->holdOpen(ms);
}

QByteArray QHttpResponse::head(bool closeAfter, bool keepAliveHeader) const
{
    const bool withBody = bodyAllowed(m_statusCode);
    QByteArray out;
    out.reserve(128 + m_headers.size() * 48);
    out.append("HTTP/1.1 ").append(QByteArray::number(m_statusCode)).append(' ').append(reasonPhrase(m_statusCode));
    out.append("\r\n", 2);
    for (const auto &header : m_headers) {
        // These three describe the answer's framing: whatever a receiver added is skipped and
        // rewritten below from the real body size and the connection's decision.
        if (header.first == HeaderName::ContentLength || header.first == HeaderName::TransferEncoding
            || header.first == HeaderName::Connection)
            continue;
        appendLine(out, header.first, header.second);
    }
    if (withBody)
        appendLine(out, HeaderName::ContentLength, QByteArray::number(m_body.size()));
    // A Connection header goes out only when closing or when the caller asks for keep-alive to be
    // stated; otherwise HTTP/1.1's default of keeping the connection applies.
    if (closeAfter || keepAliveHeader)
        appendLine(out, HeaderName::Connection, closeAfter ? "close" : "keep-alive");
    out.append("\r\n", 2);
    return out;
}

QByteArray QHttpResponse::wireBody() const
{
    // head() still counts m_body for HEAD requests, so a HEAD answer announces the length a GET
    // would receive while sending no body.
    if (m_headOnly || !bodyAllowed(m_statusCode))
        return QByteArray();
    return m_body;
}

} // namespace server
} // namespace qhttp
