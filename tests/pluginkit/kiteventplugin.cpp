/*
 * Implements a test event plugin that answers the host's widget requests with plain-text dock
 * labels. It appends one text line to m_calls for each host callback, so a test can read back
 * which callbacks arrived, in what order and with which arguments. emitLogMessage lets a test fire
 * logMessage on demand.
 */
#include "kiteventplugin.h"

#include <QDockWidget>
#include <QLabel>

namespace {

// Returns a dock with no parent, so the caller owns it; the label is parented to the dock and is
// deleted with it.
QDockWidget *labelDock(const QString &title, const QString &text)
{
    auto *dock = new QDockWidget(title);
    auto *label = new QLabel(text, dock);
    // Plain text keeps a plugin name containing markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    dock->setWidget(label);
    return dock;
}

} // namespace

QString KitEventPlugin::pluginName()
{
    return QStringLiteral(KIT_PLUGIN_NAME);
}

QWidget *KitEventPlugin::homeWidget()
{
    return labelDock(pluginName(), QStringLiteral("Home dock of ") + pluginName());
}

int KitEventPlugin::homeWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

SessionWidgetInfo KitEventPlugin::sessionWidget(QString channelType, QUuid sessionId, QUuid, QHash<QString, QString>)
{
    // sessionId.toString() keeps the braces of QUuid's default format; the item id and info hash
    // are ignored.
    m_calls << QStringLiteral("sessionWidget ") + channelType + QLatin1Char(' ') + sessionId.toString();
    SessionWidgetInfo info;
    info.name = pluginName() + QStringLiteral("Panel");
    info.widget = labelDock(info.name, QStringLiteral("Session panel of ") + pluginName());
    info.area = Qt::RightDockWidgetArea;
    return info;
}

void KitEventPlugin::emitLogMessage(int level, const QString &writtenBy, const QString &message)
{
    emit logMessage(static_cast<EventPluginInterface::ELogLevel>(level), writtenBy, message);
}

void KitEventPlugin::itemStatus(QUuid, QUuid, QString, EventPluginInterface::EOfferStatus, QHash<QString, QString>)
{
    m_calls << QStringLiteral("itemStatus");
}

void KitEventPlugin::userStateChanged(int, QString stateLabel, QString, QJsonObject)
{
    m_calls << QStringLiteral("userStateChanged ") + stateLabel;
}

void KitEventPlugin::sessionPageScreenPop(QUrl url, QUuid itemId, QString name)
{
    m_calls << QStringLiteral("sessionPageScreenPop %1 %2 %3").arg(url.toString(), itemId.toString(), name);
}

void KitEventPlugin::homePageScreenPop(QUrl url, QUuid itemId, QString name)
{
    m_calls << QStringLiteral("homePageScreenPop %1 %2 %3").arg(url.toString(), itemId.toString(), name);
}

void KitEventPlugin::eventPluginLoadStatus(EventPluginInterface::Status status)
{
    // A status of 1 arriving while dataStore or eventManager is still null records
    // "eventPluginLoadStatus(1) without host".
    m_calls << QStringLiteral("eventPluginLoadStatus(%1)%2").arg(status).arg(hostPointersSet() ? "" : " without host");
}

void KitEventPlugin::homePageActive()
{
    m_calls << QStringLiteral("homePageActive");
}

void KitEventPlugin::pluginLoadingComplete()
{
    m_calls << QStringLiteral("pluginLoadingComplete");
}
