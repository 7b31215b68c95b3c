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
    struct Reading {
        // Why the datagram is not a whole message, or empty.
        QString bad;
        // How much of it is its message: what follows the body its
        // Content-Length declares is not part of it.
        size_t messageLength = 0;
    };

    // Keep-alives (line ends alone) are whole.
    static Reading read(const char *datagram, size_t length);

private:
    // The largest body length the head's Content-Length headers declare; -1 when none does.
    static qint64 declaredBodyLength(const QByteArray &head);
};

} // namespace softphone

#endif // DATAGRAMCHECK_H
