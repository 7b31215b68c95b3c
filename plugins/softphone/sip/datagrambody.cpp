/*
 * Records which channel read last and where that read's bytes end, so that present() can cut a
 * declared body length to what the read brought. Only the latest read is kept, and a read of zero
 * or fewer bytes clears the end.
 */
#include "datagrambody.h"

#include <algorithm>

namespace softphone {

namespace {

// Everything runs on the thread that iterates the stack.
const void *s_readChannel = nullptr;
const char *s_readEnd = nullptr;

} // namespace

void DatagramBody::noteRead(const void *channel, const char *buffer, int received)
{
    s_readChannel = channel;
    s_readEnd = received > 0 ? buffer + received : nullptr;
}

size_t DatagramBody::present(const void *channel, const char *head, size_t length, size_t declared)
{
    // An unknown channel, a cleared end or a head that reaches past the end leaves `declared` as
    // it is.
    if (channel != s_readChannel || !s_readEnd || s_readEnd < head + length)
        return declared;
    // Head at 100 with length 50, and a read ending at 160, leaves 10 body bytes, so a declared 25
    // gives 10.
    return std::min(declared, size_t(s_readEnd - (head + length)));
}

} // namespace softphone
