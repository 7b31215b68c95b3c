#ifndef HOMEPLUGIN_H
#define HOMEPLUGIN_H

#include "homeplugininterface.h"

// The home plugin contract's common part: its signals, declared once as Qt
// signals with the types the program's signature strings name, and defaults
// for what a plugin may leave alone (no pages, actions, icon, session plugin
// or dock; slots that do nothing). A plugin derives from it, keeps its own
// Q_INTERFACES and writes only what is its own.
class HomePlugin : public HomePluginInterface
{
    Q_OBJECT

public:
    using HomePluginInterface::HomePluginInterface;

    QMap<QString, QUrl> settingPages() override;
    QStringList sessionActions() override;
    QIcon pluginIcon() override;
    QString sessionPluginName() override;
    QWidget *homeWidget(QWidget *parent) override;
    QString homeWidgetName() override;

signals:
    void cancelOffer(QUuid itemId);
    void logMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);
    void pushNotification(QString message, bool save);
    void changeAgentState(QString stateName);
    void changeRingToneState(HomePluginInterface::ERingStatus status, bool repeat = false,
                             QString ringTone = QString());
    void offerItem(QJsonDocument offerInfo, bool showDialog, bool changeSession, QUuid sessionID);
    void closeSessionWidget(QUuid sessionId);
    void sendMessageToSocket(QUuid socketId, QJsonDocument message);
    void publishEventToSockets(QString eventClass, QJsonDocument message);
    void screenPop(QString channelType, QString event, QHash<QString, QString> popCommandReplaceMap, QUuid itemId);

public slots:
    void startSession() override;
    void sessionPluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void offerStatus(QJsonDocument status) override;
    void ringtoneStateChanged(const HomePluginInterface::ERingStatus &ringState) override;
    void agentStateChanged(QString stateName, bool status, QString remark) override;
    void signalFromSockets(QUuid socketId, QJsonDocument message) override;
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) override;
    void settingPageLoaded(QUrl pageUrl, QString pageName, QObject *object) override;
    void pluginLoadingComplete() override;
};

#endif // HOMEPLUGIN_H
