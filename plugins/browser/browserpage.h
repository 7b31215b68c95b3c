#ifndef BROWSERPAGE_H
#define BROWSERPAGE_H

#include "cvobrowserwindow.h"
#include "cvowebview.h"
#include "poptabs.h"

#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QUrl>
#include <QUuid>

// A browser in a dock that shows screen pops: the home browser takes every
// pop, a session browser only those of its own items. Its pop tabs and the
// tabs its pages open count against a limit shared by every browser of the
// plugin (PopTabs), so a day of calls, one caller ringing again and again or a
// page opening windows cannot pile up pages. Tabs the agent opened are never
// closed for it, nor any tab while the browser's session is live. A session
// browser left without a page of its own by the limit shows which pages went.
class SpareTab;

class BrowserPage : public CVoBrowserWindow
{
    Q_OBJECT
public:
    BrowserPage(QWebEngineProfile *profile, BookmarkModel *model);
    ~BrowserPage() override;

    // Keeps what several browsers share (profile, bookmarks) alive while this one lives.
    void holdShared(const QSharedPointer<QObject> &object);

    void addAcceptedItemId(QUuid itemId);
    void acceptAllItems();
    // The next pop's tab is made ahead, its renderer started, so that the pop's
    // page does not wait for a renderer to start.
    void keepSpareTab();
    // The view the next pop's tab takes; null while there is none.
    CVoWebView *spareView() const;
    // The tabs counted with those of other browsers; a browser alone counts its own.
    void setPopTabs(const QSharedPointer<PopTabs> &tabs);
    void setPopTabLimit(int limit) { popTabs->setLimit(limit); }
    // A page opened as the browser starts: it is the agent's, not a pop.
    void openStartPage(const QUrl &url);

    bool showsEveryPop() const { return acceptAllPops; }
    // While its session's call or chat is live the tab limit closes none of its tabs.
    void setKeepsTabs(bool keep) { keepTabs = keep; }
    bool keepsTabs() const { return keepTabs; }
    // Closes a tab for the tab limit; a session browser keeps the addresses it
    // lost and shows them in the tab the limit leaves when it took the last one.
    void closeTabForRoom(CVoWebView *view);

    // The addresses of the pages the limit closed in this browser, newest first, at most this many.
    static constexpr int MaxClosedForRoom = 20;

signals:
    void tabClosedForRoom();

public slots:
    void screenPop(QUrl url, QUuid itemId, QString name);

private slots:
    void aboutCloseApplication();

private:
    void deleteAllViews();
    CVoWebView *showInTab(const QUrl &url);
    QUrl closedPagesUrl() const;
    bool showsClosedPages(CVoWebView *view);

    QList<QUuid> acceptedItemIds;
    bool acceptAllPops = false;
    bool keepTabs = false;
    QList<QUrl> closedForRoom;
    // The tab that says which pages the limit closed, once there is one.
    QPointer<CVoWebView> closedPagesTab;
    QList<QSharedPointer<QObject>> sharedObjects;
    QSharedPointer<PopTabs> popTabs;
    SpareTab *spareTab = nullptr;
};

#endif // BROWSERPAGE_H
