#include "homescreenpop.h"

#include "bookmarkmodel.h"
#include "browserpage.h"
#include "browserresources.h"
#include "browserwords.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "poptabs.h"
#include "protocol/callbuswords.h"
#include "protocol/settingsschema.h"
#include "safefilename.h"
#include "sessiondock.h"
#include "wholeonscreen.h"

#include <QCoreApplication>
#include <QDate>
#include <QDockWidget>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QPointer>
#include <QWebEngineProfile>

namespace {

const QString WriterTag = QStringLiteral("HomeScreenPop");
const QString Version = QStringLiteral("2.5.0.0");
const QString DockTitle = QStringLiteral("Browser");
const QString ProfilePrefix = QStringLiteral("vexto_session");
constexpr int HomePageMinimumWidth = 500;
// The automation's console lines reach the log through the web engine's "js" category.
const char JsCategory[] = "js";

QLoggingCategory::CategoryFilter &previousFilter()
{
    static QLoggingCategory::CategoryFilter previous = nullptr;
    return previous;
}

bool &filterInstalled()
{
    static bool installed = false;
    return installed;
}

void enableJsConsole(QLoggingCategory *category)
{
    if (previousFilter())
        previousFilter()(category);
    if (qstrcmp(category->categoryName(), JsCategory) == 0) {
        category->setEnabled(QtDebugMsg, true);
        category->setEnabled(QtInfoMsg, true);
    }
}

QString readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString text(const QVariantMap &group, const char *key)
{
    return group.value(QLatin1String(key)).toString();
}

QString setting(DataStore *store, const char *group, const char *key)
{
    return store->getData(QLatin1String(group), QLatin1String(key)).toString();
}

} // namespace

HomeScreenPop::HomeScreenPop(QObject *parent)
    : EventPluginInterface(parent)
    , m_log(WriterTag, [this](LogLevel::Level level, const QString &tag, const QString &message) {
        emit logMessage(EventPluginInterface::ELogLevel(level), tag, message);
    })
{
    browser::initResources();
    if (!filterInstalled()) {
        previousFilter() = QLoggingCategory::installFilter(enableJsConsole);
        filterInstalled() = true;
    }
    downloadManager.setAttribute(Qt::WA_QuitOnClose, false);
    connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, &downloadManager,
            &CVoDownloadManagerWidget::downloadRequested);
}

HomeScreenPop::~HomeScreenPop()
{
    // The program unloads the plugin's library after this: no filter may point
    // into it. Without an application, Qt's logging is gone already.
    if (filterInstalled() && QCoreApplication::instance()) {
        QLoggingCategory::installFilter(previousFilter());
        filterInstalled() = false;
    }
}

QString HomeScreenPop::pluginName()
{
    return QStringLiteral("Popweave");
}

int HomeScreenPop::homeWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

QString HomeScreenPop::profileName() const
{
    return ProfilePrefix + profileSuffix;
}

void HomeScreenPop::eventPluginLoadStatus(EventPluginInterface::Status status)
{
    if (status != STATUS_LOADED)
        return;
    followCalls();
    if (dataStore)
        readSettings();
}

void HomeScreenPop::followCalls()
{
    if (m_callFollower || !eventManager)
        return;
    m_callFollower = eventManager->registerObject(QUuid::createUuid(), QString(), QLatin1String(CallBus::Group), this);
    if (m_callFollower)
        connect(m_callFollower, &EventObject::events, this, &HomeScreenPop::onCallEvent);
}

void HomeScreenPop::onCallEvent(const QString &eventClass, const QString &eventName, const QUuid &from,
                                const QVariantMap &info)
{
    Q_UNUSED(eventClass)
    Q_UNUSED(from)
    if (eventName != QLatin1String(CallBus::CallState)
        || info.value(QLatin1String(CallBus::State)).toInt() != CallBus::CallDisconnected)
        return;
    // The id comes as a UUID or as its text, with or without braces.
    emit _itemEnded(info.value(QLatin1String(CallBus::CallUuid)).toUuid());
}

void HomeScreenPop::readSettings()
{
    using namespace SettingsKeys;
    m_startupUrls = dataStore->getData(QLatin1String(GeneralSettingGroup), QLatin1String(StartupUrlKey)).toStringList();
    // An empty value reads as one empty address, which is no page to open.
    m_startupUrls.removeAll(QString());
    const QVariantMap account = dataStore->getGroupData(QLatin1String(AccountInfoGroup));
    const QVariantMap rti = dataStore->getGroupData(QLatin1String(RtiInfoGroup));
    // The parts name a folder of the profile: they must stay one name.
    profileSuffix = QLatin1Char('_') + SafeFileName::part(text(account, TenantKey)) + QLatin1Char('_')
        + SafeFileName::part(text(account, AgentIdKey));

    const QList<QPair<QString, QString>> placeholders = {
        {QLatin1String(RtiWsPortKey), text(rti, RtiWsPortKey)},
        {QLatin1String(RtiWssPortKey), text(rti, RtiWssPortKey)},
        {QStringLiteral("a"), text(account, AgentIdKey)},
        {QStringLiteral("p"), text(account, AgentPasswordKey)},
        {QStringLiteral("f"), text(account, FirstNameKey)},
        {QStringLiteral("l"), text(account, LastNameKey)},
        {QStringLiteral("e"), text(account, EmailIdKey)},
        {QStringLiteral("w"), text(account, SystemLoginKey)},
        {QStringLiteral("t"), text(account, TenantKey)},
        {QStringLiteral("d"), QDate::currentDate().toString(Qt::ISODate)},
        {QStringLiteral("app_path"), QCoreApplication::applicationDirPath()},
    };
    for (QString &url : m_startupUrls) {
        for (const auto &placeholder : placeholders)
            url.replace(QStringLiteral("{{") + placeholder.first + QStringLiteral("}}"), placeholder.second);
    }

    readAutomation(setting(dataStore, GeneralSettingGroup, RpaFilePathKey));
    const int tabLimit = dataStore->getData(QLatin1String(GeneralSettingGroup), QLatin1String(PopTabLimitKey)).toInt();
    m_popTabLimit = tabLimit > 0 ? tabLimit : SettingsSchema::DefaultPopTabLimit;
    if (popTabs)
        popTabs->setLimit(m_popTabLimit);
}

void HomeScreenPop::readAutomation(const QString &flowPath)
{
    rpaEngineScript.clear();
    m_rpaFlowData.clear();
    if (flowPath.isEmpty())
        return;
    const QString flowText = readUtf8(flowPath);
    if (flowText.isEmpty())
        return;
    // The page receives the flow as a script argument: only a JSON object,
    // written out again by us, ever goes there.
    QJsonParseError error;
    const QJsonDocument flow = QJsonDocument::fromJson(flowText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !flow.isObject()) {
        m_log.warn(QStringLiteral("Page automation is off: the flow file is not a JSON object : ") + flowPath);
        return;
    }
    rpaEngineScript = readUtf8(QLatin1String(browser::RpaEngineResource));
    m_rpaFlowData = QString::fromUtf8(flow.toJson(QJsonDocument::Compact));
}

void HomeScreenPop::makeShared()
{
    if (webProfile)
        return;
    webProfile.reset(new QWebEngineProfile(ProfilePrefix + profileSuffix));
    m_storageBound = new SiteStorageBound(webProfile.data());
    // Otherwise the engine sizes the HTTP cache from the disk's free space, up to hundreds of MiB.
    webProfile->setHttpCacheMaximumSize(int(SiteStorageBound::DefaultQuotaBytes));
    bookmarkModel.reset(new BookmarkModel);
    popTabs.reset(new PopTabs(m_popTabLimit));
    connect(webProfile.data(), &QWebEngineProfile::downloadRequested, &downloadManager,
            &CVoDownloadManagerWidget::downloadRequested);
}

QDockWidget *HomeScreenPop::newDock()
{
    auto *dock = new QDockWidget(DockTitle);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    return dock;
}

BrowserPage *HomeScreenPop::newPage()
{
    auto *page = new BrowserPage(webProfile.data(), bookmarkModel.data());
    page->holdShared(webProfile);
    page->holdShared(bookmarkModel);
    page->rpaFlowData = m_rpaFlowData;
    page->rpaEngineScript = rpaEngineScript;
    page->setPopTabs(popTabs);
    connect(page, &CVoBrowserWindow::showDownloadWindow, &downloadManager, [this] {
        WholeOnScreen::place(&downloadManager);
        downloadManager.show();
    });
    return page;
}

QWidget *HomeScreenPop::homeWidget()
{
    QDockWidget *dock = newDock();
    makeShared();
    BrowserPage *page = newPage();
    page->setParent(dock);
    page->setObjectName(QStringLiteral("HomePopweave"));
    page->setMinimumWidth(HomePageMinimumWidth);
    page->acceptAllItems();
    connect(this, &HomeScreenPop::_homePageScreenPop, page, &BrowserPage::screenPop);
    dock->setWidget(page);
    for (const QString &url : qAsConst(m_startupUrls))
        page->openStartPage(QUrl::fromUserInput(url));
    page->keepSpareTab();
    return dock;
}

SessionWidgetInfo HomeScreenPop::sessionWidget(QString channelType, QUuid sessionId, QUuid itemId,
                                               QHash<QString, QString> info)
{
    Q_UNUSED(channelType)
    Q_UNUSED(sessionId)
    Q_UNUSED(info)
    makeShared();
    const QPointer<HomeScreenPop> self(this);
    auto *dock = new SessionDock(DockTitle, itemId, [self]() -> BrowserPage * {
        // The plugin unloaded first: the session keeps an empty dock.
        if (!self)
            return nullptr;
        BrowserPage *page = self->newPage();
        page->setObjectName(QStringLiteral("browser_view"));
        connect(self, &HomeScreenPop::_sessionPageScreenPop, page, &BrowserPage::screenPop);
        return page;
    });
    connect(this, &HomeScreenPop::_sessionPageScreenPop, dock, &SessionDock::screenPop);
    connect(this, &HomeScreenPop::_itemEnded, dock, &SessionDock::itemEnded);
    SessionWidgetInfo result;
    result.widget = dock;
    result.name = DockTitle;
    result.area = Qt::TopDockWidgetArea;
    return result;
}

void HomeScreenPop::sessionPageScreenPop(QUrl url, QUuid itemId, QString name)
{
    emit _sessionPageScreenPop(url, itemId, name);
}

void HomeScreenPop::homePageScreenPop(QUrl url, QUuid itemId, QString name)
{
    emit _homePageScreenPop(url, itemId, name);
}

void HomeScreenPop::pluginLoadingComplete()
{
    m_log.info(QStringLiteral("ScreenPop plugin is loaded, Version : %1 , Build Info : %3 - %4")
                   .arg(Version, QStringLiteral(__DATE__), QStringLiteral(__TIME__)));
}

void HomeScreenPop::itemStatus(QUuid, QUuid, QString, EventPluginInterface::EOfferStatus, QHash<QString, QString>)
{
}

void HomeScreenPop::userStateChanged(int, QString, QString, QJsonObject)
{
}

void HomeScreenPop::homePageActive()
{
}
