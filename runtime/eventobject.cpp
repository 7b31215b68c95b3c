#include "eventobject.h"

EventObject::EventObject(const QUuid &address, const QString &name, const QString &group, QObject *owner)
    : QObject(owner)
    , m_addressList{address}
    , m_name(name)
    , m_group(group)
{
}

EventObject::~EventObject()
{
    emit objectAboutToDelete(m_addressList, m_name);
}
