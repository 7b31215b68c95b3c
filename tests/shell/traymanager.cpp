/*
 * Acts as the system tray manager on the X display. start takes the tray selection of screen 0
 * with a hidden 1x1 window and broadcasts MANAGER, after which tray icons send their dock requests
 * to that window. dockRequests drains the connection's event queue and keeps the icon window of
 * every request, and liveIcons narrows those to windows that still exist and belong to one
 * process. All calls share the one display connection held in Private, which start opens and the
 * destructor closes.
 */
#include "traymanager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The dock opcode, compared with data.l[1] of a tray opcode message; in that case data.l[2]
// carries the icon window.
constexpr long SystemTrayRequestDock = 0;

// Installed while querying icon windows that may already be gone, so a BadWindow error is dropped
// instead of reaching the default Xlib handler, which ends the process.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

qint64 windowPid(Display *display, Window window, Atom pidAtom)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    qint64 pid = -1;
    // _NET_WM_PID holds one 32-bit CARDINAL, which Xlib returns as an unsigned long; a missing
    // property or any other shape leaves -1.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            == Success
        && data && items == 1 && format == 32)
        pid = static_cast<qint64>(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

} // namespace

struct TrayManager::Private {
    Display *display = nullptr;
    Window window = 0;
    Atom opcode = 0;
    QList<unsigned long> requests;
};

TrayManager::TrayManager()
    : d(new Private)
{
}

TrayManager::~TrayManager()
{
    if (d->display) {
        XDestroyWindow(d->display, d->window);
        XCloseDisplay(d->display);
    }
    delete d;
}

bool TrayManager::start()
{
    d->display = XOpenDisplay(nullptr);
    if (!d->display)
        return false;
    const int screen = DefaultScreen(d->display);
    const Window root = RootWindow(d->display, screen);
    const Atom selection = XInternAtom(d->display, "_NET_SYSTEM_TRAY_S0", False);
    d->opcode = XInternAtom(d->display, "_NET_SYSTEM_TRAY_OPCODE", False);
    d->window = XCreateSimpleWindow(d->display, root, 0, 0, 1, 1, 0, 0, 0);
    // If another manager keeps the selection, the owner differs from our window and start reports
    // failure.
    XSetSelectionOwner(d->display, selection, d->window, CurrentTime);
    if (XGetSelectionOwner(d->display, selection) != d->window)
        return false;

    XEvent manager = {};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(d->display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(d->window);
    XSendEvent(d->display, root, False, StructureNotifyMask, &manager);
    XFlush(d->display);
    return true;
}

QList<unsigned long> TrayManager::dockRequests()
{
    if (!d->display)
        return d->requests;
    while (XPending(d->display)) {
        XEvent event;
        XNextEvent(d->display, &event);
        // Requests accumulate across calls and duplicates are kept, so the list records every
        // request in arrival order.
        if (event.type == ClientMessage && event.xclient.message_type == d->opcode
            && event.xclient.data.l[1] == SystemTrayRequestDock)
            d->requests << static_cast<unsigned long>(event.xclient.data.l[2]);
    }
    return d->requests;
}

QList<unsigned long> TrayManager::liveIcons(qint64 pid)
{
    QList<unsigned long> live;
    const QList<unsigned long> requested = dockRequests();
    if (!d->display)
        return live;
    // Syncing first sends errors from earlier requests to the previous handler; syncing again
    // before restoring it makes errors caused by the loop arrive while they are still ignored.
    XSync(d->display, False);
    auto previous = XSetErrorHandler(ignoreErrors);
    const Atom pidAtom = XInternAtom(d->display, "_NET_WM_PID", False);
    for (unsigned long window : requested) {
        XWindowAttributes attributes;
        if (!live.contains(window) && XGetWindowAttributes(d->display, window, &attributes)
            && windowPid(d->display, window, pidAtom) == pid)
            live << window;
    }
    XSync(d->display, False);
    XSetErrorHandler(previous);
    return live;
}
