/*
 * Reads raw SIP header lines. Names are trimmed, lower-cased, and one-letter compact forms are
 * mapped to full names through a fixed table. Values are trimmed. A value's own parameters are
 * found by scanning past quoted text and any address in angle brackets. values() splits a head on
 * line feeds and collects, in order, the value of each line that names the requested header.
 */
#include "headerline.h"

#include <QByteArrayList>

namespace softphone {

namespace {

// The compact forms of RFC 3261 and of the extensions that define one.
struct CompactForm {
    char compact;
    const char *name;
};

constexpr CompactForm CompactForms[] = {
    {'a', "accept-contact"},
    {'b', "referred-by"},
    {'c', "content-type"},
    {'d', "request-disposition"},
    {'e', "content-encoding"},
    {'f', "from"},
    {'i', "call-id"},
    {'j', "reject-contact"},
    {'k', "supported"},
    {'l', "content-length"},
    {'m', "contact"},
    {'n', "identity-info"},
    {'o', "event"},
    {'r', "refer-to"},
    {'s', "subject"},
    {'t', "to"},
    {'u', "allow-events"},
    {'v', "via"},
    {'x', "session-expires"},
    {'y', "identity"},
};

// Only a one-character name is looked up. A longer name, or a letter not in the table, comes back
// lower-cased as it is: " T" gives "to", "Q" gives "q".
QByteArray spelledOut(const QByteArray &name)
{
    const QByteArray lower = name.trimmed().toLower();
    if (lower.size() != 1)
        return lower;
    for (const CompactForm &form : CompactForms) {
        if (form.compact == lower.at(0))
            return form.name;
    }
    return lower;
}

// Where a header's own parameters begin (the ';' before the first), or -1.
int parametersStart(const QByteArray &value)
{
    // First pass: whether an unquoted '<' occurs at all. Without one, parameters may begin at the
    // first unquoted ';'.
    const bool bracketed = [&value] {
        bool quoted = false;
        for (int i = 0; i < value.size(); ++i) {
            // A backslash inside quotes escapes the next character, so an escaped quote does not
            // end the quoted text.
            if (quoted && value.at(i) == '\\')
                ++i;
            else if (value.at(i) == '"')
                quoted = !quoted;
            else if (!quoted && value.at(i) == '<')
                return true;
        }
        return false;
    }();
    bool quoted = false;
    bool inAddress = false;
    // Without brackets the address counts as passed from the start; with them, no ';' counts until
    // the closing '>'.
    bool passedAddress = !bracketed;
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            inAddress = true;
        } else if (c == '>' && inAddress) {
            inAddress = false;
            passedAddress = true;
        } else if (c == ';' && passedAddress && !inAddress) {
            return i;
        }
    }
    return -1;
}

} // namespace

QByteArray HeaderLine::name(const QByteArray &line)
{
    const int colon = line.indexOf(':');
    // The part before the first colon is spelled out, so " t " gives "to".
    return colon < 0 ? QByteArray() : spelledOut(line.left(colon));
}

QByteArray HeaderLine::value(const QByteArray &line)
{
    // Without a colon indexOf gives -1, so mid(0) takes the whole line as the value.
    return line.mid(line.indexOf(':') + 1).trimmed();
}

bool HeaderLine::is(const QByteArray &name, const char *header)
{
    // The comparison ignores case after expansion, so both "l" and "CONTENT-LENGTH" name
    // "content-length".
    return qstricmp(spelledOut(name).constData(), header) == 0;
}

QByteArray HeaderLine::parameter(const QByteArray &value, const QByteArray &name)
{
    const int start = parametersStart(value);
    if (start < 0)
        return QByteArray();
    for (const QByteArray &parameter : value.mid(start + 1).split(';')) {
        const int equals = parameter.indexOf('=');
        // Each parameter's name is lower-cased before the comparison, so `name` must be given in
        // lower case; "Tag=x" then matches "tag". For a parameter without '=', left(-1) is the
        // whole text, and the result is empty.
        if (parameter.left(equals).trimmed().toLower() == name)
            return equals < 0 ? QByteArray() : parameter.mid(equals + 1).trimmed();
    }
    return QByteArray();
}

QByteArrayList HeaderLine::values(const QByteArray &head, const char *header)
{
    QByteArrayList found;
    // Lines are split on '\n' only; the '\r' left at each line's end is removed by the trimming in
    // name() and value().
    for (const QByteArray &line : head.split('\n')) {
        if (is(name(line), header))
            found << value(line);
    }
    return found;
}

} // namespace softphone
