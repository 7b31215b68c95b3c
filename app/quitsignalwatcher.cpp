/*
 * Relays termination signals to the event loop through a connected socket pair. The handler writes
 * one byte to one end, and a QSocketNotifier on the other end makes the loop call
 * QCoreApplication::exit(0).
 */
#include "quitsignalwatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// File-level because the static handler cannot reach the instance.
int s_pipe[2] = {-1, -1};

} // namespace

QuitSignalWatcher::QuitSignalWatcher(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignalWatcher::onSignal);
    struct sigaction action = {};
    action.sa_handler = &QuitSignalWatcher::handle;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by these signals resume instead of failing.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    // Handlers are reset before the sockets close, so none writes to a closed descriptor.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::signal(signal, SIG_DFL);
    for (int &fd : s_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitSignalWatcher::handle(int)
{
    const char byte = 1;
    if (::write(s_pipe[0], &byte, 1) < 0)
        return;
}

void QuitSignalWatcher::onSignal()
{
    char byte = 0;
    if (::read(s_pipe[1], &byte, 1) < 0)
        return;
    QCoreApplication::exit(0);
}
