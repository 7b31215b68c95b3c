/*
 * Builds the core objects a shell test needs, in the order start-up makes them, and then lets
 * tests drive the plugin kit and read back what happened. startCore sets the application identity
 * that the settings store and logger are created under, so it must run before store(), bus() or
 * any plugin call. newPluginFactory then loads plugins against that single bus. Plugins are found
 * by their plugin name, their call logs are read through a dynamic property, and their signals are
 * fired by method name. Log reads count lines, so a test takes a mark before acting and afterwards
 * reads only the newer lines.
 */
#include "protocol/appidentity.h"
#include "shellfixture.h"

#include "datastore.h"
#include "eventmanager.h"
#include "eventplugininterface.h"
#include "homeplugininterface.h"
#include "logfile.h"
#include "logging/logger.h"
#include "plugins/pluginfactory.h"
#include "protocol/offerwords.h"
#include "protocol/settingskeys.h"
#include "sessionplugininterface.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

// The single bus of the process, parented to the application object so it lives as long as the
// application does; startCore creates it only on its first call.
EventManager *s_bus = nullptr;

// Serialises the enabled list that group "plugins" holds: {"a","b"} gives
// [{"enabled":true,"file_name":"a"},{"enabled":true,"file_name":"b"}], and an empty list gives [].
QString enabledList(const QStringList &names)
{
    QJsonArray array;
    for (const QString &name : names)
        array.append(QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("file_name"), name}});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A linear search by pluginName(): null entries are skipped, and when two plugins share a name the
// first one wins.
template<typename Interface>
QObject *byName(const QList<Interface *> &plugins, const QString &name)
{
    for (Interface *plugin : plugins) {
        if (plugin && plugin->pluginName() == name)
            return plugin;
    }
    return nullptr;
}

} // namespace

namespace ShellFixture {

void startCore()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.5.1.0"));
    Logger::instance()->setLogLevel(LogLevel::Trace);
    DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
    if (!s_bus)
        s_bus = new EventManager(qApp);
}

Logger *logger()
{
    return Logger::instance();
}

DataStore *store()
{
    return DataStore::current();
}

EventManager *bus()
{
    return s_bus;
}

PluginFactory *newPluginFactory()
{
    // The old loader is deleted first, so its plugins are gone before the new loader, which is
    // given the shell's bus, loads its own.
    delete PluginFactory::instance();
    return PluginFactory::instance(s_bus, nullptr);
}

void enablePlugins(const QStringList &home, const QStringList &event)
{
    // Home plugins go under key channel_plugin and event plugins under event_plugin, both written
    // as writer "test".
    store()->writeInfo(QStringLiteral("plugins"), QStringLiteral("channel_plugin"), enabledList(home),
                       QStringLiteral("test"));
    store()->writeInfo(QStringLiteral("plugins"), QStringLiteral("event_plugin"), enabledList(event),
                       QStringLiteral("test"));
}

QObject *homePlugin(const QString &name)
{
    return byName(PluginFactory::instance()->homePlugins(), name);
}

QObject *sessionPlugin(const QString &name)
{
    return byName(PluginFactory::instance()->sessionPlugins(), name);
}

QObject *eventPlugin(const QString &name)
{
    return byName(PluginFactory::instance()->eventPlugins(), name);
}

QStringList callLog(QObject *plugin)
{
    // Kit plugins expose their log as a "callLog" property; a null plugin, or one without that
    // property, gives an empty list.
    return plugin ? plugin->property("callLog").toStringList() : QStringList();
}

QStringList calls(QObject *plugin, const QString &prefix)
{
    QStringList matching;
    const QStringList all = callLog(plugin);
    for (const QString &call : all) {
        if (call.startsWith(prefix))
            matching << call;
    }
    return matching;
}

void writeSetting(const char *key, const QVariant &value)
{
    // Written as writer "setting_qml", so listeners see the change come from a writer other than
    // the test.
    store()->writeInfo(SettingsKeys::GeneralSettingGroup, QLatin1String(key), value, QStringLiteral("setting_qml"));
}

QStringList logLines()
{
    return LogFile::lines(logger()->logFilePath());
}

// With a mark of 40 and three lines written since, logLinesSince(40) returns just those three; a
// mark beyond the current count gives an empty list.
int logMark()
{
    return logLines().size();
}

QStringList logLinesSince(int mark)
{
    return logLines().mid(mark);
}

QJsonObject offer(const QString &itemUuid, const QString &custId)
{
    return QJsonObject{{OfferKey::ItemType, QStringLiteral("CALL")}, {OfferKey::ItemUuid, itemUuid},
                       {OfferKey::CustId, custId}};
}

} // namespace ShellFixture

namespace ShellFixture {

void emitOffer(QObject *home, const QJsonObject &offer, bool showDialog, bool changeSession, const QUuid &sessionId)
{
    // Called by name, so the plugin needs an invokable emitOfferItem that takes exactly these four
    // types; on a mismatch invokeMethod returns false, nothing is emitted, and that result is not
    // checked here.
    QMetaObject::invokeMethod(home, "emitOfferItem", Q_ARG(QJsonDocument, QJsonDocument(offer)),
                              Q_ARG(bool, showDialog), Q_ARG(bool, changeSession), Q_ARG(QUuid, sessionId));
}

void emitSessionState(QObject *session, const QUuid &sessionId, bool active)
{
    QMetaObject::invokeMethod(session, "emitChangeSessionState", Q_ARG(QUuid, sessionId), Q_ARG(bool, active));
}

QString compact(const QJsonObject &record)
{
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

// Takes the relative luminance of each colour after making each sRGB channel linear, then divides
// the lighter by the darker, each plus 0.05. White on black gives (1 + 0.05) / (0 + 0.05) = 21,
// and any colour with itself gives 1.
qreal contrast(const QColor &one, const QColor &other)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const qreal a = luminance(one);
    const qreal b = luminance(other);
    return (qMax(a, b) + 0.05) / (qMin(a, b) + 0.05);
}

} // namespace ShellFixture
