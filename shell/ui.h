#ifndef UI_H
#define UI_H

#include "homeplugininterface.h"
#include "httproute.h"
#include "ringtone/audiodevice.h"
#include "serverlink/agentmanager.h"
#include "sessionplugininterface.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QUuid>
#include <QVariant>

class DataStore;
class Logger;
class MainWindow;
class PluginFactory;
class PopUp;
class QMenu;
class UI_About;
class UI_Notifier;
class UI_Provisioning;
class UI_Setting;

// The application shell: owns the main window, the settings, provisioning,
// notification and about windows and the toast, builds the tray, and relays
// between the core objects, the windows and the plugins (notifications, local
// sockets and HTTP, screen pops, provisioning, and the ring-tone chain with its
// repeat).
class UI : public QObject
{
    Q_OBJECT
public:
    // Longer notifications are clipped and end with the mark.
    static constexpr int MaxNotificationChars = 4096;
    static constexpr char NotificationClipMark[] = " [...]";
    // Saved notifications closer together than this ring once: a burst plays one tone.
    static constexpr int NotificationToneGapMs = 1000;

    explicit UI(QObject *parent = nullptr);
    ~UI() override;

signals:
    void changeState(QString stateName);
    void changeRingState(AudioDevice::ERingState ringState, QString audioFile);
    void rescanAudioDevices();
    void reconectStateServer();
    void screenPopTest(QVariant popData);
    void provisioningRequest(QString ip, QString agentId, QString password, int type);
    void provisioningUiClosed();
    void screenPop(QString channelType, QString event, QHash<QString, QString> popCommandReplaceMap, QUuid itemId);
    void selectProfile(int accountIndex);
    void sessionPageScreenPop(QUrl url, QUuid itemId, QString name);
    void homePageScreenPop(QUrl url, QUuid itemId, QString name);
    void userStateChanged(qlonglong unixTime, QString stateLabel, QString stateENUM, QJsonObject extraInfo);
    void signalFromSockets(QUuid socketId, QJsonDocument message);
    void eventToSockets(QString eventName, QJsonDocument message);
    void signalToSocket(QUuid socketId, QJsonDocument message);
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);
    void _agentManConnState(QVariant state);
    void _ringtoneStateChanged(HomePluginInterface::ERingStatus ringState);
    void _ringStateChanged(AudioDevice::ERingState ringState);

public slots:
    void showMainWindow();
    void showSetting();
    void showProvisioning();
    void showNotify();
    void showAbout();
    void ringStateChanged(AudioDevice::ERingState ringState);
    void agentManConnState(AgentManager::EConnectionState state);
    void pushNotification(QString message, bool save);
    void provisioningResponse(int state, int code, QString message, QJsonObject extraInfo);

private slots:
    void onRingToneOff();
    void onAboutToQuit();
    void onHomePluginLoaded(HomePluginInterface *pointer);
    void onSessionPluginLoaded(SessionPluginInterface *pointer);
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onChangeRingToneState(HomePluginInterface::ERingStatus status, bool repeat = false,
                               QString ringTone = QString());
    void onKeyValueChanged(QString groupName, QString keyName, QString modifiedBy);
    void onHttpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);

private:
    // The QML windows are built on first use: most runs never open most of them.
    UI_Setting *settingWindow();
    UI_Notifier *notifierWindow();
    UI_About *aboutWindow();
    void createTrayIcon();
    void applyLogLevel();
    void connectMainWindow();
    void onNotificationRequest(const QJsonObject &request, const HttpRoute::Reply &reply);

    bool m_repeat = false;
    PopUp *m_toast = nullptr;
    // Since the last saved notification.
    QElapsedTimer m_sinceNotificationTone;
    Logger *m_logger = nullptr;
    QPointer<DataStore> m_dataStore;
    MainWindow *m_mainWindow = nullptr;
    UI_Setting *m_settingWindow = nullptr;
    // Deletes itself when its page closes after a successful login.
    QPointer<UI_Provisioning> m_provisioningWindow;
    // Built once at most: a login page that has closed never comes back.
    bool m_provisioningBuilt = false;
    // What a settings page built later still has to hear.
    QVariantList m_startResponse;
    int m_connectionState = -1;
    UI_About *m_aboutWindow = nullptr;
    UI_Notifier *m_notifierWindow = nullptr;
    // Unloaded (and deleted) before the shell at shutdown.
    QPointer<PluginFactory> m_pluginFactory;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QMenu *m_trayMenu = nullptr;
    // The first provisioning answer that switches the application on.
    bool m_started = false;
};

#endif // UI_H
