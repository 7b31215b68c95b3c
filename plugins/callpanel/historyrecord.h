#ifndef HISTORYRECORD_H
#define HISTORYRECORD_H

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

namespace callpanel {

// The item-history record of one ended call, as the contact manager stores it.
// Sets the record's "item_sub_type" to "In", "Out" or "Miss" on the way.
QVariantMap historyRecord(QJsonObject &callInfo, const QUuid &callId, const QString &duration);

// Whether an end report's SIP code is an ordinary end ("Call Ended").
bool isOrdinaryEnd(uint sipCode);

} // namespace callpanel

#endif // HISTORYRECORD_H
