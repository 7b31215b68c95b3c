/*
 * Holds its bookmark's address as action data and emits it, parsed as user input, when triggered.
 * Deletes itself when its bookmark's id is reported removed.
 */
#include "bookmarksbutton.h"

BookmarksButton::BookmarksButton(QUuid id, const QString &name, const QString &url, QObject *parent)
    : QAction(name, parent)
    , bookmarkId(id)
{
    setData(url);
    connect(this, &QAction::triggered, this, &BookmarksButton::ontriggered);
}

void BookmarksButton::bookmarkRemoved(QUuid bookmark_id)
{
    if (bookmark_id == bookmarkId)
        deleteLater();
}

void BookmarksButton::ontriggered()
{
    emit openBookMark(QUrl::fromUserInput(data().toString()), text());
}
