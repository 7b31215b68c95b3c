/*
 * Defines the session-plugin test double. Most interface slots append one line to m_calls that
 * names the call and its key argument. createSessionWidget builds a real dock that shows the
 * offer, and the emit helpers forward a test's request straight to the matching signal.
 */
#include "kitsessionplugin.h"

#include <QDockWidget>
#include <QLabel>

QString KitSessionPlugin::pluginName()
{
    return QStringLiteral(KIT_PLUGIN_NAME);
}

QWidget *KitSessionPlugin::createSessionWidget(QJsonDocument offerInfo, QUuid sessionId, QWidget *parent)
{
    // The session id is logged in its braced form, which QUuid::toString gives by default.
    m_calls << QStringLiteral("createSessionWidget ") + sessionId.toString();
    // The dock is parented to the caller's widget and the label to the dock, so the host's widget
    // tree owns both; the dock's title is the plugin name.
    auto *dock = new QDockWidget(pluginName(), parent);
    auto *label = new QLabel(QString::fromUtf8(offerInfo.toJson(QJsonDocument::Compact)), dock);
    // Plain text keeps offer JSON that contains angle brackets from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    dock->setWidget(label);
    return dock;
}

void KitSessionPlugin::emitChangeSessionState(const QUuid &sessionId, bool state)
{
    emit changeSessionState(sessionId, state);
}

void KitSessionPlugin::emitPublishEventToSockets(const QString &eventClass, const QJsonDocument &message)
{
    emit publishEventToSockets(eventClass, message);
}

int KitSessionPlugin::sessionWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

void KitSessionPlugin::offerDialogueStatus(QJsonDocument status)
{
    m_calls << QStringLiteral("offerDialogueStatus ") + QString::fromUtf8(status.toJson(QJsonDocument::Compact));
}

void KitSessionPlugin::activeSessionChanged(QUuid sessionId, SessionPluginInterface::ReasonOfChange status)
{
    // The reason of change is logged as its integer value through arg.
    m_calls << QStringLiteral("activeSessionChanged %1 %2").arg(sessionId.toString()).arg(status);
}

void KitSessionPlugin::sessionPluginLoadStatus(SessionPluginInterface::Status status)
{
    // When any host pointer is still null at this call, the entry gets the suffix " without host",
    // e.g. "sessionPluginLoadStatus(N) without host" with the status as a number.
    m_calls << QStringLiteral("sessionPluginLoadStatus(%1)%2").arg(status).arg(hostPointersSet() ? "" : " without host");
}

void KitSessionPlugin::signalFromSockets(QUuid socketId, QJsonDocument)
{
    // Only the socket id is logged, without braces; the message body is ignored.
    m_calls << QStringLiteral("signalFromSockets ") + socketId.toString(QUuid::WithoutBraces);
}

void KitSessionPlugin::httpServerRequest(qhttp::server::QHttpRequest *, qhttp::server::QHttpResponse *)
{
    m_calls << QStringLiteral("httpServerRequest");
}
