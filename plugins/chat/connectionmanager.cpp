#include "connectionmanager.h"

#include "chatanswers.h"
#include "chatwords.h"
#include "linksecurity.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

constexpr int PingIntervalMs = 12000;
// Qt's web socket has no time-out of its own: a server that takes the TCP
// connection and never answers the upgrade would hold the link for ever.
constexpr int OpenTimeoutMs = 10000;
const QString Writer = QStringLiteral("ConnectionManager");

QString word(const char *text)
{
    return QLatin1String(text);
}

} // namespace

ConnectionManager::ConnectionManager(QObject *parent)
    : QObject(parent)
    , socket(QString(), QWebSocketProtocol::VersionLatest)
{
    reconnectTimer.setSingleShot(true);
    pingTimer.setInterval(PingIntervalMs);
    openTimer.setSingleShot(true);
    openTimer.setInterval(OpenTimeoutMs);
    socket.setMaxAllowedIncomingFrameSize(quint64(MaxIncomingFrameBytes));
    socket.setMaxAllowedIncomingMessageSize(quint64(MaxIncomingFrameBytes));
    connect(&socket, &QWebSocket::connected, this, &ConnectionManager::onConnected);
    connect(&socket, &QWebSocket::disconnected, this, &ConnectionManager::onDisconnected);
    connect(&socket, &QWebSocket::textMessageReceived, this, &ConnectionManager::onTextMessageReceived);
    connect(&socket, QOverload<const QList<QSslError> &>::of(&QWebSocket::sslErrors), this,
            &ConnectionManager::onSslErrors);
    connect(&socket, &QWebSocket::pong, this, &ConnectionManager::onPong);
    connect(&reconnectTimer, &QTimer::timeout, this, &ConnectionManager::reconnect);
    connect(&pingTimer, &QTimer::timeout, this, &ConnectionManager::onPingTimeOut);
    connect(&openTimer, &QTimer::timeout, this, &ConnectionManager::onOpenTimeOut);
    connect(ChatAnswers::instance(), &ChatAnswers::released, this, &ConnectionManager::answerSent);
}

ConnectionManager::~ConnectionManager()
{
    pingTimer.stop();
    openTimer.stop();
    // The socket's last signals must not reach a half-destroyed link.
    socket.disconnect(this);
}

void ConnectionManager::createMainConnection(QString agentID, QString agentPassword, QString tenant, QUrl link,
                                             int reconnectTime)
{
    isMainLink = true;
    agentId = agentID;
    password = agentPassword;
    this->tenant = tenant;
    reconnectTimer.setInterval(reconnectTime * 1000);
    this->link = link;
    open();
}

void ConnectionManager::createSessionConnection(QString sessionToken, QString link, int reconnectTime)
{
    referenceSessionId = sessionToken;
    reconnectTimer.setInterval(reconnectTime * 1000);
    this->link = QUrl(link, QUrl::TolerantMode);
    open();
}

void ConnectionManager::setPingInterval(int milliseconds)
{
    pingTimer.setInterval(milliseconds);
}

void ConnectionManager::setOpenTimeout(int milliseconds)
{
    openTimer.setInterval(milliseconds);
}

void ConnectionManager::open()
{
    if (floodLog.note("Chat link opened")) {
        chat::LinkSecurity::warnIfPlainRemote(link, Writer);
        qDebug().noquote() << "ConnectionManager : connecting to" << chat::LinkSecurity::loggable(link);
    }
    socket.setSslConfiguration(chat::LinkSecurity::sslConfiguration());
    opened = true;
    openTimer.start();
    socket.open(link);
}

QString ConnectionManager::linkClass() const
{
    return word(isMainLink ? ChatWords::AgentClass : ChatWords::SessionClass);
}

void ConnectionManager::reportState(ServerState state)
{
    emit connetionState(state);
    emit connetionStateChange(QVariant(static_cast<int>(state)));
}

void ConnectionManager::onConnected()
{
    openTimer.stop();
    reportState(Connected);
    sendConnect();
    pongReceived = false;
    pingTimer.start();
    awaitedPing = sendPing();
    if (floodLog.note("Chat link heart beats started"))
        qInfo() << "Starting chat server heart beats, Every 10 second ";
}

void ConnectionManager::sendConnect()
{
    QJsonObject frame{{word(ChatWords::EventName), word(established ? ChatWords::Reconnect : ChatWords::Connect)},
                      {word(ChatWords::EventClass), linkClass()}};
    if (established)
        frame.insert(word(ChatWords::SessionId), sessionId);
    if (isMainLink) {
        frame.insert(word(ChatWords::Auth), QJsonObject{{word(ChatWords::AuthAgentId), agentId},
                                                        {word(ChatWords::AuthTenantId), tenant},
                                                        {word(ChatWords::AuthPassword), password}});
    } else {
        frame.insert(word(ChatWords::Auth), QJsonObject{{word(ChatWords::AuthReferenceSessionId), referenceSessionId}});
    }
    sendFrame(frame);
}

void ConnectionManager::sendFrame(const QJsonObject &frame)
{
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void ConnectionManager::onTextMessageReceived(QString mes)
{
    const QJsonObject frame = QJsonDocument::fromJson(mes.toUtf8()).object();
    const QString eventName = frame.value(word(ChatWords::EventName)).toString();
    const QString eventClass = frame.value(word(ChatWords::EventClass)).toString();
    const QJsonObject data = frame.value(word(ChatWords::Data)).toObject();
    if (eventName == word(ChatWords::Connected)) {
        sessionId = frame.value(word(ChatWords::SessionId)).toString();
        if (floodLog.note("Chat session connected"))
            qInfo().noquote() << "ConnectionManager : chat session connected, Session_Token :"
                              << chat::LinkSecurity::masked(sessionId);
        emit message(eventName, eventClass, data);
        reportState(SessionConnect);
        established = true;
        return;
    }
    if (eventName == word(ChatWords::Disconnected)) {
        reportState(SessionDisconnected);
        autoReconnect = false;
        socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
        return;
    }
    emit message(eventName, eventClass, data);
}

bool ConnectionManager::sendMessage(QString event, QString eventClass, QJsonObject payload)
{
    if (sessionId.isEmpty()) {
        qCritical() << "Error : Invalid access token";
        return false;
    }
    // A frame written to a closed socket is lost; say so instead of claiming success.
    if (socket.state() != QAbstractSocket::ConnectedState) {
        qCritical() << "Error : Chat server is not connected";
        return false;
    }
    sendFrame({{word(ChatWords::EventName), event},
               {word(ChatWords::EventClass), eventClass},
               {word(ChatWords::SessionId), sessionId},
               {word(ChatWords::Data), payload}});
    return true;
}

qint64 ConnectionManager::sendTracked(QString event, QString eventClass, QJsonObject payload)
{
    if (!sendMessage(event, eventClass, payload))
        return 0;
    const qint64 mark = sendPing();
    // Unless it already waits on an earlier ping, the heart beat now waits on
    // this one: a link that died silently is known one period after the frame.
    if (pongReceived) {
        pongReceived = false;
        awaitedPing = mark;
        pingTimer.start();
    }
    return mark;
}

qint64 ConnectionManager::sendPing()
{
    socket.ping(QByteArray::number(++lastPing));
    return lastPing;
}

void ConnectionManager::closeSession()
{
    if (!established)
        return;
    sendFrame({{word(ChatWords::EventName), word(ChatWords::Disconnect)},
               {word(ChatWords::EventClass), linkClass()},
               {word(ChatWords::SessionId), sessionId},
               {word(ChatWords::Data), QJsonObject()}});
}

QString ConnectionManager::getSessionToken()
{
    return sessionId;
}

bool ConnectionManager::answerPending(QString chatId) const
{
    return ChatAnswers::instance()->isHeld(chatId);
}

void ConnectionManager::onPingTimeOut()
{
    if (!pongReceived)
        socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    pongReceived = false;
    awaitedPing = sendPing();
}

void ConnectionManager::onPong(qulonglong, QByteArray payload)
{
    const qint64 mark = payload.toLongLong();
    if (mark >= awaitedPing)
        pongReceived = true;
    if (mark > 0)
        emit delivered(mark);
}

void ConnectionManager::onOpenTimeOut()
{
    if (floodLog.note("Chat link opening unanswered"))
        qWarning().noquote() << "ConnectionManager : the chat server did not complete the opening within"
                             << openTimer.interval()
                             << "ms, the link starts again :" << chat::LinkSecurity::loggable(link);
    socket.abort();
    // A socket still looking up the host may close without a signal.
    onDisconnected();
}

void ConnectionManager::onDisconnected()
{
    // One loss per opening, however many ways the socket reports it.
    if (!opened)
        return;
    opened = false;
    openTimer.stop();
    if (socket.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData && floodLog.note("Chat server frame refused"))
        qWarning().noquote() << "ConnectionManager : a frame of the chat server over" << MaxIncomingFrameBytes
                             << "bytes was refused, the link is closed :" << chat::LinkSecurity::loggable(link);
    if (pingTimer.isActive()) {
        pongReceived = false;
        pingTimer.stop();
        if (floodLog.note("Chat link heart beats stopped"))
            qInfo() << "ConnectionManager : Stoping the Chat Server Heart beat";
    }
    reportState(Disconnected);
    if (autoReconnect)
        reconnectTimer.start();
}

void ConnectionManager::onSslErrors(QList<QSslError> errors)
{
    // The server receives the agent's password or session token: an unverified
    // peer is not talked to, the handshake fails and the link retries later.
    for (const QSslError &error : qAsConst(errors)) {
        if (floodLog.note("Chat link TLS error"))
            qWarning().noquote() << "ConnectionManager : " + error.errorString();
    }
}

void ConnectionManager::reconnect()
{
    if (pingTimer.isActive()) {
        pongReceived = false;
        pingTimer.stop();
    }
    reconnectTimer.stop();
    open();
}
