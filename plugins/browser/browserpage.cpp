#include "browserpage.h"

#include "browserwords.h"
#include "cvotabwidget.h"
#include "cvowebview.h"
#include "protocol/settingsschema.h"

#include <QCoreApplication>

BrowserPage::BrowserPage(QWebEngineProfile *profile, BookmarkModel *model)
    : CVoBrowserWindow(profile, model, false)
    , popTabs(new PopTabs(SettingsSchema::DefaultPopTabLimit))
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &BrowserPage::aboutCloseApplication);
    connect(tabWidget(), &CVoTabWidget::tabOpenedByPage, this,
            [this](CVoWebView *view) { popTabs->add(view, PopTabs::Opener::Page); });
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
    CVoWebView *view = tabs->createTab();
    view->enablePageFeatures();
    view->setUrl(url);
    return view;
}

void BrowserPage::aboutCloseApplication()
{
    // Deleted now, so no web page outlives the web engine, which shuts down
    // with the application (a fresh new-tab page would).
    deleteAllViews();
}
