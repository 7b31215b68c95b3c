#ifndef PLUGINCONNECT_H
#define PLUGINCONNECT_H

#include <QString>

class QObject;

// Plugins are wired by signature strings (SIGNAL()/SLOT() form). A connection
// that Qt refuses leaves a feature dead, so it is logged as an error.
namespace PluginConnect {
bool connect(const QObject *sender, const char *signal, const QObject *receiver, const char *method,
             const QString &writerTag);
}

#endif // PLUGINCONNECT_H
