#include "floodlog.h"

#include <QPair>
#include <QTimerEvent>
#include <QVector>

FloodLog::FloodLog(QObject *parent, CountLine countLine, int quietMs)
    : QObject(parent)
    , m_countLine(countLine)
    , m_quietMs(quietMs)
{
    m_clock.start();
}

bool FloodLog::note(const char *kind)
{
    const qint64 now = m_clock.elapsed();
    Flood &flood = m_floods[QByteArray(kind)];
    if (flood.events == 0)
        flood.firstMs = now;
    flood.lastMs = now;
    if (!m_quiet.isActive())
        m_quiet.start(m_quietMs, this);
    return ++flood.events == 1;
}

void FloodLog::endQuietFloods()
{
    const qint64 now = m_clock.elapsed();
    qint64 nextEndMs = -1;
    QVector<QPair<QByteArray, Flood>> ended;
    for (auto it = m_floods.begin(); it != m_floods.end();) {
        const qint64 endMs = it->lastMs + m_quietMs;
        if (endMs > now) {
            nextEndMs = nextEndMs < 0 ? endMs : qMin(nextEndMs, endMs);
            ++it;
            continue;
        }
        ended.append({it.key(), *it});
        it = m_floods.erase(it);
    }
    m_quiet.stop();
    if (nextEndMs >= 0)
        m_quiet.start(int(nextEndMs - now), this);
    // A single event was said whole by its own line.
    for (const auto &flood : qAsConst(ended)) {
        if (flood.second.events > 1)
            say(flood.first, flood.second);
    }
}

void FloodLog::say(const QByteArray &kind, const Flood &flood)
{
    const double seconds = double(flood.lastMs - flood.firstMs) / 1000.0;
    if (m_countLine == CountLine::Written)
        qWarning("Flood over: \"%s\" %llu times in %.1f s, only the first written", kind.constData(), flood.events,
                 seconds);
    emit over(kind, flood.events, seconds);
}

void FloodLog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_quiet.timerId())
        return QObject::timerEvent(event);
    endQuietFloods();
}
