#ifndef FREEPORT_H
#define FREEPORT_H

#include <QtGlobal>

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
namespace FreePort {
quint16 tcp();
quint16 udp();
}

#endif // FREEPORT_H
