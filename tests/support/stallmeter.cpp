#include "stallmeter.h"

#include <time.h>

namespace {

qint64 threadBusyMs()
{
    timespec spent{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1000000;
}

} // namespace

StallMeter::StallMeter(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(5);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &StallMeter::onTick);
}

void StallMeter::start()
{
    m_longestMs = 0;
    m_longestBusyMs = 0;
    m_clock.start();
    m_lastMs = 0;
    m_lastBusyMs = threadBusyMs();
    m_timer.start();
}

void StallMeter::onTick()
{
    const qint64 now = m_clock.elapsed();
    m_longestMs = qMax(m_longestMs, now - m_lastMs);
    m_lastMs = now;
    const qint64 busy = threadBusyMs();
    m_longestBusyMs = qMax(m_longestBusyMs, busy - m_lastBusyMs);
    m_lastBusyMs = busy;
}
