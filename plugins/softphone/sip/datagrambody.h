#ifndef DATAGRAMBODY_H
#define DATAGRAMBODY_H

#include <cstddef>

namespace softphone {

// A message that came in a datagram is whole in it: a stand-in for a head
// dropped unread takes no more body than the datagram holds, or the stack
// would wait for the rest and read the start of the next datagram (the next
// message, from the same address) as that body, then the remainder as a
// message of its own.
class DatagramBody
{
public:
    // From the stack's reads: where the bytes the channel last read end.
    static void noteRead(const void *channel, const char *buffer, int received);
    // Body bytes after `head` (as the channel read it) that its last read
    // brought, at most `declared`; `declared` when that read is not known.
    static size_t present(const void *channel, const char *head, size_t length, size_t declared);
};

} // namespace softphone

#endif // DATAGRAMBODY_H
