/*
 * Creates a FakeSoftphone on the host's bus once the plugin is loaded, and turns socket messages
 * of its own class into that softphone's events.
 */
#include "callstubplugin.h"

#include "fakesoftphone.h"

#include <QJsonObject>

void CallStubPlugin::homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status)
{
    // Without a bus no softphone is made and socket messages are ignored; a repeated load status
    // makes no second one.
    if (status == PLUGIN_LOADED && eventManager && !m_softphone)
        m_softphone = new FakeSoftphone(eventManager, this);
}

void CallStubPlugin::signalFromSockets(QUuid socketId, QJsonDocument message)
{
    Q_UNUSED(socketId)
    const QJsonObject request = message.object();
    if (!m_softphone || request.value(QStringLiteral("event_class")).toString() != pluginName())
        return;
    const QJsonObject payload = request.value(QStringLiteral("payload")).toObject();
    const QUuid call(payload.value(QStringLiteral("call_uuid")).toString());
    const QString name = request.value(QStringLiteral("event_name")).toString();
    // Other event names are ignored.
    if (name == QLatin1String("connect"))
        m_softphone->callState(call, 2);
    else if (name == QLatin1String("finish"))
        m_softphone->playingStopped(call, payload.value(QStringLiteral("file_path")).toString());
}
