// libFuzzer target for the kit's request parser: the input is split in two
// feeds at a place chosen by its first byte, as TCP may split it, and the
// events must stay well formed whatever the bytes.
#include "requestparser.h"

#include <cstdint>
#include <cstdlib>

using qhttp::server::RequestParser;

namespace {
// Aborts when a property is broken, so libFuzzer records the input as a crash.
void check(bool condition)
{
    if (!condition)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The split lies in 1..size-1. For example, size 10 and first byte 25 give 1 + 25 % 9 = 8, and
    // a one-byte input gives 1.
    const size_t split = size > 1 ? 1 + data[0] % (size - 1) : 1;
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    const size_t length = size - 1;
    // The first feed gets split - 1 payload bytes, so split 8 of a 9-byte payload feeds 7 bytes,
    // then 2.
    const size_t first = split - 1 < length ? split - 1 : length;

    RequestParser parser;
    std::vector<RequestParser::Event> events;
    // The second feed happens only when the first returns true. Events from both feeds are
    // gathered in order.
    if (parser.feed(bytes, first)) {
        events = parser.takeEvents();
        parser.feed(bytes + first, length - first);
    }
    for (auto &event : parser.takeEvents())
        events.push_back(std::move(event));

    // Head opens a message, Body is allowed only inside one, and Complete closes it. A Head inside
    // an open message aborts.
    bool inMessage = false;
    size_t headBytes = 0;
    size_t bodyBytes = 0;
    for (const RequestParser::Event &event : events) {
        switch (event.kind) {
        case RequestParser::EventKind::Head:
            check(!inMessage);
            inMessage = true;
            bodyBytes = 0;
            headBytes = size_t(event.head.target.size());
            for (auto it = event.head.headers.cbegin(); it != event.head.headers.cend(); ++it) {
                // Header names must already be lowercase. The target plus all names must stay
                // within MaxHeadBytes.
                check(it.key() == it.key().toLower());
                headBytes += size_t(it.key().size());
            }
            check(headBytes <= size_t(qhttp::MaxHeadBytes));
            break;
        case RequestParser::EventKind::Body:
            check(inMessage);
            bodyBytes += size_t(event.body.size());
            // Body bytes add up per message and must stay within MaxBodyBytes.
            check(bodyBytes <= size_t(qhttp::MaxBodyBytes));
            break;
        case RequestParser::EventKind::Complete:
            check(inMessage);
            inMessage = false;
            break;
        }
    }
    const int status = parser.errorStatus();
    // An error is only 400 or 413, and an error leaves the parser finished.
    check(status == 0 || status == 400 || status == 413);
    check(status == 0 || parser.isFinished());
    return 0;
}
