/*
 * Acts as a call end point for tests on an EventManager bus. It registers under a fresh address
 * with class "Call", and every event sent to it reaches onEvents. onEvents records the event, then
 * answers "create_conf" and "make_call" to the sender, while every other event is only recorded.
 * Tests steer the answers through the public fields answerMakeCall and conferenceRefusal, read
 * back what arrived through requests, names() and named(), and push events of their own with send
 * and sendToGroup.
 */
#ifndef FAKECALLEND_H
#define FAKECALLEND_H

#include "eventmanager.h"
#include "eventobject.h"

#include <QObject>
#include <QUuid>
#include <QVariantMap>

#include <functional>

// A stand-in for the softphone's "CALL" end point: records every request and
// answers "make_call" with "call_initiated" and "create_conf" with
// "conf_created" like the softphone does, to the requester before the
// request's send returns.
class FakeCallEnd : public QObject
{
    Q_OBJECT
public:
    // One received event, stored with the values onEvents was given.
    struct Request {
        QString eventClass;
        QString name;
        QUuid from;
        QVariantMap info;
    };

    // Each instance gets a new address, so two fakes on one bus never collide. The bus must
    // outlive the fake, which does not own it.
    explicit FakeCallEnd(EventManager *bus, const QString &name = QStringLiteral("CALL"))
        : address(QUuid::createUuid())
        , m_bus(bus)
    {
        EventObject *object = bus->registerObject(address, name, QStringLiteral("Call"), this);
        connect(object, &EventObject::events, this, &FakeCallEnd::onEvents);
    }

    // Names in arrival order, with repeats kept.
    QStringList names() const
    {
        QStringList list;
        for (const Request &request : requests)
            list << request.name;
        return list;
    }

    QList<Request> named(const QString &name) const
    {
        QList<Request> list;
        for (const Request &request : requests) {
            if (request.name == name)
                list << request;
        }
        return list;
    }

    // Sends one of the softphone's call events to an address.
    void send(const QUuid &to, const QString &eventName, const QVariantMap &info)
    {
        m_bus->sendEvent(to, address, QStringLiteral("Call"), eventName, info);
    }

    // Sent to every member of the "Call" group, from this end point's address.
    void sendToGroup(const QString &eventName, const QVariantMap &info)
    {
        m_bus->sendEventToGroup(QStringLiteral("Call"), address, QStringLiteral("Call"), eventName, info);
    }

    // Ids handed out to the calls this end point "starts".
    QList<QUuid> startedCalls;
    // Ids of the conference rooms this end point "created".
    QList<QUuid> rooms;
    // When false, "make_call" is still recorded but gets no answer and no call id.
    bool answerMakeCall = true;
    // When set, "create_conf" is refused with this reason, as the softphone
    // refuses a second conference.
    QString conferenceRefusal;
    QList<Request> requests;
    QUuid address;

private:
    // Every event is recorded before any answer, so refused and unanswered requests also show up
    // in requests.
    void onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info)
    {
        requests.append({eventClass, eventName, from, info});
        // A refusal answers with a null conf_Id, qv_status 0 and the reason in qv_msg, and it adds
        // no room.
        if (eventName == QLatin1String("create_conf") && !conferenceRefusal.isEmpty()) {
            m_bus->sendEvent(from, address, QStringLiteral("Call"), QStringLiteral("conf_created"),
                             {{QStringLiteral("conf_Id"), QUuid()},
                              {QStringLiteral("call_uuids"), info.value(QStringLiteral("call_uuids"))},
                              {QStringLiteral("created_by"), info.value(QStringLiteral("created_by"))},
                              {QStringLiteral("qv_status"), 0},
                              {QStringLiteral("qv_msg"), conferenceRefusal}});
            return;
        }
        if (eventName == QLatin1String("create_conf")) {
            // The room's id is stored before the answer is sent, so rooms.last() matches the
            // conf_Id the requester receives.
            rooms.append(QUuid::createUuid());
            m_bus->sendEvent(from, address, QStringLiteral("Call"), QStringLiteral("conf_created"),
                             {{QStringLiteral("conf_Id"), rooms.last()},
                              {QStringLiteral("call_uuids"), info.value(QStringLiteral("call_uuids"))},
                              {QStringLiteral("created_by"), info.value(QStringLiteral("created_by"))}});
            return;
        }
        // Any other event, or "make_call" while answerMakeCall is false, ends here after being
        // recorded.
        if (eventName != QLatin1String("make_call") || !answerMakeCall)
            return;
        const QUuid call = QUuid::createUuid();
        startedCalls.append(call);
        // The answer uses event class "CALL", unlike the "Call" of the other sends. Its call id is
        // sent as a string, created_by is converted to a QUuid, and a missing call_type becomes 0.
        m_bus->sendEvent(from, address, QStringLiteral("CALL"), QStringLiteral("call_initiated"),
                         {{QStringLiteral("status"), false},
                          {QStringLiteral("call_uuid"), call.toString()},
                          {QStringLiteral("dest_num"), info.value(QStringLiteral("dest_num"))},
                          {QStringLiteral("created_by"), info.value(QStringLiteral("created_by")).toUuid()},
                          {QStringLiteral("call_type"), info.value(QStringLiteral("call_type")).toInt()},
                          {QStringLiteral("qos_enabled"), true},
                          {QStringLiteral("transfer_call_info"), false}});
    }

    EventManager *m_bus;
};

#endif // FAKECALLEND_H
