#include "engineworker.h"

#include "enginechannel.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace softphone {

namespace {

// Hands the child its end of the socket pair: the only descriptor of the
// program that it keeps past exec.
class ChannelProcess : public QProcess
{
public:
    ChannelProcess(int childEnd, QObject *parent)
        : QProcess(parent)
        , m_childEnd(childEnd)
    {
    }

protected:
    void setupChildProcess() override { fcntl(m_childEnd, F_SETFD, 0); }

private:
    int m_childEnd;
};

QString signalName(int number)
{
    const char *name = strsignal(number);
    return QStringLiteral("signal %1 (%2)").arg(number).arg(QString::fromLocal8Bit(name ? name : "?"));
}

} // namespace

EngineWorker::EngineWorker(const QString &program, const QStringList &arguments, QObject *parent)
    : QObject(parent)
{
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        m_process = std::make_unique<QProcess>();
        return;
    }
    m_childEnd = ends[1];
    m_channel = new EngineChannel(ends[0], this);
    m_process = std::make_unique<ChannelProcess>(m_childEnd, nullptr);
    m_process->setProgram(program);
    m_process->setArguments(QStringList(arguments) << QStringLiteral("--channel") << QString::number(m_childEnd));
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(m_process.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &EngineWorker::onFinished);
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(QStringLiteral("it could not start: ") + m_process->errorString());
    });
    connect(m_channel, &EngineChannel::framesArrived, this, [this] {
        m_heard = true;
        m_pingWaiting.invalidate();
    });
    m_pulse.setInterval(PingMs);
    connect(&m_pulse, &QTimer::timeout, this, &EngineWorker::checkPulse);
}

EngineWorker::~EngineWorker()
{
    m_ended = true;
    // The worker stops its engine (hangs up, unregisters) once its channel closes.
    if (m_channel)
        m_channel->close();
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(WatchdogMs)) {
        m_process->kill();
        m_process->waitForFinished(WatchdogMs);
    }
    if (m_childEnd >= 0)
        ::close(m_childEnd);
}

bool EngineWorker::start()
{
    if (!m_channel) {
        end(QStringLiteral("no channel could be made for it"));
        return false;
    }
    m_clock.start();
    m_process->start();
    // The child has its copy; the program's would keep the channel open after the child ends.
    ::close(m_childEnd);
    m_childEnd = -1;
    if (m_ended)
        return false;
    m_pulse.start();
    return true;
}

void EngineWorker::kill(const QString &reason)
{
    if (m_ended || !m_killReason.isEmpty())
        return;
    m_killReason = reason;
    m_process->kill();
}

void EngineWorker::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_killReason.isEmpty()) {
        end(QStringLiteral("it was stopped: ") + m_killReason);
        return;
    }
    end(status == QProcess::CrashExit ? QStringLiteral("it ended on ") + signalName(exitCode)
                                      : QStringLiteral("it ended with exit code %1").arg(exitCode));
}

// Judged on what the worker has sent, read first: the program's own thread
// may have been held up past the bound while the answer waited in the socket.
void EngineWorker::checkPulse()
{
    m_channel->poll();
    if (m_pingWaiting.isValid()) {
        const int bound = m_heard ? WatchdogMs : StartMs;
        if (m_pingWaiting.elapsed() > bound)
            kill(QStringLiteral("it did not answer for %1 ms").arg(m_pingWaiting.elapsed()));
        return;
    }
    EngineFrame ping;
    ping.kind = EngineFrame::Ping;
    m_channel->send(ping);
    m_pingWaiting.start();
}

void EngineWorker::end(const QString &reason)
{
    if (m_ended)
        return;
    m_ended = true;
    m_pulse.stop();
    if (m_channel)
        m_channel->close();
    emit ended(reason);
}

} // namespace softphone
