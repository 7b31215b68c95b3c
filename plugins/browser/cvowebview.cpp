#include "cvowebview.h"

#include "browserwords.h"
#include "cvobrowserwindow.h"
#include "cvotabwidget.h"
#include "cvowebpage.h"
#include "modal.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineSettings>

CVoWebView::CVoWebView(QWidget *parent)
    : QWebEngineView(parent)
{
    connect(this, &QWebEngineView::loadStarted, this, [this]() {
        ++loadsStarted;
        shownPageLoaded = progress >= 0;
        progress = 0;
        emit favIconChanged(favIcon());
    });
    connect(this, &QWebEngineView::loadProgress, this, [this](int value) { progress = value; });
    connect(this, &QWebEngineView::loadFinished, this, &CVoWebView::onLoadFinished);
    connect(this, &QWebEngineView::iconChanged, this, [this]() { emit favIconChanged(favIcon()); });
    connect(this, &QWebEngineView::renderProcessTerminated, this, &CVoWebView::onRenderProcessTerminated);
}

CVoWebView::~CVoWebView()
{
    *alive = false;
}

void CVoWebView::setPage(QWebEnginePage *page)
{
    createWebActionTrigger(page, QWebEnginePage::Forward);
    createWebActionTrigger(page, QWebEnginePage::Back);
    createWebActionTrigger(page, QWebEnginePage::Reload);
    createWebActionTrigger(page, QWebEnginePage::Stop);
    QWebEngineView::setPage(page);
}

void CVoWebView::createWebActionTrigger(QWebEnginePage *page, QWebEnginePage::WebAction action)
{
    QAction *webAction = page->action(action);
    connect(webAction, &QAction::changed, this,
            [this, action, webAction]() { emit webActionEnabledChanged(action, webAction->isEnabled()); });
}

void CVoWebView::setBrowserWindow(CVoBrowserWindow *window)
{
    browserWindow = window;
}

int CVoWebView::loadProgress() const
{
    return progress;
}

bool CVoWebView::isWebActionEnabled(QWebEnginePage::WebAction action) const
{
    return page()->action(action)->isEnabled();
}

void CVoWebView::enablePageFeatures()
{
    QWebEngineSettings *pageSettings = settings();
    pageSettings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    pageSettings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    pageSettings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, true);
}

QIcon CVoWebView::favIcon() const
{
    const QIcon own = icon();
    if (!own.isNull())
        return own;
    static const QIcon errorIcon(QLatin1String(browser::ErrorIcon));
    static const QIcon loadingIcon(QLatin1String(browser::LoadingIcon));
    static const QIcon pageIcon(QLatin1String(browser::PageIcon));
    if (progress < 0)
        return errorIcon;
    if (progress >= 100)
        return pageIcon;
    return loadingIcon;
}

void CVoWebView::loadBecameDownload()
{
    if (progress >= 0 || !shownPageLoaded)
        return;
    progress = 100;
    emit favIconChanged(favIcon());
}

void CVoWebView::onLoadFinished(bool ok)
{
    progress = ok ? 100 : -1;
    emit favIconChanged(favIcon());
    if (!ok)
        checkFailedLoad();
    startAutomation();
}

void CVoWebView::checkFailedLoad()
{
    const std::shared_ptr<bool> viewAlive = alive;
    CVoWebView *self = this;
    const int load = loadsStarted;
    // Asked in a world of our own: the page's scripts cannot answer for it.
    page()->runJavaScript(QStringLiteral("location.protocol"), QWebEngineScript::ApplicationWorld,
                          [viewAlive, self, load](const QVariant &protocol) {
                              if (!*viewAlive || self->loadsStarted != load || self->progress >= 0)
                                  return;
                              const QString scheme = protocol.toString();
                              if (!scheme.isEmpty() && scheme != QLatin1String(browser::EngineErrorScheme))
                                  self->progress = 100;
                              emit self->favIconChanged(self->favIcon());
                          });
}

void CVoWebView::startAutomation()
{
    if (!browserWindow || browserWindow->rpaEngineScript.isEmpty() || browserWindow->rpaFlowData.isEmpty())
        return;
    qInfo() << "Executing rpa script";
    page()->runJavaScript(browserWindow->rpaEngineScript);
    // The flow text is compact JSON, checked when the plugin read it.
    page()->runJavaScript(QStringLiteral("runRPA(") + browserWindow->rpaFlowData + QLatin1Char(')'));
}

void CVoWebView::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    if (!asksOnRendererEnd)
        return;
    browser::ModalRequest request;
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        request.title = tr("Render process normal exit");
        break;
    case QWebEnginePage::AbnormalTerminationStatus:
        request.title = tr("Render process abnormal exit");
        break;
    case QWebEnginePage::CrashedTerminationStatus:
        request.title = tr("Render process crashed");
        break;
    case QWebEnginePage::KilledTerminationStatus:
        request.title = tr("Render process killed");
        break;
    }
    request.parent = window();
    auto *ownPage = qobject_cast<CVoWebPage *>(page());
    // Asked in its own browser only: the rest of the program stays usable.
    request.scope = ownPage ? ownPage->dialogScope() : this;
    request.icon = QMessageBox::Question;
    request.text = tr("Render process exited with code: %1\nDo you want to reload the page ?").arg(exitCode);
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    // Asked after the engine's task returns, so that no other page waits for the answer.
    QTimer::singleShot(0, this, [this, request]() {
        QPointer<CVoWebView> self(this);
        if (browser::Modal::question(request) == QMessageBox::Yes && self)
            reload();
    });
}

QWebEngineView *CVoWebView::createWindow(QWebEnginePage::WebWindowType type)
{
    if (!browserWindow)
        return nullptr;
    CVoWebView *view = browserWindow->tabWidget()->createTabForPage(type == QWebEnginePage::WebBrowserTab);
    // Refused past the tab limit.
    if (!view)
        return nullptr;
    auto *opener = qobject_cast<CVoWebPage *>(page());
    auto *opened = qobject_cast<CVoWebPage *>(view->page());
    if (opener && opened)
        opener->shareScriptDialogsWith(opened);
    return view;
}

void CVoWebView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = page()->createStandardContextMenu();
    const QList<QAction *> actions = menu->actions();
    QAction *inspect = page()->action(QWebEnginePage::InspectElement);
    if (actions.contains(inspect)) {
        inspect->setText(tr("Inspect element"));
    } else {
        if (!actions.contains(page()->action(QWebEnginePage::ViewSource)))
            menu->addSeparator();
        QAction *open = menu->addAction(QStringLiteral("Open inspector in new window"));
        connect(open, &QAction::triggered, this, [this]() { emit devToolsRequested(page()); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->popup(event->globalPos());
}
