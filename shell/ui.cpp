/*
 * Builds and wires the application shell. The constructor registers QML and meta types and creates
 * the main window and the toast. The settings, notifier and about windows are built on first use,
 * and the provisioning window at most once. A successful or aborted provisioning answer switches
 * the application on a single time, adding the main-window relays and the tray icon, and then
 * loads plugins; PluginConnect joins the plugins to the UI through signature strings.
 * Notifications from windows, plugins or the notification HTTP route all pass through
 * pushNotification. The ring tone goes out through changeRingState and comes back through
 * ringStateChanged, which replays it while a repeat is set.
 */
#include "ui.h"

#include "datastore.h"
#include "httproute.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "mainwindow.h"
#include "pluginconnect.h"
#include "plugins/pluginfactory.h"
#include "pluginsignatures.h"
#include "popup.h"
#include "presence/userstatus.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "protocol/provisioningstates.h"
#include "protocol/routewords.h"
#include "protocol/settingskeys.h"
#include "protocol/settingsschema.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "qml/datastorage.h"
#include "qml/qmlutility.h"
#include "settinglistmodel.h"
#include "shellresources.h"
#include "shellsignatures.h"
#include "socketenvelope.h"
#include "ui_about.h"
#include "ui_notifier.h"
#include "ui_provisioning.h"
#include "ui_setting.h"
#include "wholeonscreen.h"
#include "windowfront.h"

#include <QApplication>
#include <QMenu>
#include <QQmlEngine>
#include <QQuickStyle>

namespace {

// Tags the shell's own data-store writes. onKeyValueChanged ignores changes carrying this tag, so
// the default that applyLogLevel writes back does not trigger it again.
const QString WriterTag = QLatin1String(WriterTags::Ui);
const QString NotificationTone = QStringLiteral("Private_Notification");

// Singleton provider: every QML engine that imports Setting_Model receives the same
// SettingListModel instance.
QObject *settingListModel(QQmlEngine *, QJSEngine *)
{
    SettingListModel *model = SettingListModel::instance(qApp);
    // Every QML window has its own engine; none of them may delete the one list.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

} // namespace

UI::UI(QObject *parent)
    : QObject(parent)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The enums are registered under their qualified names so that signals carrying them can be
    // queued and matched by signature text.
    qRegisterMetaType<AudioDevice::ERingState>("AudioDevice::ERingState");
    qRegisterMetaType<HomePluginInterface::ERingStatus>("HomePluginInterface::ERingStatus");

    m_logger = Logger::instance();
    m_dataStore =
        DataStore::instance(QLatin1String(AppIdentity::Organization), QCoreApplication::applicationName(), qApp);
    // Before any page and any plugin loads, so that the pages can import them.
    qmlRegisterSingletonType<SettingListModel>("Setting_Model", 1, 0, "SettingListModel", settingListModel);
    DataStorage::registerQmlType();
    qmlRegisterType<UserStatus>("Corvalent.UserStatus", 1, 0, "UserStatus");
    QmlUtility::registerQmlType();

    m_pluginFactory = PluginFactory::instance();
    // Plugins hear of every settings page, so the list exists before any plugin loads.
    SettingListModel::instance(qApp);
    ShellResources::init();
    // The toast and the main window are built eagerly, unlike the other windows, because
    // pushNotification and every relay use them straight away.
    m_toast = new PopUp;
    m_mainWindow = new MainWindow;

    connect(qApp, &QCoreApplication::aboutToQuit, this, &UI::onAboutToQuit);
    if (m_dataStore)
        connect(m_dataStore, &DataStore::keyValueChanged, this, &UI::onKeyValueChanged);
    if (m_pluginFactory) {
        connect(m_pluginFactory, &PluginFactory::homePluginLoaded, this, &UI::onHomePluginLoaded);
        connect(m_pluginFactory, &PluginFactory::sessionPluginLoaded, this, &UI::onSessionPluginLoaded);
    }
    connect(m_mainWindow, &MainWindow::pushNotification, this, &UI::pushNotification);
    connect(m_mainWindow, &MainWindow::changeRingState, this, &UI::changeRingState);
    connect(m_mainWindow, &MainWindow::signalToSocket, this, &UI::signalToSocket);
    // The same request reaches both MainWindow and onHttpServerRequest. Each handler checks the
    // path itself and leaves other routes alone.
    connect(this, &UI::httpServerRequest, m_mainWindow, &MainWindow::httpServerRequest);
    connect(this, &UI::signalFromSockets, m_mainWindow, &MainWindow::onSignalFromSockets);
    connect(this, &UI::httpServerRequest, this, &UI::onHttpServerRequest);
}

// Builds the settings window on first call and returns the cached one afterwards. A window built
// after login replays the stored provisioning answer (state, code, message, extraInfo) and, unless
// it is still -1, the last connection state. For example, if the state was reported as 2 before
// the first open, the new window still receives 2.
UI_Setting *UI::settingWindow()
{
    if (m_settingWindow)
        return m_settingWindow;
    m_settingWindow = new UI_Setting;
    connect(m_settingWindow, &UI_Setting::rescanAudioDevices, this, &UI::rescanAudioDevices);
    connect(m_settingWindow, &UI_Setting::reconectStateServer, this, &UI::reconectStateServer);
    connect(m_settingWindow, &UI_Setting::changeRingState, this, &UI::changeRingState);
    connect(m_settingWindow, &UI_Setting::screenPopTest, this, &UI::screenPopTest);
    connect(m_settingWindow, &UI_Setting::pushNotification, this, &UI::pushNotification);
    if (!m_startResponse.isEmpty())
        m_settingWindow->provisioningResponse(m_startResponse.at(0).toInt(), m_startResponse.at(1).toInt(),
                                              m_startResponse.at(2).toString(), m_startResponse.at(3).toJsonObject());
    if (m_connectionState >= 0)
        m_settingWindow->agentManConnState(static_cast<AgentManager::EConnectionState>(m_connectionState));
    return m_settingWindow;
}

UI_Notifier *UI::notifierWindow()
{
    if (!m_notifierWindow)
        m_notifierWindow = new UI_Notifier;
    return m_notifierWindow;
}

UI_About *UI::aboutWindow()
{
    if (!m_aboutWindow)
        m_aboutWindow = new UI_About;
    return m_aboutWindow;
}

UI::~UI()
{
    // The windows are deleted first and the tray icon is hidden before it is deleted. A
    // provisioning window that already deleted itself leaves a null QPointer, so its delete does
    // nothing.
    delete m_settingWindow;
    delete m_aboutWindow;
    delete m_notifierWindow;
    // Still here when no login closed it (for example a run without provisioning).
    delete m_provisioningWindow;
    delete m_toast;
    delete m_mainWindow;
    delete m_trayMenu;
    if (m_trayIcon) {
        m_trayIcon->hide();
        delete m_trayIcon;
    }
}

void UI::showMainWindow()
{
    WindowFront::bringForward(m_mainWindow);
}

void UI::showSetting()
{
    WholeOnScreen::place(settingWindow());
    WindowFront::bringForward(settingWindow());
}

void UI::showProvisioning()
{
    // The flag, not the pointer, blocks a rebuild. After the window deletes itself the QPointer
    // goes null, and later calls then show nothing.
    if (!m_provisioningBuilt) {
        m_provisioningBuilt = true;
        m_provisioningWindow = new UI_Provisioning;
        connect(m_provisioningWindow, &UI_Provisioning::provisioningRequest, this, &UI::provisioningRequest);
        connect(m_provisioningWindow, &UI_Provisioning::showMainWindow, m_mainWindow, &QWidget::show);
        connect(m_provisioningWindow, &UI_Provisioning::provisioningUiClosing, this, &UI::provisioningUiClosed);
        connect(m_provisioningWindow, &UI_Provisioning::selectProfile, this, &UI::selectProfile);
    }
    if (m_provisioningWindow)
        m_provisioningWindow->show();
}

void UI::showNotify()
{
    WholeOnScreen::place(notifierWindow());
    WindowFront::bringForward(notifierWindow());
    // Opening the notifier clears the alert that a saved notification set on the main window.
    m_mainWindow->setNotificationAlert(false);
}

void UI::showAbout()
{
    WholeOnScreen::place(aboutWindow());
    WindowFront::bringForward(aboutWindow());
}

// ---- Provisioning ------------------------------------------------------------

void UI::provisioningResponse(int state, int code, QString message, QJsonObject extraInfo)
{
    // Only Successful and Aborted switch the application on; every other state is just forwarded
    // to whichever windows exist.
    if (state == Provisioning::Successful || state == Provisioning::Aborted) {
        applyLogLevel();
        // A repeated success must not double the relays or build a second tray icon.
        if (!m_started) {
            m_started = true;
            connectMainWindow();
            createTrayIcon();
        }
        // The answer is overwritten on each success, so a settings window built later replays the
        // latest one.
        m_startResponse = {state, code, message, extraInfo};
        if (m_pluginFactory)
            m_pluginFactory->loadPlugins();
    }
    if (m_settingWindow)
        m_settingWindow->provisioningResponse(state, code, message, extraInfo);
    if (m_provisioningWindow)
        m_provisioningWindow->provisioningResponse(state, code, message, extraInfo);
    m_mainWindow->provisioningResponse(state);
}

// Reads the stored level as an int. A missing or non-numeric value, for example "abc", fails the
// conversion, so the default is applied and written back under WriterTag.
void UI::applyLogLevel()
{
    if (!m_dataStore || !m_logger)
        return;
    bool valid = false;
    const int level = m_dataStore->getData(SettingsKeys::GeneralSettingGroup, SettingsKeys::LogLevelKey).toInt(&valid);
    if (valid) {
        m_logger->setLogLevel(level);
        return;
    }
    m_logger->setLogLevel(SettingsSchema::DefaultLogLevel);
    m_dataStore->writeInfo(SettingsKeys::GeneralSettingGroup, SettingsKeys::LogLevelKey,
                           SettingsSchema::DefaultLogLevel, WriterTag);
}

void UI::onKeyValueChanged(QString groupName, QString keyName, QString modifiedBy)
{
    if (modifiedBy != WriterTag && groupName == QLatin1String(SettingsKeys::GeneralSettingGroup)
        && keyName == QLatin1String(SettingsKeys::LogLevelKey))
        applyLogLevel();
}

// Runs once, behind m_started, so these relays are never doubled. Before that, the main window's
// settings, about and notification requests reach nothing.
void UI::connectMainWindow()
{
    connect(m_mainWindow, &MainWindow::showSetting, this, &UI::showSetting);
    connect(m_mainWindow, &MainWindow::showAbout, this, &UI::showAbout);
    connect(m_mainWindow, &MainWindow::showNotification, this, &UI::showNotify);
    connect(m_mainWindow, &MainWindow::changeState, this, &UI::changeState);
    connect(m_mainWindow, &MainWindow::ringToneOff, this, &UI::onRingToneOff);
    connect(this, &UI::sessionPageScreenPop, m_mainWindow, &MainWindow::sessionPageScreenPop);
    connect(this, &UI::homePageScreenPop, m_mainWindow, &MainWindow::homePageScreenPop);
    connect(this, &UI::userStateChanged, m_mainWindow, &MainWindow::userStateChanged);
}

// Without a system tray this returns early: the application keeps quitting on its last closed
// window and the main window is not told a tray exists. With a tray, closing windows no longer
// quits, and only the Quit entry exits with status 0.
void UI::createTrayIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    QApplication::setQuitOnLastWindowClosed(false);
    m_trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icon/bird.png")));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &UI::onActivated);
    m_trayMenu = new QMenu;
    m_trayMenu->addAction(QStringLiteral("Quit"), this, [] { QCoreApplication::exit(0); });
    m_trayMenu->addAction(QStringLiteral("Settings"), this, &UI::showSetting);
    m_trayMenu->addAction(QCoreApplication::applicationName(), this, &UI::showMainWindow);
    m_trayIcon->setContextMenu(m_trayMenu);
    m_trayIcon->show();
    m_mainWindow->setTrayAvailable(true);
}

void UI::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click opens the main window; every other activation reason is ignored here.
    if (reason == QSystemTrayIcon::Trigger)
        showMainWindow();
}

void UI::onAboutToQuit()
{
    if (m_trayIcon)
        m_trayIcon->hide();
}

// ---- Plugins -------------------------------------------------------------------

void UI::onHomePluginLoaded(HomePluginInterface *p)
{
    // A null plugin is ignored. Home plugins get the full set of links, while session plugins get
    // only HTTP and the two socket links.
    if (!p)
        return;
    PluginConnect::connect(p, PluginSignature::Home::PushNotification, this, ShellSignature::UI::PushNotification,
                           WriterTag);
    PluginConnect::connect(this, ShellSignature::UI::HttpServerRequest, p, PluginSignature::Home::HttpServerRequest,
                           WriterTag);
    // This is a signal-to-signal link: the plugin's message is re-emitted as UI's own
    // signalToSocket, and the same holds for events and screen pops below.
    PluginConnect::connect(p, PluginSignature::Home::SendMessageToSocket, this, ShellSignature::UI::SignalToSocket,
                           WriterTag);
    PluginConnect::connect(p, PluginSignature::Home::PublishEventToSockets, this, ShellSignature::UI::EventToSockets,
                           WriterTag);
    PluginConnect::connect(this, ShellSignature::UI::SignalFromSockets, p, PluginSignature::Home::SignalFromSockets,
                           WriterTag);
    PluginConnect::connect(p, PluginSignature::Home::ScreenPop, this, ShellSignature::UI::ScreenPop, WriterTag);
    PluginConnect::connect(this, ShellSignature::UI::RingtoneStateChanged, p,
                           PluginSignature::Home::RingtoneStateChanged, WriterTag);
    PluginConnect::connect(p, PluginSignature::Home::ChangeRingToneState, this,
                           ShellSignature::UI::OnChangeRingToneState, WriterTag);
}

void UI::onSessionPluginLoaded(SessionPluginInterface *p)
{
    if (!p)
        return;
    PluginConnect::connect(this, ShellSignature::UI::HttpServerRequest, p, PluginSignature::Session::HttpServerRequest,
                           WriterTag);
    PluginConnect::connect(p, PluginSignature::Session::PublishEventToSockets, this, ShellSignature::UI::EventToSockets,
                           WriterTag);
    PluginConnect::connect(this, ShellSignature::UI::SignalFromSockets, p, PluginSignature::Session::SignalFromSockets,
                           WriterTag);
}

// ---- Notifications and the ring tone -------------------------------------------------

void UI::pushNotification(QString message, bool save)
{
    // Every notification passes here: a huge outside text would stall the window.
    if (message.size() > MaxNotificationChars) {
        // A 5000-character text is logged, cut to 4096 characters and given the six-character
        // mark, 4102 characters in all.
        Logger::tag(m_logger, WriterTag)
            .warn(QStringLiteral("Notification of %1 characters clipped to %2").arg(message.size()).arg(MaxNotificationChars));
        message = message.left(MaxNotificationChars) + QLatin1String(NotificationClipMark);
    }
    // Only saved notifications set the alert, enter the notifier list and may ring; unsaved ones
    // appear only as a toast.
    if (save) {
        m_mainWindow->setNotificationAlert(true);
        notifierWindow()->addNotification(message);
        // The timer restarts on every saved notification, so the gap counts from the previous
        // notification, not from the last tone. With notifications at 0, 600, 1500 and 3000 ms,
        // only the ones at 0 and 3000 ring, because 600 and 900 are under 1000 while 1500 is not.
        const bool inBurst =
            m_sinceNotificationTone.isValid() && m_sinceNotificationTone.elapsed() < NotificationToneGapMs;
        m_sinceNotificationTone.start();
        if (!inBurst)
            emit changeRingState(AudioDevice::RING_PLAY, NotificationTone);
    }
    m_toast->popMessage(message);
}

void UI::onChangeRingToneState(HomePluginInterface::ERingStatus status, bool repeat, QString ringTone)
{
    // The repeat flag set by a home plugin decides whether ringStateChanged replays after each
    // stop.
    m_repeat = repeat;
    emit changeRingState(static_cast<AudioDevice::ERingState>(status), ringTone);
}

void UI::ringStateChanged(AudioDevice::ERingState ringState)
{
    // Both enum forms go out: the second reaches home plugins through the RingtoneStateChanged
    // signature link.
    emit _ringStateChanged(ringState);
    emit _ringtoneStateChanged(static_cast<HomePluginInterface::ERingStatus>(ringState));
    // The player reports a stop at the end of every play-through: replay while the ring repeats.
    if (m_repeat && ringState == AudioDevice::RING_STOP)
        emit changeRingState(AudioDevice::RING_PLAY, QString());
}

void UI::onRingToneOff()
{
    // The flag is cleared before the stop, so the STOP the player then reports does not meet a set
    // flag and restart the tone.
    m_repeat = false;
    emit changeRingState(AudioDevice::RING_STOP, QString());
}

void UI::agentManConnState(AgentManager::EConnectionState state)
{
    // Stored as an int so that a settings window built later can replay it; -1 means no state has
    // arrived yet.
    m_connectionState = static_cast<int>(state);
    if (m_settingWindow)
        m_settingWindow->agentManConnState(state);
    emit _agentManConnState(QVariant(static_cast<int>(state)));
}

// ---- Route /notification ------------------------------------------------------

void UI::onHttpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp)
{
    // Requests with fewer than two path segments, or with a different second segment, are left
    // unanswered here, since MainWindow receives the same request.
    if (!req || !resp)
        return;
    const QStringList segments = HttpRoute::segments(req);
    if (segments.size() < 2 || segments.at(1) != QLatin1String(RouteWord::NotificationRoute))
        return;
    HttpRoute::serve(
        req, resp, QByteArrayLiteral("POST"), this,
        [this](const QJsonObject &request, const HttpRoute::Reply &reply) { onNotificationRequest(request, reply); });
}

// A request with the wrong class or event name gets the unserved reply, and a missing or
// non-string message gets MissingField. save counts only as a JSON true: a string "true" or the
// number 1 stores nothing.
void UI::onNotificationRequest(const QJsonObject &request, const HttpRoute::Reply &reply)
{
    // Keys as Latin-1 views: no key text is built for each request.
    if (request.value(QLatin1String(LocalApi::EventClassKey)).toString() != QLatin1String(RouteWord::NotificationClass)
        || request.value(QLatin1String(LocalApi::EventNameKey)).toString() != QLatin1String(RouteWord::Message)) {
        reply.send(buildUnservedRouteReply(request));
        return;
    }
    const QJsonObject payload = request.value(QLatin1String(LocalApi::PayloadKey)).toObject();
    const QJsonValue message = payload.value(QLatin1String(RouteWord::MessageKey));
    if (!message.isString()) {
        reply.send(buildRouteReply(SocketStatus::MissingField, RouteWord::NotificationClass, RouteWord::Message, {},
                                   QStringLiteral("Message is missing in the payload")));
        return;
    }
    const QJsonValue save = payload.value(QLatin1String(RouteWord::SaveMessage));
    pushNotification(message.toString(), save.isBool() && save.toBool());
    // Every success gets the same answer: built once.
    static const QByteArray Done =
        buildRouteReply(SocketStatus::Ok, RouteWord::NotificationClass, RouteWord::Message, {}, QString());
    // The static reply is built on the first success and shared by every later one.
    reply.send(Done);
}
