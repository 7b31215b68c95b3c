#ifndef ENGINEWORKER_H
#define ENGINEWORKER_H

#include "engineframe.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace softphone {

class EngineChannel;

// One run of the SIP engine's worker process: started with one end of a
// socket pair as its channel, watched for its end and for silence (it answers
// a ping every second; one that stays silent past the watchdog's bound is
// killed). Reports its end once, with why.
class EngineWorker : public QObject
{
    Q_OBJECT
public:
    EngineWorker(const QString &program, const QStringList &arguments, QObject *parent = nullptr);
    ~EngineWorker() override;

    // Starts the process; false (with `ended` to follow) when it could not start.
    bool start();
    EngineChannel *channel() const { return m_channel; }
    qint64 processId() const { return m_process->processId(); }
    // How long it has run.
    qint64 age() const { return m_clock.elapsed(); }
    bool isEnded() const { return m_ended; }
    // Kills the process for `reason`.
    void kill(const QString &reason);

    static constexpr int PingMs = 1000;
    // A ping unanswered this long means the worker hangs; before its first
    // word the worker has longer, for its start on a busy machine.
    static constexpr int WatchdogMs = 5000;
    static constexpr int StartMs = 20000;

signals:
    // The process is gone, or was killed: `reason` says how.
    void ended(QString reason);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void checkPulse();
    void end(const QString &reason);

    std::unique_ptr<QProcess> m_process;
    QPointer<EngineChannel> m_channel;
    int m_childEnd = -1;
    QTimer m_pulse;
    QElapsedTimer m_clock;
    // Since the oldest ping not answered yet was sent; invalid when none waits.
    QElapsedTimer m_pingWaiting;
    bool m_heard = false;
    QString m_killReason;
    bool m_ended = false;
};

} // namespace softphone

#endif // ENGINEWORKER_H
