#ifndef EXCLUSIVEPORT_H
#define EXCLUSIVEPORT_H

namespace softphone {

// The engine's SIP port is the program's alone: the stack binds its listening
// sockets with address reuse, so another socket (of any local user) could
// bind the same port beside it, or before it, and take the customers' calls.
// Each bind the stack makes to the claimed port drops port reuse, and address
// reuse on a datagram socket, first (the program wraps bctoolbox's exported
// `bctbx_bind`); a port taken already then fails the bind, as the stack reports.
class ExclusivePort
{
public:
    // The port the stack's binds take alone, or 0 for none.
    static void claim(int port);
};

} // namespace softphone

#endif // EXCLUSIVEPORT_H
