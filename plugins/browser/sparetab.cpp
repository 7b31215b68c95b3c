#include "sparetab.h"

#include "browserwords.h"
#include "cvotabwidget.h"
#include "cvowebview.h"

#include <QSharedPointer>
#include <QWebEngineHistory>
#include <QWidget>

namespace {

// The empty page the renderer started on is no step back for the agent: gone
// once the tab's own page is in.
void forgetSparePage(CVoWebView *view)
{
    auto once = QSharedPointer<QMetaObject::Connection>::create();
    *once = QObject::connect(view, &QWebEngineView::loadFinished, view, [view, once]() {
        QWebEngineHistory *history = view->history();
        if (history->currentItem().url() == QUrl(QLatin1String(browser::SparePage)))
            return;
        history->clear();
        QObject::disconnect(*once);
    });
}

} // namespace

SpareTab::SpareTab(CVoTabWidget *tabs, QWidget *owner)
    : QObject(owner)
    , tabs(tabs)
    , holder(new QWidget(owner))
{
    // Hidden explicitly: showing the owner again shows no child of the holder.
    holder->hide();
    timer.setSingleShot(true);
    timer.setInterval(DelayMs);
    connect(&timer, &QTimer::timeout, this, &SpareTab::make);
}

void SpareTab::prepareAfter(CVoWebView *loading)
{
    // Only the newest page holds the spare back: an older tab's later loads do not.
    disconnect(awaitedLoad);
    awaited = loading;
    timer.start();
    if (loading)
        awaitedLoad = connect(loading, &QWebEngineView::loadFinished, &timer, qOverload<>(&QTimer::start));
}

CVoWebView *SpareTab::take()
{
    CVoWebView *view = spare;
    spare.clear();
    if (view) {
        disconnect(view, nullptr, this, nullptr);
        view->setAsksOnRendererEnd(true);
        forgetSparePage(view);
    }
    return view;
}

void SpareTab::stop()
{
    stopped = true;
    timer.stop();
}

void SpareTab::make()
{
    // Its load finishing starts the timer again.
    const bool stillLoading = awaited && awaited->loadProgress() >= 0 && awaited->loadProgress() < 100;
    if (stopped || spare || stillLoading)
        return;
    spare = tabs->createSpareView(holder);
    // Nobody to ask about a renderer that ends in a view nobody sees: another is made.
    spare->setAsksOnRendererEnd(false);
    connect(spare, &QWebEngineView::renderProcessTerminated, this, &SpareTab::onRendererEnded);
}

void SpareTab::onRendererEnded()
{
    if (spare)
        spare->deleteLater();
    spare.clear();
    disconnect(awaitedLoad);
    awaited.clear();
    timer.start();
}
