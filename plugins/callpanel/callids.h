#ifndef CALLIDS_H
#define CALLIDS_H

#include <QUuid>
#include <QVariant>

namespace callpanel {

// Call and session ids travel as QUuid values or as text with or without
// braces; all of them name the same id.
inline QUuid idOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QUuid>())
        return value.value<QUuid>();
    return QUuid::fromString(value.toString());
}

} // namespace callpanel

#endif // CALLIDS_H
