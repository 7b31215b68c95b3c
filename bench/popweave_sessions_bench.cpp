// Missed calls as the shell makes them: each call opens a session, the plugin
// adds its browser dock to it and the call's screen pop goes to that session;
// the caller hangs up while it rings. Without "shown" the agent never looks at
// the sessions (their docks stay hidden); with it every session is shown as its
// call rings (the shell's switch-session setting) and hidden when the next one
// rings, and the home window is shown at the end. Prints the program's total
// proportional memory (this process and every web-engine process under it)
// and the web-engine process count before and after the calls.
//   popweave_sessions_bench [missed calls] [shown]      (default 50, hidden)
#include "attackmeter.h"
#include "benchhome.h"
#include "browserresources.h"
#include "data/sqldatabase.h"
#include "eventmanager.h"
#include "homescreenpop.h"
#include "webfixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>

namespace {

// Long enough for a page's renderer to start and load, as while a call rings.
constexpr int RingMs = 1500;
constexpr int SettleMs = 5000;

void report(const char *when, int calls)
{
    const qint64 pid = QCoreApplication::applicationPid();
    std::printf("%-24s %3d missed calls: total PSS %7lld KiB, %2d processes under the program\n", when, calls,
                AttackMeter::proportionalKiB(pid), AttackMeter::descendants(pid));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    useBenchHome(home);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvalent Network Systems"));
    QCoreApplication::setApplicationName(QStringLiteral("Vexto"));
    SQLDataBase::instance(&app);
    browser::initResources();
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 50;
    const bool shown = argc > 2 && QByteArray(argv[2]) == "shown";

    WebFixture web;
    if (!web.start()) {
        std::fprintf(stderr, "the web server did not start\n");
        return 1;
    }
    QMainWindow window;
    window.resize(1200, 800);
    EventManager bus;
    const QUuid softphone = QUuid::createUuid();
    auto *plugin = new HomeScreenPop(&window);
    plugin->eventManager = &bus;
    plugin->eventPluginLoadStatus(EventPluginInterface::STATUS_LOADED);
    window.addDockWidget(Qt::TopDockWidgetArea, static_cast<QDockWidget *>(plugin->homeWidget()));
    window.show();
    QTest::qWait(SettleMs);
    report("before", 0);

    QDockWidget *previous = nullptr;
    for (int call = 1; call <= calls; ++call) {
        const QUuid item = QUuid::createUuid();
        const SessionWidgetInfo session = plugin->sessionWidget(QStringLiteral("CALL"), QUuid::createUuid(), item, {});
        auto *dock = static_cast<QDockWidget *>(session.widget);
        window.addDockWidget(Qt::DockWidgetArea(session.area), dock);
        if (previous)
            previous->hide();
        if (shown)
            previous = dock;
        else
            dock->hide();
        plugin->sessionPageScreenPop(web.url(QStringLiteral("/page?title=Caller&call=%1").arg(call)), item,
                                     QStringLiteral("Caller page"));
        QTest::qWait(RingMs);
        bus.sendEventToGroup(QStringLiteral("Call"), softphone, QStringLiteral("Call"), QStringLiteral("call_state"),
                             {{QStringLiteral("call_uuid"), item},
                              {QStringLiteral("state"), 3},
                              {QStringLiteral("remarks"), QStringLiteral("Request Terminated")},
                              {QStringLiteral("sip_code"), 487u}});
    }
    if (previous)
        previous->hide();
    QTest::qWait(SettleMs);
    report(shown ? "after, each shown" : "after", calls);
    return 0;
}
