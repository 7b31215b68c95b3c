#ifndef TRAYMANAGER_H
#define TRAYMANAGER_H

#include <QList>

// A minimal system tray of our own on the test's X display: it owns the
// tray selection of screen 0, announces itself, and records the windows of
// the tray icons that ask to dock. It embeds nothing.
class TrayManager
{
public:
    TrayManager();
    ~TrayManager();

    // False without an X display or when another tray holds the selection.
    bool start();
    // Reads the X events that have arrived; the dock requests so far, in order.
    QList<unsigned long> dockRequests();
    // The windows of process `pid` that asked to dock and still exist: its icons in the
    // tray (other programs on the same display may dock theirs too).
    QList<unsigned long> liveIcons(qint64 pid);

private:
    struct Private;
    Private *d;
};

#endif // TRAYMANAGER_H
