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

QString HeadSyntax::check(const char *head, size_t length)
{
    const char *end = head + length;
    const char *line = static_cast<const char *>(std::memchr(head, '\n', length));
    if (!line)
        return QString();
    for (++line; line < end;) {
        const char *next = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        size_t lineLength = size_t((next ? next : end) - line);
        if (lineLength > 0 && line[lineLength - 1] == '\r')
            --lineLength;
        // The blank line ends the head.
        if (lineLength == 0)
            return QString();
        if (!isHeaderLine(line, lineLength))
            return QStringLiteral("header line without a name and colon");
        if (!next)
            break;
        line = next + 1;
    }
    return QString();
}

} // namespace softphone
