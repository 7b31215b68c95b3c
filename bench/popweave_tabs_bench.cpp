// Screen pops into one home browser, as on every call of a shift: rounds in
// which the agent leaves each pop's tab open and rounds in which the agent
// closes it once the call is over. Prints this process's resident memory per
// round, so tabs that were closed but not freed show as growth.
//   popweave_tabs_bench [pops per round] [rounds]      (defaults 100 and 3)
#include "benchhome.h"
#include "bookmarkmodel.h"
#include "browserpage.h"
#include "browserresources.h"
#include "cvotabwidget.h"
#include "cvowebview.h"
#include "processes.h"
#include "webfixture.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>

#include <cstdio>

namespace {

constexpr int LoadTimeoutMs = 20000;

// Web views and web pages made and not yet destroyed.
int liveViews = 0;
int livePages = 0;

void count(QObject *object, int &live)
{
    ++live;
    QObject::connect(object, &QObject::destroyed, [&live] { --live; });
}

// Pops one page into the home browser and waits until it has loaded.
bool pop(BrowserPage &page, const QUrl &url)
{
    page.screenPop(url, QUuid::createUuid(), QStringLiteral("Caller page"));
    CVoWebView *view = page.tabWidget()->currentWebView();
    if (!view->property("counted").toBool()) {
        view->setProperty("counted", true);
        count(view, liveViews);
        count(view->page(), livePages);
    }
    return QTest::qWaitFor([view] { return view->loadProgress() == 100 && view->title() == QLatin1String("Caller"); },
                           LoadTimeoutMs);
}

// The agent closes the pop's tab (the current one) after the call.
void closeCurrentTab(BrowserPage &page)
{
    CVoTabWidget *tabs = page.tabWidget();
    tabs->closeTab(tabs->currentIndex());
    // The closed view goes at the next pass of the event loop.
    QTest::qWait(50);
}

// One round of pops; the resident memory at its end.
// Each pop has a caller of its own, unless `sameCaller`.
void round(BrowserPage &page, WebFixture &web, int pops, bool agentClosesTabs, bool sameCaller = false)
{
    static int caller = 5550000;
    const qint64 before = Processes::residentBytes(QCoreApplication::applicationPid()) / 1024;
    for (int i = 0; i < pops; ++i) {
        const int number = sameCaller ? 5550000 : ++caller;
        const QUrl url = web.url(QStringLiteral("/page?title=Caller&number=%1").arg(number));
        if (!pop(page, url)) {
            std::fprintf(stderr, "pop %d did not load\n", i);
            return;
        }
        if (agentClosesTabs)
            closeCurrentTab(page);
    }
    QTest::qWait(1000);
    const qint64 after = Processes::residentBytes(QCoreApplication::applicationPid()) / 1024;
    const char *what = !agentClosesTabs ? "tabs left open" : sameCaller ? "closed, one caller" : "closed after use";
    std::printf("%-20s %4d pops: %3d tabs, %3d views and %3d pages alive, %7lld -> %7lld KiB (%+8.1f KiB per pop)\n",
                what, pops, page.tabWidget()->count(), liveViews, livePages, before, after,
                double(after - before) / pops);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    useBenchHome(home);
    QApplication app(argc, argv);
    browser::initResources();
    const int pops = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;

    WebFixture web;
    if (!web.start()) {
        std::fprintf(stderr, "the web server did not start\n");
        return 1;
    }
    QSharedPointer<QWebEngineProfile> profile(new QWebEngineProfile(QStringLiteral("vexto_session_bench_4004")));
    QSharedPointer<BookmarkModel> model(new BookmarkModel);
    BrowserPage page(profile.data(), model.data());
    page.holdShared(profile);
    page.holdShared(model);
    page.acceptAllItems();
    page.resize(1000, 700);
    page.show();

    // Warm-up: the first pages load the web engine's shared parts.
    round(page, web, 10, true);
    for (int i = 0; i < rounds; ++i)
        round(page, web, pops, true);
    for (int i = 0; i < rounds; ++i)
        round(page, web, pops, true, true);
    round(page, web, pops, false);
    return 0;
}
