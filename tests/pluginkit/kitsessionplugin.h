/*
 * Declares the session-plugin test double. Its call log and host-pointer check can be read as
 * properties, and its invokable helpers let tests fire the changeSessionState and
 * publishEventToSockets signals.
 */
#ifndef KITSESSIONPLUGIN_H
#define KITSESSIONPLUGIN_H

#include "sessionplugininterface.h"

#include <QStringList>

// A session plugin for the tests: records the program's calls on it.
class KitSessionPlugin : public SessionPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_SESSION_PLUGIN_IID FILE "kitplugin.json")
    Q_INTERFACES(SessionPluginInterface)
    Q_PROPERTY(QStringList callLog READ callLog)
    Q_PROPERTY(bool hostPointersSet READ hostPointersSet)

public:
    QStringList callLog() const { return m_calls; }
    // Unlike the home plugin's check, this one also needs completionModel to be set.
    bool hostPointersSet() const { return dataStore && eventManager && completionModel; }

    QString pluginName() override;
    QWidget *createSessionWidget(QJsonDocument offerInfo, QUuid sessionId, QWidget *parent) override;
    int sessionWidgetArea() override;

    // The helpers' arguments match the signals below one to one.
    Q_INVOKABLE void emitChangeSessionState(const QUuid &sessionId, bool state);
    Q_INVOKABLE void emitPublishEventToSockets(const QString &eventClass, const QJsonDocument &message);

signals:
    void changeSessionState(QUuid sessionId, bool state);
    void sendMessageToSocket(QUuid socketId, QJsonDocument message);
    void publishEventToSockets(QString eventClass, QJsonDocument message);

public slots:
    void offerDialogueStatus(QJsonDocument status) override;
    void activeSessionChanged(QUuid sessionId, SessionPluginInterface::ReasonOfChange status) override;
    void sessionPluginLoadStatus(SessionPluginInterface::Status status) override;
    void signalFromSockets(QUuid socketId, QJsonDocument message) override;
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) override;

private:
    QStringList m_calls;
};

#endif // KITSESSIONPLUGIN_H
