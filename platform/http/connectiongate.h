#ifndef CONNECTIONGATE_H
#define CONNECTIONGATE_H

#include <QHash>
#include <QHostAddress>
#include <QObject>

// Bounds the clients a local server keeps at once, in total and per peer
// address, so that one local process cannot use up the open files. A server
// stops accepting on full() and accepts again on roomAgain().
class ConnectionGate : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTotal = 128;
    static constexpr int DefaultPerPeer = 64;
    // How long accepting rests after the system refused a new socket.
    static constexpr int AcceptPauseMs = 1000;

    explicit ConnectionGate(QObject *parent = nullptr);

    void setLimits(int total, int perPeer);
    // Counts `connection` until it is destroyed; false (nothing counted) when
    // the server is full or the peer already has its share.
    bool admit(const QHostAddress &peer, QObject *connection);
    int count() const { return m_total; }
    bool isFull() const { return m_total >= m_limitTotal; }

signals:
    void full();
    void roomAgain();

private:
    void release(const QString &peer);

    QHash<QString, int> m_perPeer;
    int m_total = 0;
    int m_limitTotal = DefaultTotal;
    int m_limitPerPeer = DefaultPerPeer;
};

#endif // CONNECTIONGATE_H
