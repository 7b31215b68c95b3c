#ifndef HEADERLINE_H
#define HEADERLINE_H

#include <QByteArray>
#include <QByteArrayList>

namespace softphone {

// A header line of a message as read, for the checks that look at a head
// before the stack parses it (or at the text of a header the stack keeps
// unparsed). Names are matched as the stack matches them: in any case, and
// in their compact form ("t" is "To").
class HeaderLine
{
public:
    // The header's name, lower case and spelled out ("t" gives "to"); empty
    // for a line without a colon.
    static QByteArray name(const QByteArray &line);
    static QByteArray value(const QByteArray &line);
    // Whether `name`, as written, names the header `header` (its full form).
    static bool is(const QByteArray &name, const char *header);
    // A parameter of a header's value (not of its URI): after the address in
    // angle brackets, or after the URI or media type when there are none. A
    // quoted display name may hold anything, ";tag=" included. The first of
    // that name, as the stack takes it; empty when absent or without a value.
    static QByteArray parameter(const QByteArray &value, const QByteArray &name);
    // The values of every line of `head` (header lines as read) that is the
    // header `header`, in order.
    static QByteArrayList values(const QByteArray &head, const char *header);
};

} // namespace softphone

#endif // HEADERLINE_H
