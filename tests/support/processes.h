#ifndef PROCESSES_H
#define PROCESSES_H

#include <QList>
#include <QString>
#include <QStringList>

// Child processes that a test starts (also detached ones it only knows by pid)
// are ended by pid, never by name.
namespace Processes {
bool isAlive(qint64 pid);
// SIGTERM, then SIGKILL after `graceMs`; true when the process is gone.
bool end(qint64 pid, int graceMs = 10000);
// Waits (spinning the event loop) until the process has gone.
bool waitGone(qint64 pid, int timeoutMs);
// The process's resident memory in bytes (VmRSS); -1 when it cannot be read.
qint64 residentBytes(qint64 pid);
// The living children of `parent` whose program file is named `name` (the
// first 15 characters, as the kernel keeps it).
QList<qint64> childrenNamed(qint64 parent, const QString &name);
}

#endif // PROCESSES_H
