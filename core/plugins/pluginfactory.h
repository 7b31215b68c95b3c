/*
 * Declares one shared QObject, reached only through instance() because its constructor is private,
 * that keeps three name-keyed tables of plugin records and three plugin folders. loadPlugin and
 * loadFromFile take a Kind, and table() and folder() map that Kind to the matching table and
 * folder. Loaded plugins of each kind have their own signal, and plugin log messages arrive at the
 * two onLogMessage slots.
 */
#ifndef PLUGINFACTORY_H
#define PLUGINFACTORY_H

#include "eventplugininterface.h"
#include "homeplugininterface.h"
#include "sessionplugininterface.h"

#include <QDir>
#include <QHash>
#include <QObject>
#include <QString>

class DataStore;
class EventManager;
class Logger;
class QPluginLoader;

// Finds, loads, initialises and at the end unloads the home, session and event
// plugins under QvPlugins/ beside the program.
class PluginFactory : public QObject
{
    Q_OBJECT
public:
    static PluginFactory *instance(EventManager *eventManager = nullptr, QObject *parent = nullptr);
    ~PluginFactory() override;

    bool loadPlugins();
    HomePluginInterface *loadHomePlugin(QString name);
    SessionPluginInterface *loadSessionPlugin(QString name);
    EventPluginInterface *loadEventPlugin(QString name);
    SessionPluginInterface *getSessionPlugin(QString name);

    QList<HomePluginInterface *> homePlugins() const;
    QList<SessionPluginInterface *> sessionPlugins() const;
    QList<EventPluginInterface *> eventPlugins() const;
    // "Plugin Loaded", "Invalid plugin" or the loader's error text; empty when never attempted.
    QString homePluginStatus(const QString &name) const;

signals:
    void loadingComplete();
    void newPluginJoined(QString channelName);
    void homePluginLoaded(HomePluginInterface *pointer);
    void sessionPluginLoaded(SessionPluginInterface *pointer);
    void eventPluginLoaded(EventPluginInterface *pointer);

private slots:
    void onHomePluginLoaded(HomePluginInterface *pointer);
    void onSessionPluginLoaded(SessionPluginInterface *pointer);
    void onEventPluginLoaded(EventPluginInterface *pointer);
    // There are two overloads because the home and event interfaces each declare their own
    // ELogLevel. connectLogMessage takes the signal and slot as text signatures, and that text
    // picks the overload.
    void onLogMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);
    void onLogMessage(EventPluginInterface::ELogLevel level, QString writtenBy, QString message);

private:
    enum class Kind { Home, Session, Event };
    // There is one record per plugin name. The loader and the instance are plain pointers, so the
    // record frees nothing itself, and unloadAll works on a whole table.
    struct PluginRecord {
        bool loaded = false;
        QString status;
        QPluginLoader *loader = nullptr;
        QObject *instance = nullptr;
    };

    PluginFactory(EventManager *eventManager, QObject *parent);
    QObject *loadPlugin(Kind kind, const QString &name);
    QObject *loadFromFile(Kind kind, const QString &name, PluginRecord &record);
    void announce(Kind kind, QObject *plugin);
    QHash<QString, PluginRecord> &table(Kind kind);
    const QDir &folder(Kind kind) const;
    QStringList enabledNames(const QString &key);
    void loadFolder(Kind kind, const QStringList &enabled);
    void unloadAll(QHash<QString, PluginRecord> &records);
    void connectLogMessage(QObject *plugin, const char *signal, const char *slot);

    Logger *m_logger = nullptr;
    LogTag m_log;
    DataStore *m_dataStore = nullptr;
    EventManager *m_eventManager = nullptr;
    QHash<QString, PluginRecord> m_homePlugins;
    QHash<QString, PluginRecord> m_sessionPlugins;
    QHash<QString, PluginRecord> m_eventPlugins;
    // Load order is kept for home and event plugins only, because a QHash has no order of its own.
    QList<QString> m_homeOrder;
    QList<QString> m_eventOrder;
    QDir m_homeFolder;
    QDir m_sessionFolder;
    QDir m_eventFolder;
};

#endif // PLUGINFACTORY_H
