#include "qhttpconnection.h"

#include "floodlog.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"

#include <QSslSocket>
#include <QTimerEvent>

#include <sys/socket.h>
#include <sys/uio.h>

namespace qhttp {
namespace server {

namespace {
const QByteArray ContinueLine = QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n");
// Looked up for every request: made once.
const QByteArray ConnectionHeader(HeaderName::Connection);
const QByteArray ExpectHeader(HeaderName::Expect);
// What the socket takes in ahead of the parser; counted in the client's budget.
constexpr qint64 ReadBufferBytes = 64 * 1024;
// Parsed at a time: a slice of small pipelined requests makes a bounded number of events.
constexpr qint64 ReadSliceBytes = 4 * 1024;
// Pieces of the queue handed to the kernel in one system call.
constexpr int MaxGather = 16;
// What the kernel is given straight in one turn of the event loop: it copies
// as much as its buffer takes (several MB on loopback), tens of ms at once.
constexpr qint64 DirectBytesPerTurn = 1024 * 1024;

bool asksToClose(const QHttpResponse &response)
{
    return response.header(ConnectionHeader).toLower().contains("close");
}

qint64 eventBytes(const RequestParser::Event &event)
{
    qint64 bytes = event.body.size() + event.head.target.size();
    for (auto it = event.head.headers.cbegin(); it != event.head.headers.cend(); ++it)
        bytes += it.key().size() + it.value().size();
    return bytes + (event.kind == RequestParser::EventKind::Head ? QHttpConnection::RequestCostBytes : 0);
}
} // namespace

QHttpConnection::QHttpConnection(QTcpSocket *socket, int timeOutMs, FloodLog *floodLog, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_floodLog(floodLog)
    , m_timeOutMs(timeOutMs)
    , m_encrypted(qobject_cast<QSslSocket *>(socket) != nullptr)
{
    // The handshake writes before the first answer.
    if (m_encrypted)
        setLowDelay();
    socket->setParent(this);
    // What one read takes in is bounded; the parser's own limits do the rest.
    socket->setReadBufferSize(ReadBufferBytes);
    connect(socket, &QTcpSocket::readyRead, this, &QHttpConnection::takeInput);
    connect(socket, &QTcpSocket::bytesWritten, this, &QHttpConnection::onBytesWritten);
    // Encrypted bytes wait in the socket beneath until the kernel takes them.
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &QHttpConnection::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &QHttpConnection::onDisconnected);
    restartTimer();
    m_headTimer.start(HeadTimeOutMs, this);
}

QHttpConnection::~QHttpConnection() = default;

void QHttpConnection::takeInput()
{
    if (m_closing || m_gone || m_refused || m_parser.isFinished()) {
        // Nothing more is served; read on only to see the hang-up.
        if (m_waitingEvents.empty())
            m_socket->readAll();
        return;
    }
    QPointer<QHttpConnection> self(this);
    int requestsThisTurn = 0;
    while (true) {
        if (!dispatchWaiting(requestsThisTurn) || !self)
            return;
        if (m_closing || m_refused || m_parser.isFinished())
            return;
        // Held back until the client reads its answers, or the turn is over.
        if (!m_waitingEvents.empty() || m_socket->bytesAvailable() == 0 || heldBytes() > MaxHeldBytes)
            break;
        parseSlice();
    }
    if (!hasInput())
        m_pipelining = false;
    if (isHeldBack())
        emit heldBack();
}

void QHttpConnection::takeInputLater()
{
    if (m_inputQueued)
        return;
    m_inputQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_inputQueued = false;
            takeInput();
        },
        Qt::QueuedConnection);
}

bool QHttpConnection::hasInput() const
{
    return !m_waitingEvents.empty() || m_socket->bytesAvailable() > 0;
}

void QHttpConnection::parseSlice()
{
    const QByteArray bytes = m_socket->read(ReadSliceBytes);
    if (m_betweenRequests && !bytes.isEmpty()) {
        m_betweenRequests = false;
        m_headTimer.start(HeadTimeOutMs, this);
    }
    m_parser.feed(bytes.constData(), size_t(bytes.size()));
    std::vector<RequestParser::Event> events = m_parser.takeEvents();
    for (RequestParser::Event &event : events) {
        m_waitingBytes += eventBytes(event);
        m_waitingEvents.push_back(std::move(event));
    }
}

bool QHttpConnection::dispatchWaiting(int &requestsThisTurn)
{
    while (!m_waitingEvents.empty()) {
        // Answers pile up unread (pipelined requests on a kept connection): the next waits.
        if (outstandingBytes() > MaxHeldBytes)
            return true;
        if (m_waitingEvents.front().kind == RequestParser::EventKind::Head) {
            if (requestsThisTurn == RequestsPerTurn) {
                m_pipelining = true;
                takeInputLater();
                return true;
            }
            ++requestsThisTurn;
        }
        RequestParser::Event event = std::move(m_waitingEvents.front());
        m_waitingEvents.pop_front();
        m_waitingBytes -= eventBytes(event);
        if (!dispatch(event))
            return false;
        // After a refusal the requests behind it are never answered, so they
        // are not handed over either.
        if (m_closing || m_refused) {
            dropWaiting();
            return true;
        }
    }
    if (m_parser.errorStatus() != 0 && !m_refused)
        refuse(m_parser.errorStatus());
    return true;
}

qint64 QHttpConnection::outstandingBytes() const
{
    return unsentBytes() + qint64(m_exchanges.size()) * RequestCostBytes;
}

qint64 QHttpConnection::heldBytes() const
{
    return outstandingBytes() + m_waitingBytes + m_socket->bytesAvailable();
}

bool QHttpConnection::isHeldBack() const
{
    return m_pipelining || (hasInput() && unsentBytes() > 0 && heldBytes() > MaxHeldBytes);
}

void QHttpConnection::dropWaiting()
{
    m_waitingEvents.clear();
    m_waitingBytes = 0;
}

void QHttpConnection::onBytesWritten()
{
    // A client still reading a long answer is not idle, and gets somewhere.
    restartTimer();
    emit progressed();
    if (socketUnsent() == 0)
        pump();
    if (hasInput())
        takeInput();
}

bool QHttpConnection::dispatch(RequestParser::Event &event)
{
    // A receiver may spin a nested event loop in which this connection is deleted.
    QPointer<QHttpConnection> self(this);
    switch (event.kind) {
    case RequestParser::EventKind::Head:
        m_headTimer.stop();
        m_betweenRequests = false;
        startExchange(event.head);
        if (self)
            emit progressed();
        break;
    case RequestParser::EventKind::Body:
        if (m_receiving) {
            const int refusal = m_receiving->receiveChunk(event.body);
            if (refusal != 0 && self)
                refuse(refusal);
        }
        break;
    case RequestParser::EventKind::Complete:
        m_betweenRequests = true;
        if (QHttpRequest *request = m_receiving) {
            m_receiving = nullptr;
            request->receiveEnd();
        }
        break;
    }
    return !self.isNull();
}

void QHttpConnection::startExchange(RequestParser::Head &head)
{
    // Requests nobody answers would otherwise pile up for as long as the client sends them.
    if (m_exchanges.size() >= size_t(MaxPendingExchanges)) {
        if (m_floodLog->note("HTTP client with too many requests waiting refused"))
            qWarning("HTTP client %s has %d requests waiting: refused, nothing more is read",
                     qPrintable(m_socket->peerAddress().toString()), MaxPendingExchanges);
        m_receiving = nullptr;
        refuse(ESTATUS_SERVICE_UNAVAILABLE);
        return;
    }
    restartTimer();
    Exchange exchange;
    exchange.keepAlive = head.keepAlive;
    exchange.http10 = head.httpMajor == 1 && head.httpMinor == 0;
    auto *request = new QHttpRequest(THttpMethod(head.method), head.target, head.headers, m_socket->peerAddress(),
                                     this);
    auto *response = new QHttpResponse(head.method == EHTTP_HEAD, this);
    exchange.request = request;
    exchange.response = response;
    m_exchanges.push_back(exchange);
    m_receiving = request;
    if (m_exchanges.size() == 1 && head.headers.value(ExpectHeader).toLower() == "100-continue")
        send(ContinueLine);
    emit newRequest(request, response);
}

void QHttpConnection::refuse(int statusCode, const QByteArray &reason)
{
    m_refused = true;
    QHttpResponse *target = nullptr;
    if (m_receiving) {
        for (Exchange &exchange : m_exchanges) {
            if (exchange.request == m_receiving) {
                exchange.keepAlive = false;
                target = exchange.response;
            }
        }
        m_receiving = nullptr;
        if (!target) {
            // Its answer has already gone out; all that is left is to hang up.
            m_closing = true;
            flush();
            return;
        }
    }
    if (!target) {
        Exchange exchange;
        exchange.keepAlive = false;
        target = new QHttpResponse(false, this);
        exchange.response = target;
        m_exchanges.push_back(exchange);
    }
    target->endByKit(statusCode, reason);
}

void QHttpConnection::turnAway()
{
    m_headTimer.stop();
    refuse(ESTATUS_SERVICE_UNAVAILABLE, QByteArrayLiteral("Local server busy: try again later"));
}

bool QHttpConnection::isServing() const
{
    if (m_gone || isHeldBack())
        return false;
    return unsentBytes() > 0 || m_exchanges.size() > (m_receiving ? 1u : 0u);
}

void QHttpConnection::holdOpen(int ms)
{
    m_heldUntil.setRemainingTime(ms);
    restartTimer();
}

void QHttpConnection::responseEnded(QHttpResponse *)
{
    flush();
}

void QHttpConnection::flush()
{
    while (!m_exchanges.empty()) {
        Exchange exchange = m_exchanges.front();
        if (exchange.response && !exchange.response->isFinished())
            break;
        m_exchanges.pop_front();
        QPointer<QHttpResponse> response = exchange.response;
        if (!response || m_closing || m_gone) {
            release(exchange);
            continue;
        }
        const bool closeAfter = !exchange.keepAlive || asksToClose(*response);
        send(response->head(closeAfter, exchange.http10 && !closeAfter), response->wireBody());
        if (closeAfter)
            finish();
        // Hung up with nothing else pending: the connection is deleted on the next
        // turn, and the exchange with it, without two more events of its own.
        if (!m_gone || !m_exchanges.empty())
            release(exchange);
        emit response->done(closeAfter);
        emit progressed();
    }
    if (m_exchanges.empty())
        releaseWhenIdle();
    // An answer given later may make room for what the client sent meanwhile.
    if (!m_gone && !m_closing && hasInput())
        takeInputLater();
}

void QHttpConnection::release(const Exchange &exchange)
{
    if (exchange.request)
        exchange.request->deleteLater();
    if (exchange.response)
        exchange.response->deleteLater();
}

void QHttpConnection::send(const QByteArray &head, const QByteArray &body)
{
    if (m_wrote)
        setLowDelay();
    m_wrote = true;
    for (const QByteArray &bytes : {head, body}) {
        if (bytes.isEmpty())
            continue;
        m_outgoing.push_back(bytes);
        m_outgoingBytes += bytes.size();
    }
    if (socketUnsent() == 0)
        pump();
}

// The socket copies whatever it is given into its own buffer, so a whole body
// written at once would be copied whole on this thread: it gets one chunk at a
// time, the next once it has drained (bytesWritten).
void QHttpConnection::pump()
{
    if (m_gone || m_socket->state() != QAbstractSocket::ConnectedState) {
        dropOutgoing();
        return;
    }
    if (!m_encrypted)
        sendDirect();
    feedSocket();
    if (m_hangUpWhenSent && m_outgoing.empty()) {
        m_hangUpWhenSent = false;
        // Sent now rather than on the next turn of the event loop, so the
        // hang-up follows at once instead of waiting for the write to drain.
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
}

// A plain socket with nothing buffered gets the queue straight into the kernel,
// no copy of ours: Qt's buffered write would also arm and disarm a write
// notifier (a wake-up of the event loop each) for every answer. What the kernel
// does not take, or any error, goes the buffered way, which reports and closes.
// Nagle's delay only holds back a write that follows unacknowledged data, so
// the first answer of a connection, which most get alone, goes out without the
// system call that turns the delay off.
void QHttpConnection::sendDirect()
{
    const int descriptor = int(m_socket->socketDescriptor());
    size_t budget = size_t(DirectBytesPerTurn);
    while (!m_outgoing.empty() && budget > 0) {
        iovec pieces[MaxGather];
        int count = 0;
        size_t wanted = 0;
        for (auto it = m_outgoing.cbegin(); it != m_outgoing.cend() && count < MaxGather && wanted < budget;
             ++it, ++count) {
            const qint64 skip = count == 0 ? m_outgoingOffset : 0;
            pieces[count].iov_base = const_cast<char *>(it->constData() + skip);
            pieces[count].iov_len = qMin(size_t(it->size() - skip), budget - wanted);
            wanted += pieces[count].iov_len;
        }
        msghdr message = {};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        const ssize_t written = ::sendmsg(descriptor, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written <= 0)
            return;
        consumeOutgoing(written);
        budget -= size_t(written);
        if (size_t(written) < wanted)
            return;
    }
}

void QHttpConnection::feedSocket()
{
    qint64 room = ChunkBytes - socketUnsent();
    while (!m_outgoing.empty() && room > 0) {
        setLowDelay();
        const QByteArray &front = m_outgoing.front();
        const qint64 taken = qMin(room, front.size() - m_outgoingOffset);
        m_socket->write(front.constData() + m_outgoingOffset, taken);
        consumeOutgoing(taken);
        room -= taken;
    }
}

void QHttpConnection::consumeOutgoing(qint64 bytes)
{
    while (bytes > 0) {
        const qint64 taken = qMin(bytes, m_outgoing.front().size() - m_outgoingOffset);
        m_outgoingOffset += taken;
        m_outgoingBytes -= taken;
        bytes -= taken;
        if (m_outgoingOffset == m_outgoing.front().size()) {
            m_outgoing.pop_front();
            m_outgoingOffset = 0;
        }
    }
}

void QHttpConnection::dropOutgoing()
{
    m_outgoing.clear();
    m_outgoingOffset = 0;
    m_outgoingBytes = 0;
    m_hangUpWhenSent = false;
}

qint64 QHttpConnection::unsentBytes() const
{
    return m_outgoingBytes + socketUnsent();
}

qint64 QHttpConnection::socketUnsent() const
{
    if (!m_encrypted)
        return m_socket->bytesToWrite();
    return m_socket->bytesToWrite() + static_cast<QSslSocket *>(m_socket)->encryptedBytesToWrite();
}

void QHttpConnection::setLowDelay()
{
    if (m_lowDelay)
        return;
    m_lowDelay = true;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void QHttpConnection::restartTimer()
{
    if (m_timeOutMs > 0)
        m_timer.start(int(qMax<qint64>(m_timeOutMs, m_heldUntil.remainingTime())), this);
}

void QHttpConnection::finish()
{
    if (m_closing)
        return;
    m_closing = true;
    m_receiving = nullptr;
    if (!m_outgoing.empty()) {
        m_hangUpWhenSent = true;
        return;
    }
    m_socket->flush();
    m_socket->disconnectFromHost();
}

void QHttpConnection::releaseWhenIdle()
{
    m_heldUntil = QDeadlineTimer();
    if (m_gone)
        deleteLater();
    else if (!m_closing)
        restartTimer();
}

void QHttpConnection::onDisconnected()
{
    m_gone = true;
    dropOutgoing();
    dropWaiting();
    // Its body's share of the budget comes back now, not when a handler that
    // waits for the end gives up.
    if (m_receiving)
        m_receiving->dropUnfinishedBody();
    m_receiving = nullptr;
    if (m_exchanges.empty())
        deleteLater();
}

void QHttpConnection::drop()
{
    m_timer.stop();
    m_headTimer.stop();
    m_closing = true;
    m_receiving = nullptr;
    m_gone = true;
    dropOutgoing();
    dropWaiting();
    m_socket->abort();
    deleteLater();
}

void QHttpConnection::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_headTimer.timerId()) {
        if (m_floodLog->note("HTTP client with no whole request head in time hung up on"))
            qWarning("HTTP client %s sent no whole request head within %d ms: hung up on",
                     qPrintable(m_socket->peerAddress().toString()), HeadTimeOutMs);
        drop();
        return;
    }
    if (event->timerId() != m_timer.timerId())
        return QObject::timerEvent(event);
    m_timer.stop();
    finish();
    m_gone = true;
    deleteLater();
}

} // namespace server
} // namespace qhttp
