#ifndef EVENTOBJECT_H
#define EVENTOBJECT_H

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

// A participant's end point on the event bus. Created by the bus, owned by the
// participant (its QObject parent); the bus only keeps pointers to it.
class EventObject : public QObject
{
    Q_OBJECT
public:
    EventObject(const QUuid &address, const QString &name, const QString &group, QObject *owner);
    ~EventObject() override;

    QList<QUuid> addressList() const { return m_addressList; }
    QString name() const { return m_name; }
    QString group() const { return m_group; }

signals:
    // The order of these two signals is part of the contract with every plugin.
    void objectAboutToDelete(QList<QUuid> addressList, QString objectName);
    void events(QString eventClass, QString eventName, QUuid from, QVariantMap info);

private:
    friend class EventManager;
    void appendAddress(const QUuid &address) { m_addressList.append(address); }

    QList<QUuid> m_addressList;
    QString m_name;
    QString m_group;
};

#endif // EVENTOBJECT_H
