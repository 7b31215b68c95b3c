#ifndef HOMESCREENPOP_H
#define HOMESCREENPOP_H

#include "cvodownloadmanagerwidget.h"
#include "eventplugininterface.h"
#include "logtag.h"
#include "protocol/settingsschema.h"
#include "sitestoragebound.h"

#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

class BookmarkModel;
class BrowserPage;
class EventObject;
class PopTabs;
class QDockWidget;
class QWebEngineProfile;

// The screen-pop browser plugin: one home browser that shows every pop and a
// session browser per session window that shows the pops of its item, all on
// one named web profile and one bookmark model.
class HomeScreenPop : public EventPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_EVENT_PLUGIN_IID FILE "popweave.json")
    Q_INTERFACES(EventPluginInterface)

public:
    explicit HomeScreenPop(QObject *parent = nullptr);
    ~HomeScreenPop() override;

    QString pluginName() override;
    QWidget *homeWidget() override;
    int homeWidgetArea() override;
    SessionWidgetInfo sessionWidget(QString channelType, QUuid sessionId, QUuid itemId,
                                    QHash<QString, QString> info) override;

    // The start-up URLs with their placeholders filled (they may hold the password).
    QStringList startupUrls() const { return m_startupUrls; }
    QString profileName() const;
    QString rpaFlowData() const { return m_rpaFlowData; }
    // The bound on the shared profile's site storage; null until a browser is made.
    SiteStorageBound *siteStorageBound() const { return m_storageBound; }

signals:
    void logMessage(EventPluginInterface::ELogLevel level, QString writtenBy, QString message);
    void _sessionPageScreenPop(QUrl url, QUuid itemId, QString name);
    void _homePageScreenPop(QUrl url, QUuid itemId, QString name);
    void _itemEnded(QUuid itemId);

public slots:
    void itemStatus(QUuid sessionId, QUuid itemId, QString itemType, EventPluginInterface::EOfferStatus status,
                    QHash<QString, QString> info) override;
    void userStateChanged(int unixTime, QString stateLabel, QString stateENUM, QJsonObject extraInfo) override;
    void sessionPageScreenPop(QUrl url, QUuid itemId, QString name) override;
    void homePageScreenPop(QUrl url, QUuid itemId, QString name) override;
    void eventPluginLoadStatus(EventPluginInterface::Status status) override;
    void homePageActive() override;
    void pluginLoadingComplete() override;

private:
    void readSettings();
    void followCalls();
    void onCallEvent(const QString &eventClass, const QString &eventName, const QUuid &from, const QVariantMap &info);
    void readAutomation(const QString &flowPath);
    void makeShared();
    BrowserPage *newPage();
    static QDockWidget *newDock();

    // Shared by every browser; the last browser to go deletes them.
    QSharedPointer<QWebEngineProfile> webProfile;
    QSharedPointer<BookmarkModel> bookmarkModel;
    QPointer<SiteStorageBound> m_storageBound;
    // Every browser's pop tabs, under one limit.
    QSharedPointer<PopTabs> popTabs;
    QStringList m_startupUrls;
    int m_popTabLimit = SettingsSchema::DefaultPopTabLimit;
    QString profileSuffix;
    CVoDownloadManagerWidget downloadManager;
    QString rpaEngineScript;
    QString m_rpaFlowData;
    LogTag m_log;
    // A member of the softphone's call group, to learn when a session's call ends.
    EventObject *m_callFollower = nullptr;
};

#endif // HOMESCREENPOP_H
