/*
 * Tests the event bus. Endpoints register under an address with an optional unique name and a
 * group. The bus delivers an event to one address, or to every address in a group, by emitting the
 * endpoint's events signal synchronously. Participant owns its endpoint and records each delivery,
 * so counts can be read right after a send. Extra addresses added to an endpoint route on their
 * own, and deleting the owner frees the name and every address.
 */
#include "eventmanager.h"
#include "eventobject.h"
#include "testmain.h"

#include <QMetaMethod>
#include <QSignalSpy>

namespace {

// One recorded emission of EventObject::events, field for field.
struct Delivery {
    QString eventClass;
    QString eventName;
    QUuid from;
    QVariantMap info;
};

// Records what reaches one end point.
class Participant : public QObject
{
public:
    Participant(EventManager *bus, const QUuid &address, const QString &name, const QString &group)
    {
        // registerObject returns null on refusal, and then nothing is connected and received stays
        // empty. The endpoint becomes a child of this participant, so deleting the participant
        // deletes it.
        endPoint = bus->registerObject(address, name, group, this);
        if (endPoint) {
            connect(endPoint, &EventObject::events, this,
                    [this](QString eventClass, QString eventName, QUuid from, QVariantMap info) {
                        received.append({eventClass, eventName, from, info});
                    });
        }
    }
    EventObject *endPoint = nullptr;
    QList<Delivery> received;
};

} // namespace

class TestEventManager : public QObject
{
    Q_OBJECT
private slots:
    void metaObjectOrder();
    void registrationRefusals();
    void unnamedRegistrationsAndSignal();
    void synchronousDelivery();
    void destroyedOwnerFreesNameAndAddresses();
    void groupSendCountsExtraAddresses();
    void groupSendWithEmptyGroup();
    void deletionDuringGroupSend();
    void addAddressRules();
};

void TestEventManager::metaObjectOrder()
{
    // Pins the order and access of the first declared methods of each class, so moving a
    // declaration in either header fails here.
    const QMetaObject &bus = EventManager::staticMetaObject;
    const int busOffset = bus.methodOffset();
    QCOMPARE(bus.method(busOffset).methodSignature(), QByteArray("newObjectRegistered(QUuid,QString)"));
    QCOMPARE(bus.method(busOffset).methodType(), QMetaMethod::Signal);
    QCOMPARE(bus.method(busOffset + 1).methodSignature(), QByteArray("onObjectAboutDelete(QList<QUuid>,QString)"));
    QCOMPARE(bus.method(busOffset + 1).access(), QMetaMethod::Private);

    const QMetaObject &end = EventObject::staticMetaObject;
    const int endOffset = end.methodOffset();
    QCOMPARE(end.method(endOffset).methodSignature(), QByteArray("objectAboutToDelete(QList<QUuid>,QString)"));
    QCOMPARE(end.method(endOffset + 1).methodSignature(), QByteArray("events(QString,QString,QUuid,QVariantMap)"));
}

void TestEventManager::registrationRefusals()
{
    EventManager bus;
    const QUuid taken = QUuid::createUuid();
    Participant first(&bus, taken, QStringLiteral("CALL"), QString());
    QVERIFY(first.endPoint);
    QSignalSpy registered(&bus, &EventManager::newObjectRegistered);

    QObject owner;
    // Refused in turn: an address already in use, a name already in use, and the null address.
    // None of them may leave a child on the owner, emit newObjectRegistered or change the name
    // table.
    QCOMPARE(bus.registerObject(taken, QString(), QString(), &owner), nullptr);
    QCOMPARE(bus.registerObject(QUuid::createUuid(), QStringLiteral("CALL"), QString(), &owner), nullptr);
    QCOMPARE(bus.registerObject(QUuid(), QStringLiteral("NULL_ADDRESS"), QString(), &owner), nullptr);
    QCOMPARE(owner.children().size(), 0);
    QCOMPARE(registered.count(), 0);
    QCOMPARE(bus.registeredNames(), (QHash<QString, QUuid>{{QStringLiteral("CALL"), taken}}));
    // An address nobody holds gives false rather than a delivery.
    QVERIFY(!bus.sendEvent(QUuid(), QUuid(), QStringLiteral("c"), QStringLiteral("n"), {}));
}

void TestEventManager::unnamedRegistrationsAndSignal()
{
    EventManager bus;
    QSignalSpy registered(&bus, &EventManager::newObjectRegistered);
    // Empty names may repeat and are neither announced nor listed. Only a named registration emits
    // newObjectRegistered, with its address and name.
    Participant a(&bus, QUuid::createUuid(), QString(), QStringLiteral("Call"));
    Participant b(&bus, QUuid::createUuid(), QString(), QStringLiteral("Call"));
    QVERIFY(a.endPoint && b.endPoint);
    QCOMPARE(registered.count(), 0);
    QVERIFY(bus.registeredNames().isEmpty());

    const QUuid address = QUuid::createUuid();
    Participant named(&bus, address, QStringLiteral("AGENT_MANAGER"), QString());
    QCOMPARE(registered.count(), 1);
    QCOMPARE(registered.at(0).at(0).toUuid(), address);
    QCOMPARE(registered.at(0).at(1).toString(), QStringLiteral("AGENT_MANAGER"));
    QCOMPARE(named.endPoint->parent(), &named);
    QCOMPARE(named.endPoint->group(), QString());
    QCOMPARE(a.endPoint->group(), QStringLiteral("Call"));
}

void TestEventManager::synchronousDelivery()
{
    EventManager bus;
    const QUuid to = QUuid::createUuid();
    const QUuid from = QUuid::createUuid();
    Participant receiver(&bus, to, QStringLiteral("CHAT"), QString());
    const QVariantMap info{{QStringLiteral("dest_num"), QStringLiteral("1001")}};

    // The delivery is checked straight after sendEvent returns, which holds only because delivery
    // is a direct emission, not a queued one.
    QVERIFY(bus.sendEvent(to, from, QStringLiteral("CALL"), QStringLiteral("make_call"), info));
    QCOMPARE(receiver.received.size(), 1);
    QCOMPARE(receiver.received.at(0).eventClass, QStringLiteral("CALL"));
    QCOMPARE(receiver.received.at(0).eventName, QStringLiteral("make_call"));
    QCOMPARE(receiver.received.at(0).from, from);
    QCOMPARE(receiver.received.at(0).info, info);
    QVERIFY(!bus.sendEvent(QUuid::createUuid(), from, QStringLiteral("CALL"), QStringLiteral("x"), {}));
}

void TestEventManager::destroyedOwnerFreesNameAndAddresses()
{
    EventManager bus;
    const QUuid address = QUuid::createUuid();
    const QUuid extra = QUuid::createUuid();
    // Made on the heap so that deleting it mid-test destroys the endpoint, its child.
    auto *owner = new Participant(&bus, address, QStringLiteral("CALL"), QString());
    QVERIFY(bus.addAddress(owner->endPoint, address, extra));
    QSignalSpy aboutToDelete(owner->endPoint, &EventObject::objectAboutToDelete);
    // The endpoint announces objectAboutToDelete once, with every address and the original first.
    // Afterwards the name is free, neither address routes, and the extra one can be registered
    // again under the same name.
    delete owner;

    QCOMPARE(aboutToDelete.count(), 1);
    QCOMPARE(aboutToDelete.at(0).at(0).value<QList<QUuid>>(), (QList<QUuid>{address, extra}));
    QVERIFY(!bus.registeredNames().contains(QStringLiteral("CALL")));
    QVERIFY(!bus.sendEvent(address, QUuid(), QStringLiteral("c"), QStringLiteral("n"), {}));
    QVERIFY(!bus.sendEvent(extra, QUuid(), QStringLiteral("c"), QStringLiteral("n"), {}));
    Participant again(&bus, extra, QStringLiteral("CALL"), QString());
    QVERIFY(again.endPoint);
}

void TestEventManager::groupSendCountsExtraAddresses()
{
    EventManager bus;
    const QUuid first = QUuid::createUuid();
    Participant three(&bus, first, QString(), QStringLiteral("Call"));
    QVERIFY(bus.addAddress(three.endPoint, first, QUuid::createUuid()));
    QVERIFY(bus.addAddress(three.endPoint, first, QUuid::createUuid()));
    Participant one(&bus, QUuid::createUuid(), QStringLiteral("ZOHO"), QStringLiteral("Call"));
    Participant outsider(&bus, QUuid::createUuid(), QString(), QStringLiteral("call"));

    // An endpoint gets one delivery per address it holds: three here, from one registration plus
    // two added. Group matching is case-sensitive, so the "call" member gets nothing.
    bus.sendEventToGroup(QStringLiteral("Call"), QUuid(), QStringLiteral("Call"), QStringLiteral("call_state"), {});
    QCOMPARE(three.received.size(), 3);
    QCOMPARE(one.received.size(), 1);
    QCOMPARE(outsider.received.size(), 0);

    bus.sendEventToGroup(QStringLiteral("Nobody"), QUuid(), QStringLiteral("Call"), QStringLiteral("x"), {});
    // An unknown group delivers nothing, leaving the total at 3 + 1 = 4.
    QCOMPARE(three.received.size() + one.received.size(), 4);
}

void TestEventManager::groupSendWithEmptyGroup()
{
    EventManager bus;
    Participant plain(&bus, QUuid::createUuid(), QStringLiteral("AGENT_MANAGER"), QString());
    Participant member(&bus, QUuid::createUuid(), QString(), QStringLiteral("Call"));
    // An empty group name reaches endpoints registered without a group, not those in "Call".
    bus.sendEventToGroup(QString(), QUuid(), QStringLiteral("c"), QStringLiteral("n"), {});
    QCOMPARE(plain.received.size(), 1);
    QCOMPARE(member.received.size(), 0);
}

void TestEventManager::deletionDuringGroupSend()
{
    EventManager bus;
    auto *victim = new Participant(&bus, QUuid::createUuid(), QString(), QStringLiteral("Call"));
    // Two addresses give the victim two places in the group where it could still be reached after
    // it is gone.
    QVERIFY(bus.addAddress(victim->endPoint, victim->endPoint->addressList().first(), QUuid::createUuid()));
    QList<Participant *> killers;
    int deliveriesAfterDeath = 0;
    bool victimGone = false;
    for (int i = 0; i < 4; ++i) {
        auto *killer = new Participant(&bus, QUuid::createUuid(), QString(), QStringLiteral("Call"));
        // The first killer to get the event deletes the victim; the flag stops later killers from
        // deleting it again.
        connect(killer->endPoint, &EventObject::events, killer, [&]() {
            if (!victimGone) {
                victimGone = true;
                delete victim;
            }
        });
        killers.append(killer);
    }
    // Counts only deliveries made after the deletion. A delivery that reaches the victim before
    // any killer runs is allowed.
    connect(victim->endPoint, &EventObject::events, victim, [&]() {
        if (victimGone)
            ++deliveriesAfterDeath;
    });

    bus.sendEventToGroup(QStringLiteral("Call"), QUuid(), QStringLiteral("Call"), QStringLiteral("x"), {});
    QVERIFY(victimGone);
    // Besides nothing reaching the victim after deletion, each killer still gets the event exactly
    // once, so the send carries on past the removed entries.
    QCOMPARE(deliveriesAfterDeath, 0);
    for (Participant *killer : qAsConst(killers))
        QCOMPARE(killer->received.size(), 1);
    // The killers are on the heap with no parent, so they are freed here.
    qDeleteAll(killers);
}

void TestEventManager::addAddressRules()
{
    EventManager bus;
    const QUuid address = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    Participant session(&bus, address, QString(), QStringLiteral("Call"));
    Participant neighbour(&bus, other, QString(), QString());

    // Refused: a new address held by another endpoint, a known address this endpoint does not
    // hold, and a null new address. The accepted one is appended to addressList, routes sendEvent
    // to the same endpoint, and cannot be added twice.
    QVERIFY(!bus.addAddress(session.endPoint, address, other));
    QVERIFY(!bus.addAddress(session.endPoint, QUuid::createUuid(), QUuid::createUuid()));
    QVERIFY(!bus.addAddress(session.endPoint, address, QUuid()));
    const QUuid callId = QUuid::createUuid();
    QVERIFY(bus.addAddress(session.endPoint, address, callId));
    QCOMPARE(session.endPoint->addressList(), (QList<QUuid>{address, callId}));
    QVERIFY(bus.sendEvent(callId, QUuid(), QStringLiteral("Call"), QStringLiteral("call_state"), {}));
    QCOMPARE(session.received.size(), 1);
    QVERIFY(!bus.addAddress(session.endPoint, address, callId));
}

VEXTO_TEST_GUILESS_MAIN(TestEventManager)
#include "tst_eventmanager.moc"
