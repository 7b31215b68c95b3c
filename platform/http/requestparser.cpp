/*
 * Wraps http-parser for one connection. feed() runs raw bytes through it, and its callbacks, which
 * find this object through the parser's data pointer, build a Head for each request and queue
 * Head, Body and Complete events that takeEvents() hands out in arrival order. Head bytes and body
 * bytes are counted per message against MaxHeadBytes and MaxBodyBytes. Going past either limit, or
 * any parse error, sets an error status and stops the parser for good. An upgrade request also
 * stops it, without an error status.
 */
#include "requestparser.h"

namespace qhttp {
namespace server {

namespace {
RequestParser *owner(http_parser *parser)
{
    return static_cast<RequestParser *>(parser->data);
}

// Room for the separators of one header line ("name: value\r\n").
constexpr size_t HeaderLineOverhead = 4;
} // namespace

RequestParser::RequestParser()
{
    // The data pointer must point at this object before any callback runs, because owner() casts
    // it back.
    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;
    http_parser_settings_init(&m_settings);
    m_settings.on_message_begin = &RequestParser::onMessageBegin;
    m_settings.on_url = &RequestParser::onUrl;
    m_settings.on_header_field = &RequestParser::onHeaderField;
    m_settings.on_header_value = &RequestParser::onHeaderValue;
    m_settings.on_headers_complete = &RequestParser::onHeadersComplete;
    m_settings.on_body = &RequestParser::onBody;
    m_settings.on_message_complete = &RequestParser::onMessageComplete;
}

bool RequestParser::feed(const char *data, size_t length)
{
    // Once stopped, the parser refuses any later bytes; the caller reads the error status to
    // answer.
    if (m_finished)
        return false;
    const size_t parsed = http_parser_execute(&m_parser, &m_settings, data, length);
    // After an upgrade head http-parser stops parsing, and what follows is not HTTP, so nothing
    // more is parsed here.
    if (m_parser.upgrade) {
        m_finished = true;
        return false;
    }
    // A callback that returns nonzero makes http-parser stop short with an error. A status already
    // set by a limit check is kept in place of the generic 400. Only HPE_HEADER_OVERFLOW,
    // http-parser's own head limit, also maps to 413.
    if (HTTP_PARSER_ERRNO(&m_parser) != HPE_OK || parsed != length) {
        if (m_errorStatus == 0)
            m_errorStatus = HTTP_PARSER_ERRNO(&m_parser) == HPE_HEADER_OVERFLOW ? ESTATUS_PAYLOAD_TOO_LARGE
                                                                                 : ESTATUS_BAD_REQUEST;
        m_finished = true;
        return false;
    }
    return true;
}

std::vector<RequestParser::Event> RequestParser::takeEvents()
{
    std::vector<Event> events;
    // The swap leaves m_events empty, so each event is handed out once.
    events.swap(m_events);
    return events;
}

bool RequestParser::countHeadBytes(size_t length)
{
    m_headBytes += length;
    // With MaxHeadBytes at 65536, a head whose counted bytes reach 65537 is refused with 413.
    if (m_headBytes <= size_t(MaxHeadBytes))
        return true;
    m_errorStatus = ESTATUS_PAYLOAD_TOO_LARGE;
    return false;
}

void RequestParser::storeHeader()
{
    if (m_field.isEmpty())
        return;
    const QByteArray name = m_field.toLower();
    auto it = m_head.headers.find(name);
    if (it == m_head.headers.end())
        m_head.headers.insert(name, m_value);
    else
        it.value() += ", " + m_value;
    m_field.clear();
    m_value.clear();
}

int RequestParser::onMessageBegin(http_parser *parser)
{
    RequestParser *self = owner(parser);
    self->m_head = Head();
    self->m_field.clear();
    self->m_value.clear();
    self->m_lastWasValue = false;
    self->m_headBytes = 0;
    self->m_bodyBytes = 0;
    return 0;
}

int RequestParser::onUrl(http_parser *parser, const char *at, size_t length)
{
    RequestParser *self = owner(parser);
    if (!self->countHeadBytes(length))
        return 1;
    self->m_head.target.append(at, int(length));
    return 0;
}

int RequestParser::onHeaderField(http_parser *parser, const char *at, size_t length)
{
    RequestParser *self = owner(parser);
    // http-parser may deliver one field in several pieces. The separators are therefore counted
    // only when a new line starts, that is, after a value or while no field is pending.
    if (!self->countHeadBytes(length + (self->m_lastWasValue || self->m_field.isEmpty() ? HeaderLineOverhead : 0)))
        return 1;
    // A value is known to be complete only when the next field begins, so the previous header is
    // stored now.
    if (self->m_lastWasValue) {
        self->storeHeader();
        self->m_lastWasValue = false;
    }
    self->m_field.append(at, int(length));
    return 0;
}

int RequestParser::onHeaderValue(http_parser *parser, const char *at, size_t length)
{
    RequestParser *self = owner(parser);
    if (!self->countHeadBytes(length))
        return 1;
    self->m_value.append(at, int(length));
    self->m_lastWasValue = true;
    return 0;
}

int RequestParser::onHeadersComplete(http_parser *parser)
{
    RequestParser *self = owner(parser);
    // The last header has no field after it, so it is stored here.
    self->storeHeader();
    // Without a Content-Length http-parser holds ULLONG_MAX here.
    if (parser->content_length != ULLONG_MAX && parser->content_length > uint64_t(MaxBodyBytes)) {
        self->m_errorStatus = ESTATUS_PAYLOAD_TOO_LARGE;
        // From this callback, 1 would tell http-parser that no body follows rather than signal an
        // error, so -1 is returned.
        return -1;
    }
    Head &head = self->m_head;
    head.method = int(parser->method);
    head.httpMajor = parser->http_major;
    head.httpMinor = parser->http_minor;
    head.upgrade = parser->upgrade != 0;
    head.keepAlive = !head.upgrade && http_should_keep_alive(parser) != 0;
    self->m_events.push_back({EventKind::Head, std::move(head), {}});
    // The head has been moved into the event, so it is reset for the next message.
    self->m_head = Head();
    return 0;
}

int RequestParser::onBody(http_parser *parser, const char *at, size_t length)
{
    RequestParser *self = owner(parser);
    self->m_bodyBytes += length;
    // The count is reset in onMessageBegin, so each pipelined request gets the full limit.
    if (self->m_bodyBytes > size_t(MaxBodyBytes)) {
        self->m_errorStatus = ESTATUS_PAYLOAD_TOO_LARGE;
        return 1;
    }
    self->m_events.push_back({EventKind::Body, {}, QByteArray(at, int(length))});
    return 0;
}

int RequestParser::onMessageComplete(http_parser *parser)
{
    // Complete carries neither a head nor data: it only marks where the current message ends in
    // the event sequence.
    owner(parser)->m_events.push_back({EventKind::Complete, {}, {}});
    return 0;
}

} // namespace server
} // namespace qhttp
