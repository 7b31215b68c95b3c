#ifndef PORTOWNER_H
#define PORTOWNER_H

#include <QtGlobal>

// Which local user's program listens on a loopback TCP port, from the
// kernel's socket tables (/proc/net/tcp and /proc/net/tcp6): the local ports
// are machine-wide, so another user's program may hold them.
namespace PortOwner {

// The user id of the listener on `port`, or -1 when there is none or the
// tables cannot be read.
qint64 listeningUser(quint16 port);

} // namespace PortOwner

#endif // PORTOWNER_H
