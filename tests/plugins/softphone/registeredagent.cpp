#include "registeredagent.h"

#include "freeport.h"
#include "qvsip.h"
#include "sipregistrar.h"

#include <QSignalSpy>
#include <QTest>

QUuid RegisteredAgent::start(QvSIP *engine, const QString &proxy, const QString &domain)
{
    engine->setSipPort(FreePort::udp());
    engine->start();
    if (!engine->isRunning())
        return QUuid();
    QSignalSpy reports(engine, &QvSIP::registrationStateChanged);
    const QUuid account = engine->registerAccount(QStringLiteral("agent1"), SipRegistrar::password(), domain,
                                                  QStringLiteral("Agent One"), true, proxy, 0, 300);
    if (!QTest::qWaitFor([&] { return !reports.isEmpty(); }, 10000) || !reports.first().at(1).toBool())
        return QUuid();
    return account;
}
