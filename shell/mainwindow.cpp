#include "mainwindow.h"

#include "agentstatemenu.h"
#include "applicationmanager.h"
#include "datastore.h"
#include "homesession.h"
#include "httproute.h"
#include "logger.h"
#include "modalquestion.h"
#include "offerui.h"
#include "pluginconnect.h"
#include "pluginfactory.h"
#include "pluginsignatures.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "protocol/offerwords.h"
#include "protocol/routewords.h"
#include "protocol/settingskeys.h"
#include "protocol/settingsschema.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "safefilename.h"
#include "sessionbutton.h"
#include "sessionbuttonstyle.h"
#include "sessionwindow.h"
#include "settinglistmodel.h"
#include "shellresources.h"
#include "shellsignatures.h"
#include "socketenvelope.h"
#include "sqlmodeltypes.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDockWidget>
#include <QFile>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QQuickWidget>
#include <QResizeEvent>
#include <QToolBar>

namespace {

const QString WriterTag = QStringLiteral("MainWindow_Class");
constexpr QUuid HomeSessionId = HomeSession::Id;
const QString BirdIcon = QStringLiteral(":/icon/bird.png");
const QString AlarmActiveIcon = QStringLiteral(":/icon/general/alarm_active.png");
const QString AlarmInactiveIcon = QStringLiteral(":/icon/general/alarm_inactive.png");
const QString ArrowLeftIcon = QStringLiteral(":/icon/light/arrow_left_18dp.png");
const QString ArrowRightIcon = QStringLiteral(":/icon/light/arrow_right_18dp.png");
const QString StyleName = QStringLiteral("default");
const QString AutoAcceptTone = QStringLiteral("Beep Beep");
const QString IntegrationChannel = QStringLiteral("Integration");
const QString IntegrationIcon = QStringLiteral(":/icon/light/baseline_timeline_white_18dp.png");
const QString InvalidEventName = QStringLiteral("Invalid event name, Failed process request");
constexpr int NarrowWidth = 610;
constexpr int RecommendedSessions = 4;
constexpr int ExitCode = 0;
constexpr char LocationHeader[] = "Location";
constexpr int StateButtonClickMs = 100;

const QString StatusLabelStyle =
    QStringLiteral("QLabel {background: transparent; font: bold;  color: white;font-size: 14px;}");
const QString AgentNameStyle =
    QStringLiteral("QLabel {background: transparent; font: bold;  color: white; font-size: 14px; } ");

struct SettingsPage {
    const char *title;
    const char *source;
};
// The host's own settings pages, in the order of their titles.
constexpr SettingsPage BuiltInSettingsPages[] = {
    {"Basic Settings", "qrc:/pages/Multimedia.qml"},
    {"Codecs", "qrc:/pages/Codecs.qml"},
    {"Plugin Manager", "qrc:/pages/PluginManager.qml"},
    {"Screen Pop", "qrc:/pages/ScreenPop.qml"},
    {"Status", "qrc:/pages/AccessCodes.qml"},
};

QAction *makeAction(QObject *parent, const QString &name, const QString &icon, const QString &text,
                    const QString &toolTip, const QString &shortcut)
{
    auto *action = new QAction(QIcon(icon), text, parent);
    action->setObjectName(name);
    action->setToolTip(toolTip);
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    return action;
}

QToolBar *makeToolBar(const QString &name, const QString &title, QWidget *parent)
{
    auto *toolBar = new QToolBar(title, parent);
    toolBar->setObjectName(name);
    return toolBar;
}

// A status record naming the offered item.
QJsonObject itemRecord(const QString &status, const QJsonObject &offer)
{
    return QJsonObject{{OfferKey::Status, status},
                       {OfferKey::ItemType, offer.value(OfferKey::ItemType).toString()},
                       {OfferKey::ItemUuid, offer.value(OfferKey::ItemUuid).toString()}};
}

QJsonObject statusRecord(const QString &status, const QJsonObject &offer, const QUuid &sessionId)
{
    QJsonObject record = itemRecord(status, offer);
    record.insert(QLatin1String(OfferKey::SessionUuid), sessionId.toString());
    return record;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    ShellResources::init();
    registerSqlModelTypes();
    buildForm();
    setWindowTitle(QCoreApplication::applicationName());
    setWindowIcon(QIcon(BirdIcon));
    setContextMenuPolicy(Qt::CustomContextMenu);
    setDockOptions(dockOptions() | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);

    m_logger = Logger::instance();
    m_log = Logger::tag(m_logger, WriterTag);
    m_dataStore = DataStore::current();
    m_pluginFactory = PluginFactory::instance();
    m_applicationManager = new ApplicationManager(this);

    buildMainMenu();
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);

    m_homeWindow = new SessionWindow(this);
    m_homeWindow->setSessionId(HomeSessionId);
    m_homeWindow->setMainWindow(this);
    m_currentSession = HomeSessionId;

    connectSignals();
    applyStyleSheet();
}

MainWindow::~MainWindow()
{
    // Session windows take their docks out of this window: do it while it is whole,
    // closed ones still waiting for their deferred deletion included.
    m_sessionWindows.clear();
    qDeleteAll(findChildren<SessionWindow *>(QString(), Qt::FindDirectChildrenOnly));
}

void MainWindow::buildForm()
{
    setObjectName(QStringLiteral("MainWindow"));
    resize(638, 385);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAccessibleName(QStringLiteral("Vexto Home"));
    setAccessibleDescription(QStringLiteral("Open Vexto Home"));

    m_actionHide = makeAction(this, QStringLiteral("actionhide"), ArrowLeftIcon, QStringLiteral("Hide"),
                              QStringLiteral("Hide the session bar"), QString());
    m_actionHome = makeAction(this, QStringLiteral("actionHome"), QStringLiteral(":/icon/light/home_18dp.png"),
                              QStringLiteral("Home"), QStringLiteral("Open vexto home [ALT+Z]"), QStringLiteral("Alt+Z"));
    m_actionSettings = makeAction(this, QStringLiteral("actionSettings"), QStringLiteral(":/icon/light/settings_18dp.png"),
                                  QStringLiteral("Settings"), QStringLiteral("Open vexto settings [ALT+S]"),
                                  QStringLiteral("Alt+S"));
    m_actionClose = makeAction(this, QStringLiteral("actionClose"), QStringLiteral(":/icon/light/highlight_18dp.png"),
                               QStringLiteral("Close Session"), QStringLiteral("Close the active session [ALT+X]"),
                               QStringLiteral("Alt+X"));
    QFont bold = m_actionClose->font();
    bold.setWeight(75);
    m_actionClose->setFont(bold);
    m_actionClose->setCheckable(false);
    m_actionMenu = makeAction(this, QStringLiteral("actionMenu"),
                              QStringLiteral(":/icon/light/baseline_menu_white_18dp2x.png"), QStringLiteral("Menu"),
                              QStringLiteral("Menu"), QString());
    m_actionNotify = makeAction(this, QStringLiteral("actionNotify"), AlarmInactiveIcon, QStringLiteral("Notify"),
                                QStringLiteral("Open the notifications"), QString());

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto *layout = new QHBoxLayout(central);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *quickWidget = new QQuickWidget(central);
    quickWidget->setObjectName(QStringLiteral("quickWidget"));
    quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    layout->addWidget(quickWidget);
    setCentralWidget(central);

    auto *menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    setMenuBar(menuBar);

    m_sessionToolBar = makeToolBar(QStringLiteral("_sessionToolBar"), QStringLiteral("_sessionToolBar"), this);
    m_sessionToolBar->setOrientation(Qt::Vertical);
    m_sessionToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_sessionToolBar->setCursor(Qt::PointingHandCursor);
    addToolBar(Qt::LeftToolBarArea, m_sessionToolBar);

    m_toolBar = makeToolBar(QStringLiteral("toolBar"), QStringLiteral("toolBar"), this);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    m_toolBar->addAction(m_actionHide);
    m_toolBar->addAction(m_actionHome);
    m_toolBar->addAction(m_actionSettings);
    m_toolBar->addAction(m_actionClose);

    m_statusToolBar = makeToolBar(QStringLiteral("_statusToolBar"), QStringLiteral("toolBar_2"), this);
    m_statusToolBar->setOrientation(Qt::Horizontal);
    m_statusToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_statusToolBar->setLayoutDirection(Qt::RightToLeft);
    addToolBar(Qt::TopToolBarArea, m_statusToolBar);
    m_statusToolBar->addAction(m_actionMenu);
    m_statusToolBar->addAction(m_actionNotify);

    // Agent names come from the account profile: plain text only.
    m_agentNameLabel = new QLabel(this);
    m_agentNameLabel->setObjectName(QStringLiteral("agentNameLabel"));
    m_agentNameLabel->setTextFormat(Qt::PlainText);
    m_agentNameLabel->setStyleSheet(AgentNameStyle);
    m_stateClockLabel = new QLabel(this);
    m_stateClockLabel->setObjectName(QStringLiteral("stateClockLabel"));
    m_stateClockLabel->setTextFormat(Qt::PlainText);
    m_stateClockLabel->setStyleSheet(StatusLabelStyle);
    m_agentNameLabel->hide();
    m_stateClockLabel->hide();
    m_stateMenu = new AgentStateMenu(m_stateClockLabel, this);
    m_statusToolBar->addSeparator();
    m_statusToolBar->addWidget(m_stateMenu->button());

    central->hide();
    m_sessionToolBar->hide();
    m_actionHide->setEnabled(false);
}

void MainWindow::buildMainMenu()
{
    m_mainMenu = new QMenu(this);
    m_mainMenu->setObjectName(QStringLiteral("mainMenu"));
    m_mainMenu->addAction(QStringLiteral("Open Log File"), this, [this] {
        if (m_logger)
            m_logger->openLogFile();
    });
    m_mainMenu->addAction(QStringLiteral("Open Log Folder"), this, [this] {
        if (m_logger)
            m_logger->openLogFolder();
    });
    m_mainMenu->addAction(QStringLiteral("Copy LogFile Path"), this, [this] {
        if (m_logger)
            QGuiApplication::clipboard()->setText(m_logger->logFilePath());
    });
    m_mainMenu->addAction(QStringLiteral("Check for Update"), this, &MainWindow::checkForUpdate);
    m_mainMenu->addAction(QStringLiteral("About"), this, &MainWindow::showAbout);
}

void MainWindow::connectSignals()
{
    connect(m_actionHome, &QAction::triggered, this, &MainWindow::onOpenHomeSession);
    connect(m_actionClose, &QAction::triggered, this, &MainWindow::onCloseCurrentSession);
    connect(m_actionHide, &QAction::triggered, this, &MainWindow::onHideToolBar);
    connect(m_actionMenu, &QAction::triggered, this, &MainWindow::onShowMenu);
    connect(m_actionNotify, &QAction::triggered, this, &MainWindow::showNotification);
    connect(m_actionSettings, &QAction::triggered, this, &MainWindow::showSetting);
    connect(m_stateMenu, &AgentStateMenu::stateChosen, this, &MainWindow::changeState);
    if (m_dataStore) {
        connect(m_dataStore, &DataStore::keyValueChanged, this, &MainWindow::onKeyValueChanged);
        connect(m_dataStore, &DataStore::pageValueChanged, this, &MainWindow::onPageValueChanged);
    }
    connect(this, &QWidget::customContextMenuRequested, this, &MainWindow::onShowContextMenu);
    if (m_pluginFactory) {
        connect(m_pluginFactory, &PluginFactory::homePluginLoaded, this, &MainWindow::onHomePluginLoaded);
        connect(m_pluginFactory, &PluginFactory::sessionPluginLoaded, this, &MainWindow::onSessionPluginLoaded);
        connect(m_pluginFactory, &PluginFactory::eventPluginLoaded, this, &MainWindow::onEventPluginLoaded);
        connect(m_pluginFactory, &PluginFactory::loadingComplete, this, &MainWindow::resizeTheMainWindow);
    }
    connect(m_applicationManager, &ApplicationManager::applicationUpdateStatus, this,
            &MainWindow::onApplicationUpdateStatusChanged);
}

void MainWindow::applyStyleSheet()
{
    QFile file(QStringLiteral(":/qss/") + StyleName.toLower() + QStringLiteral(".qss"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    qApp->setStyleSheet(QString::fromLatin1(file.readAll()));
}

void MainWindow::setNotificationAlert(bool active)
{
    m_actionNotify->setIcon(QIcon(active ? AlarmActiveIcon : AlarmInactiveIcon));
}

void MainWindow::onShowMenu()
{
    m_mainMenu->popup(QCursor::pos());
}

// ---- Settings -------------------------------------------------------------

void MainWindow::readGeneralSetting(const QString &key)
{
    if (!m_dataStore)
        return;
    const QVariant value = m_dataStore->getData(SettingsKeys::GeneralSettingGroup, key);
    if (key == QLatin1String(SettingsKeys::EnAdvSettingKey)) {
        m_enAdvSetting = value.toBool();
    } else if (key == QLatin1String(SettingsKeys::AutoCloseSessionKey)) {
        m_autoCloseSession = value.toBool();
    } else if (key == QLatin1String(SettingsKeys::ShowOfferDialKey)) {
        m_showOfferDial = value.toBool();
    } else if (key == QLatin1String(SettingsKeys::SwitchSessionKey)) {
        m_switchSession = value.toBool();
    } else if (key == QLatin1String(SettingsKeys::AutoAnswerKey)) {
        m_autoAnswer = value.toBool();
    } else if (key == QLatin1String(SettingsKeys::ShowStateTimerKey)) {
        m_stateMenu->setClockShown(value.toBool());
    } else if (key == QLatin1String(SettingsKeys::AutoCloseTimeKey)) {
        const int seconds = value.toInt();
        m_autoCloseTime = seconds > 0 ? seconds : SettingsSchema::DefaultAutoCloseSeconds;
    } else if (key == QLatin1String(SettingsKeys::EnLogSettingMenuKey)) {
        const bool disabled =
            m_dataStore->getData(SettingsKeys::GeneralSettingGroup, SettingsKeys::DisableLogSettingsMenuKey).toBool();
        m_actionMenu->setEnabled(!disabled);
    } else if (key == QLatin1String(SettingsKeys::DisSettingsPageKey)) {
        m_disabledPages = value.toStringList();
        offerBuiltInSettingsPages();
    }
}

void MainWindow::onKeyValueChanged(QString groupName, QString keyName, QString)
{
    if (groupName == QLatin1String(SettingsKeys::GeneralSettingGroup))
        readGeneralSetting(keyName);
    else if (groupName == QLatin1String(SettingsKeys::StatusGroup)
             && keyName == QLatin1String(SettingsKeys::StatesListKey))
        rebuildStateMenu();
}

void MainWindow::rebuildStateMenu()
{
    if (m_dataStore)
        m_stateMenu->rebuild(m_dataStore->getData(SettingsKeys::StatusGroup, SettingsKeys::StatesListKey).toString());
}

void MainWindow::onPageValueChanged(QString groupName, QString)
{
    if (groupName == QLatin1String(SettingsKeys::StatusGroup)) {
        rebuildStateMenu();
        return;
    }
    if (groupName != QLatin1String(SettingsKeys::GeneralSettingGroup))
        return;
    for (const char *key : {SettingsKeys::EnAdvSettingKey, SettingsKeys::AutoCloseSessionKey, SettingsKeys::ShowOfferDialKey,
                            SettingsKeys::SwitchSessionKey, SettingsKeys::AutoAnswerKey, SettingsKeys::ShowStateTimerKey,
                            SettingsKeys::AutoCloseTimeKey, SettingsKeys::EnLogSettingMenuKey,
                            SettingsKeys::DisSettingsPageKey})
        readGeneralSetting(QLatin1String(key));
}

// A page that is listed stays listed, also when it is disabled later.
void MainWindow::offerSettingsPage(const QString &title, const QUrl &source)
{
    if (!m_disabledPages.contains(title))
        SettingListModel::instance(qApp)->addPage(title, source);
}

void MainWindow::offerBuiltInSettingsPages()
{
    for (const SettingsPage &page : BuiltInSettingsPages)
        offerSettingsPage(QLatin1String(page.title), QUrl(QLatin1String(page.source)));
}

void MainWindow::readUpdateSettings()
{
    if (!m_dataStore)
        return;
    const QVariantMap update = m_dataStore->getGroupData(SettingsKeys::AppUpdateGroup);
    m_repository = update.value(SettingsKeys::RepositoryKey).toString().trimmed();
    m_forceUpdate = update.value(SettingsKeys::ForceTheUpdateKey).toBool();
    m_updateArguments = update.value(SettingsKeys::ArgumentsKey).toStringList();
}

// ---- Plugins ---------------------------------------------------------------

void MainWindow::dockInto(SessionWindow *window, QWidget *widget, const QString &name, int area)
{
    if (!widget)
        return;
    auto *dock = qobject_cast<QDockWidget *>(widget);
    if (!dock) {
        m_log.error(QStringLiteral("Widget '") + name + QStringLiteral("' is not a dock widget, not docked"));
        return;
    }
    window->addDock(name, dock, area);
}

void MainWindow::onHomePluginLoaded(HomePluginInterface *pointer)
{
    if (!pointer)
        return;
    m_homePluginNames << pointer->pluginName();
    dockInto(m_homeWindow, pointer->homeWidget(this), pointer->homeWidgetName(), pointer->homeWidgetArea());
    PluginConnect::connect(pointer, PluginSignature::Home::OfferItem, this, ShellSignature::MainWindow::OnOfferItem,
                           WriterTag);
    PluginConnect::connect(pointer, PluginSignature::Home::CancelOffer, this, ShellSignature::MainWindow::OnCancelOffer,
                           WriterTag);
    PluginConnect::connect(pointer, PluginSignature::Home::CloseSessionWidget, this,
                           ShellSignature::MainWindow::OnCloseSession, WriterTag);
    const QMap<QString, QUrl> pages = pointer->settingPages();
    for (auto page = pages.cbegin(); page != pages.cend(); ++page)
        offerSettingsPage(page.key(), page.value());
}

void MainWindow::onSessionPluginLoaded(SessionPluginInterface *pointer)
{
    if (!pointer)
        return;
    PluginConnect::connect(this, ShellSignature::MainWindow::SessionChanged, pointer,
                           PluginSignature::Session::ActiveSessionChanged, WriterTag);
    PluginConnect::connect(pointer, PluginSignature::Session::ChangeSessionState, this,
                           ShellSignature::MainWindow::OnChangeSessionState, WriterTag);
}

void MainWindow::onEventPluginLoaded(EventPluginInterface *pointer)
{
    if (!pointer)
        return;
    PluginConnect::connect(this, ShellSignature::MainWindow::SessionPageScreenPop, pointer,
                           PluginSignature::Event::SessionPageScreenPop, WriterTag);
    PluginConnect::connect(this, ShellSignature::MainWindow::HomePageScreenPop, pointer,
                           PluginSignature::Event::HomePageScreenPop, WriterTag);
    PluginConnect::connect(this, ShellSignature::MainWindow::HomePageActive, pointer,
                           PluginSignature::Event::HomePageActive, WriterTag);
    dockInto(m_homeWindow, pointer->homeWidget(), pointer->pluginName(), pointer->homeWidgetArea());
    m_eventPlugins << pointer;
}

void MainWindow::resizeTheMainWindow()
{
    const int width = m_homeWindow->docksSize().width();
    // Without home docks there is nothing to fit; keep the window as it is.
    if (width > 0)
        resize(width, height());
}

// ---- Provisioning and update ------------------------------------------------

void MainWindow::provisioningResponse(int status)
{
    if (status != 0 && status != 3)
        return;
    if (status == 0 && m_dataStore) {
        const QVariantMap account = m_dataStore->getGroupData(SettingsKeys::AccountInfoGroup);
        m_agentNameLabel->setText(QLatin1Char(' ') + account.value(SettingsKeys::FirstNameKey).toString()
                                  + QLatin1Char(' ') + account.value(SettingsKeys::LastNameKey).toString());
    }
    if (status == 3)
        offerBuiltInSettingsPages();
    showStatusLabels(status);
    if (status == 0) {
        readUpdateSettings();
        if (!m_repository.isEmpty())
            checkForUpdate();
    }
}

void MainWindow::showStatusLabels(int status)
{
    // Each label joins the tool bar once, however often provisioning answers.
    if (status == 0 && !m_agentNameShown) {
        m_statusToolBar->addSeparator();
        m_statusToolBar->addWidget(m_agentNameLabel)->setVisible(true);
        m_agentNameShown = true;
    }
    if (!m_stateClockShown) {
        m_statusToolBar->addSeparator();
        m_statusToolBar->addWidget(m_stateClockLabel)->setVisible(true);
        m_stateClockShown = true;
    }
}

void MainWindow::checkForUpdate()
{
    if (m_repository.isEmpty()) {
        const QString text = QStringLiteral("Repository url is not set");
        emit pushNotification(text, false);
        m_log.error(text);
        return;
    }
    m_applicationManager->checkForUpdates();
}

void MainWindow::onApplicationUpdateStatusChanged(bool updateAvailable)
{
    if (!updateAvailable) {
        const QString text = QStringLiteral("No update available");
        emit pushNotification(text, false);
        m_log.info(text);
        return;
    }
    m_log.info(QStringLiteral("Update available"));
    ModalQuestion question;
    question.windowIcon = QIcon(BirdIcon);
    if (m_forceUpdate) {
        question.text = QStringLiteral("<font color='black'> Critical updates available, Please Update </font>");
        question.buttons = {{QString(), QMessageBox::AcceptRole, QMessageBox::Ok}};
        // With one button Escape also means Ok: a critical update cannot be declined.
        question.escapeButton = 0;
    } else {
        question.text = QStringLiteral("<font color='black'> Update is available for Vexto, Would you like to update?</font>");
        question.buttons = {{QString(), QMessageBox::YesRole, QMessageBox::Yes},
                            {QString(), QMessageBox::NoRole, QMessageBox::No}};
    }
    if (question.ask() != 0)
        return;
    // An updater that could not start leaves the program running; the failure is logged.
    if (ApplicationManager::startUpdate(m_repository, m_updateArguments))
        QCoreApplication::exit(ExitCode);
}

// ---- Window events -----------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The window stays while the loop ends, so no last-window-closed quit can replace the exit code.
    event->ignore();
    ModalQuestion question;
    question.windowIcon = QIcon(BirdIcon);
    question.text = QStringLiteral("<font color='black'> Are you sure you want to exit Vexto ? </font>");
    question.buttons = {{QStringLiteral("Exit"), QMessageBox::AcceptRole},
                        {QStringLiteral("Restart"), QMessageBox::NoRole},
                        {QStringLiteral("System Tray"), QMessageBox::NoRole},
                        {QStringLiteral("Cancel"), QMessageBox::RejectRole}};
    question.escapeButton = 3;
    switch (question.ask()) {
    case 0:
        m_log.info(QStringLiteral("Core Application close request"));
        QCoreApplication::exit(ExitCode);
        break;
    case 1:
        m_log.info(QStringLiteral("Restarting the application"));
        QCoreApplication::exit(AppIdentity::RestartCode);
        break;
    case 2:
        hide();
        m_log.info(QStringLiteral("Core Application running in system tray"));
        emit pushNotification(QStringLiteral("Vexto is running in system tray"), false);
        break;
    default:
        break;
    }
}

void MainWindow::userStateChanged(qlonglong unixTime, QString stateLabel, QString, QJsonObject)
{
    m_stateMenu->showState(unixTime, stateLabel);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // Alt+Down opens the state menu; other keys stop here.
    if (event->modifiers() == Qt::AltModifier && event->key() == Qt::Key_Down)
        m_stateMenu->button()->animateClick(StateButtonClickMs);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    const bool wide = event->size().width() >= NarrowWidth;
    m_actionHome->setVisible(wide);
    m_actionHide->setVisible(wide);
    QMainWindow::resizeEvent(event);
}

// ---- Sessions ---------------------------------------------------------------

void MainWindow::hideCurrentSession(const QString &buttonStyle)
{
    if (m_currentSession == HomeSessionId) {
        m_homeWindow->hideSession();
        return;
    }
    if (SessionWindow *window = m_sessionWindows.value(m_currentSession))
        window->hideSession();
    if (SessionButton *button = m_sessionButtons.value(m_currentSession))
        button->setStyleSheet(buttonStyle);
}

void MainWindow::createSession(QUuid sessionId, QString channelType, QIcon icon, QHash<QString, QString> info,
                               QWidget *widget, QString widgetName, int area, QUuid itemId, bool show)
{
    if (m_enAdvSetting)
        show = m_switchSession;
    if (show)
        hideCurrentSession(QLatin1String(SessionButtonStyle::Left));

    auto *window = new SessionWindow(this);
    auto *button = new SessionButton(this);
    m_sessionWindows.insert(sessionId, window);
    m_sessionButtons.insert(sessionId, button);
    if (m_sessionWindows.size() > RecommendedSessions)
        m_log.warn(QStringLiteral("The session window count in Vexto has exceeded the recommended 5-session "
                                             "limit, causing potential slowness and performance drops, Current count %1")
                                  .arg(m_sessionWindows.size()));

    window->setMainWindow(this);
    window->setSessionId(sessionId);
    button->setIcon(icon);
    button->setMinimumSize(35, 35);
    button->setSessionId(sessionId);
    connect(button, &SessionButton::actionClicked, this, qOverload<QUuid>(&MainWindow::changeSession));
    connect(window, &SessionWindow::closeMe, this, &MainWindow::onCloseSession);
    m_sessionButtonActions.insert(sessionId, m_sessionToolBar->addWidget(button));

    dockInto(window, widget, widgetName, area);
    for (const QPointer<EventPluginInterface> &plugin : qAsConst(m_eventPlugins)) {
        if (!plugin)
            continue;
        const SessionWidgetInfo extra = plugin->sessionWidget(channelType, sessionId, itemId, info);
        dockInto(window, extra.widget, extra.name, extra.area);
    }
    window->initVisibility(show);

    if (show) {
        button->setStyleSheet(QLatin1String(SessionButtonStyle::Current));
        m_currentSession = sessionId;
        emit sessionChanged(sessionId, SessionPluginInterface::NEW_SESSION);
    } else {
        button->setStyleSheet(QLatin1String(SessionButtonStyle::Background));
    }
    if (m_sessionToolBar->isHidden()) {
        m_sessionToolBar->show();
        m_actionHide->setEnabled(true);
    }
}

void MainWindow::changeSession(QUuid sessionId, SessionPluginInterface::ReasonOfChange reason)
{
    if (sessionId == m_currentSession)
        return;
    if (sessionId != HomeSessionId && !m_sessionWindows.contains(sessionId))
        return;
    hideCurrentSession(QLatin1String(SessionButtonStyle::SwitchedAway));
    if (sessionId == HomeSessionId) {
        m_homeWindow->restoreSession();
    } else {
        m_sessionWindows.value(sessionId)->restoreSession();
        m_sessionButtons.value(sessionId)->setStyleSheet(QLatin1String(SessionButtonStyle::Current));
    }
    m_currentSession = sessionId;
    emit sessionChanged(sessionId, reason);
}

void MainWindow::changeSession(QUuid sessionId)
{
    changeSession(sessionId, SessionPluginInterface::SESSION_SELECTED);
}

void MainWindow::onOpenHomeSession()
{
    if (m_currentSession == HomeSessionId)
        return;
    hideCurrentSession(QLatin1String(SessionButtonStyle::Left));
    m_homeWindow->restoreSession();
    m_currentSession = HomeSessionId;
    emit homePageActive();
}

void MainWindow::onCloseSession(QUuid sessionId)
{
    if (sessionId == HomeSessionId || !m_sessionWindows.contains(sessionId))
        return;
    if (m_activeSessions.contains(sessionId)) {
        ModalQuestion refusal;
        refusal.windowFlags = Qt::Popup;
        refusal.text = QStringLiteral("<font color='black'> Sorry! Cannot close an active session </font>");
        refusal.ask();
        return;
    }

    SessionWindow *window = m_sessionWindows.take(sessionId);
    m_sessionButtons.remove(sessionId);
    window->autoCloseTimer()->stop();
    window->hideSession();
    window->hide();
    window->deleteLater();
    // The tool bar's action owns the button: removing it deletes the button with it.
    if (QAction *action = m_sessionButtonActions.take(sessionId)) {
        action->setVisible(false);
        m_sessionToolBar->removeAction(action);
        action->deleteLater();
    }

    if (sessionId != m_currentSession)
        return;
    if (!m_sessionWindows.isEmpty()) {
        const QUuid next = m_sessionWindows.firstKey();
        m_sessionWindows.first()->restoreSession();
        m_sessionButtons.value(next)->setStyleSheet(QLatin1String(SessionButtonStyle::Current));
        m_currentSession = next;
        return;
    }
    m_homeWindow->restoreSession();
    m_currentSession = HomeSessionId;
    m_sessionToolBar->hide();
    m_actionHide->setEnabled(false);
    emit homePageActive();
}

void MainWindow::onCloseCurrentSession()
{
    onCloseSession(m_currentSession);
}

void MainWindow::onChangeSessionState(QUuid sesId, bool state)
{
    if (sesId.isNull() || !m_sessionWindows.contains(sesId))
        return;
    SessionWindow *window = m_sessionWindows.value(sesId);
    const bool active = m_activeSessions.contains(sesId);
    if (!state && active) {
        m_activeSessions.removeAll(sesId);
        if (m_autoCloseSession && m_enAdvSetting)
            window->autoCloseTimer()->start(m_autoCloseTime * 1000);
    } else if (state && !active) {
        window->autoCloseTimer()->stop();
        m_activeSessions.append(sesId);
    }
}

void MainWindow::onHideToolBar()
{
    if (m_sessionToolBar->isVisible()) {
        m_actionHide->setIcon(QIcon(ArrowRightIcon));
        m_sessionToolBar->hide();
    } else {
        m_actionHide->setIcon(QIcon(ArrowLeftIcon));
        m_sessionToolBar->show();
    }
}

void MainWindow::onShowContextMenu()
{
    if (m_currentSession == HomeSessionId)
        m_homeWindow->showDockMenu();
    else if (SessionWindow *window = m_sessionWindows.value(m_currentSession))
        window->showDockMenu();
}

// ---- Offers -----------------------------------------------------------------

void MainWindow::onOfferItem(const QJsonDocument &offerInfo, const bool &showDialog, const bool &changeSession,
                             const QUuid &sessionID)
{
    const QJsonObject offer = offerInfo.object();
    auto *home = qobject_cast<HomePluginInterface *>(sender());
    if (!home) {
        m_log.error(QStringLiteral("Item offer from unknown type of plugin"));
        return;
    }
    if (!checkRequiredKeys(home, offer))
        return;
    const QUuid itemId(offer.value(OfferKey::ItemUuid).toString());
    if (m_pendingOffers.contains(itemId)) {
        home->offerStatus(QJsonDocument(itemRecord(OfferStatus::DuplicateOffer, offer)));
        return;
    }
    SessionPluginInterface *session =
        m_pluginFactory ? m_pluginFactory->getSessionPlugin(home->sessionPluginName()) : nullptr;
    if (!session) {
        QJsonObject refusal = itemRecord(OfferStatus::SessionPluginFailed, offer);
        refusal.insert(QLatin1String(OfferKey::SourceCommand), OfferStatus::OfferItemCommand);
        refusal.insert(QLatin1String(OfferKey::Reason), OfferStatus::NoSessionPluginReason);
        home->offerStatus(QJsonDocument(refusal));
        return;
    }
    m_log.debug(QStringLiteral("Offering item to user, Item Type:") + offer.value(OfferKey::ItemType).toString());

    QWidget *widget = session->createSessionWidget(offerInfo, sessionID, this);
    createSession(sessionID, home->pluginName().toUpper(), home->pluginIcon(), {}, widget, session->pluginName(),
                  session->sessionWidgetArea(), itemId, changeSession);
    sendOfferStatus(home, session, OfferStatus::SessionCreated, offer, sessionID);
    decideOffer(home, session, offerInfo, showDialog, sessionID, itemId);
}

bool MainWindow::checkRequiredKeys(HomePluginInterface *home, const QJsonObject &offer)
{
    QStringList missing;
    for (const char *key : {OfferKey::ItemType, OfferKey::ItemUuid, OfferKey::CustId}) {
        if (!offer.contains(QLatin1String(key)))
            missing << QLatin1String(key);
    }
    if (missing.isEmpty())
        return true;
    QJsonObject refusal{{OfferKey::Status, OfferStatus::InvalidCommand},
                        {OfferKey::SourceCommand, OfferStatus::OfferItemCommand},
                        {OfferKey::Reason, OfferStatus::MissingFieldsReason},
                        {OfferKey::Data, missing.join(QLatin1Char(','))}};
    for (const char *key : {OfferKey::ItemType, OfferKey::ItemUuid}) {
        if (offer.contains(QLatin1String(key)))
            refusal.insert(QLatin1String(key), offer.value(QLatin1String(key)));
    }
    home->offerStatus(QJsonDocument(refusal));
    return false;
}

void MainWindow::decideOffer(HomePluginInterface *home, SessionPluginInterface *session, const QJsonDocument &offerInfo,
                             bool showDialog, const QUuid &sessionId, const QUuid &itemId)
{
    const QJsonObject offer = offerInfo.object();
    if (m_enAdvSetting && m_autoAnswer) {
        sendOfferStatus(home, session, OfferStatus::ItemAccepted, offer, sessionId);
        if (m_switchSession)
            changeSession(sessionId, SessionPluginInterface::OFFER_ACCEPTED);
        if (offer.contains(QLatin1String(OfferKey::PlayNotifyTone)))
            emit changeRingState(AudioDevice::RING_PLAY, AutoAcceptTone);
        return;
    }
    const bool wantPopup = m_enAdvSetting ? (m_showOfferDial && showDialog) : showDialog;
    if (wantPopup)
        showOfferPopup(home, session, offerInfo, sessionId, itemId);
}

void MainWindow::showOfferPopup(HomePluginInterface *home, SessionPluginInterface *session,
                                const QJsonDocument &offerInfo, const QUuid &sessionId, const QUuid &itemId)
{
    const QJsonObject offer = offerInfo.object();
    const QJsonValue custName = offer.value(OfferKey::CustName);
    const bool nameForm = !offer.value(OfferKey::PrivateContact).toBool() && !custName.isUndefined() && !custName.isNull();
    QString text;
    if (offer.value(OfferKey::PrivateContact).toBool())
        text = QStringLiteral("Private Contact");
    else if (nameForm)
        text = custName.toString() + QStringLiteral(" ( ") + offer.value(OfferKey::CustId).toString() + QStringLiteral(" ) ");
    else
        text = offer.value(OfferKey::CustId).toString();

    auto *popup = new OfferUI(text, this);
    if (nameForm && !offer.value(OfferKey::Queue).isNull())
        popup->setQueue(offer.value(OfferKey::Queue).toString());
    if (!offer.value(OfferKey::ItemTimeout).isNull())
        popup->setTimeout(offer.value(OfferKey::ItemTimeout).toInt());

    PluginConnect::connect(home, PluginSignature::Home::CancelOffer, popup, ShellSignature::OfferUI::CancelOffer,
                           WriterTag);
    connect(popup, &OfferUI::offerAccepted, this, &MainWindow::onOfferAccepted);
    connect(popup, &OfferUI::offerRejected, this, &MainWindow::onOfferRejected);
    connect(popup, &OfferUI::offerTimeOut, this, &MainWindow::onOfferTimeOut);
    connect(popup, &OfferUI::expandSession, this, &MainWindow::onOfferExpand);
    connect(popup, &OfferUI::ringToneOff, this, &MainWindow::ringToneOff);

    popup->placeAt(m_pendingOffers.size() + 1);
    popup->setItemId(itemId);
    popup->setSessionId(sessionId);
    popup->setHomePlugin(home);
    popup->setSessionPlugin(session);
    popup->setOfferInfo(offerInfo);
    popup->showOffer();
    m_pendingOffers.append(itemId);
}

void MainWindow::sendOfferStatus(HomePluginInterface *home, SessionPluginInterface *session, const QString &status,
                                 const QJsonObject &offer, const QUuid &sessionId)
{
    const QJsonDocument record(statusRecord(status, offer, sessionId));
    if (home)
        home->offerStatus(record);
    if (session)
        session->offerDialogueStatus(record);
}

OfferUI *MainWindow::finishOffer(const QString &status)
{
    auto *popup = qobject_cast<OfferUI *>(sender());
    if (!popup)
        return nullptr;
    m_pendingOffers.removeAll(popup->itemId());
    sendOfferStatus(popup->homePlugin(), popup->sessionPlugin(), status, popup->offerInfo().object(),
                    popup->sessionId());
    return popup;
}

void MainWindow::onOfferAccepted()
{
    if (OfferUI *popup = finishOffer(OfferStatus::ItemAccepted))
        changeSession(popup->sessionId(), SessionPluginInterface::OFFER_ACCEPTED);
}

void MainWindow::onOfferExpand()
{
    if (OfferUI *popup = finishOffer(OfferStatus::SessionExpand)) {
        changeSession(popup->sessionId(), SessionPluginInterface::OFFER_EXPANDED);
        show();
    }
}

void MainWindow::onOfferRejected()
{
    finishOffer(OfferStatus::ItemRejected);
}

void MainWindow::onOfferTimeOut()
{
    finishOffer(OfferStatus::ItemTimeout);
}

void MainWindow::onCancelOffer(QUuid item_id)
{
    m_pendingOffers.removeAll(item_id);
}

// ---- Local web socket requests ------------------------------------------------

MainWindow::CloseOutcome MainWindow::closeOnRequest(const QUuid &sessionId)
{
    if (sessionId.isNull())
        return CloseOutcome::MissingId;
    if (!m_sessionWindows.contains(sessionId))
        return CloseOutcome::NoSuchSession;
    // Checked here, so that no question box opens for a request from outside.
    if (m_activeSessions.contains(sessionId))
        return CloseOutcome::SessionActive;
    onCloseSession(sessionId);
    return CloseOutcome::Closed;
}

void MainWindow::onSignalFromSockets(QUuid socketId, QJsonDocument message)
{
    const QJsonObject request = message.object();
    const QString eventClass = request.value(LocalApi::EventClassKey).toString();
    const QJsonObject payload = request.value(LocalApi::PayloadKey).toObject();

    if (eventClass == QLatin1String(RouteWord::SessionClass)) {
        if (request.value(LocalApi::EventNameKey).toString() != QLatin1String(RouteWord::CloseSession))
            return;
        const QUuid id(payload.value(RouteWord::SessionUuid).toString());
        const QJsonObject echo{{RouteWord::SessionUuid, id.toString(QUuid::WithoutBraces)}};
        auto reply = [&](int code, const QJsonObject &replyPayload, const QString &error) {
            emit signalToSocket(socketId, buildSocketReply(code, RouteWord::SessionClass, RouteWord::CloseSession,
                                                           replyPayload, error));
        };
        switch (closeOnRequest(id)) {
        case CloseOutcome::MissingId:
            reply(SocketStatus::MissingField, {}, QStringLiteral("session_uuid is missing"));
            break;
        case CloseOutcome::NoSuchSession:
            reply(SocketStatus::Error, echo, QStringLiteral("Session is already closed or not exist"));
            break;
        case CloseOutcome::SessionActive:
            reply(SocketStatus::Error, echo, QStringLiteral("Cannot close an active session"));
            break;
        case CloseOutcome::Closed:
            reply(SocketStatus::Ok, echo, QString());
            break;
        }
        return;
    }
    if (eventClass == QLatin1String(RouteWord::NotificationClass)) {
        emit pushNotification(payload.value(RouteWord::MessageKey).toString(),
                              payload.value(RouteWord::SaveMessage).toBool());
        emit signalToSocket(socketId, buildSocketReply(SocketStatus::Ok, RouteWord::NotificationClass,
                                                       RouteWord::Message, {}, QString()));
        return;
    }
    if (request.value(RouteWord::Command).toString() == QLatin1String(RouteWord::WakeUp))
        show();
}

// ---- Local HTTP routes ------------------------------------------------------------

void MainWindow::httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp)
{
    if (!req || !resp)
        return;
    const QStringList segments = HttpRoute::segments(req);
    const QString route = segments.value(1);
    if (route == QLatin1String(RouteWord::SessionRoute))
        sessionRoute(req, resp);
    else if (route == QLatin1String(RouteWord::UpdateRoute))
        updateRoute(segments, resp);
    else if (route == QLatin1String(RouteWord::AudioRoute))
        audioRoute(req, resp);
}

void MainWindow::sessionRoute(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp)
{
    if (req->method() == qhttp::EHTTP_GET) {
        HttpRoute::begin(resp);
        resp->addHeader(LocalApi::ContentTypeHeader, LocalApi::TextPlain);
        resp->end(QByteArrayLiteral("Vexto App Version ") + QCoreApplication::applicationVersion().toUtf8());
        return;
    }
    HttpRoute::serve(req, resp, QByteArrayLiteral("GET,POST"), this,
                     [this](const QJsonObject &request, const HttpRoute::Reply &reply) {
                         onSessionRequest(request, reply);
                     });
}

void MainWindow::onSessionRequest(const QJsonObject &request, const HttpRoute::Reply &routeReply)
{
    if (request.value(LocalApi::EventClassKey).toString() != QLatin1String(RouteWord::SessionClass))
        return;
    const QString name = request.value(LocalApi::EventNameKey).toString();
    const QJsonObject payload = request.value(LocalApi::PayloadKey).toObject();
    auto reply = [&](int code, const QJsonObject &replyPayload, const QString &error) {
        routeReply.send(buildRouteReply(code, RouteWord::SessionClass, name, replyPayload, error));
    };

    if (name == QLatin1String(RouteWord::StartSession)) {
        const QUuid itemId(payload.value(RouteWord::ItemUuid).toString());
        if (itemId.isNull()) {
            reply(SocketStatus::MissingField, {}, QStringLiteral("Item uuid is missing"));
            return;
        }
        const QUuid sessionId = QUuid::createUuid();
        createSession(sessionId, IntegrationChannel, QIcon(IntegrationIcon), {}, nullptr, QString(), 0, itemId, true);
        reply(SocketStatus::Ok,
              {{RouteWord::SessionUuid, sessionId.toString(QUuid::WithoutBraces)},
               {RouteWord::ItemUuid, itemId.toString(QUuid::WithoutBraces)}},
              QString());
    } else if (name == QLatin1String(RouteWord::CloseSession)) {
        const QUuid id(payload.value(RouteWord::SessionUuid).toString());
        switch (closeOnRequest(id)) {
        case CloseOutcome::MissingId:
            reply(SocketStatus::MissingField, {}, QStringLiteral("Session uuid is missing"));
            break;
        case CloseOutcome::NoSuchSession:
            reply(SocketStatus::Error, {}, QStringLiteral("Session not exist"));
            break;
        case CloseOutcome::SessionActive:
            // An active session stays open: say so, as the web socket does, instead of a false success.
            reply(SocketStatus::Error, {}, QStringLiteral("Cannot close an active session"));
            break;
        case CloseOutcome::Closed:
            reply(SocketStatus::Ok, {{RouteWord::SessionUuid, id.toString(QUuid::WithoutBraces)}}, QString());
            break;
        }
    } else if (name == QLatin1String(RouteWord::ChannelInfo)) {
        reply(SocketStatus::Ok, {{RouteWord::ChannelList, QJsonArray::fromStringList(m_homePluginNames)}}, QString());
    } else {
        m_log.warn(InvalidEventName);
    }
}

void MainWindow::updateRoute(const QStringList &segments, qhttp::server::QHttpResponse *resp)
{
    const QUrl repository(m_repository);
    const QString target = m_repository + segments.mid(2).join(QLatin1Char('/'));
    const QUrl location(target);
    // The request's path is appended to the repository text: it must not lead anywhere else.
    const bool sameServer = location.isValid() && location.scheme() == repository.scheme()
        && location.host() == repository.host() && location.port() == repository.port()
        && location.userInfo() == repository.userInfo();
    if (m_repository.isEmpty() || !sameServer) {
        resp->setStatusCode(qhttp::ESTATUS_NOT_FOUND);
        resp->end();
        return;
    }
    resp->setStatusCode(301);
    resp->addHeader(LocationHeader, target.toUtf8());
    resp->end();
}

void MainWindow::audioRoute(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp)
{
    HttpRoute::serve(req, resp, QByteArrayLiteral("GET,POST"), this,
                     [this](const QJsonObject &request, const HttpRoute::Reply &reply) {
                         onAudioRequest(request, reply);
                     });
}

void MainWindow::onAudioRequest(const QJsonObject &request, const HttpRoute::Reply &reply)
{
    if (request.value(LocalApi::EventClassKey).toString() != QLatin1String(RouteWord::AudioClass))
        return;
    if (request.value(LocalApi::EventNameKey).toString() != QLatin1String(RouteWord::Play)) {
        m_log.warn(InvalidEventName);
        return;
    }
    const QJsonValue name = request.value(LocalApi::PayloadKey).toObject().value(RouteWord::AudioFileName);
    if (!name.isString()) {
        reply.send(buildRouteReply(SocketStatus::MissingField, RouteWord::AudioClass, RouteWord::Play, {},
                                   QStringLiteral("Audio file name is missing")));
        return;
    }
    // The name becomes part of a path in the ring-tone folder: it must not leave that folder.
    emit changeRingState(AudioDevice::RING_PLAY, SafeFileName::part(name.toString()));
    reply.send(buildRouteReply(SocketStatus::Ok, RouteWord::AudioClass, RouteWord::Play, {}, QString()));
}
