#ifndef FREEPORT_H
#define FREEPORT_H

#include <QtGlobal>

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
namespace FreePort {
quint16 tcp();
quint16 udp();
// Whether a UDP socket is bound to the port on any IPv4 address. Read from the
// kernel's socket table, so it never disturbs a process about to bind the port.
bool udpBound(quint16 port);
}

#endif // FREEPORT_H
