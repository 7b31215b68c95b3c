#ifndef BROWSERPAGE_H
#define BROWSERPAGE_H

#include "cvobrowserwindow.h"
#include "cvowebview.h"

#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QUrl>
#include <QUuid>

// A browser in a dock that shows screen pops: the home browser takes every
// pop, a session browser only those of its own items. It keeps the newest pop
// tabs up to a limit: a pop past it closes the oldest pop tab still open, so a
// day of calls (or one caller ringing again and again) cannot pile up pages.
// Tabs the agent opened are never closed for it.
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
    void setPopTabLimit(int limit) { popTabLimit = limit; }
    // A page opened as the browser starts: it is the agent's, not a pop.
    void openStartPage(const QUrl &url);

public slots:
    void screenPop(QUrl url, QUuid itemId, QString name);

private slots:
    void aboutCloseApplication();

private:
    void deleteAllViews();
    CVoWebView *showInTab(const QUrl &url);
    void closeOldestPopTabs();

    QList<QUuid> acceptedItemIds;
    bool acceptAllPops = false;
    QList<QSharedPointer<QObject>> sharedObjects;
    // The pops' tabs, oldest first; a tab the agent closed reads as null.
    QList<QPointer<CVoWebView>> popTabs;
    int popTabLimit;
};

#endif // BROWSERPAGE_H
