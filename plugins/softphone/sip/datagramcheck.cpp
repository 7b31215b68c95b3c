#include "datagramcheck.h"

#include "headerline.h"
#include "sipwords.h"

#include <QByteArray>
#include <QByteArrayList>

#include <algorithm>
#include <climits>
#include <cstring>

namespace softphone {

QString DatagramCheck::check(const char *datagram, size_t length)
{
    const QByteArray bytes = QByteArray::fromRawData(datagram, int(std::min<size_t>(length, INT_MAX)));
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == '\r' || c == '\n'; }))
        return QString();
    const int end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return QStringLiteral("datagram without the end of a head");
    if (memchr(datagram, '\0', size_t(end)))
        return QStringLiteral("datagram with a NUL in its head");
    for (const QByteArray &line : bytes.left(end).split('\n')) {
        if (!HeaderLine::is(HeaderLine::name(line), SipWords::ContentLengthHeader))
            continue;
        const qint64 declared = HeaderLine::value(line).toLongLong();
        const qint64 held = bytes.size() - end - 4;
        if (declared > held)
            return QStringLiteral("datagram holds %1 of the %2 body bytes its Content-Length declares")
                .arg(held)
                .arg(declared);
    }
    return QString();
}

} // namespace softphone
