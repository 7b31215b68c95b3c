#include "buspeer.h"

#include "eventmanager.h"
#include "eventobject.h"

BusPeer::BusPeer(EventManager *bus, const QString &name)
    : m_address(QUuid::createUuid())
{
    m_endPoint = bus->registerObject(m_address, name, QString(), this);
    if (!m_endPoint)
        return;
    connect(m_endPoint, &EventObject::events, this,
            [this](QString eventClass, QString eventName, QUuid from, QVariantMap info) {
                received.append({eventClass, eventName, from, info});
            });
}

QList<BusPeer::Event> BusPeer::named(const QString &eventName) const
{
    QList<Event> events;
    for (const Event &event : received) {
        if (event.eventName == eventName)
            events << event;
    }
    return events;
}
