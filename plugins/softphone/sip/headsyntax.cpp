#include "headsyntax.h"

#include <cstring>

namespace softphone {

namespace {

// RFC 3261's token characters.
bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != '\0' && std::strchr("-.!%*_+`'~", c) != nullptr);
}

// Whether `line` is a token, blanks perhaps, and a colon.
bool isHeaderLine(const char *line, size_t length)
{
    size_t at = 0;
    while (at < length && isTokenChar(line[at]))
        ++at;
    if (at == 0)
        return false;
    while (at < length && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at < length && line[at] == ':';
}

} // namespace

QString HeadSyntax::check(const char *head, size_t length, const Limits &limits)
{
    int lines = 0;
    for (size_t start = 0; start < length;) {
        const char *end = static_cast<const char *>(std::memchr(head + start, '\n', length - start));
        const size_t lineLength = (end ? size_t(end - head) : length) - start;
        const size_t limit = size_t(lines == 0 ? limits.startLineChars : limits.headerLineChars);
        if (lineLength > limit)
            return lines == 0 ? QStringLiteral("start line longer than %1 characters").arg(limit)
                              : QStringLiteral("header line longer than %1 characters").arg(limit);
        // A folded header line over TCP leaves the stack holding a message it does not own.
        if (lines > 0 && lineLength > 0 && (head[start] == ' ' || head[start] == '\t'))
            return QStringLiteral("folded header line");
        // The start line and the blank line count too.
        if (++lines > limits.headers + 2)
            return QStringLiteral("more than %1 headers").arg(limits.headers);
        const size_t textLength = lineLength > 0 && head[start + lineLength - 1] == '\r' ? lineLength - 1 : lineLength;
        if (lines > 1 && textLength == 0)
            return QString();
        if (lines > 1 && !isHeaderLine(head + start, textLength))
            return QStringLiteral("header line without a name and colon");
        start += lineLength + 1;
    }
    return QString();
}

} // namespace softphone
