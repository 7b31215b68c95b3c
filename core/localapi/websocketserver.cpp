/*
 * Runs the local web socket server. It refuses clients whose Host is not loopback or whose Origin
 * is not allowed, and admits the rest through ConnectionGate's limit, each wrapped in a Socket and
 * kept in m_clients by id. Incoming messages wait per client in m_waiting and are handled
 * round-robin through m_turns, in time slices started by a zero-interval timer. Outgoing messages
 * and waiting bytes are checked against per-client budgets: over MaxHeldBytes a client's reading
 * is held, and over MaxUnsentBytes it is dropped. A ping timer drops clients that stay silent. The
 * certificate, key and allowed origins must be set before start().
 */
#include "localapi/websocketserver.h"

#include "localapi/socket.h"
#include "protocol/localapiwords.h"
#include "security/allowedorigins.h"
#include "security/localtls.h"
#include "socketenvelope.h"

#include "connectiongate.h"
#include "floodlog.h"
#include "memorytrim.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

#include <sys/socket.h>

namespace {
// What the system may hold for a client that does not read (its connections
// inherit it from the listening socket): left to grow, the system's buffers
// took megabytes from each such client before its budget here could see them.
constexpr int SystemSendBufferBytes = 64 * 1024;

// The Host the client used; Qt keeps it as the host of the request URL.
QByteArray hostOf(const QWebSocket &connection)
{
    // The header is returned as sent, port included, e.g. "localhost:8080".
    const QByteArray header = connection.request().rawHeader("Host");
    if (!header.isEmpty())
        return header;
    QString host = connection.requestUrl().host();
    // An IPv6 literal such as "::1" becomes "[::1]", the form it takes in a Host header.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return host.toLatin1();
}

// The accepted connection beneath a web socket of `server`: the web socket keeps it to itself.
QTcpSocket *transportOf(QWebSocketServer *server, const QWebSocket &connection)
{
    // Without the inner socket server no transport is found, and Socket::setTransport ignores a
    // null one, so that client's reading cannot be held.
    auto *accepter = server->findChild<QTcpServer *>();
    if (!accepter)
        return nullptr;
    const QList<QTcpSocket *> accepted = accepter->findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : accepted) {
        // The connection is matched to its web socket by peer address and port.
        if (socket->peerPort() == connection.peerPort() && socket->peerAddress() == connection.peerAddress())
            return socket;
    }
    return nullptr;
}
} // namespace

WebSocketServer::WebSocketServer(QObject *parent)
    : QObject(parent)
    , m_gate(new ConnectionGate(this))
    , m_floodLog(new FloodLog(this))
{
    m_unsentCheck.setInterval(UnsentCheckMs);
    connect(&m_unsentCheck, &QTimer::timeout, this, &WebSocketServer::checkUnsent);
    m_pingTimer.setInterval(PingIntervalMs);
    connect(&m_pingTimer, &QTimer::timeout, this, &WebSocketServer::pingClients);
    // With a zero interval, handling runs once control returns to the event loop, after the signal
    // that queued a message.
    m_handling.setSingleShot(true);
    m_handling.setInterval(0);
    connect(&m_handling, &QTimer::timeout, this, &WebSocketServer::handleWaiting);
}

WebSocketServer::~WebSocketServer() = default;

void WebSocketServer::setCertificateFile(QString path)
{
    m_certificateFile = path;
}

void WebSocketServer::setKeyFile(QString path)
{
    m_keyFile = path;
}

void WebSocketServer::setAllowedOrigins(AllowedOrigins *allowedOrigins)
{
    m_allowedOrigins = allowedOrigins;
}

int WebSocketServer::start(QString serverName, QWebSocketServer::SslMode mode, QHostAddress address, quint16 port)
{
    // In secure mode, unreadable certificate or key files fail start at once. The result is 1 with
    // the reason in m_error, and 0 once listening.
    m_error = mode == QWebSocketServer::SecureMode ? LocalTls::unreadable(m_certificateFile, m_keyFile) : QString();
    if (!m_error.isEmpty())
        return 1;
    m_server = new QWebSocketServer(serverName, mode, this);
    m_server->setObjectName(serverName);
    m_server->setHandshakeTimeout(HandshakeTimeOutMs);
    connect(m_server, &QWebSocketServer::acceptError, this, &WebSocketServer::onAcceptError);
    // The socket server that accepts for it, where the taking of queued connections can be stopped.
    if (auto *accepter = m_server->findChild<QTcpServer *>()) {
        m_gate->setAccepting([accepter](bool accepting) { ConnectionGate::setAccepting(accepter, accepting); });
    } else {
        QWebSocketServer *server = m_server;
        m_gate->setAccepting([server](bool accepting) {
            if (accepting)
                server->resumeAccepting();
            else
                server->pauseAccepting();
        });
    }
    connect(m_server, &QWebSocketServer::originAuthenticationRequired, this,
            &WebSocketServer::onOriginAuthenticationRequired);
    // On failure m_server is cleared, so serverPort() gives 0 and close() leaves the server alone.
    if (!m_server->listen(address, port)) {
        m_error = m_server->errorString();
        m_server->deleteLater();
        m_server = nullptr;
        return 1;
    }
    // Clients that connect in a burst wait in the system's queue rather than being refused.
    ::listen(int(m_server->nativeDescriptor()), SOMAXCONN);
    ::setsockopt(int(m_server->nativeDescriptor()), SOL_SOCKET, SO_SNDBUF, &SystemSendBufferBytes,
                 sizeof SystemSendBufferBytes);
    // The TLS setup is done when the first client arrives, on the listening descriptor.
    if (mode == QWebSocketServer::SecureMode)
        m_tlsSetUp = LocalTls::configureOnFirstClient(m_server, m_server->nativeDescriptor(), m_certificateFile,
                                                      m_keyFile);
    connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketServer::onNewConnection);
    connect(m_server, &QWebSocketServer::sslErrors, this, &WebSocketServer::onSslErrors);
    // This connection is made only once listening succeeds, so onClientsIsConnected records each
    // admitted client as it is emitted.
    connect(this, &WebSocketServer::clientsIsConnected, this, &WebSocketServer::onClientsIsConnected);
    m_started = true;
    return 0;
}

void WebSocketServer::close()
{
    delete m_tlsSetUp;
    if (m_started && m_server)
        m_server->close();
}

quint16 WebSocketServer::serverPort() const
{
    return m_server && m_server->isListening() ? m_server->serverPort() : 0;
}

void WebSocketServer::addEventClass(QString eventClass)
{
    // Classes are stored lower-case, but eventToSockets and updateSubscriptions compare names
    // exactly, so only lower-case names match.
    m_allowedClasses.append(eventClass.toLower());
}

void WebSocketServer::setClientLimit(int total)
{
    m_gate->setLimit(total);
}

void WebSocketServer::setPingTimes(int intervalMs, int deadAfterMs)
{
    m_pingTimer.setInterval(intervalMs);
    // Compared with each client's silentMs() in pingClients().
    m_deadAfterMs = deadAfterMs;
}

void WebSocketServer::eventToSockets(QString eventClass, QJsonDocument message)
{
    // An event of a class never added reaches no client.
    if (!m_allowedClasses.contains(eventClass))
        return;
    // A client that cannot keep up leaves the list on the way.
    const QList<Socket *> clients = m_clients.values();
    for (Socket *socket : clients) {
        if (socket->subscriptions().contains(eventClass))
            sendTo(socket, message);
    }
}

void WebSocketServer::signalToSocket(QUuid socketId, QJsonDocument message)
{
    if (Socket *socket = m_clients.value(socketId))
        sendTo(socket, message);
}

void WebSocketServer::onNewConnection()
{
    // Every queued connection is taken on one signal.
    while (m_server && m_server->hasPendingConnections()) {
        QWebSocket *connection = m_server->nextPendingConnection();
        if (!connection)
            return;
        const QByteArray host = hostOf(*connection);
        // A client that named another host is closed before it is tracked. The flood log limits
        // how often this is logged, and only the first 200 bytes of the host are printed.
        if (!AllowedOrigins::isLocalHost(host)) {
            if (m_floodLog->note("Local web socket client of another host dropped"))
                qWarning("Local web socket client dropped: host \"%s\" is not a loopback name",
                         host.left(200).constData());
            connection->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Host not allowed"));
            connection->deleteLater();
            continue;
        }
        // With both limits equal, a single frame may carry a whole message. A larger message
        // closes the client with too-much-data, which onClientsIsDisconnected logs.
        connection->setMaxAllowedIncomingMessageSize(quint64(MaxIncomingMessageBytes));
        connection->setMaxAllowedIncomingFrameSize(quint64(MaxIncomingMessageBytes));
        // A missing query gives one empty name. Names are not checked against the allowed classes
        // here, since eventToSockets filters by allowed class first.
        const QStringList subscriptions = QUrlQuery(connection->requestUrl())
                                              .queryItemValue(QLatin1String(LocalApi::SubscribeEventsQuery))
                                              .split(QLatin1Char(','));
        auto *socket = new Socket(connection, subscriptions, this);
        socket->setTransport(transportOf(m_server, *connection));
        // The gate gets a way to evict this client and a test of whether it still answers pings. A
        // refused Socket is deleted, and its destructor deletes the connection later.
        if (!m_gate->admit(
                socket, [this, socket] { dropClient(socket); }, [socket] { return socket->answersPings(); })) {
            connection->close(QWebSocketProtocol::CloseCodeBadOperation,
                              QStringLiteral("Local server busy: try again later"));
            delete socket;
            continue;
        }
        // An answered ping counts as progress to the gate.
        connect(socket, &QWebSocket::pong, m_gate, [this, socket] { m_gate->progressed(socket); });
        connect(socket, &Socket::disconnected, this, &WebSocketServer::onClientsIsDisconnected);
        connect(socket, &Socket::textMessageReceived, this, &WebSocketServer::onTextMessageReceived);
        connect(socket, &Socket::progressed, this, &WebSocketServer::keepWithinBudget);
        // A client that answers at once is never dropped for a newcomer.
        socket->ping();
        emit clientsIsConnected(socket);
    }
}

void WebSocketServer::onClientsIsConnected(Socket *socket)
{
    m_clients.insert(socket->socketId(), socket);
    // The unsent check restarts with each new client.
    m_unsentCheck.start();
    if (!m_pingTimer.isActive())
        m_pingTimer.start();
}

void WebSocketServer::onClientsIsDisconnected(QUuid socketId, QString reason, QWebSocketProtocol::CloseCode code)
{
    if (code == QWebSocketProtocol::CloseCodeTooMuchData
        && m_floodLog->note("Local web socket client of too large a message closed"))
        qWarning("Local web socket client closed: it sent a message over %lld bytes (%s)", MaxIncomingMessageBytes,
                 qUtf8Printable(reason));
    // Waiting messages are kept, so a client that left on its own is still heard. A client removed
    // earlier by dropClient is simply absent.
    m_clients.remove(socketId);
    MemoryTrim::soon();
    // The timers run only while at least one client is tracked.
    if (m_clients.isEmpty()) {
        m_unsentCheck.stop();
        m_pingTimer.stop();
    }
}

void WebSocketServer::onTextMessageReceived(QString message, QUuid socketId)
{
    Socket *sender = m_clients.value(socketId);
    // A client that is no longer tracked, or that keepsUp drops here, adds nothing.
    if (!sender || !keepsUp(sender))
        return;
    // The socket hands over everything it read in one go: the messages wait here
    // so that the window is never held for a whole burst, and once they are over
    // the client's budget nothing more is read from it.
    Waiting &waiting = m_waiting[socketId];
    if (waiting.messages.isEmpty())
        m_turns.enqueue(socketId);
    // A message costs its UTF-16 size plus a fixed overhead, e.g. 100 characters cost 200 +
    // MessageCostBytes.
    waiting.bytes += message.size() * qint64(sizeof(QChar)) + MessageCostBytes;
    waiting.messages.enqueue(message);
    keepWithinBudget(sender);
    // A client over its budget gets nowhere, however much it sends.
    if (!sender->isReadingHeld())
        m_gate->progressed(sender);
    if (!m_handling.isActive())
        m_handling.start();
}

void WebSocketServer::handleWaiting()
{
    QElapsedTimer slice;
    slice.start();
    // A client with thousands of messages waiting holds up nobody else: each gets one a turn.
    for (int turns = m_turns.size(); turns > 0 && slice.elapsed() < HandlingSliceMs; --turns) {
        const QUuid socketId = m_turns.dequeue();
        // A dropped client's messages went with it; one that left on its own is still heard.
        auto waiting = m_waiting.find(socketId);
        if (waiting == m_waiting.end())
            continue;
        const QString message = waiting->messages.dequeue();
        // Bytes are taken off before handling, so the budget check below can release a held
        // client.
        waiting->bytes -= message.size() * qint64(sizeof(QChar)) + MessageCostBytes;
        if (waiting->messages.isEmpty())
            m_waiting.erase(waiting);
        else
            m_turns.enqueue(socketId);
        handleMessage(socketId, message);
        if (Socket *socket = m_clients.value(socketId))
            keepWithinBudget(socket);
    }
    if (!m_turns.isEmpty())
        m_handling.start();
}

void WebSocketServer::handleMessage(const QUuid &socketId, const QString &message)
{
    // Text that is not JSON still goes out, as a null document, and its empty object updates no
    // subscriptions.
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    emit signalFromSockets(socketId, document);
    const QJsonObject object = document.object();
    if (object.value(QLatin1String(LocalApi::EventClassKey)).toString() == QLatin1String(LocalApi::SocketClass))
        updateSubscriptions(socketId, object);
}

void WebSocketServer::updateSubscriptions(const QUuid &socketId, const QJsonObject &object)
{
    Socket *socket = m_clients.value(socketId);
    if (!socket)
        return;
    QJsonArray accepted;
    QStringList subscriptions;
    const QJsonArray requested =
        object.value(QLatin1String(LocalApi::PayloadKey)).toObject().value(QLatin1String(LocalApi::EventsKey)).toArray();
    for (const QJsonValue &value : requested) {
        // The requested list replaces the old subscriptions entirely. Non-strings and unknown
        // classes are left out silently, and the reply names only the accepted classes.
        if (value.isString() && m_allowedClasses.contains(value.toString())) {
            subscriptions << value.toString();
            accepted.append(value);
        }
    }
    socket->setSubscriptions(subscriptions);
    sendTo(socket, buildSocketReply(SocketStatus::Ok, QLatin1String(LocalApi::SocketClass),
                                    QLatin1String(LocalApi::RegisterEventsReply),
                                    {{QLatin1String(LocalApi::EventsKey), accepted}}, QString()));
}

void WebSocketServer::onSslErrors(QList<QSslError> error)
{
    for (const QSslError &sslError : qAsConst(error)) {
        if (m_floodLog->note("Local web socket TLS error"))
            qWarning("WebSocketServer Error: Ssl error, %s", qUtf8Printable(sslError.errorString()));
    }
}

void WebSocketServer::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator)
{
    const QByteArray origin = authenticator->origin().toUtf8();
    // A handshake without an Origin is allowed. Without an AllowedOrigins, nothing else is.
    const bool allowed = origin.isEmpty() || (m_allowedOrigins && m_allowedOrigins->allows(origin));
    if (!allowed && m_floodLog->note("Local web socket handshake of an origin not allowed refused"))
        qWarning("Local web socket handshake refused: origin \"%s\" is not allowed", origin.left(200).constData());
    authenticator->setAllowed(allowed);
}

void WebSocketServer::sendTo(Socket *socket, const QJsonDocument &message)
{
    // The check runs both before and after sending, because the new message can push the client
    // over the unsent limit, which drops it.
    if (!keepsUp(socket))
        return;
    socket->sendTextMessage(QString::fromUtf8(message.toJson(QJsonDocument::Compact)));
    if (keepsUp(socket))
        keepWithinBudget(socket);
}

qint64 WebSocketServer::heldBytes(Socket *socket) const
{
    return m_waiting.value(socket->socketId()).bytes + socket->bufferedBytes();
}

void WebSocketServer::keepWithinBudget(Socket *socket)
{
    // A dropped client leads to no gate notice and no change in reading.
    if (!m_clients.contains(socket->socketId()))
        return;
    const bool over = heldBytes(socket) > MaxHeldBytes;
    // Reading is held while over the budget and released as soon as the client is back within it.
    socket->holdReading(over);
    // Held back by its own doing: a newcomer to a full server may take its place.
    if (over)
        m_gate->heldBack(socket);
}

bool WebSocketServer::keepsUp(Socket *socket)
{
    const qint64 unsent = socket->unsentBytes();
    if (unsent <= MaxUnsentBytes)
        return true;
    if (m_floodLog->note("Local web socket client leaving too much unread dropped"))
        qWarning("Local web socket client dropped: %lld bytes sent to it are still unread", unsent);
    dropClient(socket);
    return false;
}

void WebSocketServer::dropClient(Socket *socket)
{
    // The client's waiting messages are thrown away. Its later disconnected signal finds nothing
    // left to remove.
    m_clients.remove(socket->socketId());
    m_waiting.remove(socket->socketId());
    socket->drop();
    MemoryTrim::soon();
}

void WebSocketServer::pingClients()
{
    const QList<Socket *> clients = m_clients.values();
    for (Socket *socket : clients) {
        // Silence ends with a matching pong or a message. A client silent for m_deadAfterMs or
        // longer is dropped instead of pinged.
        if (socket->silentMs() < m_deadAfterMs) {
            socket->ping();
            continue;
        }
        if (m_floodLog->note("Local web socket client answering no ping dropped"))
            qWarning("Local web socket client dropped: no answer to pings for %lld ms", socket->silentMs());
        dropClient(socket);
    }
}

void WebSocketServer::checkUnsent()
{
    const QList<Socket *> clients = m_clients.values();
    for (Socket *socket : clients) {
        // This periodic pass drops clients whose unread backlog stays over the limit and
        // re-evaluates whether reading stays held.
        if (keepsUp(socket))
            keepWithinBudget(socket);
    }
}

// Out of open files: rest instead of spinning on a socket that cannot be accepted.
void WebSocketServer::onAcceptError(QAbstractSocket::SocketError error)
{
    qWarning("Local web socket server cannot accept a client (error %d): accepting rests for %d ms", int(error),
             ConnectionGate::AcceptPauseMs);
    // The gate stops accepting for this long and then resumes.
    m_gate->rest(ConnectionGate::AcceptPauseMs);
}
