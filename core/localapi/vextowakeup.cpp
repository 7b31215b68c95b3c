/*
 * Asks an instance already running on this machine to show its window, by sending it a compact
 * JSON wake-up command over a plain web socket to 127.0.0.1. The constructor opens the socket and
 * blocks in a nested event loop. The loop ends when the connection succeeds and the message is
 * sent, when the socket disconnects before that, or when the timeout fires. m_sent keeps the slots
 * that run later from logging a second failure.
 */
#include "localapi/vextowakeup.h"

#include "logging/logger.h"
#include "protocol/localapiwords.h"
#include "protocol/routewords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

const QString WriterTag = QStringLiteral("VextoWakeUp");
// The bare command that the running instance answers by showing its window.
const QString WakeUpMessage = QString::fromUtf8(
    QJsonDocument(QJsonObject{{QLatin1String(RouteWord::Command), QLatin1String(RouteWord::WakeUp)},
                              {QLatin1String(LocalApi::PayloadKey), QJsonObject()}})
        .toJson(QJsonDocument::Compact));

} // namespace

VextoWakeUp::VextoWakeUp(Logger *logger, QObject *parent, quint16 port)
    : QObject(parent)
    , m_log(Logger::tag(logger, WriterTag))
    , m_socket(QString(), QWebSocketProtocol::Version13)
{
    m_log.info(QStringLiteral("Wake-up vexto"));
    connect(&m_socket, &QWebSocket::connected, this, &VextoWakeUp::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &VextoWakeUp::onDisconnected);
    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, &VextoWakeUp::onTimeout);
    m_timeout.start(TimeoutMs);
    // The loop below returns only after one of the three slots quits it.
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:") + QString::number(port)));
    m_loop.exec();
    // Stopped so the single-shot timer cannot fire after the constructor has returned.
    m_timeout.stop();
}

void VextoWakeUp::onConnected()
{
    m_log.info(QStringLiteral("Vexto is connecetd and 'Vexto Wake up Don't Sleep' "));
    m_socket.sendTextMessage(WakeUpMessage);
    // The frame must leave before the second instance quits.
    m_socket.flush();
    m_sent = true;
    m_loop.quit();
}

void VextoWakeUp::onDisconnected()
{
    if (m_sent)
        return;
    m_log.error(QStringLiteral("Failed to connect to Vexto, Error string :") + m_socket.errorString());
    m_loop.quit();
}

void VextoWakeUp::onTimeout()
{
    if (m_sent)
        return;
    // Set here too, so that a disconnect caused by the abort below logs nothing more.
    m_sent = true;
    m_log.error(QStringLiteral("Failed to connect to Vexto, Error string :Timed out after %1 ms")
                               .arg(TimeoutMs));
    m_socket.abort();
    m_loop.quit();
}

