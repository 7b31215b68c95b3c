#ifndef CONTRACTCHECK_H
#define CONTRACTCHECK_H

#include <QStringList>

class QObject;

// Checks a plugin object against the signature strings the program connects
// by; returns the signatures that its meta-object lacks (empty: all present).
namespace ContractCheck {
QStringList missingHome(const QObject *plugin);
QStringList missingSession(const QObject *plugin);
QStringList missingEvent(const QObject *plugin);
}

#endif // CONTRACTCHECK_H
