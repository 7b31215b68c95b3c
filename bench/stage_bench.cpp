// The real program logged in with every plugin against every server of the
// tests on loopback (offers wait for the agent).
//   popup [calls] (200): the customer calls; for each call the time from the
//     INVITE sent to the program's offer popup mapped on the X display (a
//     MapNotify on the root window from a window of the program's process
//     titled as the popup), stamped by a thread of its own on its own X
//     connection; then the customer hangs up, which withdraws the offer.
//     Prints the median, p90, p99 and max, and the calls under 50 ms, then
//     the same split at the packets: the call placed -> its INVITE leaving the
//     customer's phone, that INVITE -> the popup mapped, and the program's 180
//     (which the stack sends as the engine has reported the call) -> the popup.
//     Between the program's calls the customer calls a bare liblinphone core
//     registered at the same registrar (iterated by its own 20 ms timer in
//     this process); for both, the time from the INVITE leaving the customer
//     to its 180 Ringing reaching the customer, and inside it from the INVITE
//     reaching the callee to the callee's 180, read off the loopback
//     interface (`SipWire`): median, p90, p99 and the differences.
//   messages [count] (2000): the customer sends that many SIP MESSAGEs; prints
//     the program's resident memory before, after and the growth per message.
// VEXTO_BENCH_CALLS=<file> writes a line per call of popup (see popup()).
// VEXTO_BENCH_WRAP="heaptrack -o <file>" runs the program under that command;
// VEXTO_BENCH_ATTACH="heaptrack -o <file>" attaches it for the burst only.
// Usage: stage_bench popup|messages [n] [program]   (run-voxdock-bench.sh)
#include "barecore.h"
#include "benchstats.h"
#include "freeport.h"
#include "processes.h"
#include "programhome.h"
#include "shiftstage.h"
#include "sipwire.h"
#include "testhome.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QJsonObject>
#include <QTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WaitMs = 20000;
// How often the program's SIP engine reads its sockets.
constexpr int EnginePeriodMs = 20;
// The popup's window title.
constexpr char PopupTitle[] = "Form";

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The real-time clock of the kernel's packet stamps.
qint64 realTimeNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Watches the root window for maps and unmaps of the popup of one process.
class PopupWatcher
{
public:
    bool start(qint64 pid)
    {
        m_pid = pid;
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = atom("_NET_WM_PID");
        xcb_flush(m_connection);
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~PopupWatcher()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // When the popup was last mapped (0: not since reset()), and whether it is on screen.
    qint64 mappedAt() const { return m_mappedAt; }
    bool shown() const { return m_shown > 0; }
    void reset() { m_mappedAt = 0; }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return atom;
    }

    bool isPopup(xcb_window_t window)
    {
        xcb_get_property_reply_t *pid = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = pid && xcb_get_property_value_length(pid) == 4
            && *static_cast<uint32_t *>(xcb_get_property_value(pid)) == uint32_t(m_pid);
        std::free(pid);
        if (!ours)
            return false;
        xcb_get_property_reply_t *name = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        const bool popup = name
            && QByteArray(static_cast<const char *>(xcb_get_property_value(name)), xcb_get_property_value_length(name))
                == PopupTitle;
        std::free(name);
        return popup;
    }

    void run()
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        while (!m_stop) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const qint64 at = nowNs();
                const int type = event->response_type & 0x7f;
                if (type == XCB_MAP_NOTIFY) {
                    const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
                    if (isPopup(window)) {
                        m_popups.push_back(window);
                        ++m_shown;
                        m_mappedAt = at;
                    }
                } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
                    const xcb_window_t window = type == XCB_UNMAP_NOTIFY
                        ? reinterpret_cast<xcb_unmap_notify_event_t *>(event)->window
                        : reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window;
                    const auto it = std::find(m_popups.begin(), m_popups.end(), window);
                    if (it != m_popups.end()) {
                        m_popups.erase(it);
                        --m_shown;
                    }
                }
                std::free(event);
            }
            pollfd watched{fd, POLLIN, 0};
            poll(&watched, 1, 50);
        }
    }

    qint64 m_pid = 0;
    xcb_connection_t *m_connection = nullptr;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    std::vector<xcb_window_t> m_popups;
    std::atomic<qint64> m_mappedAt{0};
    std::atomic<int> m_shown{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The program's process (the wrapper's child when there is one).
qint64 programPid(const QProcess &process, const QString &program)
{
    if (qEnvironmentVariableIsEmpty("VEXTO_BENCH_WRAP"))
        return process.processId();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId()));
    for (int i = 0; i < 100; ++i) {
        QTest::qWait(100);
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            QFile exe(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid.trimmed())));
            if (exe.open(QIODevice::ReadOnly) && exe.readAll().startsWith(program.toLocal8Bit()))
                return pid.trimmed().toLongLong();
        }
        children.close();
    }
    return process.processId();
}

// The 180's way for one callee, read off the loopback interface: the INVITE
// leaving the customer -> the 180 reaching the customer, and inside it the
// INVITE reaching the callee -> the callee's 180 leaving it.
struct RingTimes {
    std::vector<double> atCaller;
    std::vector<double> inCallee;

    bool add(const SipWire &wire, quint16 caller, quint16 proxy, quint16 callee)
    {
        const qint64 sent = wire.seen(caller, proxy, "INVITE ");
        const qint64 rung = wire.seen(proxy, caller, "SIP/2.0 180");
        const qint64 arrived = wire.seen(proxy, callee, "INVITE ");
        const qint64 answered = wire.seen(callee, proxy, "SIP/2.0 180");
        if (!sent || !rung || !arrived || !answered)
            return false;
        atCaller.push_back((rung - sent) / 1e6);
        inCallee.push_back((answered - arrived) / 1e6);
        return true;
    }
};

// The popup's time split at the packets: the call placed -> its INVITE
// leaving the customer's phone, that INVITE -> the popup mapped, and the
// program's 180 (sent as the engine reports the call) -> the popup mapped.
struct PopupTimes {
    std::vector<double> placed;
    std::vector<double> phoneSends;
    std::vector<double> fromWire;
    std::vector<double> afterRinging;

    void add(qint64 placedNs, qint64 inviteNs, qint64 ringingNs, qint64 mappedNs)
    {
        placed.push_back((mappedNs - placedNs) / 1e6);
        phoneSends.push_back((inviteNs - placedNs) / 1e6);
        fromWire.push_back((mappedNs - inviteNs) / 1e6);
        afterRinging.push_back((mappedNs - ringingNs) / 1e6);
    }

    void print() const
    {
        const long under = std::count_if(fromWire.begin(), fromWire.end(), [](double ms) { return ms < 50; });
        for (const auto &[what, values] : {std::pair{"  call placed -> INVITE leaving the customer's phone", &phoneSends},
                                           std::pair{"  INVITE leaving the phone -> offer popup mapped", &fromWire},
                                           std::pair{"  the program's 180 -> offer popup mapped", &afterRinging}})
            std::printf("%s: median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", what,
                        percentile(*values, 0.5), percentile(*values, 0.9), percentile(*values, 0.99),
                        percentile(*values, 1.0));
        std::printf("  INVITE leaving the phone -> offer popup mapped under 50 ms: %ld of %d\n", under,
                    int(fromWire.size()));
    }
};

void printRing(const char *what, const std::vector<double> &program, const std::vector<double> &bare)
{
    std::printf("%s: program median %.2f ms, p90 %.2f ms, p99 %.2f ms; bare core median %.2f ms, p90 %.2f ms, "
                "p99 %.2f ms; program - bare core: median %+.2f ms, p99 %+.2f ms\n",
                what, percentile(program, 0.5), percentile(program, 0.9), percentile(program, 0.99),
                percentile(bare, 0.5), percentile(bare, 0.9), percentile(bare, 0.99),
                percentile(program, 0.5) - percentile(bare, 0.5), percentile(program, 0.99) - percentile(bare, 0.99));
}

QByteArray loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray();
}

// A pause before the next INVITE. The withdrawn offer was seen right after
// one of the program's engine turns (every 20 ms): without a random part
// every INVITE would land just after a turn and wait a whole period.
void pauseBeforeNextCall()
{
    QTest::qWait(700 + int(QRandomGenerator::global()->bounded(EnginePeriodMs)));
}

// The bare core beside the program: registered at the stage's registrar as
// BareUser, iterated by its own timer; its calls ring until the customer gives up.
class BareCallee
{
public:
    explicit BareCallee(quint16 port)
        : m_port(port)
        , m_core(createBareCore(port, false))
        , m_listener(std::make_shared<BareCoreListener>())
    {
        // The engine lets the stack write its errors only (its log level unless
        // asked otherwise): the bare core, and the customer's phone, alike.
        linphone::LoggingService::get()->setLogLevelMask(unsigned(linphone::LogLevel::Error)
                                                         | unsigned(linphone::LogLevel::Fatal));
        m_listener->registered = [this] { m_registered = true; };
        m_listener->released = [this] { ++m_released; };
        m_core->addListener(m_listener);
        m_iterate.setInterval(BareCoreIterateMs);
        QObject::connect(&m_iterate, &QTimer::timeout, [this] { m_core->iterate(); });
        m_iterate.start();
    }
    ~BareCallee()
    {
        m_iterate.stop();
        m_core->removeListener(m_listener);
        m_core->stop();
    }

    bool registerAt(const SipRegistrar &registrar)
    {
        return registerBareCore(m_core, registrar.proxy(SipRegistrar::Udp), QLatin1String(BareUser),
                                SipRegistrar::password(), QLatin1String(ShiftStage::SipDomain))
            && QTest::qWaitFor([this] { return m_registered; }, WaitMs);
    }
    quint16 port() const { return m_port; }
    int released() const { return m_released; }

    static constexpr char BareUser[] = "bare1";

private:
    quint16 m_port;
    std::shared_ptr<linphone::Core> m_core;
    std::shared_ptr<BareCoreListener> m_listener;
    QTimer m_iterate;
    bool m_registered = false;
    int m_released = 0;
};

// The customer calls the bare core and gives up while it rings.
bool ringBare(ShiftStage &stage, BareCallee &bare, SipWire &wire, quint16 proxy, RingTimes &times)
{
    wire.clear();
    const int released = bare.released();
    const quint16 caller = stage.caller.port();
    stage.caller.call(QStringLiteral("sip:%1@%2").arg(QLatin1String(BareCallee::BareUser),
                                                      QLatin1String(ShiftStage::SipDomain)),
                      false);
    if (!QTest::qWaitFor([&] { return wire.seen(proxy, caller, "SIP/2.0 180") != 0; }, WaitMs)
        || !times.add(wire, caller, proxy, bare.port())) {
        std::fprintf(stderr, "the bare core's call did not ring\n");
        return false;
    }
    QTest::qWait(300);
    stage.caller.hangUp();
    if (!QTest::qWaitFor([&] { return stage.caller.liveCalls() == 0 && bare.released() > released; }, WaitMs)) {
        std::fprintf(stderr, "the bare core's call did not end\n");
        return false;
    }
    pauseBeforeNextCall();
    return true;
}

int popup(ShiftStage &stage, qint64 pid, int calls)
{
    PopupWatcher watcher;
    if (!watcher.start(pid)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    SipWire wire;
    if (!wire.start()) {
        std::fprintf(stderr, "no packet socket on the loopback interface (run in a network namespace as its root)\n");
        return 1;
    }
    BareCallee bare(FreePort::udp());
    if (!bare.registerAt(stage.registrar)) {
        std::fprintf(stderr, "the bare core did not register\n");
        return 1;
    }
    const quint16 proxy = stage.registrar.port(SipRegistrar::Udp);
    const quint16 caller = stage.caller.port();
    const auto agent = quint16(stage.account().value("call").toObject().value("sip_port").toInt());
    const QByteArray loadBefore = loadAverage();
    QTest::qWait(3000);
    // VEXTO_BENCH_CALLS=<file>: a line per call (call, placed -> mapped,
    // INVITE -> mapped, INVITE -> 180 at the program, its 180 -> mapped).
    const QByteArray perCallFile = qgetenv("VEXTO_BENCH_CALLS");
    FILE *perCall = perCallFile.isEmpty() ? nullptr : std::fopen(perCallFile.constData(), "w");
    PopupTimes popupTimes;
    const std::vector<double> &mapped = popupTimes.placed;
    RingTimes programRing;
    RingTimes bareRing;
    for (int call = 1; call <= calls; ++call) {
        watcher.reset();
        wire.clear();
        const qint64 sent = nowNs();
        // Packet stamps to this clock.
        const qint64 toSteady = sent - realTimeNs();
        stage.ringAgent({{"X-CL-NUM", QString::number(5550000 + call)}});
        if (!QTest::qWaitFor([&] { return watcher.mappedAt() != 0 && wire.seen(proxy, caller, "SIP/2.0 180"); },
                             WaitMs)) {
            std::fprintf(stderr, "call %d: no popup on the screen or no 180\n", call);
            break;
        }
        if (!programRing.add(wire, caller, proxy, agent)) {
            std::fprintf(stderr, "call %d: the INVITE or the 180 was not seen on its way\n", call);
            break;
        }
        popupTimes.add(sent, wire.seen(caller, proxy, "INVITE ") + toSteady,
                       wire.seen(agent, proxy, "SIP/2.0 180") + toSteady, watcher.mappedAt());
        if (perCall)
            std::fprintf(perCall, "%d %.2f %.2f %.2f %.2f\n", call, popupTimes.placed.back(),
                         popupTimes.fromWire.back(), programRing.inCallee.back(), popupTimes.afterRinging.back());
        // The customer gives up while it rings.
        QTest::qWait(300);
        stage.caller.hangUp();
        if (!QTest::qWaitFor([&] { return stage.caller.liveCalls() == 0 && !watcher.shown(); }, WaitMs)) {
            std::fprintf(stderr, "call %d: the offer was not withdrawn\n", call);
            break;
        }
        pauseBeforeNextCall();
        if (!ringBare(stage, bare, wire, proxy, bareRing))
            break;
        if (call % 50 == 0)
            std::fprintf(stderr, "%d calls\n", call);
    }
    const long under = std::count_if(mapped.begin(), mapped.end(), [](double ms) { return ms < 50; });
    std::printf("load average before: %s, after: %s\n", loadBefore.constData(), loadAverage().constData());
    std::printf("calls: %d\n", int(mapped.size()));
    std::printf("INVITE -> offer popup mapped: median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms; "
                "%ld of %d under 50 ms\n",
                percentile(mapped, 0.5), percentile(mapped, 0.9), percentile(mapped, 0.99), percentile(mapped, 1.0),
                under, int(mapped.size()));
    popupTimes.print();
    if (perCall)
        std::fclose(perCall);
    printRing("INVITE sent -> 180 Ringing at the caller", programRing.atCaller, bareRing.atCaller);
    printRing("  of which INVITE at the callee -> its 180", programRing.inCallee, bareRing.inCallee);
    return mapped.size() == size_t(calls) && bareRing.atCaller.size() == size_t(calls) ? 0 : 1;
}

int messages(ShiftStage &stage, qint64 pid, int count)
{
    // VEXTO_BENCH_ATTACH="heaptrack -o <file>": that tool attaches to the
    // program (-p pid) for the burst only, after the log-in.
    QProcess attached;
    QStringList attach = qEnvironmentVariable("VEXTO_BENCH_ATTACH").split(' ', Qt::SkipEmptyParts);
    if (!attach.isEmpty()) {
        attach << "-p" << QString::number(pid);
        attached.start(attach.takeFirst(), attach);
        QTest::qWait(20000);
    }
    // The main window follows the log-in's success screen and its pages render
    // for a while after: the first figure is taken once that has settled.
    QTest::qWait(20000);
    const qint64 before = Processes::residentBytes(pid) / 1024;
    const QString agent = QStringLiteral("sip:agent1@") + QLatin1String(ShiftStage::SipDomain);
    for (int i = 1; i <= count; ++i) {
        if (!stage.caller.sendMessage(agent, QStringLiteral("Message %1 from the customer, who is waiting").arg(i))) {
            std::fprintf(stderr, "message %d was not sent\n", i);
            return 1;
        }
        // A customer typing fast: the program takes each before the next.
        QTest::qWait(i % 10 == 0 ? 40 : 2);
        if (i % 500 == 0)
            std::fprintf(stderr, "%d messages\n", i);
    }
    QTest::qWait(10000);
    const qint64 after = Processes::residentBytes(pid) / 1024;
    if (attached.state() != QProcess::NotRunning) {
        ::kill(pid_t(attached.processId()), SIGINT);
        attached.waitForFinished(60000);
    }
    std::printf("messages: %d from one sender\n", count);
    std::printf("resident memory: before %lld KiB, after %lld KiB, growth %+.1f MB (%+.2f KiB per message)\n", before,
                after, (after - before) / 1024.0, double(after - before) / count);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    TestHome home;
    QApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("popup");
    const int count =
        argc > 2 && argv[2][0] ? std::max(1, QByteArray(argv[2]).toInt()) : (mode == "popup" ? 200 : 2000);
    const QString program =
        argc > 3 && argv[3][0] ? QString::fromLocal8Bit(argv[3]) : QCoreApplication::applicationDirPath() + "/Vexto";

    ShiftStage stage;
    if (!stage.start(false, WaitMs)) {
        std::fprintf(stderr, "the servers did not start\n");
        return 1;
    }
    QStringList command = qEnvironmentVariable("VEXTO_BENCH_WRAP").split(' ', Qt::SkipEmptyParts);
    command << program << stage.programArguments();
    QProcess vexto;
    vexto.setStandardErrorFile(QProcess::nullDevice());
    vexto.start(command.takeFirst(), command);
    if (ProgramHome::servingAddress(180000).isEmpty()
        || !QTest::qWaitFor([&] { return stage.agentRegistered(); }, 6 * WaitMs)) {
        std::fprintf(stderr, "the program did not log in\n");
        return 1;
    }
    const qint64 pid = programPid(vexto, program);
    const int result = mode == "messages" ? messages(stage, pid, count) : popup(stage, pid, count);
    const QString screenshots = qEnvironmentVariable("VEXTO_SHIFT_SCREENSHOTS");
    if (!screenshots.isEmpty())
        QProcess::execute("import", {"-window", "root", screenshots + "/stage-" + mode + ".png"});
    Processes::end(vexto.processId());
    vexto.waitForFinished(15000);
    return result;
}
