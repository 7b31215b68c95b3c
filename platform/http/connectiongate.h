#ifndef CONNECTIONGATE_H
#define CONNECTIONGATE_H

#include <QHash>
#include <QObject>

#include <functional>

// Bounds the clients a local server keeps at once, so that one local process
// cannot use up the open files. A full server never turns a newcomer away:
// it drops the client that has waited longest without getting anywhere (a
// request head still arriving, an answer still owed, or plain idleness). On
// loopback every client has the same address, so there is no per-address share.
class ConnectionGate : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTotal = 128;
    // How long accepting rests after the system refused a new socket.
    static constexpr int AcceptPauseMs = 1000;

    explicit ConnectionGate(QObject *parent = nullptr);

    void setLimit(int total) { m_limitTotal = total; }
    // Counts `connection` until it is destroyed or dropped. When the server
    // is full, the client that waited longest is dropped first through its
    // own `drop`, which must hang up at once.
    void admit(QObject *connection, std::function<void()> drop);
    // `connection` got somewhere (a complete request, an answer, a message):
    // it is the last to be dropped for now.
    void progressed(QObject *connection);
    int count() const { return m_clients.size(); }

private:
    struct Client {
        quint64 lastProgress = 0;
        std::function<void()> drop;
    };

    void dropLongestWaiting();

    QHash<QObject *, Client> m_clients;
    quint64 m_progressCount = 0;
    quint64 m_dropped = 0;
    int m_limitTotal = DefaultTotal;
};

#endif // CONNECTIONGATE_H
