#ifndef BUSMEMBER_H
#define BUSMEMBER_H

#include "eventmanager.h"
#include "eventobject.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUuid>

// A participant of the event bus whose events are recorded.
struct BusMember
{
    BusMember(EventManager *bus, const QString &name, const QString &group)
        : address(QUuid::createUuid())
        , object(bus->registerObject(address, name, group, &owner))
        , events(object, &EventObject::events)
    {
    }

    // The info of the last event of that name, or an empty map.
    QVariantMap last(const QString &eventName) const
    {
        for (int i = events.size() - 1; i >= 0; --i) {
            if (events.at(i).at(1).toString() == eventName)
                return events.at(i).at(3).toMap();
        }
        return {};
    }

    QStringList names() const
    {
        QStringList list;
        for (const QList<QVariant> &event : events)
            list << event.at(1).toString();
        return list;
    }

    QObject owner;
    QUuid address;
    EventObject *object;
    QSignalSpy events;
};

// The last local socket envelope of that event name in a spy on publishEventToSockets.
inline QJsonObject socketEnvelope(const QSignalSpy &spy, const QString &eventName)
{
    for (int i = spy.size() - 1; i >= 0; --i) {
        const QJsonObject envelope = spy.at(i).at(1).toJsonDocument().object();
        if (envelope.value(QStringLiteral("event_name")).toString() == eventName)
            return envelope;
    }
    return {};
}

#endif // BUSMEMBER_H
