#ifndef DETACHEDPROCESS_H
#define DETACHEDPROCESS_H

#include <QString>
#include <QStringList>

// Starts programs that outlive the call: in a session of their own, with
// SIGPIPE ignored (their output may be read by something that goes away),
// and reaped once they end while this process runs.
// Unlike Qt's detached start, nothing runs in a forked copy of this process:
// a copy that allocates or locks can wait for good on a lock another thread
// held at the fork, and the caller waits with it.
// Used on the application object's thread, whose event loop reaps.
class DetachedProcess
{
public:
    // `program` without a slash is looked up in PATH. Returns whether it
    // started; else `error` says why.
    static bool start(const QString &program, const QStringList &arguments, QString *error = nullptr);
    // The same with `environment` ("NAME=value" each) in place of this process's.
    static bool start(const QString &program, const QStringList &arguments, const QStringList &environment,
                      QString *error = nullptr);
};

#endif // DETACHEDPROCESS_H
