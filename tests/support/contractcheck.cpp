/*
 * Looks up each signature of a plugin contract in the plugin's meta-object and returns those not
 * found, in the contract's order; the three public functions differ only in the list they pass.
 */
#include "contractcheck.h"

#include "pluginsignatures.h"

#include <QMetaObject>
#include <QObject>

namespace {

template<size_t N>
QStringList missing(const QObject *plugin, const char *const (&signatures)[N])
{
    QStringList absent;
    const QMetaObject *meta = plugin->metaObject();
    for (const char *signature : signatures) {
        // Each signature starts with Qt's SIGNAL or SLOT code, '2' for signals; it is skipped
        // before normalizing, and any other code is looked up as a slot.
        const QByteArray normalized = QMetaObject::normalizedSignature(signature + 1);
        const bool isSignal = signature[0] == '2';
        const int index = isSignal ? meta->indexOfSignal(normalized) : meta->indexOfSlot(normalized);
        if (index < 0)
            absent << QString::fromLatin1(signature);
    }
    return absent;
}

} // namespace

namespace ContractCheck {

QStringList missingHome(const QObject *plugin)
{
    return missing(plugin, PluginSignature::Home::All);
}

QStringList missingSession(const QObject *plugin)
{
    return missing(plugin, PluginSignature::Session::All);
}

QStringList missingEvent(const QObject *plugin)
{
    return missing(plugin, PluginSignature::Event::All);
}

} // namespace ContractCheck
