#include "browserpage.h"

#include "browserwords.h"
#include "cvotabwidget.h"
#include "cvowebview.h"
#include "protocol/settingsschema.h"
#include "sparetab.h"

#include <QCoreApplication>
#include <QStringList>

BrowserPage::BrowserPage(QWebEngineProfile *profile, BookmarkModel *model)
    : CVoBrowserWindow(profile, model, false)
    , popTabs(new PopTabs(SettingsSchema::DefaultPopTabLimit))
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &BrowserPage::aboutCloseApplication);
    connect(tabWidget(), &CVoTabWidget::tabOpenedByPage, this,
            [this](CVoWebView *view) { popTabs->add(view, PopTabs::Opener::Page); });
    tabWidget()->setPageTabGate([this]() { return popTabs->hasRoom(); });
}

BrowserPage::~BrowserPage()
{
    // Every web page of this browser goes before the shared profile may.
    deleteAllViews();
}

void BrowserPage::deleteAllViews()
{
    // Closed tabs still waiting for their deletion included; no fresh tab follows.
    const QSignalBlocker blocker(tabWidget());
    qDeleteAll(findChildren<CVoWebView *>());
}

void BrowserPage::holdShared(const QSharedPointer<QObject> &object)
{
    sharedObjects.append(object);
}

void BrowserPage::setPopTabs(const QSharedPointer<PopTabs> &tabs)
{
    popTabs = tabs;
}

void BrowserPage::addAcceptedItemId(QUuid itemId)
{
    acceptedItemIds.append(itemId);
}

void BrowserPage::acceptAllItems()
{
    acceptAllPops = true;
}

void BrowserPage::keepSpareTab()
{
    if (spareTab)
        return;
    spareTab = new SpareTab(tabWidget(), this);
    // Once the start pages are in.
    spareTab->prepareAfter(tabWidget()->currentWebView());
}

CVoWebView *BrowserPage::spareView() const
{
    return spareTab ? spareTab->view() : nullptr;
}

void BrowserPage::screenPop(QUrl url, QUuid itemId, QString name)
{
    Q_UNUSED(name)
    if (!acceptAllPops && !acceptedItemIds.contains(itemId))
        return;
    popTabs->add(showInTab(url), PopTabs::Opener::Pop);
}

void BrowserPage::openStartPage(const QUrl &url)
{
    showInTab(url);
}

CVoWebView *BrowserPage::showInTab(const QUrl &url)
{
    CVoTabWidget *tabs = tabWidget();
    CVoWebView *current = tabs->currentWebView();
    // The only tab still on the new-tab page takes the page.
    if (tabs->count() == 1 && current && current->url().toString() == QLatin1String(browser::NewTabPage)) {
        current->enablePageFeatures();
        tabs->setUrl(url);
        return current;
    }
    // Loaded at once: no navigation to the new-tab page to start and drop on the pop's way.
    if (!spareTab)
        return tabs->openTab(url);
    CVoWebView *view = tabs->openTab(url, spareTab->take());
    // The next spare starts its renderer once this page is in, not beside it.
    spareTab->prepareAfter(view);
    return view;
}

void BrowserPage::closeTabForRoom(CVoWebView *view)
{
    CVoTabWidget *tabs = tabWidget();
    const int index = tabs->indexOf(view);
    if (index < 0)
        return;
    const bool lastTab = tabs->count() == 1;
    const QUrl closed = view->url();
    tabs->closeTab(index);
    if (acceptAllPops)
        return;
    // A session shown later says what it lost rather than showing an empty tab.
    if (!closed.isEmpty())
        closedForRoom.prepend(closed);
    while (closedForRoom.size() > MaxClosedForRoom)
        closedForRoom.removeLast();
    // The list is shown in the tab the limit left, and kept there while that tab still shows it.
    if (lastTab)
        closedPagesTab = tabs->currentWebView();
    else if (!showsClosedPages(closedPagesTab))
        closedPagesTab.clear();
    if (closedPagesTab)
        closedPagesTab->setUrl(closedPagesUrl());
    emit tabClosedForRoom();
}

bool BrowserPage::showsClosedPages(CVoWebView *view)
{
    return view && tabWidget()->indexOf(view) >= 0
        && view->url().toString(QUrl::RemoveQuery) == QLatin1String(browser::ClosedPagesPage);
}

QUrl BrowserPage::closedPagesUrl() const
{
    // Every character that means something in a query is encoded: the page reads the addresses back whole.
    QStringList query;
    for (const QUrl &url : closedForRoom)
        query << QLatin1String(browser::ClosedPagesItem) + QLatin1Char('=')
                + QString::fromLatin1(QUrl::toPercentEncoding(url.toString(QUrl::FullyEncoded)));
    return QUrl(QLatin1String(browser::ClosedPagesPage) + QLatin1Char('?') + query.join(QLatin1Char('&')));
}

void BrowserPage::aboutCloseApplication()
{
    // Deleted now, so no web page outlives the web engine, which shuts down
    // with the application (a fresh new-tab page would).
    if (spareTab)
        spareTab->stop();
    deleteAllViews();
}
