#ifndef QHTTPCONNECTION_H
#define QHTTPCONNECTION_H

#include "qhttpfwd.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "requestparser.h"

#include <QBasicTimer>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>

#include <deque>

class FloodLog;
class QTcpSocket;

namespace qhttp {
namespace server {

// One client connection: parses its requests, hands each to the server and
// writes the answers back in request order (pipelining). It owns the request
// and response objects; after the client has gone it lives on until they are
// answered or the time-out passes, so late answers land on live objects.
class QHttpConnection : public QObject
{
    Q_OBJECT
public:
    // A request head must have arrived this long after the connection opened or
    // after the first byte of a later request; else the client is hung up on.
    static constexpr int HeadTimeOutMs = 5000;
    // What one client may hold of this process's memory: its answers not yet
    // taken, its requests waiting for an answer or to be handed over, and what
    // it sent that is not parsed yet. Past it nothing more is read from it (the
    // rest waits in the system's buffers) until it reads its answers.
    static constexpr qint64 MaxHeldBytes = 256 * 1024;
    // What a request costs past its own bytes (its objects, the parser's event).
    static constexpr qint64 RequestCostBytes = 2048;
    // Requests handed over for one client in one turn of the event loop, so
    // that a client pipelining without end does not keep everyone else waiting.
    static constexpr int RequestsPerTurn = 1;
    // At most this much of the answers is in the socket's own buffer at a time:
    // it copies what it is given, so a large body goes in pieces as it drains.
    static constexpr qint64 ChunkBytes = 256 * 1024;

    // Takes ownership of the socket. `timeOutMs` 0 keeps idle connections forever.
    // The client's refusals are written through `floodLog`, the server's for all its clients.
    QHttpConnection(QTcpSocket *socket, int timeOutMs, FloodLog *floodLog, QObject *parent);
    ~QHttpConnection() override;

    // Hangs up at once and goes, with whatever it still owed.
    void drop();
    // A full server's answer to a newcomer: 503 with the reason, then the hang-up.
    void turnAway();
    // A whole request waits for its answer, or an answer is still being written;
    // not while the client is held back by its own doing (isHeldBack).
    bool isServing() const;

signals:
    void newRequest(QHttpRequest *request, QHttpResponse *response);
    // A request head arrived or an answer went out.
    void progressed();
    // The client is held back by its own doing (isHeldBack).
    void heldBack();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    friend class QHttpResponse;

    struct Exchange {
        QPointer<QHttpRequest> request;
        QPointer<QHttpResponse> response;
        bool keepAlive = true;
        bool http10 = false;
    };

    void onBytesWritten();
    // Reads, parses and hands over what the client sent, as far as its budget
    // and the turn allow; the rest stays in the socket and the system's buffers.
    void takeInput();
    // takeInput() on a later turn of the event loop.
    void takeInputLater();
    bool hasInput() const;
    // Parses one slice of what the socket holds.
    void parseSlice();
    // Hands the parsed events over in order while the budget allows, up to the
    // turn's requests; returns false when the connection was torn down meanwhile.
    bool dispatchWaiting(int &requestsThisTurn);
    // The budget that MaxHeldBytes bounds; answered and waiting requests only for `outstandingBytes`.
    qint64 heldBytes() const;
    qint64 outstandingBytes() const;
    // The client sends on and leaves its answers unread past the budget, or
    // pipelines more requests than a turn takes.
    bool isHeldBack() const;
    void dropWaiting();
    void onDisconnected();
    // Returns false when this connection was torn down while handing an event over.
    bool dispatch(RequestParser::Event &event);
    void startExchange(RequestParser::Head &head);
    void refuse(int statusCode, const QByteArray &reason = QByteArray());
    void holdOpen(int ms);
    void responseEnded(QHttpResponse *response);
    void flush();
    void release(const Exchange &exchange);
    // Queues one write (an answer's head, its body, "100 Continue") behind the others.
    void send(const QByteArray &head, const QByteArray &body = QByteArray());
    // Moves queued bytes on as far as the kernel and one chunk in the socket allow.
    void pump();
    void sendDirect();
    void feedSocket();
    // The first `bytes` of the queue have been taken.
    void consumeOutgoing(qint64 bytes);
    void dropOutgoing();
    // Bytes of the answers not yet taken by the kernel.
    qint64 unsentBytes() const;
    qint64 socketUnsent() const;
    void setLowDelay();
    void restartTimer();
    void finish();
    void releaseWhenIdle();

    QTcpSocket *m_socket;
    FloodLog *m_floodLog;
    RequestParser m_parser;
    // Parsed and not yet handed over: the client has not read the answers before them.
    std::deque<RequestParser::Event> m_waitingEvents;
    qint64 m_waitingBytes = 0;
    bool m_inputQueued = false;
    // More requests came than a turn takes, and they are not all handed over yet.
    bool m_pipelining = false;
    std::deque<Exchange> m_exchanges;
    // Answers' bytes not yet given to the socket, shared with the responses.
    std::deque<QByteArray> m_outgoing;
    // How much of the first of them has already gone.
    qint64 m_outgoingOffset = 0;
    qint64 m_outgoingBytes = 0;
    // Closing: the hang-up waits until the queued answers are out.
    bool m_hangUpWhenSent = false;
    // The exchange whose body is still arriving.
    QPointer<QHttpRequest> m_receiving;
    QBasicTimer m_timer;
    QBasicTimer m_headTimer;
    // A route's own bound on the answer it works on: the time-out waits for it.
    QDeadlineTimer m_heldUntil;
    // No request head is in progress: the next byte starts one.
    bool m_betweenRequests = false;
    int m_timeOutMs;
    // TLS: every byte goes through the socket's encryption.
    bool m_encrypted;
    bool m_closing = false;
    // A request was refused: nothing more is read from this client.
    bool m_refused = false;
    bool m_gone = false;
    // Something went out already, so Nagle's delay could hold the next write back.
    bool m_wrote = false;
    bool m_lowDelay = false;
};

} // namespace server
} // namespace qhttp

#endif // QHTTPCONNECTION_H
