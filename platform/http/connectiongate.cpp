#include "connectiongate.h"

ConnectionGate::ConnectionGate(QObject *parent)
    : QObject(parent)
{
}

void ConnectionGate::admit(QObject *connection, std::function<void()> drop)
{
    while (!m_clients.isEmpty() && m_clients.size() >= m_limitTotal)
        dropLongestWaiting();
    m_clients.insert(connection, Client{++m_progressCount, std::move(drop)});
    connect(connection, &QObject::destroyed, this, [this, connection] { m_clients.remove(connection); });
}

void ConnectionGate::progressed(QObject *connection)
{
    auto found = m_clients.find(connection);
    if (found != m_clients.end())
        found->lastProgress = ++m_progressCount;
}

void ConnectionGate::dropLongestWaiting()
{
    auto longest = m_clients.begin();
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->lastProgress < longest->lastProgress)
            longest = it;
    }
    const std::function<void()> drop = longest->drop;
    m_clients.erase(longest);
    // One line per hundred under a flood of newcomers.
    if (++m_dropped % 100 == 1)
        qWarning("Local server full (%d clients): the client waiting longest is dropped for a newcomer (%llu so far)",
                 m_limitTotal, m_dropped);
    drop();
}
