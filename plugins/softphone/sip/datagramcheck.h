#ifndef DATAGRAMCHECK_H
#define DATAGRAMCHECK_H

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace softphone {

// A message that came in a datagram is whole in it: the stack, given a
// datagram without the end of a head or with a NUL before it, waits for the
// rest and reads every later datagram from that address into it (as does the
// stand-in for a head the gate drops unread, for the body its Content-Length
// declares), so a datagram that is not a whole message is dropped as it is read.
class DatagramCheck
{
public:
    // Why a datagram is not a whole message, or an empty text. Keep-alives
    // (line ends alone) are whole.
    static QString check(const char *datagram, size_t length);
    // How much of a whole datagram is its message: what follows the body its
    // Content-Length declares is not part of it.
    static size_t messageLength(const char *datagram, size_t length);

private:
    // The largest body length the head's Content-Length headers declare; -1 when none does.
    static qint64 declaredBodyLength(const QByteArray &head);
};

} // namespace softphone

#endif // DATAGRAMCHECK_H
