#include "localapi/socket.h"

#include <QEvent>
#include <QRandomGenerator>

namespace {
// The most a frame's head adds to its payload.
constexpr qint64 FrameHeadBytes = 14;
} // namespace

Socket::Socket(QWebSocket *connection, const QStringList &subscriptions, QObject *parent)
    : QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent)
    , m_connection(connection)
    , m_socketId(QUuid::createUuid())
    , m_subscriptions(subscriptions)
{
    connect(connection, &QWebSocket::disconnected, this, &Socket::onDisconnected);
    connect(connection, &QWebSocket::textMessageReceived, this, &Socket::ontextMessageReceived);
    connect(connection, &QWebSocket::pong, this, &Socket::onPong);
    connect(connection, &QWebSocket::bytesWritten, this, [this] { emit progressed(this); });
    connection->setReadBufferSize(ReadAheadBytes);
    m_heard.start();
}

Socket::~Socket()
{
    if (m_connection)
        m_connection->deleteLater();
}

void Socket::sendTextMessage(QString message)
{
    if (m_connection)
        m_connection->sendTextMessage(message);
}

qint64 Socket::unsentBytes() const
{
    return m_connection ? m_connection->bytesToWrite() : 0;
}

qint64 Socket::bufferedBytes() const
{
    if (!m_connection)
        return 0;
    // Past the read-ahead only a frame still arriving: it is taken once whole, never held.
    return m_connection->bytesToWrite() + (m_transport ? qMin(m_transport->bytesAvailable(), ReadAheadBytes) : 0);
}

void Socket::setTransport(QTcpSocket *transport)
{
    if (!m_connection || !transport)
        return;
    m_transport = transport;
    // The web socket's own reads are queued calls on it: while held, they are put off here.
    m_connection->installEventFilter(this);
    // Queued after the web socket's read, so it runs once that read is done.
    connect(transport, &QTcpSocket::readyRead, this, &Socket::afterRead, Qt::QueuedConnection);
}

void Socket::holdReading(bool held)
{
    if (held == m_readingHeld || !m_transport)
        return;
    m_readingHeld = held;
    if (!held)
        askForMore();
    if (held || !m_readPutOff)
        return;
    m_readPutOff = false;
    // The web socket reads again on its connection's signal, as it does when bytes arrive.
    emit m_transport->readyRead();
}

void Socket::askForMore()
{
    // Peeking past what the buffer holds asks the connection itself, which reads on.
    const qint64 buffered = m_transport->bytesAvailable();
    if (buffered < m_connection->readBufferSize())
        m_transport->peek(buffered + 1);
}

bool Socket::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_connection || !m_readingHeld || event->type() != QEvent::MetaCall)
        return QWebSocket::eventFilter(watched, event);
    m_readPutOff = true;
    return true;
}

void Socket::afterRead()
{
    if (!m_connection || !m_transport || m_readingHeld)
        return;
    // A frame larger than the read-ahead would never be whole: the buffer grows for it,
    // and shrinks again once it has been taken.
    const qint64 limit = m_connection->readBufferSize();
    const qint64 waiting = m_transport->bytesAvailable();
    // The frame's head has already been taken from what the connection holds.
    if (waiting + FrameHeadBytes >= limit && limit == ReadAheadBytes)
        m_connection->setReadBufferSize(qint64(m_connection->maxAllowedIncomingFrameSize()) + FrameHeadBytes);
    else if (waiting < ReadAheadBytes && limit > ReadAheadBytes)
        m_connection->setReadBufferSize(ReadAheadBytes);
    askForMore();
    emit progressed(this);
}

void Socket::drop()
{
    if (m_connection)
        m_connection->abort();
}

void Socket::ping()
{
    if (!m_connection)
        return;
    if (m_pingPayload.isEmpty()) {
        const quint64 nonce = QRandomGenerator::global()->generate64();
        m_pingPayload = QByteArray(reinterpret_cast<const char *>(&nonce), sizeof nonce).toHex();
        m_pingSent.start();
    }
    m_connection->ping(m_pingPayload);
}

void Socket::onPong(quint64 elapsedTime, const QByteArray &payload)
{
    if (m_pingPayload.isEmpty() || payload != m_pingPayload)
        return;
    m_pingPayload.clear();
    m_answered = true;
    m_heard.start();
    // Heard as the web socket's own pong.
    emit pong(elapsedTime, payload);
}

bool Socket::answersPings() const
{
    return m_answered && (m_pingPayload.isEmpty() || m_pingSent.elapsed() < PingAnswerMs);
}

void Socket::close(QWebSocketProtocol::CloseCode closeCode, QString reason)
{
    if (m_connection)
        m_connection->close(closeCode, reason);
}

void Socket::onDisconnected()
{
    emit disconnected(m_socketId, m_connection ? m_connection->closeReason() : QString(),
                      m_connection ? m_connection->closeCode() : QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    deleteLater();
}

void Socket::ontextMessageReceived(QString message)
{
    m_heard.start();
    emit textMessageReceived(message, m_socketId);
}
