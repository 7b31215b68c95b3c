/*
 * Loads plugins of three kinds (home, session and event) from folders beside the program, keeping
 * one record per name for each kind. loadPlugins loads the enabled home and event plugins in name
 * order, and each home plugin's load handler loads the session plugin it names, so session plugins
 * arrive only through home plugins. Each successful load is announced by a signal whose first
 * receiver, connected in the constructor, hands the plugin the data store and event manager and
 * reports its status. Once both folders are done, loadingComplete is emitted and each home and
 * event plugin is told, in load order.
 */
#include "plugins/pluginfactory.h"

#include "data/models/contactcompletionmodel.h"
#include "data/sqldatabase.h"
#include "datastore.h"
#include "logging/logger.h"
#include "plugins/webenginestarter.h"
#include "pluginsignatures.h"
#include "protocol/settingskeys.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>

namespace {

// Set by the first instance() call and cleared by the destructor.
PluginFactory *s_instance = nullptr;

const QString WriterTag = QStringLiteral("PluginFactory_Class");
const QString PluginsGroup = QLatin1String(SettingsKeys::PluginsGroup);
const QString HomeListKey = QLatin1String(SettingsKeys::ChannelPluginKey);
const QString EventListKey = QLatin1String(SettingsKeys::EventPluginKey);
const QString PluginSuffix = QStringLiteral(".so");
// Status texts kept in a record and returned by homePluginStatus.
const QString LoadedStatus = QStringLiteral("Plugin Loaded");
const QString InvalidStatus = QStringLiteral("Invalid plugin");

// For each kind: its folder under the program's folder and the label used in log lines.
struct KindTexts {
    const char *subFolder;
    const char *label;
};

KindTexts textsOf(int kind)
{
    // Indexed by Kind's numeric value, since the constructor and loadFromFile pass int(kind).
    static const KindTexts texts[] = {{"/QvPlugins/HomePlugin", "Home plugin"},
                                      {"/QvPlugins/SessionPlugin", "Session plugin"},
                                      {"/QvPlugins/EventPlugin", "Event plugin"}};
    return texts[kind];
}

} // namespace

PluginFactory *PluginFactory::instance(EventManager *eventManager, QObject *parent)
{
    // Later calls ignore their arguments and return the first factory.
    if (!s_instance)
        s_instance = new PluginFactory(eventManager, parent);
    return s_instance;
}

PluginFactory::PluginFactory(EventManager *eventManager, QObject *parent)
    : QObject(parent)
    , m_logger(Logger::instance())
    , m_log(Logger::tag(m_logger, WriterTag))
    , m_dataStore(DataStore::current())
    , m_eventManager(eventManager)
{
    // Plugin folders are found from the program's own folder, not the working folder.
    const QString base = QCoreApplication::applicationDirPath();
    m_homeFolder.setPath(base + QLatin1String(textsOf(int(Kind::Home)).subFolder));
    m_sessionFolder.setPath(base + QLatin1String(textsOf(int(Kind::Session)).subFolder));
    m_eventFolder.setPath(base + QLatin1String(textsOf(int(Kind::Event)).subFolder));

    // Connected first, so a plugin is initialised before any later receiver sees it.
    connect(this, &PluginFactory::homePluginLoaded, this, &PluginFactory::onHomePluginLoaded);
    connect(this, &PluginFactory::sessionPluginLoaded, this, &PluginFactory::onSessionPluginLoaded);
    connect(this, &PluginFactory::eventPluginLoaded, this, &PluginFactory::onEventPluginLoaded);

    // A missing folder is only logged; a later scan of it simply finds no files.
    for (const QDir *dir : {&m_homeFolder, &m_sessionFolder, &m_eventFolder}) {
        if (!dir->exists())
            m_log.error(dir->absolutePath() + QStringLiteral(" Path not exist"));
    }
}

PluginFactory::~PluginFactory()
{
    // Only records marked loaded are unloaded; failed records hold no loader.
    unloadAll(m_homePlugins);
    unloadAll(m_sessionPlugins);
    unloadAll(m_eventPlugins);
    if (s_instance == this)
        s_instance = nullptr;
}

void PluginFactory::unloadAll(QHash<QString, PluginRecord> &records)
{
    for (PluginRecord &record : records) {
        if (!record.loaded)
            continue;
        // The library stays mapped (PreventUnloadHint): widgets a plugin made may outlive it.
        record.loader->unload();
        delete record.loader;
        // Reset to an empty record: the name stays in the table but counts as not loaded.
        record = PluginRecord();
    }
}

QHash<QString, PluginFactory::PluginRecord> &PluginFactory::table(Kind kind)
{
    switch (kind) {
    case Kind::Home:
        return m_homePlugins;
    case Kind::Session:
        return m_sessionPlugins;
    case Kind::Event:
        break;
    }
    // Event is also what any value outside the switch gets.
    return m_eventPlugins;
}

const QDir &PluginFactory::folder(Kind kind) const
{
    switch (kind) {
    case Kind::Home:
        return m_homeFolder;
    case Kind::Session:
        return m_sessionFolder;
    case Kind::Event:
        break;
    }
    return m_eventFolder;
}

QStringList PluginFactory::enabledNames(const QString &key)
{
    QStringList names;
    if (!m_dataStore)
        return names;
    const QVariantMap group = m_dataStore->getGroupData(PluginsGroup);
    // The setting holds JSON text. For example, [{"file_name":"a","enabled":true}] enables a,
    // which must match the base name of a file such as a.so. Missing or malformed text parses to
    // an empty array, so no plugins are enabled.
    const QJsonDocument list = QJsonDocument::fromJson(group.value(key).toString().toUtf8());
    const QJsonArray entries = list.array();
    for (const QJsonValue &entry : entries) {
        const QJsonObject plugin = entry.toObject();
        // Only the JSON value true enables a plugin; the text "true" does not.
        if (plugin.value(QStringLiteral("enabled")) == QJsonValue(true))
            names << plugin.value(QStringLiteral("file_name")).toString();
    }
    return names;
}

void PluginFactory::loadFolder(Kind kind, const QStringList &enabled)
{
    // Sorted by name, ignoring case; this sets the load order and so the order kept in m_homeOrder
    // and m_eventOrder.
    const QFileInfoList files = folder(kind).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : files) {
        // The base name is the text before the first dot, so "a.so" and "a.so.1" both give "a";
        // the second is then refused as already loaded.
        const QString baseName = file.fileName().section(QLatin1Char('.'), 0, 0);
        if (enabled.contains(baseName))
            loadPlugin(kind, baseName);
    }
}

// Session plugins are not listed here: they load from each home plugin's handler.
bool PluginFactory::loadPlugins()
{
    loadFolder(Kind::Home, enabledNames(HomeListKey));
    loadFolder(Kind::Event, enabledNames(EventListKey));
    // Emitted before any plugin is told that loading is complete; the return value is always true.
    emit loadingComplete();
    for (const QString &name : qAsConst(m_homeOrder)) {
        if (auto *plugin = qobject_cast<HomePluginInterface *>(m_homePlugins.value(name).instance))
            plugin->pluginLoadingComplete();
    }
    for (const QString &name : qAsConst(m_eventOrder)) {
        if (auto *plugin = qobject_cast<EventPluginInterface *>(m_eventPlugins.value(name).instance))
            plugin->pluginLoadingComplete();
    }
    return true;
}

HomePluginInterface *PluginFactory::loadHomePlugin(QString name)
{
    return qobject_cast<HomePluginInterface *>(loadPlugin(Kind::Home, name));
}

SessionPluginInterface *PluginFactory::loadSessionPlugin(QString name)
{
    return qobject_cast<SessionPluginInterface *>(loadPlugin(Kind::Session, name));
}

EventPluginInterface *PluginFactory::loadEventPlugin(QString name)
{
    return qobject_cast<EventPluginInterface *>(loadPlugin(Kind::Event, name));
}

QObject *PluginFactory::loadPlugin(Kind kind, const QString &name)
{
    // An empty name gives null; a home plugin that names no session plugin ends here.
    if (name.isEmpty())
        return nullptr;
    QHash<QString, PluginRecord> &records = table(kind);
    // A loaded name returns its existing instance, with an error logged. A record from a failed
    // attempt is dropped, so the load is tried again.
    if (records.contains(name)) {
        if (records.value(name).loaded) {
            m_log.error(QStringLiteral("Plugin is already loaded you canot load it again,File: ") + name);
            return records.value(name).instance;
        }
        m_log.trace(QStringLiteral("Removing old plugin object,File: ") + name);
        records.remove(name);
    }
    // For example, name "a" of the home kind gives <program folder>/QvPlugins/HomePlugin/a.so.
    const QString path = folder(kind).absolutePath() + QLatin1Char('/') + name + PluginSuffix;
    if (!QFileInfo::exists(path)) {
        m_log.error(QStringLiteral("Requested Plugin file not exist, File ") + name);
        return nullptr;
    }
    // The database opens with the first plugin, its first user, rather than on the way to the first window.
    SQLDataBase::instance(QCoreApplication::instance());
    PluginRecord record;
    record.loader = new QPluginLoader(path, this);
    // The library stays mapped even after unload() is called on this loader.
    record.loader->setLoadHints(QLibrary::PreventUnloadHint);
    QObject *plugin = loadFromFile(kind, name, record);
    // Stored on failure too, so the status shows the error. On success loadFromFile has already
    // inserted the record, and this writes the same record again.
    table(kind).insert(name, record);
    return plugin;
}

QObject *PluginFactory::loadFromFile(Kind kind, const QString &name, PluginRecord &record)
{
    const QString label = QLatin1String(textsOf(int(kind)).label);
    // A plugin that brings the web engine gets the engine's defaults before its
    // instance can touch a profile or make a page.
    if (record.loader->load() && WebEngineStarter::engineLoaded())
        WebEngineStarter::applyDefaults();
    QObject *object = record.loader->instance();
    // A failed load keeps the loader's error text as its status and frees the loader later,
    // leaving a record with no loader that is not marked loaded.
    if (!object) {
        record.status = record.loader->errorString();
        m_log.error(label + QStringLiteral(" : Failed to load : ") + name + QStringLiteral(" , Error Code: ")
                    + record.status);
        record.loader->deleteLater();
        record.loader = nullptr;
        return nullptr;
    }
    // The object must implement its kind's interface; for example, an event plugin placed in the
    // home folder is refused as invalid.
    const bool matches = (kind == Kind::Home && qobject_cast<HomePluginInterface *>(object))
        || (kind == Kind::Session && qobject_cast<SessionPluginInterface *>(object))
        || (kind == Kind::Event && qobject_cast<EventPluginInterface *>(object));
    if (!matches) {
        record.status = InvalidStatus;
        record.loader->deleteLater();
        record.loader = nullptr;
        m_log.error(label + QStringLiteral(" : Failed to cast plugin : ") + name);
        return nullptr;
    }
    m_log.trace(label + QStringLiteral(" '") + name + QStringLiteral("' is loaded"));
    // The order lists keep the order of first load and never hold a name twice, even after a
    // reload.
    if (kind == Kind::Home && !m_homeOrder.contains(name))
        m_homeOrder.append(name);
    if (kind == Kind::Event && !m_eventOrder.contains(name))
        m_eventOrder.append(name);
    // The record must be in the table while the load signal runs: a home plugin's
    // handler loads its session plugin, and receivers may look plugins up.
    record.status = LoadedStatus;
    record.loaded = true;
    record.instance = object;
    table(kind).insert(name, record);
    // The signal is connected to this object's own slots on its own thread, so it runs at once: a
    // home plugin's session plugin is loaded before this call returns.
    announce(kind, object);
    return object;
}

void PluginFactory::announce(Kind kind, QObject *plugin)
{
    switch (kind) {
    case Kind::Home:
        emit homePluginLoaded(qobject_cast<HomePluginInterface *>(plugin));
        break;
    case Kind::Session:
        emit sessionPluginLoaded(qobject_cast<SessionPluginInterface *>(plugin));
        break;
    case Kind::Event:
        emit eventPluginLoaded(qobject_cast<EventPluginInterface *>(plugin));
        break;
    }
}

// A string-based connect, so a mismatch only shows at run time; signal + 1 drops the first
// character of the signature text from the log line.
void PluginFactory::connectLogMessage(QObject *plugin, const char *signal, const char *slot)
{
    if (!connect(plugin, signal, this, slot))
        m_log.error(QStringLiteral("Failed to connect ") + QLatin1String(signal + 1) + QStringLiteral(" of ")
                    + QLatin1String(plugin->metaObject()->className()));
}

void PluginFactory::onHomePluginLoaded(HomePluginInterface *pointer)
{
    // Emitted before the data store and event manager are set on the plugin.
    emit newPluginJoined(pointer->pluginName());
    pointer->dataStore = m_dataStore;
    pointer->eventManager = m_eventManager;
    connectLogMessage(pointer, PluginSignature::Home::LogMessage,
                      SLOT(onLogMessage(HomePluginInterface::ELogLevel, QString, QString)));
    // The plugin sees its own status as loaded and its session plugin's as loading before that
    // load starts.
    pointer->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    pointer->sessionPluginLoadStatus(HomePluginInterface::PLUGIN_LOADING);
    // onSessionPluginLoaded runs inside this call, so the session plugin already has its data by
    // the time its status is reported.
    SessionPluginInterface *session = loadSessionPlugin(pointer->sessionPluginName());
    pointer->sessionPluginLoadStatus(session ? HomePluginInterface::PLUGIN_LOADED
                                             : HomePluginInterface::PLUGIN_LOAD_FAILED);
}

void PluginFactory::onSessionPluginLoaded(SessionPluginInterface *pointer)
{
    pointer->eventManager = m_eventManager;
    pointer->dataStore = m_dataStore;
    pointer->completionModel = contactCompletionModel();
    pointer->sessionPluginLoadStatus(SessionPluginInterface::STATUS_LOADED);
}

void PluginFactory::onEventPluginLoaded(EventPluginInterface *pointer)
{
    pointer->eventManager = m_eventManager;
    pointer->dataStore = m_dataStore;
    connectLogMessage(pointer, PluginSignature::Event::LogMessage,
                      SLOT(onLogMessage(EventPluginInterface::ELogLevel, QString, QString)));
    pointer->eventPluginLoadStatus(EventPluginInterface::STATUS_LOADED);
}

void PluginFactory::onLogMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message)
{
    if (m_logger)
        m_logger->write(static_cast<LogLevel::Level>(level), writtenBy, message);
}

void PluginFactory::onLogMessage(EventPluginInterface::ELogLevel level, QString writtenBy, QString message)
{
    if (m_logger)
        m_logger->write(static_cast<LogLevel::Level>(level), writtenBy, message);
}

SessionPluginInterface *PluginFactory::getSessionPlugin(QString name)
{
    if (name.isEmpty())
        return nullptr;
    if (!m_sessionPlugins.contains(name)) {
        m_log.error(name + QStringLiteral(" Plugin is not loaded"));
        return nullptr;
    }
    return qobject_cast<SessionPluginInterface *>(m_sessionPlugins.value(name).instance);
}

QList<HomePluginInterface *> PluginFactory::homePlugins() const
{
    QList<HomePluginInterface *> plugins;
    // Goes by the order of first load, not by the hash's order.
    for (const QString &name : m_homeOrder) {
        if (auto *plugin = qobject_cast<HomePluginInterface *>(m_homePlugins.value(name).instance))
            plugins << plugin;
    }
    return plugins;
}

QList<SessionPluginInterface *> PluginFactory::sessionPlugins() const
{
    QList<SessionPluginInterface *> plugins;
    // Session plugins come in the hash's order, which is not the order they were loaded in.
    for (const PluginRecord &record : m_sessionPlugins) {
        if (auto *plugin = qobject_cast<SessionPluginInterface *>(record.instance))
            plugins << plugin;
    }
    return plugins;
}

QList<EventPluginInterface *> PluginFactory::eventPlugins() const
{
    QList<EventPluginInterface *> plugins;
    for (const QString &name : m_eventOrder) {
        if (auto *plugin = qobject_cast<EventPluginInterface *>(m_eventPlugins.value(name).instance))
            plugins << plugin;
    }
    return plugins;
}

QString PluginFactory::homePluginStatus(const QString &name) const
{
    // Empty for a name never tried; otherwise the loaded text, the invalid text or the loader's
    // error.
    return m_homePlugins.value(name).status;
}
