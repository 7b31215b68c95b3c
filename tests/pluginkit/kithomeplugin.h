/*
 * A test double of the home plugin interface. Its query methods and slots serve the host's calls
 * on the plugin, and the private list of recorded calls is exposed as the callLog property. The
 * Q_INVOKABLE emit methods let a test raise each contract signal by name. hostPointersSet shows,
 * through the meta-object system, whether the host has filled in the data store and event manager
 * pointers the base class holds.
 */
#ifndef KITHOMEPLUGIN_H
#define KITHOMEPLUGIN_H

#include "homeplugin.h"

#include <QVariantMap>

// A home plugin for the tests: records every call the program makes on it and
// emits its contract signals on request. Its names come from the build.
class KitHomePlugin : public HomePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_HOME_PLUGIN_IID FILE "kitplugin.json")
    Q_INTERFACES(HomePluginInterface)
    Q_PROPERTY(QStringList callLog READ callLog)
    Q_PROPERTY(bool hostPointersSet READ hostPointersSet)

public:
    // Returns the log by value, so a test's snapshot does not change as later calls are recorded.
    QStringList callLog() const { return m_calls; }
    // True only when both dataStore and eventManager are non-null.
    bool hostPointersSet() const { return dataStore && eventManager; }

    QMap<QString, QUrl> settingPages() override;
    QString pluginName() override;
    QIcon pluginIcon() override;
    QString sessionPluginName() override;
    QWidget *homeWidget(QWidget *parent) override;
    QString homeWidgetName() override;
    int homeWidgetArea() override;

    // Each emit method takes the arguments of one contract signal and can be called by name, so a
    // test can drive the program from the plugin's side with QMetaObject::invokeMethod.
    Q_INVOKABLE void emitLogMessage(int level, const QString &writtenBy, const QString &message);
    Q_INVOKABLE void emitOfferItem(const QJsonDocument &offerInfo, bool showDialog, bool changeSession,
                                   const QUuid &sessionId);
    Q_INVOKABLE void emitCancelOffer(const QUuid &itemId);
    Q_INVOKABLE void emitCloseSessionWidget(const QUuid &sessionId);
    Q_INVOKABLE void emitPushNotification(const QString &message, bool save);
    Q_INVOKABLE void emitChangeRingToneState(int status, bool repeat, const QString &ringTone);
    Q_INVOKABLE void emitSendMessageToSocket(const QUuid &socketId, const QJsonDocument &message);
    Q_INVOKABLE void emitPublishEventToSockets(const QString &eventClass, const QJsonDocument &message);
    Q_INVOKABLE void emitScreenPop(const QString &channelType, const QString &event, const QVariantMap &replaceMap,
                                   const QUuid &itemId);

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

private:
    // The recorded calls, one text entry each, in the order they arrived.
    QStringList m_calls;
};

#endif // KITHOMEPLUGIN_H
