#include "attackmeter.h"

#include "protocol/localapiwords.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

qint64 ownResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &child : file.readAll().simplified().split(' ')) {
            if (!child.isEmpty())
                children << child.toLongLong();
        }
    }
    return children;
}

} // namespace

AttackMeter::AttackMeter(qint64 pid, int seconds)
    : m_pid(pid)
    , m_seconds(seconds)
{
}

qint64 AttackMeter::residentKiB(qint64 pid)
{
    qint64 total = ownResidentKiB(pid);
    for (qint64 child : childrenOf(pid))
        total += residentKiB(child);
    return total;
}

qint64 AttackMeter::proportionalKiB(qint64 pid)
{
    qint64 total = 0;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:"))
                total += line.mid(4).trimmed().split(' ').first().toLongLong();
        }
    }
    for (qint64 child : childrenOf(pid))
        total += proportionalKiB(child);
    return total;
}

int AttackMeter::descendants(qint64 pid)
{
    int count = 0;
    for (qint64 child : childrenOf(pid))
        count += 1 + descendants(child);
    return count;
}

qint64 AttackMeter::probeOnce(int timeoutMs)
{
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), LocalApi::HttpPort);
    socket.write("OPTIONS /notification HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (clock.elapsed() < timeoutMs && !answer.contains("\r\n\r\n")
           && socket.state() != QAbstractSocket::UnconnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        socket.waitForReadyRead(5);
        answer += socket.readAll();
    }
    return answer.contains("\r\n\r\n") ? clock.elapsed() : -1;
}

void AttackMeter::run(const QString &name, const std::function<void()> &start, const std::function<bool()> &step,
                      const std::function<void()> &stop, int seconds)
{
    const qint64 limitMs = qint64(seconds > 0 ? seconds : m_seconds) * 1000;
    const qint64 before = residentKiB(m_pid);
    qint64 peak = before;
    std::vector<qint64> latencies;
    int failed = 0;
    start();
    QElapsedTimer clock;
    clock.start();
    qint64 nextProbe = 0;
    while (clock.elapsed() < limitMs) {
        const bool more = step();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        peak = std::max(peak, residentKiB(m_pid));
        if (clock.elapsed() >= nextProbe) {
            const qint64 latency = probeOnce(5000);
            if (latency < 0)
                ++failed;
            else
                latencies.push_back(latency);
            nextProbe = clock.elapsed() + 100;
        }
        if (!more)
            break;
    }
    const qint64 attackMs = clock.elapsed();
    stop();
    // What the program still works through after the attack counts to its peak.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        peak = std::max(peak, residentKiB(m_pid));
    }
    const qint64 after = residentKiB(m_pid);
    const qint64 proportionalAfter = proportionalKiB(m_pid);
    std::sort(latencies.begin(), latencies.end());
    const qint64 median = latencies.empty() ? -1 : latencies[latencies.size() / 2];
    const qint64 worst = latencies.empty() ? -1 : latencies.back();
    std::printf("%-38s %6lld ms  RSS before %8lld KiB  peak %8lld KiB  3 s after %8lld KiB (PSS %8lld KiB)  "
                "normal request median %4lld ms max %5lld ms (%d failed)%s\n",
                qPrintable(name), attackMs, before, peak, after, proportionalAfter, median, worst, failed,
                qPrintable(m_note.isEmpty() ? QString() : QStringLiteral("  ") + m_note));
    std::fflush(stdout);
    m_note.clear();
}
