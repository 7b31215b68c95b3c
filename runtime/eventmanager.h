#ifndef EVENTMANAGER_H
#define EVENTMANAGER_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

class EventObject;

// The process-wide event bus: addresses (QUuid) to end points, names to
// addresses. Delivery is synchronous on the caller's thread.
class EventManager : public QObject
{
    Q_OBJECT
public:
    explicit EventManager(QObject *parent = nullptr);

    EventObject *registerObject(const QUuid &address, const QString &name, const QString &group, QObject *owner);
    bool sendEvent(const QUuid &to, const QUuid &from, const QString &eventClass, const QString &eventName,
                   const QVariantMap &info);
    void sendEventToGroup(const QString &group, const QUuid &from, const QString &eventClass,
                          const QString &eventName, const QVariantMap &info);
    bool addAddress(EventObject *object, const QUuid &address, const QUuid &newAddress);
    QHash<QString, QUuid> registeredNames() const;

signals:
    // Signal 0 and slot 1 of this class: the order is part of the plugin contract.
    void newObjectRegistered(QUuid id, QString objectName);

private slots:
    void onObjectAboutDelete(QList<QUuid> addressList, QString objectName);

private:
    QHash<QUuid, EventObject *> m_addresses;
    QHash<QString, QUuid> m_names;
};

#endif // EVENTMANAGER_H
