#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "audiodevice.h"
#include "eventplugininterface.h"
#include "homeplugininterface.h"
#include "httproute.h"
#include "sessionplugininterface.h"

#include <QHash>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QUuid>

class AgentStateMenu;
class ApplicationManager;
class DataStore;
class Logger;
class OfferUI;
class PluginFactory;
class QAction;
class QLabel;
class QMenu;
class QToolBar;
class SessionButton;
class SessionWindow;

// The agent's main window: tool bars and menu, the home session with the
// plugins' home docks, the sessions with their bar, the offers of the home
// plugins, and the local requests it answers.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void setNotificationAlert(bool active);
    void createSession(QUuid sessionId, QString channelType, QIcon icon, QHash<QString, QString> info,
                       QWidget *widget, QString widgetName, int area, QUuid itemId, bool show);

signals:
    void showNotification();
    void showSetting();
    void showAbout();
    void pushNotification(QString message, bool save);
    void homePageScreenPop(QUrl url, QUuid itemId, QString name);
    void sessionPageScreenPop(QUrl url, QUuid itemId, QString name);
    void homePageActive();
    void sessionChanged(QUuid sessionId, SessionPluginInterface::ReasonOfChange reason);
    void changeRingState(AudioDevice::ERingState ringState, QString audioFile);
    void ringToneOff();
    void signalToSocket(QUuid socketId, QJsonDocument message);
    void changeState(QString stateName);

public slots:
    void provisioningResponse(int status);
    void changeSession(QUuid sessionId, SessionPluginInterface::ReasonOfChange reason);
    void changeSession(QUuid sessionId);
    void onSignalFromSockets(QUuid socketId, QJsonDocument message);
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);
    void userStateChanged(qlonglong unixTime, QString stateLabel, QString stateENUM, QJsonObject extraInfo);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void checkForUpdate();
    void onApplicationUpdateStatusChanged(bool updateAvailable);
    void onKeyValueChanged(QString groupName, QString keyName, QString modifiedBy);
    void onPageValueChanged(QString groupName, QString modifiedBy);
    void onHomePluginLoaded(HomePluginInterface *pointer);
    void onSessionPluginLoaded(SessionPluginInterface *pointer);
    void onEventPluginLoaded(EventPluginInterface *pointer);
    void resizeTheMainWindow();
    void onShowMenu();

    void onOfferItem(const QJsonDocument &offerInfo, const bool &showDialog, const bool &changeSession,
                     const QUuid &sessionID);
    void onCancelOffer(QUuid item_id);
    void onOfferAccepted();
    void onOfferRejected();
    void onOfferTimeOut();
    void onOfferExpand();

    void onOpenHomeSession();
    void onCloseSession(QUuid sessionId);
    void onCloseCurrentSession();
    void onChangeSessionState(QUuid sesId, bool state);
    void onHideToolBar();
    void onShowContextMenu();

private:
    void buildForm();
    void buildMainMenu();
    void connectSignals();
    void applyStyleSheet();
    void readGeneralSetting(const QString &key);
    void readUpdateSettings();
    void offerSettingsPage(const QString &title, const QUrl &source);
    void offerBuiltInSettingsPages();
    void rebuildStateMenu();
    void showStatusLabels(int status);
    void dockInto(SessionWindow *window, QWidget *widget, const QString &name, int area);
    void hideCurrentSession(const QString &buttonStyle);

    // Offers.
    bool checkRequiredKeys(HomePluginInterface *home, const QJsonObject &offer);
    void decideOffer(HomePluginInterface *home, SessionPluginInterface *session, const QJsonDocument &offerInfo,
                     bool showDialog, const QUuid &sessionId, const QUuid &itemId);
    void showOfferPopup(HomePluginInterface *home, SessionPluginInterface *session, const QJsonDocument &offerInfo,
                        const QUuid &sessionId, const QUuid &itemId);
    void sendOfferStatus(HomePluginInterface *home, SessionPluginInterface *session, const QString &status,
                         const QJsonObject &offer, const QUuid &sessionId);
    OfferUI *finishOffer(const QString &status);

    // A session closed on an outside request (web socket or HTTP), or why not.
    enum class CloseOutcome { MissingId, NoSuchSession, SessionActive, Closed };
    CloseOutcome closeOnRequest(const QUuid &sessionId);

    // Local HTTP routes.
    void sessionRoute(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);
    void onSessionRequest(const QJsonObject &request, const HttpRoute::Reply &routeReply);
    void updateRoute(const QStringList &segments, qhttp::server::QHttpResponse *resp);
    void audioRoute(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);
    void onAudioRequest(const QJsonObject &request, const HttpRoute::Reply &reply);

    Logger *m_logger = nullptr;
    LogTag m_log;
    QPointer<DataStore> m_dataStore;
    QPointer<PluginFactory> m_pluginFactory;
    ApplicationManager *m_applicationManager = nullptr;

    // Form.
    QAction *m_actionHide = nullptr;
    QAction *m_actionHome = nullptr;
    QAction *m_actionSettings = nullptr;
    QAction *m_actionClose = nullptr;
    QAction *m_actionMenu = nullptr;
    QAction *m_actionNotify = nullptr;
    QToolBar *m_sessionToolBar = nullptr;
    QToolBar *m_toolBar = nullptr;
    QToolBar *m_statusToolBar = nullptr;
    QMenu *m_mainMenu = nullptr;
    QLabel *m_agentNameLabel = nullptr;
    QLabel *m_stateClockLabel = nullptr;
    AgentStateMenu *m_stateMenu = nullptr;
    bool m_agentNameShown = false;
    bool m_stateClockShown = false;

    QStringList m_homePluginNames;
    // Titles of the settings pages not to offer.
    QStringList m_disabledPages;
    QString m_repository;
    bool m_forceUpdate = false;
    QStringList m_updateArguments;

    // Settings (group "general_setting"), read when the store announces a write.
    bool m_enAdvSetting = false;
    bool m_autoCloseSession = false;
    bool m_showOfferDial = false;
    bool m_switchSession = false;
    bool m_autoAnswer = false;
    int m_autoCloseTime = 10;

    // Sessions.
    SessionWindow *m_homeWindow = nullptr;
    QUuid m_currentSession;
    QMap<QUuid, SessionWindow *> m_sessionWindows;
    QMap<QUuid, SessionButton *> m_sessionButtons;
    QMap<QUuid, QAction *> m_sessionButtonActions;
    QList<QUuid> m_activeSessions;
    // Plugins are unloaded before the main window goes.
    QList<QPointer<EventPluginInterface>> m_eventPlugins;

    // Offers whose popup is open.
    QList<QUuid> m_pendingOffers;
};

#endif // MAINWINDOW_H
