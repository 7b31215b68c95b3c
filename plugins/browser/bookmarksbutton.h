#ifndef BOOKMARKSBUTTON_H
#define BOOKMARKSBUTTON_H

#include <QAction>
#include <QUrl>
#include <QUuid>

// One button of the bookmarks bar; it takes itself off the bar when its
// bookmark is deleted.
class BookmarksButton : public QAction
{
    Q_OBJECT
public:
    BookmarksButton(QUuid id, const QString &name, const QString &url, QObject *parent);

    QUuid bookmarkId;

signals:
    void openBookMark(QUrl url, QString name);

public slots:
    void bookmarkRemoved(QUuid bookmark_id);

private slots:
    void ontriggered();
};

#endif // BOOKMARKSBUTTON_H
