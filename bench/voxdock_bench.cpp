// The softphone plugin against a phone calling it through the fixture registrar
// (Kamailio), all on loopback.
//   popup [calls]: time from the phone's INVITE to the plugin's offer (the
//     offerItem the host turns into the popup), beside the engine's own
//     incomingCall in the same call; median and p99.
//   day [calls]: calls offered, accepted through the offer and hung up by the
//     phone; resident memory and accept latency (accepted -> CONNECTED) at
//     call 10 and at the last call.
// Usage: voxdock_bench popup|day [calls]   (loopback only: run-voxdock-bench.sh)
#include "benchstats.h"
#include "datastore.h"
#include "eventmanager.h"
#include "freeport.h"
#include "phone.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "voxdock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The peer calls agent1 at this domain, and the plugin's only account is agent1 at the same
// domain, so every INVITE the bench sends is routed to the plugin's registered line.
const QString Domain = QStringLiteral("vexto.test");
// Every wait in the bench uses this bound, including registration. A step that takes longer counts
// as failure, and the run ends with exit code 1.
constexpr int WaitMs = 15000;

// Reads this process's resident set size in kB from the Linux proc status file. For example, the
// line "VmRSS:   123456 kB" loses its first six characters, is trimmed and split on spaces, and
// its first word gives 123456. If the file cannot be opened or has no VmRSS line, the result is 0,
// so the memory figures then print as 0.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Runs the Qt event loop until done returns true or WaitMs passes, and returns false on timeout.
// The loop has to run so that socket traffic and queued signals reach the registrar, the peer and
// the plugin while the bench waits.
bool waitFor(const std::function<bool()> &done)
{
    return QTest::qWaitFor(done, WaitMs);
}

// Members are destroyed in reverse order, so the plugin goes first, before the bus whose address
// it holds, and the registrar goes last.
struct Rig
{
    DataStore *store = nullptr;
    SipRegistrar registrar;
    SipPeerCore peer;
    EventManager bus;
    std::unique_ptr<Voxdock> plugin;

    // The steps run in order: the store, the registrar and peer, the peer's registration, the
    // written call account, and then the plugin. It succeeds only once the plugin's phone reports
    // a default account within WaitMs.
    bool start()
    {
        store = DataStore::instance(QStringLiteral("Vexto Bench"), QStringLiteral("Vexto"), qApp);
        if (!registrar.start() || !peer.start())
            return false;
        // The peer registers as agent2 with the registrar's shared password and must be registered
        // before the plugin starts, so that its calls can be routed through the proxy.
        if (!peer.registerAt(registrar.proxy(SipRegistrar::Udp), QStringLiteral("agent2"), SipRegistrar::password(), Domain)
            || !peer.waitRegistered(WaitMs))
            return false;
        // One account with priority 1 uses the same UDP proxy as the peer. The array is stored as
        // JSON text in sip_account, and sip_port comes from FreePort so that the plugin's local
        // port does not collide with the registrar or the peer.
        const QJsonArray accounts{QJsonObject{{"name", "Line"}, {"user_id", "agent1"}, {"domain", Domain},
                                              {"password", SipRegistrar::password()}, {"priority", 1},
                                              {"proxy", registrar.proxy(SipRegistrar::Udp)}}};
        store->writeGroupInfo(QStringLiteral("call"),
                              {{"sip_account", QString::fromUtf8(QJsonDocument(accounts).toJson())},
                               {"sip_port", FreePort::udp()}},
                              QStringLiteral("ProvisioningUser_Class"));
        // The engine in this process: the benchmark times its own signal.
        plugin = std::make_unique<Voxdock>(new Phone(QvSIP::instance(), nullptr));
        plugin->dataStore = store;
        plugin->eventManager = &bus;
        // The store and bus pointers are set before the loaded status is reported, so the plugin
        // has both when it starts.
        plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
        return waitFor([this] { return !plugin->phone()->defaultAccountId().isNull(); });
    }
};

// For each call, this records nanoseconds from just before the INVITE to the engine's incomingCall
// and to the plugin's offerItem. It then rejects the call through the offer and waits until
// neither side holds a call, so the next measurement starts idle.
int popup(Rig &rig, int calls)
{
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    qint64 engineAt = 0;
    qint64 offerAt = 0;
    QString offeredId;
    QObject::connect(QvSIP::instance(), &QvSIP::incomingCall, [&] { engineAt = clock.nsecsElapsed(); });
    QObject::connect(rig.plugin.get(), &Voxdock::offerItem, [&](const QJsonDocument &offer) {
        offerAt = clock.nsecsElapsed();
        offeredId = offer.object().value(QStringLiteral("item_uuid")).toString();
    });
    std::vector<double> engine;
    std::vector<double> offer;
    for (int i = 0; i < calls; ++i) {
        // Both stamps are reset, so the wait below sees only this call's offer.
        engineAt = offerAt = 0;
        sent = clock.nsecsElapsed();
        if (!rig.peer.call(QStringLiteral("sip:agent1@") + Domain, false) || !waitFor([&] { return offerAt != 0; })) {
            std::fprintf(stderr, "call %d was not offered\n", i + 1);
            return 1;
        }
        // Converts nanoseconds to milliseconds. For example, 1,500,000 ns becomes 1.5 ms.
        engine.push_back((engineAt - sent) / 1e6);
        offer.push_back((offerAt - sent) / 1e6);
        // The rejection names the item_uuid captured from this call's offer.
        rig.plugin->offerStatus(QJsonDocument(QJsonObject{{"status", "item_rejected"}, {"item_uuid", offeredId}}));
        if (!waitFor([&] { return rig.peer.liveCalls() == 0 && rig.plugin->phone()->activeCallCount() == 0; }))
            return 1;
    }
    std::printf("calls: %d\n", calls);
    std::printf("INVITE -> engine incomingCall: median %.2f ms, p99 %.2f ms\n", percentile(engine, 0.5),
                percentile(engine, 0.99));
    std::printf("INVITE -> plugin offer:        median %.2f ms, p99 %.2f ms\n", percentile(offer, 0.5),
                percentile(offer, 0.99));
    return 0;
}

// For each call, this waits for the offer, accepts it, and times from the accept to the phone's
// CONNECTED state. The peer hangs up, and the loop waits for both sides to be idle. Resident
// memory is sampled after call 10 and at the end, and progress goes to stderr every 100 calls.
int day(Rig &rig, int calls)
{
    QElapsedTimer clock;
    clock.start();
    QString offeredId;
    qint64 connectedAt = 0;
    QObject::connect(rig.plugin.get(), &Voxdock::offerItem, [&](const QJsonDocument &offer) {
        offeredId = offer.object().value(QStringLiteral("item_uuid")).toString();
    });
    QObject::connect(rig.plugin->phone(), &Phone::callStateChanged, [&](QUuid, QvSIP::ECallState state) {
        if (state == QvSIP::CONNECTED)
            connectedAt = clock.nsecsElapsed();
    });
    std::vector<double> latency;
    long rssAt10 = 0;
    for (int i = 0; i < calls; ++i) {
        offeredId.clear();
        connectedAt = 0;
        if (!rig.peer.call(QStringLiteral("sip:agent1@") + Domain, false) || !waitFor([&] { return !offeredId.isEmpty(); }))
            return 1;
        const qint64 accepted = clock.nsecsElapsed();
        rig.plugin->offerStatus(QJsonDocument(QJsonObject{{"status", "item_accepted"}, {"item_uuid", offeredId}}));
        // The bench waits for both the plugin's CONNECTED state and the peer's own inCall before
        // hanging up, so the hang-up hits an established call.
        if (!waitFor([&] { return connectedAt != 0 && rig.peer.inCall(); }))
            return 1;
        latency.push_back((connectedAt - accepted) / 1e6);
        rig.peer.hangUp();
        if (!waitFor([&] { return rig.peer.liveCalls() == 0 && rig.plugin->phone()->activeCallCount() == 0; }))
            return 1;
        // The baseline is taken once after ten warm-up calls, and the growth figure is measured
        // from it.
        if (i + 1 == 10)
            rssAt10 = residentKb();
        if ((i + 1) % 100 == 0)
            std::fprintf(stderr, "%d calls\n", i + 1);
    }
    const long rssAtEnd = residentKb();
    // Copies latencies from index from up to min(to, size). main keeps calls at least 10, so
    // window(calls - 10, calls) is the last ten. For example, calls = 1000 gives indices 990 to
    // 999.
    const auto window = [&](int from, int to) {
        return std::vector<double>(latency.begin() + from, latency.begin() + std::min<int>(to, latency.size()));
    };
    std::printf("calls: %d\n", calls);
    std::printf("RSS at call 10: %.1f MB, at call %d: %.1f MB, growth %.1f MB\n", rssAt10 / 1024.0, calls,
                rssAtEnd / 1024.0, (rssAtEnd - rssAt10) / 1024.0);
    std::printf("accept latency calls 1-10: median %.2f ms; last 10 calls: median %.2f ms, p99 over all %.2f ms\n",
                percentile(window(0, 10), 0.5), percentile(window(calls - 10, calls), 0.5), percentile(latency, 0.99));
    return 0;
}

} // namespace

// HOME and the XDG directories point into a temporary directory that is removed when home goes out
// of scope, so the store's files do not touch the real profile. The offscreen platform lets
// QApplication start without a display.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Any mode other than "day", including a misspelt one, runs popup.
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("popup");
    // A given count is raised to at least 10, so text that atoi reads as 0 gives 10. The defaults
    // are 1000 for day and 50 for popup.
    const int calls = argc > 2 ? std::max(10, atoi(argv[2])) : (mode == QLatin1String("day") ? 1000 : 50);
    Rig rig;
    if (!rig.start()) {
        std::fprintf(stderr, "the phone did not register\n");
        return 1;
    }
    return mode == QLatin1String("day") ? day(rig, calls) : popup(rig, calls);
}
