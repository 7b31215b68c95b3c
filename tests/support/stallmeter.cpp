#include "stallmeter.h"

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
    m_clock.start();
    m_lastMs = 0;
    m_timer.start();
}

void StallMeter::onTick()
{
    const qint64 now = m_clock.elapsed();
    m_longestMs = qMax(m_longestMs, now - m_lastMs);
    m_lastMs = now;
}
