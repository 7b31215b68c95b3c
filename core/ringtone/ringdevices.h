#ifndef RINGDEVICES_H
#define RINGDEVICES_H

#include <QSet>
#include <QString>
#include <QStringList>

// The outputs worth offering as a ring device. The sound library lists, beside
// the cards' devices, the converters and bridges that its plugin packages define
// in its drop-in folders (rate converters, mixers, links to other sound
// servers): none of them is a place an agent can hear a ring.
namespace RingDevices {

// The folders the sound library reads its plugin packages' definitions from.
QStringList dropInFolders();
// The names the ".conf" files of those folders define as outputs ("pcm.NAME").
QSet<QString> pluginNames(const QStringList &folders);
// The names in their order, without the plugin names; "default" and a card's
// own devices ("hw:CARD=...") always stay.
QStringList offered(const QStringList &names, const QSet<QString> &pluginNames);

} // namespace RingDevices

#endif // RINGDEVICES_H
