#ifndef HEADSYNTAX_H
#define HEADSYNTAX_H

#include <QString>

#include <cstddef>

namespace softphone {

// A message's head reaches the stack's parser only within limits of size
// (the parser takes minutes over a long line) and when every header line is
// a name (a token) and a colon, unfolded: the parser's recovery from a line
// that is not leaves it holding objects it has already released, and the
// process ends on a later unref.
class HeadSyntax
{
public:
    struct Limits {
        int startLineChars;
        int headerLineChars;
        int headers;
    };

    // Why the head (start line and header lines as read) is not parsed, or an empty text.
    static QString check(const char *head, size_t length, const Limits &limits);
};

} // namespace softphone

#endif // HEADSYNTAX_H
