// The SIP engine registered at the fixture registrar (Kamailio) while a
// stranger's requests of one method reach it at a steady rate, through the
// registrar or straight, some claiming a dialog or transaction the engine
// does not have: for each flood, the time from a customer's INVITE (a phone
// registered at the same registrar) to the engine's incomingCall, over a
// number of calls, the longest time the engine's thread went without turning
// its event loop, and how the flood was answered. All on loopback.
// Usage: sip_flood_bench [calls per flood]   (loopback only: run-sip-flood-bench.sh)
#include "benchstats.h"
#include "freeport.h"
#include "qvsip.h"
#include "sipflood.h"
#include "sippeercore.h"
#include "sipregistrar.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString Domain = QStringLiteral("vexto.test");
constexpr int WaitMs = 30000;
// How long a flood runs before the first customer calls.
constexpr int FloodLeadMs = 2000;
constexpr int LoopProbeMs = 5;

struct Flood {
    const char *method;
    int perSecond;
    SipFlood::ToForm toForm;
    // Straight to the engine's port rather than through the registrar.
    bool direct;
};

bool waitFor(const std::function<bool()> &done)
{
    return QTest::qWaitFor(done, WaitMs);
}

// The longest gap between turns of this thread's event loop while it runs.
class LoopProbe
{
public:
    LoopProbe()
    {
        m_timer.setInterval(LoopProbeMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.restart());
        });
    }
    void start()
    {
        m_longest = 0;
        m_since.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    SipRegistrar registrar;
    SipPeerCore customer;
    if (!registrar.start() || !customer.start()
        || !customer.registerAt(registrar.proxy(SipRegistrar::Udp), QStringLiteral("agent2"), SipRegistrar::password(),
                                Domain)
        || !customer.waitRegistered(WaitMs)) {
        std::fprintf(stderr, "the registrar or the customer's phone did not start\n");
        return 1;
    }
    QvSIP *engine = QvSIP::instance();
    const quint16 enginePort = FreePort::udp();
    engine->setSipPort(enginePort);
    engine->start();
    bool registered = false;
    QObject::connect(engine, &QvSIP::registrationStateChanged, [&](QUuid, bool status) { registered = status; });
    engine->registerAccount(QStringLiteral("agent1"), SipRegistrar::password(), Domain, QStringLiteral("Agent One"),
                            true, registrar.proxy(SipRegistrar::Udp), 0, 3600);
    if (!engine->isRunning() || !waitFor([&] { return registered; })) {
        std::fprintf(stderr, "the engine did not register\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    qint64 offeredAt = 0;
    // Every offer is declined at once, a late one too: it would hold a call slot.
    QObject::connect(engine, &QvSIP::incomingCall, [&](QUuid, QUuid callId) {
        offeredAt = clock.nsecsElapsed();
        engine->rejectCall(callId);
    });
    HostileSeries::Target relayed;
    relayed.user = QStringLiteral("agent1");
    relayed.host = Domain;
    relayed.port = registrar.port(SipRegistrar::Udp);
    relayed.transport = QStringLiteral("UDP");
    relayed.senderHost = QStringLiteral("127.0.0.2");
    HostileSeries::Target direct = relayed;
    direct.host = QStringLiteral("127.0.0.1");
    direct.port = enginePort;

    std::printf("%d customer calls per flood; offer delay = customer's INVITE -> engine incomingCall\n", calls);
    // Relayed floods, then requests that claim a dialog or transaction the engine does not have.
    const Flood floods[] = {{nullptr, 0, SipFlood::PlainTo, false},
                            {"MESSAGE", 100, SipFlood::PlainTo, false},
                            {"SUBSCRIBE", 500, SipFlood::PlainTo, false},
                            {"OPTIONS", 2000, SipFlood::PlainTo, false},
                            {"OPTIONS", 2000, SipFlood::ToTag, true},
                            {"SUBSCRIBE", 500, SipFlood::TagInToName, false},
                            {"OPTIONS", 2000, SipFlood::TagInToName, false},
                            {"CANCEL", 2000, SipFlood::PlainTo, true}};
    bool everRegistered = true;
    QObject::connect(engine, &QvSIP::registrationStateChanged,
                     [&](QUuid, bool status) { everRegistered = everRegistered && status; });
    for (const Flood &kind : floods) {
        std::unique_ptr<SipFlood> flood;
        if (kind.method) {
            flood = std::make_unique<SipFlood>(kind.direct ? direct : relayed, kind.method, kind.perSecond,
                                               kind.toForm);
            flood->start();
        }
        QTest::qWait(FloodLeadMs);
        LoopProbe probe;
        probe.start();
        std::vector<double> delays;
        int lost = 0;
        for (int i = 0; i < calls; ++i) {
            offeredAt = 0;
            const qint64 sent = clock.nsecsElapsed();
            if (!customer.call(QStringLiteral("sip:agent1@") + Domain, false) || !waitFor([&] { return offeredAt; })) {
                ++lost;
                // The next call needs the phone free of this one.
                customer.hangUp();
                waitFor([&] { return customer.liveCalls() == 0; });
                continue;
            }
            delays.push_back((offeredAt - sent) / 1e6);
            waitFor([&] { return customer.liveCalls() == 0; });
        }
        const qint64 stall = probe.stop();
        const QString name = flood ? flood->name() + (kind.direct ? QStringLiteral(", straight") : QStringLiteral(", relayed"))
                                   : QStringLiteral("no flood");
        QString answered;
        if (flood) {
            flood->finish();
            const QHash<int, int> answers = flood->answers();
            QList<int> statuses = answers.keys();
            std::sort(statuses.begin(), statuses.end());
            for (int status : statuses)
                answered += QStringLiteral(" %1 x%2").arg(status).arg(answers.value(status));
            answered = QStringLiteral("; %1 sent, answered:%2; 503 without Retry-After: %3")
                           .arg(flood->sent())
                           .arg(answered)
                           .arg(flood->unavailableWithoutRetryAfter());
        }
        std::printf("%-38s offer delay median %.1f ms, p90 %.1f ms, max %.1f ms; %d of %d not offered; longest "
                    "event-loop stall %lld ms%s\n",
                    qPrintable(name), percentile(delays, 0.5), percentile(delays, 0.9), percentile(delays, 1.0), lost,
                    calls, static_cast<long long>(stall), qPrintable(answered));
        std::fflush(stdout);
        // The registrar's and the engine's transactions of the flood settle.
        QTest::qWait(FloodLeadMs);
    }
    std::printf("registration %s\n", everRegistered ? "kept throughout" : "lost at least once");
    delete engine;
    return 0;
}
