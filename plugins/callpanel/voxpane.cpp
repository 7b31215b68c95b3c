/*
 * Creates one phonewidget per session and wires it to the plugin. The plugin's session
 * notifications go to every panel created, and each panel's state reports go back out through the
 * plugin's own signal.
 */
#include "voxpane.h"

#include "callpanelwords.h"
#include "phonewidget.h"

#include <QStandardItemModel>

Voxpane::Voxpane(QObject *parent)
    : SessionPluginInterface(parent)
{
    // Lets QUuid travel through the queued connection made below.
    qRegisterMetaType<QUuid>();
}

QString Voxpane::pluginName()
{
    return QLatin1String(callpanel::Words::PluginName);
}

QWidget *Voxpane::createSessionWidget(QJsonDocument offerInfo, QUuid sessionId, QWidget *parent)
{
    auto *panel = new phonewidget(sessionId, offerInfo, eventManager, completionModel, parent);
    // Queued: the program must see a report only after the slot that made it.
    connect(panel, &phonewidget::changeSessionState, this, &Voxpane::changeSessionState, Qt::QueuedConnection);
    // Direct connections to every panel: each panel gets every session's notification, tagged with
    // its id.
    connect(this, &Voxpane::activeSession, panel, &phonewidget::onActiveSession);
    connect(this, &Voxpane::_offerDialogueStatus, panel, &phonewidget::onOfferDialogueStatus);
    return panel;
}

int Voxpane::sessionWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

void Voxpane::offerDialogueStatus(QJsonDocument status)
{
    emit _offerDialogueStatus(status);
}

void Voxpane::activeSessionChanged(QUuid sessionId, SessionPluginInterface::ReasonOfChange status)
{
    emit activeSession(sessionId, status);
}

// Interface slots this plugin does no work in.
void Voxpane::sessionPluginLoadStatus(SessionPluginInterface::Status) {}

void Voxpane::signalFromSockets(QUuid, QJsonDocument) {}

void Voxpane::httpServerRequest(qhttp::server::QHttpRequest *, qhttp::server::QHttpResponse *) {}
