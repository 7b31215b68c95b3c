/*
 * Keeps one web view per tab of a browser window and passes on the state of whichever tab is
 * current. setupView connects each view's title, address, progress, icon, hovered link and action
 * changes to handlers that update that view's tab and re-emit the change only while the view is
 * current. handleCurrentChanged re-emits the whole set whenever another tab becomes current.
 * makeView builds a view, addView connects, adds and shows it, and openTab also gives it the
 * window and an address. closeTab opens the new-tab page when the last tab goes.
 */
#include "cvotabwidget.h"

#include "browserwords.h"
#include "cvowebpage.h"
#include "cvowebview.h"
#include "memorytrim.h"

#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>

CVoTabWidget::CVoTabWidget(CVoBrowserWindow *window, QWebEngineProfile *profile, QWidget *parent)
    : QTabWidget(parent)
    , browserWindow(window)
    , webProfile(profile)
{
    QTabBar *bar = tabBar();
    bar->setTabsClosable(true);
    bar->setSelectionBehaviorOnRemove(QTabBar::SelectPreviousTab);
    bar->setMovable(true);
    // Right clicks on the bar go to handleContextMenuRequested, which builds the tab menu.
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QTabBar::customContextMenuRequested, this, &CVoTabWidget::handleContextMenuRequested);
    connect(bar, &QTabBar::tabCloseRequested, this, &CVoTabWidget::closeTab);
    // QTabBar reports double clicks on tabs only; the free part is watched here.
    bar->installEventFilter(this);
    setDocumentMode(true);
    setElideMode(Qt::ElideRight);
    connect(this, &QTabWidget::currentChanged, this, &CVoTabWidget::handleCurrentChanged);
}

bool CVoTabWidget::eventFilter(QObject *watched, QEvent *event)
{
    // tabAt gives -1 where no tab lies, so only a double click on the bar's free part opens a tab.
    // Returning true keeps the bar from handling that click itself.
    if (watched == tabBar() && event->type() == QEvent::MouseButtonDblClick
        && tabBar()->tabAt(static_cast<QMouseEvent *>(event)->pos()) == -1) {
        createTab();
        return true;
    }
    return QTabWidget::eventFilter(watched, event);
}

CVoWebView *CVoTabWidget::webView(int index) const
{
    // Null for an index out of range, because widget() returns null there, and null for a page
    // that is not a CVoWebView; every caller checks for it.
    return qobject_cast<CVoWebView *>(widget(index));
}

CVoWebView *CVoTabWidget::currentWebView() const
{
    return webView(currentIndex());
}

void CVoTabWidget::handleCurrentChanged(int index)
{
    // -1 means no tab is left, as between removeTab and createTab when closeTab removes the last
    // tab. The window gets an empty title, address and icon, with only Reload enabled.
    if (index == -1) {
        emit titleChanged(QString());
        emit loadProgress(0);
        emit urlChanged(QUrl());
        emit favIconChanged(QIcon());
        emit webActionEnabledChanged(QWebEnginePage::Back, false);
        emit webActionEnabledChanged(QWebEnginePage::Forward, false);
        emit webActionEnabledChanged(QWebEnginePage::Stop, false);
        emit webActionEnabledChanged(QWebEnginePage::Reload, true);
        return;
    }
    CVoWebView *view = webView(index);
    if (!view)
        return;
    // A view takes focus only once it has an address.
    if (!view->url().isEmpty())
        view->setFocus();
    emit titleChanged(view->title());
    emit loadProgress(view->loadProgress());
    emit urlChanged(view->url());
    emit favIconChanged(view->favIcon());
    // All four actions are re-sent, so the window's buttons match the new tab and not the one
    // left.
    for (QWebEnginePage::WebAction action :
         {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Stop, QWebEnginePage::Reload})
        emit webActionEnabledChanged(action, view->isWebActionEnabled(action));
}

void CVoTabWidget::setupView(CVoWebView *view)
{
    QWebEnginePage *page = view->page();
    // Each handler looks the view's index up when its signal arrives, because tabs are movable and
    // others may close in between. -1 means the view is no longer a tab.
    connect(view, &QWebEngineView::titleChanged, this, [this, view](const QString &title) {
        const int index = indexOf(view);
        if (index != -1) {
            // A page's "&" is text, not the mark of a mnemonic.
            setTabText(index, QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
            setTabToolTip(index, title);
        }
        if (currentIndex() == index)
            emit titleChanged(title);
    });
    connect(view, &QWebEngineView::urlChanged, this, [this, view](const QUrl &url) {
        const int index = indexOf(view);
        // The address is kept as the tab's data.
        if (index != -1)
            tabBar()->setTabData(index, url);
        if (currentIndex() == index)
            emit urlChanged(url);
    });
    connect(view, &QWebEngineView::loadProgress, this, [this, view](int progress) {
        if (currentIndex() == indexOf(view))
            emit loadProgress(progress);
    });
    connect(page, &QWebEnginePage::linkHovered, this, [this, view](const QString &url) {
        if (currentIndex() == indexOf(view))
            emit linkHovered(url);
    });
    connect(view, &CVoWebView::favIconChanged, this, [this, view](const QIcon &icon) {
        const int index = indexOf(view);
        if (index != -1)
            setTabIcon(index, icon);
        if (currentIndex() == index)
            emit favIconChanged(icon);
    });
    connect(view, &CVoWebView::webActionEnabledChanged, this, [this, view](QWebEnginePage::WebAction action, bool enabled) {
        if (currentIndex() == indexOf(view))
            emit webActionEnabledChanged(action, enabled);
    });
    // The page's own close request closes its tab through closeTab, so the last tab is still
    // replaced.
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this, view]() {
        const int index = indexOf(view);
        if (index >= 0)
            closeTab(index);
    });
    connect(view, &CVoWebView::devToolsRequested, this, &CVoTabWidget::devToolsRequested);
}

CVoWebView *CVoTabWidget::newView()
{
    return addView(makeView());
}

CVoWebView *CVoTabWidget::makeView()
{
    auto *view = new CVoWebView;
    // The page's parent is the view, so it is deleted along with the view.
    view->setPage(new CVoWebPage(webProfile, view));
    return view;
}

CVoWebView *CVoTabWidget::createSpareView(QWidget *holder)
{
    CVoWebView *view = makeView();
    // The view stays out of the tabs and is owned by `holder` until openTab hands it to addView,
    // which moves it into the stack.
    view->setParent(holder);
    view->enablePageFeatures();
    view->setUrl(QUrl(QLatin1String(browser::SparePage)));
    return view;
}

CVoWebView *CVoTabWidget::addView(CVoWebView *view)
{
    setupView(view);
    const int index = addTab(view, tr("(Untitled)"));
    setTabIcon(index, view->favIcon());
    // Size it now so the page lays out at its final size.
    if (QWidget *current = currentWidget())
        view->resize(current->size());
    view->show();
    view->enablePageFeatures();
    return view;
}

CVoWebView *CVoTabWidget::createTab()
{
    return openTab(QUrl(QLatin1String(browser::NewTabPage)));
}

CVoWebView *CVoTabWidget::openTab(const QUrl &url, CVoWebView *spare)
{
    CVoWebView *view = spare ? addView(spare) : newView();
    // Only tabs opened through openTab get the window; createBackgroundTab's views never do.
    view->setBrowserWindow(browserWindow);
    // setUrl, so the view answers url() with its page at once.
    view->setUrl(url);
    setCurrentWidget(view);
    return view;
}

CVoWebView *CVoTabWidget::createBackgroundTab()
{
    // No window: no automation and no further windows from this tab.
    return newView();
}

CVoWebView *CVoTabWidget::createTabForPage(bool foreground)
{
    // An unset gate lets every tab through. A denied tab gives null, and tabOpenedByPage is not
    // emitted.
    if (pageTabGate && !pageTabGate()) {
        qWarning("A page's new window was refused: the screen-pop tab limit is reached and no tab may close for it");
        return nullptr;
    }
    CVoWebView *view = foreground ? createTab() : createBackgroundTab();
    emit tabOpenedByPage(view);
    return view;
}

void CVoTabWidget::setUrl(const QUrl &url)
{
    if (CVoWebView *view = currentWebView()) {
        view->setUrl(url);
        view->setFocus();
    }
}

void CVoTabWidget::triggerWebPageAction(QWebEnginePage::WebAction action)
{
    if (CVoWebView *view = currentWebView()) {
        view->triggerPageAction(action);
        view->setFocus();
    }
}

void CVoTabWidget::closeTab(int index)
{
    CVoWebView *view = webView(index);
    if (!view)
        return;
    // Focus is read before removeTab, which makes the previous tab current (the selection
    // behaviour set in the constructor).
    const bool hadFocus = view->hasFocus();
    removeTab(index);
    if (hadFocus && count() > 0)
        currentWebView()->setFocus();
    if (count() == 0)
        createTab();
    // Deleted later, not at once, because closeTab can run inside a signal of this view's own page
    // (windowCloseRequested).
    view->deleteLater();
    MemoryTrim::soon();
}

void CVoTabWidget::closeOtherTabs(int index)
{
    // Later tabs close first, from the end, so `index` still names the kept tab; then earlier ones
    // close from nearest down. Example: 5 tabs, index 2 closes 4, 3, 1, 0, and the kept tab ends
    // at index 0.
    for (int i = count() - 1; i > index; --i)
        closeTab(i);
    for (int i = index - 1; i >= 0; --i)
        closeTab(i);
}

void CVoTabWidget::cloneTab(int index)
{
    if (CVoWebView *view = webView(index)) {
        const QUrl url = view->url();
        // The clone opens the new-tab page first and then loads the address fresh; no history is
        // carried over.
        createTab()->setUrl(url);
    }
}

void CVoTabWidget::reloadAllTabs()
{
    for (int i = 0; i < count(); ++i)
        reloadTab(i);
}

void CVoTabWidget::reloadTab(int index)
{
    if (CVoWebView *view = webView(index))
        view->reload();
}

void CVoTabWidget::nextTab()
{
    const int next = currentIndex() + 1;
    // Past the last tab it wraps to the first, and previousTab wraps from the first to the last.
    setCurrentIndex(next == count() ? 0 : next);
}

void CVoTabWidget::previousTab()
{
    const int previous = currentIndex() - 1;
    setCurrentIndex(previous < 0 ? count() - 1 : previous);
}

void CVoTabWidget::onAddNewBookmark()
{
    emit addNewBookmark();
}

void CVoTabWidget::handleContextMenuRequested(const QPoint &pos)
{
    QMenu menu;
    menu.addAction(tr("New &Tab"), this, &CVoTabWidget::createTab, QKeySequence::AddTab);
    const int index = tabBar()->tabAt(pos);
    if (index != -1) {
        // Each action captures the index of the tab under the cursor when the menu was opened.
        menu.addAction(tr("Clone Tab"), this, [this, index]() { cloneTab(index); });
        menu.addSeparator();
        menu.addAction(tr("&Close Tab"), this, [this, index]() { closeTab(index); }, QKeySequence::Close);
        menu.addAction(tr("Close &Other Tabs"), this, [this, index]() { closeOtherTabs(index); });
        menu.addSeparator();
        menu.addAction(tr("Bookmark This Tab"), this, &CVoTabWidget::onAddNewBookmark);
        menu.addSeparator();
        menu.addAction(tr("Reload Tab"), this, [this, index]() { reloadTab(index); }, QKeySequence::Refresh);
    } else {
        menu.addSeparator();
    }
    menu.addAction(tr("Reload All Tabs"), this, &CVoTabWidget::reloadAllTabs);
    // exec blocks until the menu closes, so the stack menu and its actions outlive every choice.
    menu.exec(QCursor::pos());
}
