#include "registeredagent.h"

#include "freeport.h"
#include "qvsip.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "trywaits.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// As long as any other wait of the tests: on a busy machine a call that
// connects in a second on a quiet one took longer than 10 s.
constexpr int WaitMs = TryWaitMs;
// The stack's T1: its transactions give up after 64 of them.
constexpr int ShortT1Ms = 50;

} // namespace

QUuid RegisteredAgent::start(QvSIP *engine, const QString &proxy, const QString &domain)
{
    engine->setSipPort(FreePort::udp());
    engine->start();
    if (!engine->isRunning())
        return QUuid();
    return registered(engine, proxy, domain);
}

QUuid RegisteredAgent::startOn(QvSIP *engine, bool tcp, const QString &proxy, const QString &domain, quint16 &port)
{
    engine->setStackTimers(ShortT1Ms, 0, 0);
    engine->setTransport(tcp ? QvSIP::TCP : QvSIP::UDP);
    // A port free when chosen may be another connection's by the time the stack binds it.
    for (int attempt = 0; attempt < 3 && !engine->isRunning(); ++attempt) {
        port = tcp ? FreePort::tcp() : FreePort::udp();
        engine->setSipPort(port);
        engine->start();
    }
    if (!engine->isRunning())
        return QUuid();
    return registered(engine, proxy, domain);
}

QUuid RegisteredAgent::registered(QvSIP *engine, const QString &proxy, const QString &domain)
{
    QSignalSpy reports(engine, &QvSIP::registrationStateChanged);
    const QUuid account = engine->registerAccount(QStringLiteral("agent1"), SipRegistrar::password(), domain,
                                                  QStringLiteral("Agent One"), true, proxy, 0, 300);
    if (!QTest::qWaitFor([&] { return !reports.isEmpty(); }, WaitMs) || !reports.first().at(1).toBool())
        return QUuid();
    return account;
}

QVariantList RegisteredAgent::lastOf(const QSignalSpy &spy, const QUuid &callId)
{
    for (int i = spy.size() - 1; i >= 0; --i) {
        if (spy.at(i).at(0).toUuid() == callId)
            return spy.at(i);
    }
    return {};
}

QUuid RegisteredAgent::answeredCall(QvSIP *engine, const QUuid &account, SipPeerCore *peer, const QString &user,
                                    const QSignalSpy &media, const SipHeader &headers)
{
    QSignalSpy received(peer, &SipPeerCore::callReceived);
    const QUuid callId = engine->makeCall(account, user, headers, QUuid());
    if (callId.isNull() || !QTest::qWaitFor([&] { return !received.isEmpty(); }, WaitMs))
        return QUuid();
    peer->answer();
    if (!QTest::qWaitFor([&] { return lastOf(media, callId).value(1).toInt() == QvSIP::ACTIVE; }, WaitMs))
        return QUuid();
    return callId;
}
