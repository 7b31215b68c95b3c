/*
 * Decides whether a datagram is a whole message: a head ending in a blank line, no NUL in that
 * head, and all the body bytes its largest Content-Length declares. It also says how long the
 * message is, so the bytes that follow it can be cut off.
 */
#include "datagramcheck.h"

#include "headerline.h"
#include "sipwords.h"

#include <QByteArray>
#include <QByteArrayList>

#include <algorithm>
#include <climits>
#include <cstring>

namespace softphone {

DatagramCheck::Reading DatagramCheck::read(const char *datagram, size_t length)
{
    // Lengths past INT_MAX are clipped to fit QByteArray, and fromRawData makes no copy, so
    // `datagram` must outlive `bytes`.
    const QByteArray bytes = QByteArray::fromRawData(datagram, int(std::min<size_t>(length, INT_MAX)));
    // An empty datagram passes here too, since all_of over no bytes is true.
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == '\r' || c == '\n'; }))
        return {QString(), length};
    const int end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return {QStringLiteral("datagram without the end of a head"), length};
    if (memchr(datagram, '\0', size_t(end)))
        return {QStringLiteral("datagram with a NUL in its head"), length};
    const qint64 declared = declaredBodyLength(bytes.left(end));
    // Bytes after the blank line: a 200-byte datagram whose head ends at 150 holds 46.
    const qint64 held = bytes.size() - end - 4;
    if (declared > held)
        return {QStringLiteral("datagram holds %1 of the %2 body bytes its Content-Length declares")
                    .arg(held)
                    .arg(declared),
                length};
    // With no Content-Length the whole datagram is the message; with 30 declared and the head
    // ending at 150, it is 184 bytes.
    return {QString(), declared < 0 ? length : size_t(end) + 4 + size_t(declared)};
}

qint64 DatagramCheck::declaredBodyLength(const QByteArray &head)
{
    qint64 declared = -1;
    for (const QByteArray &value : HeaderLine::values(head, SipWords::ContentLengthHeader))
        declared = std::max(declared, value.toLongLong());
    return declared;
}

} // namespace softphone
