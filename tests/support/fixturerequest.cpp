/*
 * Parses one HTTP request from the front of a connection buffer, succeeding only once the blank
 * line ending the head and as many body bytes as Content-Length states are present.
 */
#include "fixturerequest.h"

namespace {

const QByteArray HeaderEnd = "\r\n\r\n";

} // namespace

bool FixtureRequest::parse(const QByteArray &buffer, FixtureRequest *request)
{
    // No blank line yet means the head is incomplete.
    const int headerEnd = buffer.indexOf(HeaderEnd);
    if (headerEnd < 0)
        return false;
    FixtureRequest parsed;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // The request line is split on single spaces; missing parts become empty.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    parsed.method = requestLine.value(0);
    parsed.target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const int colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1);
        parsed.fields.append({name, value});
        // Repeated names all stay in fields, while headers keeps only the last value.
        parsed.headers.insert(name.toLower(), value.trimmed());
    }
    // A missing or non-numeric length gives 0, so the body is empty.
    const int length = parsed.headers.value("content-length").toInt();
    // Example: a head ending at index 40 with length 5 needs 49 bytes; a shorter buffer returns
    // false and leaves *request untouched.
    if (buffer.size() < headerEnd + HeaderEnd.size() + length)
        return false;
    // Bytes beyond the body, such as a following request, are left out of this one.
    parsed.body = buffer.mid(headerEnd + HeaderEnd.size(), length);
    *request = parsed;
    return true;
}
