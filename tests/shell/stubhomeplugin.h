/*
 * Gives every pure virtual of the home plugin contract an empty body, so a test subclass compiles
 * while overriding only the calls it checks. Queries return empty values or null, and every
 * command or notification is ignored.
 */
#ifndef STUBHOMEPLUGIN_H
#define STUBHOMEPLUGIN_H

#include "homeplugininterface.h"

#include <QIcon>

// A home plugin that does nothing and declares none of the contract's signals
// and slots to Qt. Tests derive from it and give only what they need.
class StubHomePlugin : public HomePluginInterface
{
public:
    QMap<QString, QUrl> settingPages() override { return {}; }
    QStringList sessionActions() override { return {}; }
    // An empty name, so the fixture's name lookups never find a plugin that keeps this default.
    QString pluginName() override { return {}; }
    QIcon pluginIcon() override { return {}; }
    QString sessionPluginName() override { return {}; }
    // Returns no widget; a subclass that needs a home widget has to return one itself.
    QWidget *homeWidget(QWidget *) override { return nullptr; }
    QString homeWidgetName() override { return {}; }
    // The only query that returns a real value, the top dock area, instead of an empty one.
    int homeWidgetArea() override { return Qt::TopDockWidgetArea; }
    void cancelOffer(QUuid) override {}
    void logMessage(HomePluginInterface::ELogLevel, QString, QString) override {}
    void pushNotification(QString, bool) override {}
    void changeAgentState(QString) override {}
    void changeRingToneState(HomePluginInterface::ERingStatus, bool, QString) override {}
    // Offers are dropped here; a test that counts or inspects offers overrides this.
    void offerItem(QJsonDocument, bool, bool, QUuid) override {}
    void closeSessionWidget(QUuid) override {}
    void sendMessageToSocket(QUuid, QJsonDocument) override {}
    void publishEventToSockets(QString, QJsonDocument) override {}
    void screenPop(QString, QString, QHash<QString, QString>, QUuid) override {}
    void startSession() override {}
    void sessionPluginLoadStatus(const HomePluginInterface::EPluginStatus &) override {}
    void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &) override {}
    void offerStatus(QJsonDocument) override {}
    void ringtoneStateChanged(const HomePluginInterface::ERingStatus &) override {}
    void agentStateChanged(QString, bool, QString) override {}
    void signalFromSockets(QUuid, QJsonDocument) override {}
    // The request and response are left untouched: neither read nor answered.
    void httpServerRequest(qhttp::server::QHttpRequest *, qhttp::server::QHttpResponse *) override {}
    void settingPageLoaded(QUrl, QString, QObject *) override {}
    void pluginLoadingComplete() override {}
};

#endif // STUBHOMEPLUGIN_H
