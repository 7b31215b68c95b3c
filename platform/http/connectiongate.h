#ifndef CONNECTIONGATE_H
#define CONNECTIONGATE_H

#include "floodlog.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <functional>

class QTcpServer;

// Bounds the clients a local server keeps at once, so that one local process
// cannot use up the open files. A full server makes room by dropping the
// client that has waited longest without getting anywhere (a request head
// still arriving, idleness, pings left unanswered), or every such client
// (`setDropAllWaiting`), never one that is being served (a request in hand,
// an answer being written, pings answered). A
// newcomer gets `MinHoldMs` to show what it is before it may be dropped for
// another, so a full server takes newcomers no faster than that allows: it
// rests until someone can make room, and turns away a newcomer that came in
// while nobody could. On loopback every client has the same address, so there
// is no per-address share.
class ConnectionGate : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTotal = 128;
    // How long accepting rests after the system refused a new socket.
    static constexpr int AcceptPauseMs = 1000;
    // A client is never dropped for a newcomer sooner than this after it connected or last got somewhere.
    static constexpr int MinHoldMs = 1000;
    // How often a full server of clients all being served looks again.
    static constexpr int FullRecheckMs = 250;
    // A flood of refusals is over once none has come for this long.
    static constexpr int FloodOverMs = FloodLog::QuietMs;

    explicit ConnectionGate(QObject *parent = nullptr);

    void setLimit(int total) { m_limitTotal = total; }
    // Making room drops every client that may be dropped, not only the one
    // that waited longest: clients that reconnect as soon as they are dropped
    // then cannot keep a full server full one newcomer at a time.
    void setDropAllWaiting(bool all) { m_dropAllWaiting = all; }
    // How the server stops (false) and starts again (true) taking connections.
    void setAccepting(std::function<void(bool)> accepting) { m_accepting = std::move(accepting); }
    // Stops or starts `server` taking connections. Pausing alone leaves it
    // taking what the system already queued, in the same turn; with no room
    // for pending connections it takes none.
    static void setAccepting(QTcpServer *server, bool accepting);
    // Counts `connection` until it is destroyed or dropped, and returns true;
    // or, when the server is full and nobody can make room yet, returns false
    // and leaves the newcomer to the caller to turn away. A client dropped to
    // make room goes through its own `drop`, which must hang up at once;
    // `served` tells whether the client is being served just now.
    bool admit(QObject *connection, std::function<void()> drop, std::function<bool()> served);
    // `connection` got somewhere (a complete request, an answer, a message, a pong).
    void progressed(QObject *connection);
    // `connection` is held back by its own doing (it sends on and leaves its
    // answers unread): it has shown what it is, so it may give way to a
    // newcomer at once, until it gets somewhere again.
    void heldBack(QObject *connection);
    // Accepting rests this long (the system is out of sockets).
    void rest(int ms);
    int count() const { return m_clients.size(); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Client {
        quint64 order = 0;
        qint64 lastProgressMs = 0;
        std::function<void()> drop;
        std::function<bool()> served;
    };

    bool makeRoom();
    // How long until the first client may be dropped; FullRecheckMs when all are being served.
    qint64 untilRoomMs() const;
    void restUntilRoom();
    void resume();
    void left(QObject *connection);
    // Counts a refusal into the flood under way: true for a flood's first,
    // which is written whole; once it is over one line gives the counts.
    bool noteRefusal(quint64 turnedAway, quint64 dropped);
    void floodOver(double seconds);

    QHash<QObject *, Client> m_clients;
    QElapsedTimer m_clock;
    QBasicTimer m_restTimer;
    FloodLog *m_floodLog;
    // The flood under way's refusals.
    quint64 m_floodTurnedAway = 0;
    quint64 m_floodDropped = 0;
    std::function<void(bool)> m_accepting;
    quint64 m_progressCount = 0;
    quint64 m_dropped = 0;
    quint64 m_turnedAway = 0;
    int m_limitTotal = DefaultTotal;
    bool m_dropAllWaiting = false;
};

#endif // CONNECTIONGATE_H
