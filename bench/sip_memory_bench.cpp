// Memory the SIP engine keeps over a long working day: the process's resident
// size before and after a burst of MESSAGEs, each from a sender of its own, and
// after a burst of short answered calls, both sent by sipp. Prints the growth
// in total and per message or call, of the resident size and of the heap in
// use (objects still held, without the allocator's free memory), and the
// resident size once the allocator has handed its free memory back.
// Usage: sip_memory_bench <sipp scenario folder> [messages] [calls]
// (run it on loopback only: run-sip-memory-bench.sh)
#include "qvsip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUdpSocket>

#include <cstdio>
#include <functional>

#include <malloc.h>

namespace {

// A finished transaction stays in the stack for 64 x T1 (32 s) to absorb
// retransmissions; measurements wait for them to go.
constexpr int SettleMs = 40000;

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// A resident size in kB from /proc: "VmRSS" in all, "RssAnon" of memory the
// program allocated, "RssFile" of mapped files (libraries paged in).
long residentKb(const QByteArray &field = QByteArrayLiteral("VmRSS"))
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Bytes the program holds on the heap, in kB: what is kept, whatever the
// allocator keeps free on top of it.
long heapInUseKb()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

// The process's memory at one moment, in kB.
struct Snapshot
{
    long resident = residentKb();
    long anonymous = residentKb(QByteArrayLiteral("RssAnon"));
    long files = residentKb(QByteArrayLiteral("RssFile"));
    long heap = heapInUseKb();
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// Runs a sipp scenario `count` times against the engine, `rate` per second,
// while the engine's loop keeps turning; true when every one passed.
bool runSipp(const QString &scenario, quint16 enginePort, int count, int rate)
{
    QProcess sipp;
    sipp.setProcessChannelMode(QProcess::MergedChannels);
    sipp.start(QStringLiteral("sipp"),
               {QStringLiteral("-sf"), scenario, QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                QString::number(freeUdpPort()), QStringLiteral("-s"), QStringLiteral("agent1"), QStringLiteral("-m"),
                QString::number(count), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-l"),
                QStringLiteral("50"), QStringLiteral("-nostdin"), QStringLiteral("-timeout"), QStringLiteral("600s"),
                QStringLiteral("127.0.0.1:%1").arg(enginePort)});
    if (!sipp.waitForStarted(5000))
        return false;
    waitFor([&] { return sipp.state() == QProcess::NotRunning; }, 600000);
    if (sipp.exitCode() != 0)
        std::fprintf(stderr, "%s\n", sipp.readAll().right(2000).constData());
    return sipp.exitStatus() == QProcess::NormalExit && sipp.exitCode() == 0;
}

// Growth of the resident size over `count` runs of the scenario, after a
// warm-up of `warmUp` runs that fills the stack's caches.
void measure(const char *what, const QString &scenario, quint16 port, int warmUp, int count, int rate)
{
    runSipp(scenario, port, warmUp, rate);
    waitFor([] { return false; }, SettleMs);
    const Snapshot before;
    const bool passed = runSipp(scenario, port, count, rate);
    waitFor([] { return false; }, SettleMs);
    const Snapshot after;
    malloc_trim(0);
    const long trimmed = residentKb();
    const long grown = after.resident - before.resident;
    std::printf("%-9s %5d  RSS %7ld kB -> %7ld kB  growth %6ld kB  %6.2f kB each%s\n", what, count, before.resident,
                after.resident, grown, double(grown) / count, passed ? "" : "  (sipp reported failures)");
    std::printf("          of which anonymous %+ld kB, mapped files %+ld kB\n", after.anonymous - before.anonymous,
                after.files - before.files);
    std::printf("          heap in use %7ld kB -> %7ld kB  growth %6ld kB  %6.2f kB each\n", before.heap, after.heap,
                after.heap - before.heap, double(after.heap - before.heap) / count);
    std::printf("          RSS once the allocator returned its free memory: %ld kB\n", trimmed);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: sip_memory_bench <sipp scenario folder> [messages] [calls]\n");
        return 2;
    }
    const QString folder = args.at(1);
    const int messages = args.value(2, QStringLiteral("4000")).toInt();
    const int calls = args.value(3, QStringLiteral("800")).toInt();

    QvSIP *engine = QvSIP::instance(nullptr);
    const quint16 port = freeUdpPort();
    engine->setSipPort(port);
    engine->start();
    if (!engine->isRunning())
        return 1;
    // An account whose registrar never answers: the engine takes what reaches its port.
    engine->registerAccount(QStringLiteral("agent1"), QStringLiteral("pw"), QStringLiteral("vexto.test"),
                            QStringLiteral("Agent One"), true, QStringLiteral("127.0.0.1:%1").arg(freeUdpPort()), 0, 300);
    int received = 0;
    QObject::connect(engine, &QvSIP::incomingPager, [&received] { ++received; });
    int answered = 0;
    QObject::connect(engine, &QvSIP::incomingCall, [engine, &answered](QUuid, QUuid callId) {
        engine->acceptCall(callId);
        ++answered;
    });

    measure("messages", folder + QStringLiteral("/message-burst.xml"), port, 200, messages, 200);
    std::printf("          %d messages reported\n", received);
    // Slow enough that the stack's limit of simultaneous calls is never reached.
    measure("calls", folder + QStringLiteral("/call-burst.xml"), port, 20, calls, 8);
    std::printf("          %d calls answered\n", answered);
    delete engine;
    return 0;
}
