// The softphone tests' call-sequence run for as long as asked: random steps
// of call control from both sides of real calls, each judged by comparing
// what the engine, the call panels and the local sockets show with what the
// stacks hold and hear. Prints the steps run, the sequences, the steps that
// found nothing and every mismatch with its seed and steps.
// Usage: call_sequence_bench <seconds> [first seed] [steps per sequence] [rooms: 0, 1 or 2]
//        (loopback only: run-call-sequences.sh)
#include "callsequencerun.h"
#include "pulseaudioserver.h"
#include "qvsip.h"
#include "testhome.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    TestHome home;
    // The agent acts through call panels: widgets.
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool number = false;
    const int seconds = arguments.value(1).toInt(&number);
    if (!number || seconds <= 0) {
        std::fprintf(stderr, "usage: call_sequence_bench <seconds> [first seed] [steps per sequence] [rooms: 0, 1 or 2]\n");
        return 2;
    }
    const quint32 firstSeed = arguments.size() > 2 ? arguments.at(2).toUInt() : 1;
    const int steps = arguments.size() > 3 ? arguments.at(3).toInt() : 30;
    // Conferences among the agent's steps: 1 through the call panel, 2 also
    // rooms a local client makes of the agent's calls.
    const auto rooms = CallSequenceRun::Rooms(arguments.size() > 4 ? qBound(0, arguments.at(4).toInt(), 2) : 0);
    // Before the first SIP core of the process: the agent's microphone.
    PulseAudioServer sound;
    if (!sound.start()) {
        say(QStringLiteral("the sound server did not start"));
        return 1;
    }
    // Made before the run, the engine ends after it.
    std::unique_ptr<QvSIP> engine(QvSIP::instance(nullptr));
    CallSequenceRun run(engine.get());
    QString error;
    if (!run.setUp(error)) {
        say(QStringLiteral("setup failed: ") + error);
        return 1;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    quint32 seed = firstSeed;
    for (; elapsed.elapsed() < seconds * 1000LL; ++seed) {
        QString failure;
        if (!run.run(seed, steps, failure, rooms))
            say(QStringLiteral("MISMATCH ") + failure);
    }
    const CallSequenceRun::Figures &figures = run.figures();
    say(QStringLiteral("seeds %1-%2, %3 steps a sequence%4, %5 s")
            .arg(firstSeed)
            .arg(seed - 1)
            .arg(steps)
            .arg(rooms == CallSequenceRun::NoRooms       ? QString()
                 : rooms == CallSequenceRun::PanelRooms ? QStringLiteral(", conferences among them")
                                                        : QStringLiteral(", conferences and local clients' rooms among them"))
            .arg(elapsed.elapsed() / 1000));
    say(QStringLiteral("sequences: %1").arg(figures.sequences));
    say(QStringLiteral("steps run: %1").arg(figures.steps));
    say(QStringLiteral("steps that found nothing: %1").arg(figures.clean));
    if (rooms != CallSequenceRun::NoRooms)
        say(QStringLiteral("steps with a conference on the panel: %1").arg(figures.roomSteps));
    if (rooms == CallSequenceRun::ClientRooms)
        say(QStringLiteral("steps with a local client's room mixing: %1").arg(figures.clientRoomSteps));
    say(QStringLiteral("mismatches: %1").arg(figures.mismatches.size()));
    for (const QString &mismatch : figures.mismatches)
        say(QStringLiteral("  ") + mismatch);
    return figures.mismatches.isEmpty() ? 0 : 3;
}
