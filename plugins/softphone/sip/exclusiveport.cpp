#include "exclusiveport.h"

#include <bctoolbox/vconnect.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

int s_claimed = 0;

using Bind = int (*)(bctbx_socket_t, const struct sockaddr *, socklen_t);

// bctoolbox's own definition of the function the program wraps.
Bind stackBind()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&bctbx_socket), &info))
        return nullptr;
    void *library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    return library ? reinterpret_cast<Bind>(dlsym(library, "bctbx_bind")) : nullptr;
}

int portOf(const struct sockaddr *address, socklen_t length)
{
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in)))
        return ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6)))
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port);
    return 0;
}

// No socket binds beside a listening stream socket, whatever its address
// reuse: that stays on so the engine can listen again on its port while
// connections it closed linger there. A datagram socket keeps neither.
void takeAlone(bctbx_socket_t socket)
{
    const int off = 0;
    setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &off, sizeof off);
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM)
        return;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off);
}

} // namespace

// Comes before bctoolbox's in the dynamic linker's order, so the stack's
// listening points reach it.
extern "C" int bctbx_bind(bctbx_socket_t socket, const struct sockaddr *address, socklen_t length)
{
    static const Bind original = stackBind();
    if (!original)
        return -1;
    if (s_claimed > 0 && address && portOf(address, length) == s_claimed)
        takeAlone(socket);
    return original(socket, address, length);
}

namespace softphone {

void ExclusivePort::claim(int port)
{
    s_claimed = port;
}

} // namespace softphone
