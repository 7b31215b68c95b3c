#ifndef VOXPANE_H
#define VOXPANE_H

#include "sessionplugininterface.h"

#include <QJsonDocument>
#include <QUuid>

// The softphone's session plugin: one call panel per call session. It keeps
// no list of panels; it only relays the program's session notifications to
// every panel and the panels' session-state reports to the program.
class Voxpane : public SessionPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_SESSION_PLUGIN_IID FILE "voxpane.json")
    Q_INTERFACES(SessionPluginInterface)

public:
    explicit Voxpane(QObject *parent = nullptr);

    QString pluginName() override;
    QWidget *createSessionWidget(QJsonDocument offerInfo, QUuid sessionId, QWidget *parent) override;
    int sessionWidgetArea() override;

signals:
    void changeSessionState(QUuid sessionId, bool state);
    void activeSession(QUuid sessionId, SessionPluginInterface::ReasonOfChange status);
    void sendMessageToSocket(QUuid socketId, QJsonDocument message);
    void publishEventToSockets(QString eventClass, QJsonDocument message);
    void _offerDialogueStatus(QJsonDocument status);

public slots:
    void offerDialogueStatus(QJsonDocument status) override;
    void activeSessionChanged(QUuid sessionId, SessionPluginInterface::ReasonOfChange status) override;
    void sessionPluginLoadStatus(SessionPluginInterface::Status status) override;
    void signalFromSockets(QUuid socketId, QJsonDocument message) override;
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) override;
};

#endif // VOXPANE_H
