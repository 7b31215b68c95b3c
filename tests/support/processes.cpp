#include "processes.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace Processes {

bool isAlive(qint64 pid)
{
    // A child's zombie counts as alive until its QProcess collects it (in the
    // event loop): reaping it here would take its exit code from QProcess.
    if (pid <= 0)
        return false;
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
    return waitGone(pid, 5000);
}

qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace Processes
