#include "connectiongate.h"

#include <QTcpServer>
#include <QTimerEvent>

namespace {
// QTcpServer's own default.
constexpr int PendingConnections = 30;
} // namespace

ConnectionGate::ConnectionGate(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
}

bool ConnectionGate::admit(QObject *connection, std::function<void()> drop, std::function<bool()> served)
{
    if (m_clients.size() >= m_limitTotal && !makeRoom()) {
        // One line per hundred under a flood of newcomers.
        if (++m_turnedAway % 100 == 1)
            qWarning("Local server full (%d clients being served or just come): a newcomer is turned away (%llu so "
                     "far)",
                     m_limitTotal, m_turnedAway);
        restUntilRoom();
        return false;
    }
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

QHash<QObject *, ConnectionGate::Client>::iterator ConnectionGate::longestWaiting(qint64 *waitMs)
{
    auto longest = m_clients.end();
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->served())
            continue;
        if (longest == m_clients.end() || it->order < longest->order)
            longest = it;
    }
    if (longest != m_clients.end())
        *waitMs = qMax<qint64>(0, longest->lastProgressMs + MinHoldMs - m_clock.elapsed());
    return longest;
}

bool ConnectionGate::makeRoom()
{
    qint64 waitMs = 0;
    const auto longest = longestWaiting(&waitMs);
    if (longest == m_clients.end() || waitMs > 0)
        return false;
    const std::function<void()> drop = longest->drop;
    m_clients.erase(longest);
    if (++m_dropped % 100 == 1)
        qWarning("Local server full (%d clients): the client waiting longest is dropped for a newcomer (%llu so far)",
                 m_limitTotal, m_dropped);
    drop();
    return true;
}

void ConnectionGate::restUntilRoom()
{
    qint64 waitMs = FullRecheckMs;
    longestWaiting(&waitMs);
    if (waitMs > 0)
        rest(int(waitMs));
}

void ConnectionGate::rest(int ms)
{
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

void ConnectionGate::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_restTimer.timerId())
        return QObject::timerEvent(event);
    qint64 waitMs = 0;
    if (m_clients.size() >= m_limitTotal) {
        waitMs = FullRecheckMs;
        longestWaiting(&waitMs);
    }
    if (waitMs > 0) {
        m_restTimer.start(int(waitMs), this);
        return;
    }
    resume();
}
