#ifndef BROWSERPAGE_H
#define BROWSERPAGE_H

#include "cvobrowserwindow.h"

#include <QList>
#include <QSharedPointer>
#include <QUrl>
#include <QUuid>

// A browser in a dock that shows screen pops: the home browser takes every
// pop, a session browser only those of its own items.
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

public slots:
    void screenPop(QUrl url, QUuid itemId, QString name);

private slots:
    void aboutCloseApplication();

private:
    void deleteAllViews();

    QList<QUuid> acceptedItemIds;
    bool acceptAllPops = false;
    QList<QSharedPointer<QObject>> sharedObjects;
};

#endif // BROWSERPAGE_H
