#include "connectiongate.h"

ConnectionGate::ConnectionGate(QObject *parent)
    : QObject(parent)
{
}

void ConnectionGate::setLimits(int total, int perPeer)
{
    m_limitTotal = total;
    m_limitPerPeer = perPeer;
}

bool ConnectionGate::admit(const QHostAddress &peer, QObject *connection)
{
    if (isFull()) {
        qWarning("Local client refused: %d clients already connected", m_total);
        return false;
    }
    const QString key = peer.toString();
    int &ofPeer = m_perPeer[key];
    if (ofPeer >= m_limitPerPeer) {
        if (ofPeer == 0)
            m_perPeer.remove(key);
        qWarning("Local client refused: %s already has %d connections", qPrintable(key), m_limitPerPeer);
        return false;
    }
    ++ofPeer;
    ++m_total;
    connect(connection, &QObject::destroyed, this, [this, key] { release(key); });
    if (isFull()) {
        qWarning("Local server holds %d clients: no more are accepted until one leaves", m_total);
        emit full();
    }
    return true;
}

void ConnectionGate::release(const QString &peer)
{
    const bool wasFull = isFull();
    --m_total;
    if (--m_perPeer[peer] <= 0)
        m_perPeer.remove(peer);
    if (wasFull && !isFull())
        emit roomAgain();
}
