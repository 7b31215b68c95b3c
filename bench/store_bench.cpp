// What each outside source makes the program write or keep: the program logged
// in with every plugin against every server of the tests on loopback, each
// source (pages, callers, the chat server, the CRM, local clients; the
// provisioning server at login) driven as fast as it goes for a while. Prints
// a row per source: the log folder, the data folder and the web profile on
// disk, the resident memory of the program and its child processes, and the
// log's lines of pages' consoles, before and after.
// Usage: store_bench [seconds per source] [program]   (run-store-bench.sh)
#include "shiftstage.h"
#include "sourcetable.h"
#include "testhome.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    TestHome home;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    const QString program =
        argc > 2 && argv[2][0] ? QString::fromLocal8Bit(argv[2]) : QCoreApplication::applicationDirPath() + "/Vexto";

    ShiftStage stage;
    stage.setUnattended(true);
    if (!stage.start(false, 20000)) {
        std::fprintf(stderr, "the servers did not start\n");
        return 1;
    }
    SourceTable table(stage, seconds);
    const QString missing = table.start(program);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "the program did not log in: no sign of %s\n", qPrintable(missing));
        return 1;
    }
    table.run();
    std::printf("%d s per source, each measured 2 s after it.\n%s\n", seconds, qPrintable(SourceTable::header()));
    for (const SourceTable::Row &row : table.rows())
        std::printf("%s\n", qPrintable(SourceTable::format(row)));
    return 0;
}
