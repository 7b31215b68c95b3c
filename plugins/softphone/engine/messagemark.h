#ifndef MESSAGEMARK_H
#define MESSAGEMARK_H

#include <QString>

#include <cstddef>

namespace softphone {

// What tells one SIP message read by the engine from another: where it came
// from, a digest of its bytes, and its Call-ID and CSeq, so that the same
// message sent again (a retransmission, a registrar's relay) is known.
struct MessageMark
{
    QString source;
    quint64 digest = 0;
    QString callId;
    QString cseq;

    // Reads the head's Call-ID and CSeq lines only; the bytes may be anything.
    static MessageMark of(const QString &source, const char *data, size_t length);
    // The same message: the same bytes, or the same transaction of the same sender.
    bool sameMessage(const MessageMark &other) const;
    QString describe() const;
};

} // namespace softphone

#endif // MESSAGEMARK_H
