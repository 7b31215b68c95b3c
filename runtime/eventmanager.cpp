#include "eventmanager.h"

#include "eventobject.h"

#include <QPointer>

EventManager::EventManager(QObject *parent)
    : QObject(parent)
{
}

EventObject *EventManager::registerObject(const QUuid &address, const QString &name, const QString &group,
                                          QObject *owner)
{
    // A null address would collide with every unset QUuid a sender passes.
    if (address.isNull() || m_addresses.contains(address))
        return nullptr;
    if (!name.isEmpty() && m_names.contains(name))
        return nullptr;

    auto *object = new EventObject(address, name, group, owner);
    m_addresses.insert(address, object);
    if (!name.isEmpty())
        m_names.insert(name, address);
    connect(object, &EventObject::objectAboutToDelete, this, &EventManager::onObjectAboutDelete);
    if (!name.isEmpty())
        emit newObjectRegistered(address, name);
    return object;
}

bool EventManager::sendEvent(const QUuid &to, const QUuid &from, const QString &eventClass,
                             const QString &eventName, const QVariantMap &info)
{
    EventObject *object = m_addresses.value(to);
    if (!object)
        return false;
    emit object->events(eventClass, eventName, from, info);
    return true;
}

void EventManager::sendEventToGroup(const QString &group, const QUuid &from, const QString &eventClass,
                                    const QString &eventName, const QVariantMap &info)
{
    // Collected first: handlers may register or destroy end points while we deliver.
    QList<QPointer<EventObject>> members;
    for (auto it = m_addresses.cbegin(); it != m_addresses.cend(); ++it) {
        if (it.value()->group() == group)
            members.append(QPointer<EventObject>(it.value()));
    }
    for (const QPointer<EventObject> &member : qAsConst(members)) {
        if (member)
            emit member->events(eventClass, eventName, from, info);
    }
}

bool EventManager::addAddress(EventObject *object, const QUuid &address, const QUuid &newAddress)
{
    if (!object || newAddress.isNull())
        return false;
    if (!m_addresses.contains(address) || m_addresses.contains(newAddress))
        return false;
    object->appendAddress(newAddress);
    m_addresses.insert(newAddress, object);
    return true;
}

QHash<QString, QUuid> EventManager::registeredNames() const
{
    return m_names;
}

void EventManager::onObjectAboutDelete(QList<QUuid> addressList, QString objectName)
{
    for (const QUuid &address : qAsConst(addressList))
        m_addresses.remove(address);
    if (!objectName.isEmpty())
        m_names.remove(objectName);
}
