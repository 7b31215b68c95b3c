#ifndef BUSPEER_H
#define BUSPEER_H

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

class EventManager;
class EventObject;

// A named end point on the event bus that records every event reaching it,
// standing in for the program's or another plugin's bus object.
class BusPeer : public QObject
{
    Q_OBJECT
public:
    struct Event {
        QString eventClass;
        QString eventName;
        QUuid from;
        QVariantMap info;
    };

    BusPeer(EventManager *bus, const QString &name);

    bool isRegistered() const { return m_endPoint != nullptr; }
    QUuid address() const { return m_address; }
    QList<Event> received;
    // The events of that name.
    QList<Event> named(const QString &eventName) const;

private:
    QUuid m_address;
    EventObject *m_endPoint = nullptr;
};

#endif // BUSPEER_H
