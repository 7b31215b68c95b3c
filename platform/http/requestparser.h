#ifndef REQUESTPARSER_H
#define REQUESTPARSER_H

#include "qhttpfwd.h"

#include <http_parser.h>

#include <cstddef>
#include <vector>

namespace qhttp {
namespace server {

// Turns the bytes of one connection into request events with http-parser,
// enforcing the kit's size limits. Parsing never calls out: the events are
// queued and the owner takes them after each feed, so no handler runs while
// http-parser is on the stack.
class RequestParser
{
public:
    struct Head {
        int method = 0;
        QByteArray target;
        THeaderHash headers;
        unsigned short httpMajor = 1;
        unsigned short httpMinor = 1;
        bool keepAlive = true;
        // CONNECT or an Upgrade request: nothing after it is HTTP any more.
        bool upgrade = false;
    };
    enum class EventKind { Head, Body, Complete };
    struct Event {
        EventKind kind;
        Head head;
        QByteArray body;
    };

    RequestParser();
    RequestParser(const RequestParser &) = delete;
    RequestParser &operator=(const RequestParser &) = delete;

    // Parses the next bytes of the stream. Returns false once the stream is
    // broken or was upgraded; later bytes are ignored.
    bool feed(const char *data, size_t length);
    std::vector<Event> takeEvents();
    // 400 for a malformed request, 413 for one over a size limit, 0 while fine.
    int errorStatus() const { return m_errorStatus; }
    bool isFinished() const { return m_finished; }

private:
    static int onMessageBegin(http_parser *parser);
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);

    bool countHeadBytes(size_t length);
    void storeHeader();

    http_parser m_parser;
    http_parser_settings m_settings;
    std::vector<Event> m_events;
    Head m_head;
    QByteArray m_field;
    QByteArray m_value;
    bool m_lastWasValue = false;
    size_t m_headBytes = 0;
    size_t m_bodyBytes = 0;
    int m_errorStatus = 0;
    bool m_finished = false;
};

} // namespace server
} // namespace qhttp

#endif // REQUESTPARSER_H
