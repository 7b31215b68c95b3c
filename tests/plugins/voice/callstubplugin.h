#ifndef CALLSTUBPLUGIN_H
#define CALLSTUBPLUGIN_H

#include "homeplugininterface.h"

class FakeSoftphone;

// A home plugin for the program tests that puts the stand-in softphone "CALL"
// on the program's bus. Local socket messages of class "call_stub" make it
// report a call connected ("connect") or a playback ended ("finish").
class CallStubPlugin : public HomePluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_HOME_PLUGIN_IID FILE "callstubplugin.json")
    Q_INTERFACES(HomePluginInterface)

public:
    QMap<QString, QUrl> settingPages() override { return {}; }
    QStringList sessionActions() override { return {}; }
    QString pluginName() override { return QStringLiteral("call_stub"); }
    QIcon pluginIcon() override { return QIcon(); }
    QString sessionPluginName() override { return QString(); }
    QWidget *homeWidget(QWidget *) override { return nullptr; }
    QString homeWidgetName() override { return QString(); }
    int homeWidgetArea() override { return 4; }

signals:
    void cancelOffer(QUuid itemId);
    void logMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);
    void pushNotification(QString message, bool save);
    void changeAgentState(QString stateName);
    void changeRingToneState(HomePluginInterface::ERingStatus status, bool repeat = false, QString ringTone = QString());
    void offerItem(QJsonDocument offerInfo, bool showDialog, bool changeSession, QUuid sessionID);
    void closeSessionWidget(QUuid sessionId);
    void sendMessageToSocket(QUuid socketId, QJsonDocument message);
    void publishEventToSockets(QString eventClass, QJsonDocument message);
    void screenPop(QString channelType, QString event, QHash<QString, QString> popCommandReplaceMap, QUuid itemId);

public slots:
    void startSession() override {}
    void sessionPluginLoadStatus(const HomePluginInterface::EPluginStatus &) override {}
    void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void offerStatus(QJsonDocument) override {}
    void ringtoneStateChanged(const HomePluginInterface::ERingStatus &) override {}
    void agentStateChanged(QString, bool, QString) override {}
    void signalFromSockets(QUuid socketId, QJsonDocument message) override;
    void httpServerRequest(qhttp::server::QHttpRequest *, qhttp::server::QHttpResponse *) override {}
    void settingPageLoaded(QUrl, QString, QObject *) override {}
    void pluginLoadingComplete() override {}

private:
    FakeSoftphone *m_softphone = nullptr;
};

#endif // CALLSTUBPLUGIN_H
