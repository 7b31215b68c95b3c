#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "eventplugininterface.h"
#include "homeplugininterface.h"
#include "httproute.h"
#include "logtag.h"
#include "ringtone/audiodevice.h"
#include "sessionplugininterface.h"
#include "sessionsettings.h"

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
class OfferController;
class PluginFactory;
class QAction;
class QLabel;
class QMenu;
class QToolBar;
class SessionManager;
class SessionWindow;
class ShellRoutes;

// The agent's main window, the frame: tool bars and menu, settings, the
// plugins' home docks, provisioning and update. Its sessions are kept by
// SessionManager, the home plugins' offers by OfferController and the local
// requests it answers by ShellRoutes; their signals and the plugins' signature
// strings still reach this window.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void setNotificationAlert(bool active);
    // The close box offers "System Tray" only with a tray icon to come back from.
    void setTrayAvailable(bool available) { m_trayAvailable = available; }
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

    // Reached by the plugins' signature strings.
    void onOfferItem(const QJsonDocument &offerInfo, const bool &showDialog, const bool &changeSession,
                     const QUuid &sessionID);
    void onCancelOffer(QUuid item_id);
    void onCloseSession(QUuid sessionId);
    void onChangeSessionState(QUuid sesId, bool state);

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
    bool m_notificationAlert = false;
    QToolBar *m_sessionToolBar = nullptr;
    QToolBar *m_toolBar = nullptr;
    QToolBar *m_statusToolBar = nullptr;
    QMenu *m_mainMenu = nullptr;
    QLabel *m_agentNameLabel = nullptr;
    QLabel *m_stateClockLabel = nullptr;
    AgentStateMenu *m_stateMenu = nullptr;
    bool m_agentNameShown = false;
    bool m_stateClockShown = false;

    // Titles of the settings pages not to offer.
    QStringList m_disabledPages;
    QString m_repository;
    bool m_forceUpdate = false;
    bool m_trayAvailable = false;
    QStringList m_updateArguments;

    // Settings (group "general_setting"), read when the store announces a write.
    SessionSettings m_settings;

    SessionManager *m_sessions = nullptr;
    OfferController *m_offers = nullptr;
    ShellRoutes *m_routes = nullptr;
};

#endif // MAINWINDOW_H
