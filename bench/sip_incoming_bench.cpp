// Time from a phone sending INVITE to the SIP engine's incomingCall on the GUI
// thread, beside the same phone calling a bare liblinphone core (the stack
// alone, iterated the same way) in the same run. Calls alternate between the
// two; each is ended before the next, and each starts at a random moment of
// the 20 ms iteration period, so neither receiver gains from a fixed phase
// between its timer and the phone's. Prints medians, means and the ratio.
// Usage: sip_incoming_bench [calls]   (run it on loopback only: run-sip-bench.sh)
#include "barecore.h"
#include "qvsip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <vector>

namespace {

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// Spins the event loop until `done` or `timeoutMs` have passed.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 2000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double> &values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

    // The engine, with one account for the calls to land on.
    QvSIP *engine = QvSIP::instance(&app);
    const quint16 enginePort = freeUdpPort();
    engine->setLogLevel(0);
    engine->setSipPort(enginePort);
    engine->start();
    if (!engine->isRunning()) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    engine->registerAccount(QStringLiteral("bench"), QStringLiteral("pw"), QStringLiteral("bench.test"),
                            QStringLiteral("Bench"), true, QStringLiteral("127.0.0.1:%1").arg(freeUdpPort()), 0, 3600);
    QElapsedTimer clock;
    clock.start();
    qint64 engineSeen = -1;
    QObject::connect(engine, &QvSIP::incomingCall, [&] { engineSeen = clock.nsecsElapsed(); });

    // The bare stack, iterated like the engine's core by a timer of its own,
    // and the calling phone.
    const quint16 barePort = freeUdpPort();
    auto bare = createBareCore(barePort, false);
    auto bareListener = std::make_shared<BareCoreListener>();
    qint64 bareSeen = -1;
    bareListener->incoming = [&] { bareSeen = clock.nsecsElapsed(); };
    bare->addListener(bareListener);
    auto phone = createBareCore(freeUdpPort(), true);
    auto phoneListener = std::make_shared<BareCoreListener>();
    int released = 0;
    phoneListener->released = [&] { ++released; };
    phone->addListener(phoneListener);
    QTimer bareIterate;
    bareIterate.setInterval(BareCoreIterateMs);
    QObject::connect(&bareIterate, &QTimer::timeout, [&] { bare->iterate(); });
    bareIterate.start();
    QTimer phoneIterate;
    phoneIterate.setInterval(BareCoreIterateMs);
    QObject::connect(&phoneIterate, &QTimer::timeout, [&] { phone->iterate(); });
    phoneIterate.start();

    std::vector<double> engineMs;
    std::vector<double> bareMs;
    for (int i = 0; i < 2 * calls; ++i) {
        const bool toEngine = i % 2 == 0;
        qint64 &seen = toEngine ? engineSeen : bareSeen;
        seen = -1;
        const quint16 port = toEngine ? enginePort : barePort;
        auto address = phone->createAddress(QStringLiteral("sip:bench@127.0.0.1:%1").arg(port).toStdString());
        waitFor([] { return false; }, int(QRandomGenerator::global()->bounded(BareCoreIterateMs)));
        const qint64 sent = clock.nsecsElapsed();
        auto call = phone->inviteAddress(address);
        // The INVITE leaves now rather than at the phone's next tick.
        phone->iterate();
        if (!call || !waitFor([&] { return seen >= 0; })) {
            std::fprintf(stderr, "call %d was not received\n", i);
            return 1;
        }
        (toEngine ? engineMs : bareMs).push_back(double(seen - sent) / 1e6);
        const int before = released;
        call->terminate();
        call.reset();
        waitFor([&] { return released > before; });
    }

    const double engineMedian = median(engineMs);
    const double bareMedian = median(bareMs);
    std::printf("incoming INVITE to signal over %d calls each (ms)\n", calls);
    std::printf("  engine (incomingCall):    median %7.2f  mean %7.2f\n", engineMedian, mean(engineMs));
    std::printf("  bare stack (callback):    median %7.2f  mean %7.2f\n", bareMedian, mean(bareMs));
    std::printf("  engine adds %.2f ms (median), ratio %.2f\n", engineMedian - bareMedian, engineMedian / bareMedian);

    bareIterate.stop();
    phoneIterate.stop();
    bare->removeListener(bareListener);
    phone->removeListener(phoneListener);
    bare->stop();
    phone->stop();
    delete engine;
    return 0;
}
