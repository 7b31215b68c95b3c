#ifndef SHELLFIXTURE_H
#define SHELLFIXTURE_H

#include <QApplication>
#include <QColor>
#include <QWidget>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QStringList>
#include <QVariant>

class DataStore;
class EventManager;
class Logger;
class PluginFactory;

// The core objects of a shell test process, made as start-up makes them
// (logger, settings store, event bus, plugin loader), and access to the test
// plugin kit that the loader finds beside the test programs.
namespace ShellFixture {

// Once per process: application identity, logger at Trace, settings store, event bus.
void startCore();
Logger *logger();
DataStore *store();
EventManager *bus();

// A fresh plugin loader (the old one, if any, is deleted with its plugins).
PluginFactory *newPluginFactory();
// Writes the enabled lists of group "plugins".
void enablePlugins(const QStringList &home, const QStringList &event);

// The loaded kit plugin of that plugin name, or null.
QObject *homePlugin(const QString &name);
QObject *sessionPlugin(const QString &name);
QObject *eventPlugin(const QString &name);
QStringList callLog(QObject *plugin);
// The call log entries that begin with `prefix`.
QStringList calls(QObject *plugin, const QString &prefix);

// A write of group "general_setting" by another writer, as the settings pages make.
void writeSetting(const char *key, const QVariant &value);

QStringList logLines();
// Lines written after the mark (the number of lines at the time of marking).
int logMark();
QStringList logLinesSince(int mark);

// An offer record of the kit's home plugin.
QJsonObject offer(const QString &itemUuid, const QString &custId = QStringLiteral("1001"));
// The kit plugins emit their contract signals on request.
void emitOffer(QObject *home, const QJsonObject &offer, bool showDialog, bool changeSession, const QUuid &sessionId);
void emitSessionState(QObject *session, const QUuid &sessionId, bool active);
// The compact JSON text of a record, as the kit plugins log what they receive.
QString compact(const QJsonObject &record);
// The contrast ratio of two colours as readability guidelines define it (1 to 21).
qreal contrast(const QColor &one, const QColor &other);

// The first top-level window of type T (and of that object name, when one is given), or null.
template<typename T>
T *topLevel(const QString &objectName = QString())
{
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *typed = qobject_cast<T *>(window);
        if (typed && (objectName.isEmpty() || window->objectName() == objectName))
            return typed;
    }
    return nullptr;
}

} // namespace ShellFixture

#endif // SHELLFIXTURE_H
