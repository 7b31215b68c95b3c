/*
 * Runs the contacts plugin. It builds a dock that hosts a QML page, wires the page's signals to
 * slots that turn contact actions into event-bus messages, and answers bus requests for the
 * contact list and for storing item-history rows. Once the page reports Ready, it wires the page,
 * registers on the bus, learns peer addresses by name from objects already registered and from
 * later ones, and after a delay tells the agent manager the UI is ready. Peer addresses stay null
 * until learned. Every message goes through send(), which drops it when there is no event manager.
 */
#include "rolodeck.h"

#include "contactdirectory.h"
#include "contactswords.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "itemhistorystore.h"
#include "protocol/buswords.h"

#include <QDesktopServices>
#include <QDockWidget>
#include <QGuiApplication>
#include <QQmlError>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>
#include <QUrl>

using namespace contacts;

namespace {

// Serves as the plugin name, the name registered on the bus and the log writer tag.
const QString WriterTag = QLatin1String(AgentBus::ContactsName);
// Delay in milliseconds between bus registration and the UI-ready notice to the agent manager.
constexpr int UiReadyDelayMs = 5000;

// Share of the primary screen that the dock takes.
constexpr double MaximumWidthShare = 0.18;
// The minimum sits just below the maximum, so the dock's width varies only within a narrow band.
// On a 1920-pixel-wide screen the maximum is int(345.6) = 345 and the minimum is int(326.4) = 326.
// On a 1080-pixel-high screen the minimum height is 540.
constexpr double MinimumWidthShare = 0.17;
constexpr double MinimumHeightShare = 0.50;

// The page's outputs and the plugin's slots, by signature, as the page is QML.
struct PageLink {
    // Built with SIGNAL()/SLOT(), so the connection is resolved by name at run time against the
    // QML root object.
    const char *pageSignal;
    const char *pluginSlot;
};
// wirePage connects each entry. A failed connection is logged and the remaining entries are still
// tried.
const PageLink PageLinks[] = {
    {SIGNAL(initiateCall(QString)), SLOT(onInitiateCall(QString))},
    {SIGNAL(initiateChat(QString)), SLOT(onInitiateChat(QString))},
    {SIGNAL(initiateEmail(QString)), SLOT(onInitiateEmail(QString))},
    {SIGNAL(initiateSm(QString)), SLOT(onInitiateSm(QString))},
    {SIGNAL(contactChanged(QString)), SLOT(onContactChanged(QString))},
};

// Joins the text of every error with "; " into one log line.
QString qmlErrors(const QList<QQmlError> &errors)
{
    QStringList texts;
    for (const QQmlError &error : errors)
        texts << error.toString();
    return texts.join(QLatin1String("; "));
}

} // namespace

// database holds the default connection as it is at construction. m_log hands each line to the
// logMessage signal.
Rolodeck::Rolodeck(QObject *parent)
    : EventPluginInterface(parent)
    , ownAddress(QUuid::createUuid())
    , database(QSqlDatabase::database())
    , m_log(WriterTag, [this](LogLevel::Level level, const QString &writtenBy, const QString &message) {
        // The log level is cast straight to the interface's level enum, so the two enums' values
        // must correspond.
        emit logMessage(EventPluginInterface::ELogLevel(level), writtenBy, message);
    })
{
}

Rolodeck::~Rolodeck() = default;

QString Rolodeck::pluginName()
{
    return WriterTag;
}

// Each call builds a new dock. The dock itself has no parent and is returned; the view is its
// child.
QWidget *Rolodeck::homeWidget()
{
    auto *dock = new QDockWidget(QLatin1String(AgentBus::ContactsName));
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    auto *view = new QQuickWidget(dock);
    // Connected before setSource, because for a local source the status can already change during
    // setSource.
    connect(view, &QQuickWidget::statusChanged, this, &Rolodeck::onLoadingStateChange);
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    view->setSource(QUrl(QLatin1String(Words::PageUrl)));
    dock->setWidget(view);
    // Size limits are set only when a primary screen exists; otherwise the dock keeps its
    // defaults.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        dock->setMaximumWidth(int(geometry.width() * MaximumWidthShare));
        dock->setMinimumWidth(int(geometry.width() * MinimumWidthShare));
        dock->setMinimumHeight(int(geometry.height() * MinimumHeightShare));
    }
    return dock;
}

int Rolodeck::homeWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

// Returns info with no widget, only a left dock area, so the plugin offers nothing per session.
SessionWidgetInfo Rolodeck::sessionWidget(QString, QUuid, QUuid, QHash<QString, QString>)
{
    SessionWidgetInfo none;
    none.area = Qt::LeftDockWidgetArea;
    return none;
}

// Item status is not used by this plugin.
void Rolodeck::itemStatus(QUuid, QUuid, QString, EventPluginInterface::EOfferStatus, QHash<QString, QString>) {}

void Rolodeck::userStateChanged(int, QString, QString, QJsonObject) {}

void Rolodeck::sessionPageScreenPop(QUrl, QUuid, QString) {}

void Rolodeck::homePageScreenPop(QUrl, QUuid, QString) {}

void Rolodeck::eventPluginLoadStatus(EventPluginInterface::Status) {}

void Rolodeck::homePageActive() {}

void Rolodeck::pluginLoadingComplete()
{
    m_log.info(QStringLiteral("Rolodeck plugin is loaded, Version : %1 , Build Info : %3 - %4")
                      .arg(QLatin1String(Words::Version), QLatin1String(__DATE__), QLatin1String(__TIME__)));
}

void Rolodeck::onLoadingStateChange(QQuickWidget::Status status)
{
    // A call that did not come through a view's statusChanged signal has no view sender and is
    // ignored.
    auto *view = qobject_cast<QQuickWidget *>(sender());
    if (!view)
        return;
    if (status == QQuickWidget::Error) {
        m_log.error(QStringLiteral("Contact pages failed to load: ") + qmlErrors(view->errors()));
        return;
    }
    // Loading and Null statuses wait for a later change. A Ready view without a root object cannot
    // be wired.
    if (status != QQuickWidget::Ready || !view->rootObject())
        return;
    // The page is wired even without an event manager. Its actions then reach the slots, but
    // send() drops them.
    wirePage(view->rootObject());
    if (!eventManager)
        return;
    registerOnBus();
    // Reads the address known when it fires, so a server link that registers later still hears it.
    QTimer::singleShot(UiReadyDelayMs, this, [this]() {
        send(agentManagerAddress, AgentBus::AgentManagerClass, AgentBus::RolodeckUiReady, QVariantMap());
    });
}

void Rolodeck::wirePage(QObject *page)
{
    for (const PageLink &link : PageLinks) {
        // A slot or signal name that does not match the page is reported here, not at build time.
        if (!connect(page, link.pageSignal, this, link.pluginSlot))
            m_log.error(QStringLiteral("Failed to connect the page's %1").arg(QLatin1String(link.pageSignal + 1)));
    }
    // The page must declare an onRefreshContacts() slot; saveItemHistory triggers it through
    // refreshContacts.
    if (!connect(this, SIGNAL(refreshContacts()), page, SLOT(onRefreshContacts())))
        m_log.error(QStringLiteral("Failed to connect the page's onRefreshContacts()"));
}

void Rolodeck::registerOnBus()
{
    // registerObject may return null; eventObject is then left null and incoming events are not
    // connected.
    eventObject = eventManager->registerObject(ownAddress, WriterTag, QString(), this);
    // Peers that register later are learned through this signal. Those already present are read
    // from registeredNames below.
    connect(eventManager, &EventManager::newObjectRegistered, this, &Rolodeck::onNewObjectRegistered);
    if (eventObject)
        connect(eventObject, &EventObject::events, this, &Rolodeck::onEvents);
    else
        m_log.error(QStringLiteral("Failed to register on the event bus as %1").arg(WriterTag));
    // Also without an own registration, so that the ready notice and the actions still reach the peers.
    const QHash<QString, QUuid> names = eventManager->registeredNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        learnPeer(it.key(), it.value());
}

void Rolodeck::onNewObjectRegistered(QUuid id, QString objectName)
{
    learnPeer(objectName, id);
}

// Names other than these five are ignored. A later registration under the same name replaces the
// stored address.
void Rolodeck::learnPeer(const QString &name, const QUuid &id)
{
    if (name == QLatin1String(AgentBus::CallName))
        callAddress = id;
    else if (name == QLatin1String(Words::ChatName))
        chatAddress = id;
    else if (name == QLatin1String(Words::SmName))
        smAddress = id;
    else if (name == QLatin1String(Words::EmailName))
        emailAddress = id;
    else if (name == QLatin1String(AgentBus::AgentManagerName))
        agentManagerAddress = id;
}

void Rolodeck::onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info)
{
    // Only Rolodeck-class events are handled, and within them only the two names below.
    if (eventClass != QLatin1String(AgentBus::RolodeckClass))
        return;
    if (eventName == QLatin1String(AgentBus::GetContacts))
        answerContacts(from);
    else if (eventName == QLatin1String(Words::SaveItemHistory))
        saveItemHistory(info);
}

void Rolodeck::answerContacts(const QUuid &requester)
{
    QString error;
    // The list is sent even when reading reports an error, possibly empty, so the requester always
    // gets an answer.
    const QVariantList contacts = ContactDirectory::read(database, &error);
    if (!error.isEmpty())
        m_log.error(error);
    send(requester, AgentBus::ContactUpdateClass, AgentBus::ContactsList,
         QVariantMap{{QLatin1String(AgentBus::Contacts), contacts}});
}

// Only a stored row makes the page reload. The other outcomes are logged and the page stays as it
// was.
void Rolodeck::saveItemHistory(const QVariantMap &record)
{
    QString error;
    switch (ItemHistoryStore::save(database, record, &error)) {
    case ItemHistoryStore::Result::Stored:
        emit refreshContacts();
        return;
    case ItemHistoryStore::Result::NoTable:
        m_log.error(QStringLiteral("Item history not stored: the database or its table %1 is missing")
                           .arg(QLatin1String(Words::ItemHistoryTable)));
        return;
    case ItemHistoryStore::Result::Refused:
        m_log.error(error);
        return;
    }
}

// sendAction drops the request with a logged error when the address is blank or no call peer is
// known yet.
void Rolodeck::onInitiateCall(QString sipuri)
{
    sendAction(callAddress, Words::CallRequestClass, AgentBus::MakeCall, AgentBus::DestNum, sipuri,
               QStringLiteral("Failed to initiate call to %1"));
}

void Rolodeck::onInitiateChat(QString chatId)
{
    sendAction(chatAddress, Words::ChatClass, Words::StartChat, Words::ChatId, chatId,
               QStringLiteral("Failed to initiate chat to %1"));
}

void Rolodeck::onInitiateSm(QString smId)
{
    sendAction(smAddress, Words::ChatClass, Words::StartSm, Words::SmId, smId,
               QStringLiteral("Failed to initiate social media session with to %1"));
}

void Rolodeck::onInitiateEmail(QString emailId)
{
    // The email peer is used only for a non-blank address and a known email peer. In any other
    // case the system mail handler is asked instead.
    if (!emailId.trimmed().isEmpty() && !emailAddress.isNull()) {
        send(emailAddress, Words::ChatClass, Words::StartEmail,
             QVariantMap{{QLatin1String(Words::EmailId), emailId.trimmed()}});
        return;
    }
    m_log.warn(QStringLiteral("Email plugin is not installed send to operating system request to default "
                                 "application"));
    // The trimmed address is appended to the mailto scheme. TolerantMode lets the URL parser
    // repair stray characters instead of rejecting the URL.
    QDesktopServices::openUrl(QUrl(QLatin1String(Words::MailtoScheme) + emailId.trimmed(), QUrl::TolerantMode));
}

// The change goes to the agent manager and to the call peer, each only once its address is known.
// If neither is known, nothing is sent and nothing is logged.
void Rolodeck::onContactChanged(QString actionInfo)
{
    const QVariantMap info{{QLatin1String(AgentBus::ContactInfo), actionInfo}};
    if (!agentManagerAddress.isNull())
        send(agentManagerAddress, AgentBus::AgentManagerClass, AgentBus::ContactUpdate, info);
    if (!callAddress.isNull())
        send(callAddress, Words::CallRequestClass, AgentBus::ContactUpdate, info);
}

void Rolodeck::sendAction(const QUuid &to, const char *eventClass, const char *eventName, const char *key,
                          const QString &value, const QString &failure)
{
    // Blanks alone would dial or open nothing.
    if (value.trimmed().isEmpty() || to.isNull()) {
        // The failure text is filled with the untrimmed value, so blank input shows as blanks in
        // the log.
        m_log.error(failure.arg(value));
        return;
    }
    send(to, eventClass, eventName, QVariantMap{{QLatin1String(key), value.trimmed()}});
}

void Rolodeck::send(const QUuid &to, const char *eventClass, const char *eventName, const QVariantMap &info)
{
    if (!eventManager)
        return;
    // ownAddress is the sender even when bus registration failed, since it is fixed at
    // construction.
    eventManager->sendEvent(to, ownAddress, QLatin1String(eventClass), QLatin1String(eventName), info);
}
