/*
 * Builds a MessageMark from raw SIP bytes. Only the head, up to the first blank line within the
 * first 64 KiB, is hashed with 64-bit FNV-1a, and its Call-ID and CSeq lines are picked out by
 * case-insensitive name. sameMessage then matches on equal digests, or on the same source together
 * with the same Call-ID and CSeq.
 */
#include "messagemark.h"

#include <QByteArray>

namespace softphone {

namespace {

constexpr quint64 FnvOffset = 14695981039346656037ULL;
constexpr quint64 FnvPrime = 1099511628211ULL;
// Longer values are cut: they only have to tell messages apart.
constexpr int MaxValueChars = 120;

// FNV-1a: each byte is xored in before the multiply. An empty head returns FnvOffset.
quint64 digestOf(const char *data, size_t length)
{
    quint64 hash = FnvOffset;
    for (size_t i = 0; i < length; ++i) {
        hash ^= quint8(data[i]);
        hash *= FnvPrime;
    }
    return hash;
}

// The value of the head line named `name` (or its compact form), trimmed.
QString headValue(const QByteArray &head, const QByteArray &name, const QByteArray &compact)
{
    int start = 0;
    while (start < head.size()) {
        int end = head.indexOf('\n', start);
        if (end < 0)
            end = head.size();
        const int colon = head.indexOf(':', start);
        // colon > start skips lines with an empty name, and colon < end keeps a colon on a later
        // line from being used. Example: the line "I: abc@h", with compact name "i", gives
        // "abc@h".
        if (colon > start && colon < end) {
            const QByteArray field = head.mid(start, colon - start).trimmed().toLower();
            if (field == name || (!compact.isEmpty() && field == compact))
                return QString::fromLatin1(head.mid(colon + 1, end - colon - 1).trimmed().left(MaxValueChars));
        }
        start = end + 1;
    }
    return QString();
}

} // namespace

MessageMark MessageMark::of(const QString &source, const char *data, size_t length)
{
    MessageMark mark;
    mark.source = source;
    // The head alone: over a connection the bytes after it may hold the next message.
    QByteArray head = QByteArray::fromRawData(data, int(qMin(length, size_t(64 * 1024))));
    const int end = head.indexOf("\r\n\r\n");
    if (end >= 0)
        head.truncate(end);
    mark.digest = digestOf(head.constData(), size_t(head.size()));
    mark.callId = headValue(head, "call-id", "i");
    mark.cseq = headValue(head, "cseq", QByteArray());
    return mark;
}

bool MessageMark::sameMessage(const MessageMark &other) const
{
    if (digest == other.digest)
        return true;
    // With an empty Call-ID, two different heads never count as the same message, even from one
    // source.
    return source == other.source && !callId.isEmpty() && callId == other.callId && cseq == other.cseq;
}

QString MessageMark::describe() const
{
    return QStringLiteral("from %1, Call-ID %2, CSeq %3")
        .arg(source.isEmpty() ? QStringLiteral("?") : source, callId.isEmpty() ? QStringLiteral("none") : callId,
             cseq.isEmpty() ? QStringLiteral("none") : cseq);
}

} // namespace softphone
