#ifndef CVOBOOKMARK_H
#define CVOBOOKMARK_H

#include <QIcon>
#include <QUrl>
#include <QUuid>
#include <QWidget>

class BookmarkModel;
class QTreeWidgetItem;

namespace Ui {
class CVoBookMark;
}

// The bookmark manager window: the shared bookmarks as a folder tree built
// from each bookmark's location, with open, in-place edit and remove.
class CVoBookMark : public QWidget
{
    Q_OBJECT
public:
    explicit CVoBookMark(BookmarkModel *model, QWidget *parent = nullptr);
    ~CVoBookMark() override;

signals:
    void openBookmark(QUrl url, QString name);

private slots:
    void onItemDoubleClicked(QTreeWidgetItem *item, int column);
    void onItemClicked(QTreeWidgetItem *item, int column);
    void onItemSelectionChanged();
    void onBookMarkDelete_InUI();
    void onBookMarkEdited_InUI(QTreeWidgetItem *item, int column);
    void onBookmarkAdded_InDB(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv);
    void onBookmarkUpdated_InDB(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv);
    void onBookmarkRemoved_InDB(QUuid bookmark_id);

private:
    void placeBookmark(const QUuid &id, const QString &location, const QString &name, const QString &url);
    void requestRebuild();
    void rebuild();
    static bool isBookmarkItem(QTreeWidgetItem *item);

    QIcon folderIcon;
    BookmarkModel *bookmarkModel;
    Ui::CVoBookMark *ui;
    // Set while an in-place edit is reported; a rebuild then waits for it.
    bool editing = false;
    bool rebuildQueued = false;
};

#endif // CVOBOOKMARK_H
