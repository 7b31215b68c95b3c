#ifndef ATTACKMETER_H
#define ATTACKMETER_H

#include <QString>

#include <functional>

// Runs one attack at a time against a running program and prints a row for
// it: the resident memory of the program and its child processes (the web
// engine's) before, at the peak (during the attack and the 3 s after) and 3 s
// after, and the latency of a normal request (OPTIONS /notification on a new
// connection every 100 ms) while the attack runs; with the proportional set
// size of the same processes 3 s after, which counts the web engine's shared
// pages once.
class AttackMeter
{
public:
    AttackMeter(qint64 pid, int seconds);

    // `start` sets the attack up, `step` runs once per turn until it returns
    // false or the time is up (`seconds`, or the meter's when 0), `stop` ends
    // it (and may set a note).
    void run(const QString &name, const std::function<void()> &start, const std::function<bool()> &step,
             const std::function<void()> &stop, int seconds = 0);
    // A remark printed at the end of the current row.
    void note(const QString &text) { m_note = text; }
    int seconds() const { return m_seconds; }

    // The resident memory of the process and of all its descendants.
    static qint64 residentKiB(qint64 pid);
    // The proportional set size (shared pages split between their users) of
    // the process and of all its descendants.
    static qint64 proportionalKiB(qint64 pid);
    // How many processes descend from the process.
    static int descendants(qint64 pid);
    // One normal request; its time in ms, or -1 when unanswered within the time-out.
    static qint64 probeOnce(int timeoutMs);

private:
    qint64 m_pid;
    int m_seconds;
    QString m_note;
};

#endif // ATTACKMETER_H
