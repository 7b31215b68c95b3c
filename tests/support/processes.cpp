#include "processes.h"

#include <QDeadlineTimer>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

namespace {

void reap(qint64 pid)
{
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
}

} // namespace

namespace Processes {

bool isAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    reap(pid);
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool waitGone(qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (isAlive(pid)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool end(qint64 pid, int graceMs)
{
    if (!isAlive(pid))
        return true;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (waitGone(pid, graceMs))
        return true;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    return waitGone(pid, 2000);
}

} // namespace Processes
