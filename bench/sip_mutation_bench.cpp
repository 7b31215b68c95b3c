// The mutation run of the softphone tests for as long as asked: each seed's
// single mutants, then a sequence of each kind with mutants inside a state
// (answers to the agent's own call and REGISTER, requests after a REFER, after
// a forked 2xx, during a blind transfer). The engine runs in a child process
// (a worker) that is started again whenever it dies or stalls; the packets it
// had received since its last sign of life are replayed in fresh workers (the
// last one, the last ten, all of them) and the shortest sequence that still
// ends or stalls the engine is kept as a new row of the hostile-message table
// (tests/fixtures/sip/hostile-found/*.sip; a sequence set up in a dialog is
// kept whole, under sequences/). The closing line gives how long it ran, the
// packets and sequences sent, and how many of them found nothing.
// Usage: sip_mutation_bench <seconds> <found folder> [first seed]
//        (loopback only: run-sip-mutation.sh)
#include "hostilefound.h"
#include "mutationrun.h"
#include "qvsip.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

// Mutants per seed and between two checks; mutants inside each sequence.
constexpr int PacketsPerSeed = 200;
constexpr int CheckEvery = 25;
constexpr int MutantsPerSequence = 8;
// A worker that gave no sign of life for this long has stalled past its own checks.
constexpr int WorkerSilenceMs = 180000;
// A worker ended by its sanitizer or a signal.
constexpr int Stalled = 3;

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// A worker that died leaves the registrar it started: as the processes' subreaper,
// the supervisor ends each child it inherited.
void endOrphans()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().simplified().split(' ')) {
            if (pid.toInt() <= 0)
                continue;
            ::kill(pid.toInt(), SIGTERM);
            ::waitpid(pid.toInt(), nullptr, 0);
        }
    }
}

// In the worker: mutants from `firstSeed` on until `seconds` have passed. It
// says each step it starts and, after each, what it has sent.
int work(bool tcp, quint32 firstSeed, int seconds, const QString &journal)
{
    // Made after the engine, the run ends before it.
    std::unique_ptr<QvSIP> engine(QvSIP::instance(nullptr));
    MutationRun run(engine.get(), tcp, journal);
    QString error;
    if (!run.setUp(error)) {
        say(QStringLiteral("setup failed: ") + error);
        return 1;
    }
    const auto sent = [&run] {
        say(QStringLiteral("sent %1 %2").arg(run.sent()).arg(run.sequences()));
    };
    QElapsedTimer elapsed;
    elapsed.start();
    for (quint32 seed = firstSeed; elapsed.elapsed() < seconds * 1000LL; ++seed) {
        say(QStringLiteral("seed %1").arg(seed));
        say(QStringLiteral("step single packets"));
        bool survived = run.run(seed, PacketsPerSeed, CheckEvery, error);
        for (int i = 0; survived && i < MutationSequence::kinds().size(); ++i) {
            sent();
            say(QStringLiteral("step sequence"));
            survived = run.runSequence(MutationSequence::kinds().at(i), seed, MutantsPerSequence, error);
        }
        sent();
        if (!survived) {
            say(QStringLiteral("stalled: ") + error);
            return Stalled;
        }
    }
    return 0;
}

// In the worker: a stored sequence, then one check.
int replay(bool tcp, const QString &file, const QString &journal)
{
    std::unique_ptr<QvSIP> engine(QvSIP::instance(nullptr));
    MutationRun run(engine.get(), tcp, journal);
    QString error;
    if (!run.setUp(error)) {
        say(QStringLiteral("setup failed: ") + error);
        return 1;
    }
    QList<HostileFound::Packet> packets;
    if (!HostileFound::readFile(file, run.ports(), packets)) {
        say(QStringLiteral("not a packet file: ") + file);
        return 1;
    }
    if (!run.replay(packets, error)) {
        say(QStringLiteral("stalled: ") + error);
        return Stalled;
    }
    return 0;
}

struct Outcome {
    bool failed = false;
    QString how;
    quint32 seed = 0;
    qint64 sent = 0;
    int sequences = 0;
    // Steps started: single-packet batches and sequences; the last one is the one a failure ended.
    int batches = 0;
    int sequenceSteps = 0;
    bool inSequence = false;
};

// Runs a worker with `arguments`, following its lines.
Outcome runWorker(const QStringList &arguments, const QString &logFile)
{
    QProcess worker;
    worker.setProcessChannelMode(QProcess::SeparateChannels);
    worker.setStandardErrorFile(logFile);
    worker.start(QCoreApplication::applicationFilePath(), arguments);
    Outcome outcome;
    if (!worker.waitForStarted()) {
        outcome.failed = true;
        outcome.how = QStringLiteral("worker did not start");
        return outcome;
    }
    while (worker.state() != QProcess::NotRunning) {
        if (!worker.waitForReadyRead(WorkerSilenceMs) && worker.state() != QProcess::NotRunning) {
            worker.kill();
            worker.waitForFinished();
            outcome.failed = true;
            outcome.how = QStringLiteral("worker silent for %1 s").arg(WorkerSilenceMs / 1000);
            return outcome;
        }
        while (worker.canReadLine()) {
            const QString line = QString::fromUtf8(worker.readLine()).trimmed();
            if (line.startsWith(QLatin1String("seed "))) {
                outcome.seed = line.mid(5).toUInt();
            } else if (line.startsWith(QLatin1String("sent "))) {
                outcome.sent = line.section(QLatin1Char(' '), 1, 1).toLongLong();
                outcome.sequences = line.section(QLatin1Char(' '), 2, 2).toInt();
            } else if (line.startsWith(QLatin1String("step "))) {
                outcome.inSequence = line.endsWith(QLatin1String("sequence"));
                ++(outcome.inSequence ? outcome.sequenceSteps : outcome.batches);
            } else if (!line.isEmpty()) {
                outcome.how = line;
            }
        }
    }
    worker.waitForFinished();
    endOrphans();
    if (worker.exitStatus() == QProcess::CrashExit || worker.exitCode() == Stalled) {
        outcome.failed = true;
        if (worker.exitStatus() == QProcess::CrashExit || outcome.how.isEmpty())
            outcome.how = QStringLiteral("worker ended (status %1, code %2)")
                              .arg(worker.exitStatus() == QProcess::CrashExit ? QStringLiteral("crash")
                                                                               : QStringLiteral("normal"))
                              .arg(worker.exitCode());
    } else if (worker.exitCode() != 0) {
        outcome.failed = true;
        outcome.how = QStringLiteral("worker failed: ") + outcome.how;
    }
    return outcome;
}

bool inDialog(const QList<HostileFound::Packet> &packets)
{
    return std::any_of(packets.cbegin(), packets.cend(), [](const HostileFound::Packet &packet) {
        return packet.source != HostileFound::Source::Stranger;
    });
}

// The shortest tail of the journal that ends or stalls a fresh engine, or the whole journal.
QByteArray minimised(const QByteArray &journal, bool tcp, const QDir &work)
{
    QList<HostileFound::Packet> packets;
    // Ports of no run: the placeholders stay as they are.
    if (!HostileFound::read(journal, {}, packets))
        return journal;
    // A sequence's mutants mean nothing outside the state it set up.
    if (inDialog(packets))
        return journal;
    for (const int tail : {1, 10}) {
        if (tail >= packets.size())
            break;
        const QString file = work.filePath(QStringLiteral("tail-%1.sip").arg(tail));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            break;
        const QList<HostileFound::Packet> last = packets.mid(packets.size() - tail);
        out.write(HostileFound::write(last, {}));
        out.close();
        const Outcome outcome =
            runWorker({QStringLiteral("--replay"), tcp ? QStringLiteral("tcp") : QStringLiteral("udp"), file,
                       work.filePath(QStringLiteral("replay.journal"))},
                      work.filePath(QStringLiteral("replay-%1.log").arg(tail)));
        say(QStringLiteral("  replaying the last %1: %2").arg(tail).arg(outcome.failed ? outcome.how
                                                                                         : QStringLiteral("survived")));
        if (outcome.failed)
            return HostileFound::write(last, {});
    }
    return journal;
}

int supervise(int seconds, const QString &foundFolder, quint32 seed)
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    QDir found(foundFolder);
    found.mkpath(QStringLiteral("."));
    QDir work(QDir::temp().filePath(QStringLiteral("sip-mutation-%1").arg(QCoreApplication::applicationPid())));
    work.mkpath(QStringLiteral("."));
    say(QStringLiteral("worker logs in ") + work.path());
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 total = 0;
    qint64 longest = 0;
    int sequences = 0;
    int steps = 0;
    int failures = 0;
    int findings = 0;
    for (int round = 0; elapsed.elapsed() < seconds * 1000LL; ++round) {
        const bool tcp = round % 2 == 1;
        const QString transport = tcp ? QStringLiteral("tcp") : QStringLiteral("udp");
        const int left = int(seconds - elapsed.elapsed() / 1000);
        const QString journal = work.filePath(QStringLiteral("worker-%1.journal").arg(round));
        const QString log = work.filePath(QStringLiteral("worker-%1.log").arg(round));
        say(QStringLiteral("worker %1 over %2 from seed %3 for %4 s").arg(round).arg(transport).arg(seed).arg(left));
        const Outcome outcome = runWorker({QStringLiteral("--worker"), transport, QString::number(seed),
                                           QString::number(left), journal},
                                          log);
        total += outcome.sent;
        longest = std::max(longest, outcome.sent);
        sequences += outcome.sequences;
        steps += outcome.batches + outcome.sequenceSteps;
        failures += outcome.failed && outcome.seed != 0 ? 1 : 0;
        say(QStringLiteral("  %1 packets and %2 sequences sent").arg(outcome.sent).arg(outcome.sequences));
        // A worker that never reached its first seed leaves the seed as it was.
        if (outcome.seed == 0) {
            say(QStringLiteral("  ") + outcome.how);
            continue;
        }
        if (!outcome.failed) {
            seed = outcome.seed + 1;
            continue;
        }
        say(QStringLiteral("  seed %1: %2 (sanitizer's report in %3)").arg(outcome.seed).arg(outcome.how, log));
        QFile journalFile(journal);
        if (journalFile.open(QIODevice::ReadOnly) && journalFile.size() > 0) {
            const QByteArray text = journalFile.readAll();
            const QByteArray kept = minimised(text, tcp, work);
            QList<HostileFound::Packet> packets;
            const bool sequence = HostileFound::read(kept, {}, packets) && inDialog(packets);
            found.mkpath(QStringLiteral("sequences"));
            const QString name = found.filePath(QStringLiteral("%1%2-%3-seed%4-%5.sip")
                                                    .arg(sequence ? QStringLiteral("sequences/") : QString(),
                                                         sequence ? QStringLiteral("sequence") : QStringLiteral("mutant"),
                                                         transport)
                                                    .arg(outcome.seed)
                                                    .arg(QDateTime::currentSecsSinceEpoch()));
            QFile row(name);
            if (row.open(QIODevice::WriteOnly) && row.write(kept) == kept.size()) {
                ++findings;
                say(QStringLiteral("  kept as ") + name);
            }
        }
        // The seed that found it is done with: the next worker goes on after it.
        seed = outcome.seed + 1;
    }
    say(QStringLiteral("ran %1 s: %2 packets sent (at most %3 by one worker), %4 sequences among them; "
                       "of %5 steps (single-packet batches of %6 and sequences) %7 found nothing, %8 ended or "
                       "stalled the engine; %9 kept")
            .arg(elapsed.elapsed() / 1000)
            .arg(total)
            .arg(longest)
            .arg(sequences)
            .arg(steps)
            .arg(PacketsPerSeed)
            .arg(steps - failures)
            .arg(failures)
            .arg(findings));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("--worker") && arguments.size() == 6)
        return work(arguments.at(2) == QLatin1String("tcp"), arguments.at(3).toUInt(), arguments.at(4).toInt(),
                    arguments.at(5));
    if (arguments.value(1) == QLatin1String("--replay") && arguments.size() == 5)
        return replay(arguments.at(2) == QLatin1String("tcp"), arguments.at(3), arguments.at(4));
    bool number = false;
    const int seconds = arguments.value(1).toInt(&number);
    if (!number || seconds <= 0 || arguments.size() < 3) {
        std::fprintf(stderr, "usage: sip_mutation_bench <seconds> <found folder> [first seed]\n");
        return 2;
    }
    return supervise(seconds, arguments.at(2), arguments.size() > 3 ? arguments.at(3).toUInt() : 1);
}
