/*
 * Caps how many local clients are held at once at m_limitTotal. A newcomer arriving when the
 * server is full can take the place of a client that is not being served and has made no progress
 * for MinHoldMs, starting with the one longest without progress. When no such client exists, the
 * newcomer is turned away. While full and nobody can yet be dropped, accepting is paused through
 * m_accepting, and the rest timer wakes when the soonest client becomes droppable. Refusals are
 * logged once per flood, with totals at its end.
 */
#include "connectiongate.h"

#include <QTcpServer>
#include <QTimerEvent>
#include <QVector>

namespace {
// QTcpServer's own default.
constexpr int PendingConnections = 30;
const char RefusalKind[] = "Local server full";
} // namespace

ConnectionGate::ConnectionGate(QObject *parent)
    : QObject(parent)
    , m_floodLog(new FloodLog(this, FloodLog::CountLine::LeftToReceiver))
{
    m_clock.start();
    connect(m_floodLog, &FloodLog::over, this,
            [this](const QByteArray &, quint64, double seconds) { floodOver(seconds); });
}

bool ConnectionGate::admit(QObject *connection, std::function<void()> drop, std::function<bool()> served)
{
    if (m_clients.size() >= m_limitTotal && !makeRoom()) {
        ++m_turnedAway;
        if (noteRefusal(1, 0))
            qWarning("Local server full (%d clients being served or just come): a newcomer is turned away (%llu so "
                     "far)",
                     m_limitTotal, m_turnedAway);
        restUntilRoom();
        return false;
    }
    // Admission counts as progress: the newest client gets the highest order, so it is the last to
    // be dropped.
    m_clients.insert(connection, Client{++m_progressCount, m_clock.elapsed(), std::move(drop), std::move(served)});
    connect(connection, &QObject::destroyed, this, [this, connection] { left(connection); });
    // The next newcomer is taken only once someone can make room for it.
    if (m_clients.size() >= m_limitTotal)
        restUntilRoom();
    return true;
}

void ConnectionGate::setAccepting(QTcpServer *server, bool accepting)
{
    if (!accepting) {
        // No pending connections are allowed while paused, so newcomers are not queued behind a
        // full server.
        server->setMaxPendingConnections(0);
        server->pauseAccepting();
        return;
    }
    server->setMaxPendingConnections(PendingConnections);
    server->resumeAccepting();
}

void ConnectionGate::progressed(QObject *connection)
{
    auto found = m_clients.find(connection);
    if (found == m_clients.end())
        return;
    found->order = ++m_progressCount;
    found->lastProgressMs = m_clock.elapsed();
}

void ConnectionGate::heldBack(QObject *connection)
{
    auto found = m_clients.find(connection);
    if (found == m_clients.end())
        return;
    // Backdating the last progress by MinHoldMs makes the client droppable at once; qMin leaves an
    // older stamp as it is.
    found->lastProgressMs = qMin(found->lastProgressMs, m_clock.elapsed() - MinHoldMs);
    // A full server resting until room is made looks again now.
    if (m_restTimer.isActive() && m_clients.size() >= m_limitTotal)
        m_restTimer.start(0, this);
}

qint64 ConnectionGate::untilRoomMs() const
{
    qint64 waitMs = FullRecheckMs;
    bool found = false;
    for (const Client &client : m_clients) {
        if (client.served())
            continue;
        // For example, last progress at 1000 ms with the clock at 1000 + MinHoldMs − 200 gives 200
        // ms; a client already past its hold gives 0.
        const qint64 clientWaitMs = qMax<qint64>(0, client.lastProgressMs + MinHoldMs - m_clock.elapsed());
        waitMs = found ? qMin(waitMs, clientWaitMs) : clientWaitMs;
        found = true;
    }
    // With no unserved client, the full recheck interval is returned.
    return waitMs;
}

bool ConnectionGate::makeRoom()
{
    const qint64 now = m_clock.elapsed();
    QVector<QObject *> waiting;
    const Client *longest = nullptr;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (it->lastProgressMs + MinHoldMs > now || it->served())
            continue;
        waiting << it.key();
        // The lowest order is the client longest without progress; swapping it to the front lets
        // resize(1) keep just that one.
        if (!longest || it->order < longest->order) {
            longest = &it.value();
            waiting.swapItemsAt(0, waiting.size() - 1);
        }
    }
    if (waiting.isEmpty())
        return false;
    if (!m_dropAllWaiting)
        waiting.resize(1);
    QVector<std::function<void()>> drops;
    // Entries are taken out before any drop runs, so a drop that destroys its connection finds
    // nothing in left() and does not trigger resume.
    for (QObject *connection : qAsConst(waiting))
        drops << m_clients.take(connection).drop;
    m_dropped += quint64(drops.size());
    if (noteRefusal(0, quint64(drops.size())))
        qWarning("Local server full (%d clients): %d waiting without being served dropped for newcomers (%llu so far)",
                 m_limitTotal, int(drops.size()), m_dropped);
    for (const std::function<void()> &drop : qAsConst(drops))
        drop();
    return true;
}

void ConnectionGate::restUntilRoom()
{
    const qint64 waitMs = untilRoomMs();
    // A wait of 0 means someone can be dropped now, so no rest is taken and the next newcomer can
    // make room.
    if (waitMs > 0)
        rest(int(waitMs));
}

void ConnectionGate::rest(int ms)
{
    // A rest already running is left to its own timer, so a second call neither pauses again nor
    // moves the wake-up.
    if (m_restTimer.isActive())
        return;
    if (m_accepting)
        m_accepting(false);
    m_restTimer.start(ms, this);
}

void ConnectionGate::resume()
{
    if (!m_restTimer.isActive())
        return;
    m_restTimer.stop();
    if (m_accepting)
        m_accepting(true);
}

void ConnectionGate::left(QObject *connection)
{
    // A client dropped to make room has had its place taken already.
    if (m_clients.remove(connection) > 0 && m_clients.size() < m_limitTotal)
        resume();
}

bool ConnectionGate::noteRefusal(quint64 turnedAway, quint64 dropped)
{
    // A flood of one refusal ends with no count, so a flood's first starts the counts afresh.
    const bool first = m_floodLog->note(RefusalKind);
    // For example, a flood's first turn-away sets the counts to 1 and 0; two drops later in the
    // same flood make them 1 and 2.
    m_floodTurnedAway = (first ? 0 : m_floodTurnedAway) + turnedAway;
    m_floodDropped = (first ? 0 : m_floodDropped) + dropped;
    return first;
}

void ConnectionGate::floodOver(double seconds)
{
    qWarning("Local server flood over: %llu newcomers turned away and %llu waiting clients dropped in %.1f s",
             m_floodTurnedAway, m_floodDropped, seconds);
}

void ConnectionGate::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_restTimer.timerId())
        return QObject::timerEvent(event);
    // Below the limit the server resumes at once. While still full it rests again for as long as
    // untilRoomMs says, or resumes when that is 0.
    const qint64 waitMs = m_clients.size() >= m_limitTotal ? untilRoomMs() : 0;
    if (waitMs > 0) {
        m_restTimer.start(int(waitMs), this);
        return;
    }
    resume();
}
