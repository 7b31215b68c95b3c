/*
 * Owns one web socket to the server and two repeating timers. The reconnect timer calls open every
 * interval until a connection is made, and is started again on each drop while auto-reconnect is
 * on. The ping timer starts on connecting when pings are enabled; it closes the socket when no
 * pong has come since its last tick, which leads back through the drop handling. Connection state
 * reaches the owner through the connected, disconnected and text message signals, and an invalid
 * URL through pushNotification.
 */
#include "serverlink/serverconnection.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>

namespace {

constexpr int InitialTimerMs = 10000;

} // namespace

ServerConnection::ServerConnection(LogTag log, QObject *parent)
    : QObject(parent)
    , m_log(std::move(log))
{
    // The lower-case application name is sent as the socket's origin, and the socket is a child of
    // this object.
    m_webSocket = new QWebSocket(QCoreApplication::applicationName().toLower(), QWebSocketProtocol::Version13, this);
    m_reconnectTimer = new QTimer(this);
    // Both timers start at 10 s until setReconnectSeconds or a connection sets their real
    // intervals.
    m_reconnectTimer->setInterval(InitialTimerMs);
    m_pingTimer = new QTimer(this);
    m_pingTimer->setInterval(InitialTimerMs);

    connect(m_reconnectTimer, &QTimer::timeout, this, &ServerConnection::onReconnect);
    connect(m_pingTimer, &QTimer::timeout, this, &ServerConnection::onPingTimeOut);
    connect(m_webSocket, &QWebSocket::connected, this, &ServerConnection::onConnected);
    connect(m_webSocket, &QWebSocket::disconnected, this, &ServerConnection::onDisconnected);
    connect(m_webSocket, &QWebSocket::textMessageReceived, this, &ServerConnection::textMessageReceived);
    // A pong only sets the flag; onPingTimeOut reads it and clears it once per tick.
    connect(m_webSocket, &QWebSocket::pong, this, [this] { m_pongReceived = true; });
    connect(m_webSocket, QOverload<const QList<QSslError> &>::of(&QWebSocket::sslErrors), this,
            &ServerConnection::onSslErrors);
}

void ServerConnection::setReconnectSeconds(int seconds)
{
    m_reconnectSeconds = seconds;
    // For example, 5 seconds gives a 5000 ms interval.
    m_reconnectTimer->setInterval(seconds * 1000);
}

void ServerConnection::setTls(bool ignoreErrors, const QList<QSslCertificate> &caCertificates)
{
    m_ignoreSslErrors = ignoreErrors;
    m_caCertificates = caCertificates;
}

void ServerConnection::open()
{
    // The server gets the agent's password and can make the phone dial: its
    // certificate is checked against the system's CAs and the configured file.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!m_caCertificates.isEmpty())
        configuration.setCaCertificates(m_caCertificates);
    m_webSocket->setSslConfiguration(configuration);
    m_webSocket->open(m_serverUrl);
}

bool ServerConnection::isOpen() const
{
    return m_webSocket->state() == QAbstractSocket::ConnectedState;
}

void ServerConnection::send(const QString &text)
{
    if (isOpen())
        m_webSocket->sendTextMessage(text);
}

void ServerConnection::stopHeartBeats()
{
    if (!m_pingTimer->isActive())
        return;
    m_pingTimer->stop();
    m_log.debug(QStringLiteral("Stoping Vexto heart beats"));
}

void ServerConnection::stopPings()
{
    if (!m_pingTimer->isActive())
        return;
    // Unlike stopHeartBeats, this also clears the pong flag.
    m_pongReceived = false;
    m_pingTimer->stop();
}

void ServerConnection::restart()
{
    // Clearing the logged flag lets the coming disconnect be logged in full once more.
    m_disconnectLogged = false;
    m_autoReconnect = true;
    m_webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    m_reconnectTimer->start();
}

void ServerConnection::shutDown()
{
    m_webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    m_reconnectTimer->stop();
    m_pingTimer->stop();
}

QString ServerConnection::closeDetails() const
{
    return QStringLiteral("ViRezudUroruzo disconnected,Error String:") + m_webSocket->errorString()
        + QStringLiteral(", Error Code:") + QString::number(m_webSocket->error()) + QStringLiteral(", close reason:")
        + m_webSocket->closeReason() + QStringLiteral(",Close Code :") + QString::number(m_webSocket->closeCode());
}

void ServerConnection::onConnected()
{
    m_reconnectTimer->stop();
    m_log.info(QStringLiteral("ViRezudUroruzo server connected"));
    m_disconnectLogged = false;
    emit connected();
    // With pings off the ping timer never starts, so a dead link goes unnoticed until the socket
    // itself reports a drop.
    if (m_pingSeconds == 0)
        return;
    m_pongReceived = false;
    m_pingTimer->start(m_pingSeconds * 1000);
    // A ping is sent at once, so its pong can arrive before the first tick checks the flag.
    sendPing();
    m_log.debug(QStringLiteral("Starting Vexto heart beats, Every ") + QString::number(m_pingSeconds)
                + QStringLiteral(" second "));
}

void ServerConnection::onDisconnected()
{
    // Only the first drop after a connect or restart is logged in full; failed reconnect attempts
    // after it are not logged this way.
    if (!m_disconnectLogged) {
        m_log.error(closeDetails());
        m_disconnectLogged = true;
    }
    if (m_autoReconnect) {
        m_log.debug(QStringLiteral("Reconnecting ViRezudUroruzo server"));
        m_reconnectTimer->start();
    }
    stopHeartBeats();
    emit disconnected();
}

void ServerConnection::onReconnect()
{
    if (m_serverUrl.isValid())
        open();
    else
        emit pushNotification(QStringLiteral("Failed to connect ViRezudUroruzo,Invalid URL"), false);
    // Heart beats are stopped on every attempt, so none run until onConnected starts them.
    stopHeartBeats();
}

void ServerConnection::onPingTimeOut()
{
    // No pong since the previous tick, or since the first ping, counts as a dead link.
    if (!m_pongReceived) {
        m_log.error(QStringLiteral("Ping request is failed & Socket might be dead, Restarting socket"));
        m_webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    }
    m_pongReceived = false;
    sendPing();
}

void ServerConnection::sendPing()
{
    // After the restart above the socket is closed and has nothing to carry it.
    if (isOpen())
        m_webSocket->ping(QByteArray());
}

void ServerConnection::onSslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        m_log.warn(QStringLiteral("SSL Error : ") + error.errorString());
    // Unless the operator explicitly allows it, an untrusted server is not
    // talked to: the handshake fails and the reconnect timer tries again.
    if (m_ignoreSslErrors)
        m_webSocket->ignoreSslErrors();
}
