/*
 * Shows the shared bookmarks as a tree read from the model, splitting each bookmark's location on
 * '/' into nested folders under a top-level folder item. A click on the address column opens a
 * bookmark and a double click edits it in place; edits and removals are written back to the model.
 * Additions from the model are placed into the existing tree, while updates and removals rebuild
 * the whole tree, deferred to the event loop while an in-place edit is being reported.
 */
#include "cvobookmark.h"

#include "bookmarkmodel.h"
#include "browserwords.h"
#include "cvotreewidgetitem.h"
#include "ui_cvobookmark.h"

#include <QSqlRecord>
#include <QStyle>

CVoBookMark::CVoBookMark(BookmarkModel *model, QWidget *parent)
    : QWidget(parent)
    , bookmarkModel(model)
    , ui(new Ui::CVoBookMark)
{
    ui->setupUi(this);
    // Nothing is current yet; removal is enabled only while a bookmark item is current.
    ui->removeItem->setEnabled(false);
    folderIcon.addPixmap(style()->standardPixmap(QStyle::SP_DirClosedIcon), QIcon::Normal, QIcon::Off);
    folderIcon.addPixmap(style()->standardPixmap(QStyle::SP_DirOpenIcon), QIcon::Normal, QIcon::On);

    connect(ui->treeWidget, &QTreeWidget::itemDoubleClicked, this, &CVoBookMark::onItemDoubleClicked);
    connect(ui->treeWidget, &QTreeWidget::itemClicked, this, &CVoBookMark::onItemClicked);
    connect(ui->treeWidget, &QTreeWidget::itemSelectionChanged, this, &CVoBookMark::onItemSelectionChanged);
    connect(ui->treeWidget, &QTreeWidget::itemChanged, this, &CVoBookMark::onBookMarkEdited_InUI);
    connect(ui->removeItem, &QPushButton::clicked, this, &CVoBookMark::onBookMarkDelete_InUI);
    connect(bookmarkModel, &BookmarkModel::bookmarkAdded, this, &CVoBookMark::onBookmarkAdded_InDB);
    connect(bookmarkModel, &BookmarkModel::bookmarkRemoved, this, &CVoBookMark::onBookmarkRemoved_InDB);
    connect(bookmarkModel, &BookmarkModel::bookmarkUpdated, this, &CVoBookMark::onBookmarkUpdated_InDB);
    rebuild();
}

CVoBookMark::~CVoBookMark()
{
    delete ui;
}

bool CVoBookMark::isBookmarkItem(QTreeWidgetItem *item)
{
    // Top-level items are plain folders.
    if (!item || !item->parent())
        return false;
    return static_cast<CVoTreeWidgetItem *>(item)->isBookmark();
}

void CVoBookMark::placeBookmark(const QUuid &id, const QString &location, const QString &name, const QString &url)
{
    // A location "Bookmarks Bar/Work" gives the top folder "Bookmarks Bar" with a child folder
    // "Work". An empty location gives a single top folder with empty text.
    const QStringList segments = location.split(QLatin1Char('/'));
    QTreeWidgetItem *folder = nullptr;
    // The first segment is compared as it is; the deeper ones trimmed.
    const QList<QTreeWidgetItem *> tops = ui->treeWidget->findItems(segments.first(), Qt::MatchExactly | Qt::MatchCaseSensitive, 0);
    if (!tops.isEmpty()) {
        folder = tops.first();
    } else {
        folder = new QTreeWidgetItem(ui->treeWidget);
        folder->setIcon(0, folderIcon);
        folder->setText(0, segments.first());
    }
    for (int i = 1; i < segments.size(); ++i) {
        const QString segment = segments.at(i).trimmed();
        QTreeWidgetItem *match = nullptr;
        // Children are searched from the last one back and the first trimmed match is reused, so
        // bookmarks with the same location share one folder.
        for (int child = folder->childCount() - 1; child >= 0 && !match; --child) {
            if (folder->child(child)->text(0).trimmed() == segment)
                match = folder->child(child);
        }
        folder = match ? match : new CVoTreeWidgetItem(folder, segment, folderIcon);
    }
    // The bookmark itself goes under the deepest folder reached.
    new CVoTreeWidgetItem(folder, id, name, url);
}

void CVoBookMark::requestRebuild()
{
    if (!editing) {
        rebuild();
        return;
    }
    // The edited item is still in use by the view's change notification.
    if (rebuildQueued)
        return;
    rebuildQueued = true;
    // Queued so that the rebuild runs after updateBookmarks has returned to the edit handler. The
    // flag folds several notifications into one rebuild.
    QMetaObject::invokeMethod(this, &CVoBookMark::rebuild, Qt::QueuedConnection);
}

void CVoBookMark::rebuild()
{
    rebuildQueued = false;
    // Signals are blocked while items are cleared and recreated, so itemChanged does not report
    // the new items as edits.
    const QSignalBlocker blocker(ui->treeWidget);
    ui->treeWidget->clear();
    for (int row = 0; row < bookmarkModel->rowCount(); ++row) {
        const QSqlRecord record = bookmarkModel->record(row);
        placeBookmark(QUuid(record.value(browser::IdColumn).toString()), record.value(browser::LocationColumn).toString(),
                      record.value(browser::NameColumn).toString(), record.value(browser::UrlColumn).toString());
    }
    ui->removeItem->setEnabled(false);
}

void CVoBookMark::onItemDoubleClicked(QTreeWidgetItem *item, int column)
{
    ui->treeWidget->editItem(item, column);
}

void CVoBookMark::onItemClicked(QTreeWidgetItem *item, int column)
{
    // Only a click on column 1, the address, opens the bookmark; column 0 supplies its name.
    if (column != 1)
        return;
    const QUrl url = QUrl::fromUserInput(item->text(1));
    if (url.isValid())
        emit openBookmark(url, item->text(0));
}

void CVoBookMark::onItemSelectionChanged()
{
    ui->removeItem->setEnabled(isBookmarkItem(ui->treeWidget->currentItem()));
}

void CVoBookMark::onBookMarkDelete_InUI()
{
    QTreeWidgetItem *current = ui->treeWidget->currentItem();
    if (!current)
        return;
    QTreeWidgetItem *parent = current->parent();
    if (!parent) {
        // A top-level folder leaves the tree only; the table keeps its rows.
        delete ui->treeWidget->takeTopLevelItem(ui->treeWidget->indexOfTopLevelItem(current));
        return;
    }
    // Below the top level every item is ours.
    auto *taken = static_cast<CVoTreeWidgetItem *>(parent->takeChild(parent->indexOfChild(current)));
    if (taken->isBookmark())
        bookmarkModel->deleteBookmark(taken->bookmarkId());
    delete taken;
}

void CVoBookMark::onBookMarkEdited_InUI(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column)
    if (item != ui->treeWidget->currentItem() || !isBookmarkItem(item))
        return;
    const auto *bookmark = static_cast<CVoTreeWidgetItem *>(item);
    // editing spans the updateBookmarks call, whose bookmarkUpdated signal reaches requestRebuild
    // while this handler is still running.
    editing = true;
    bookmarkModel->updateBookmarks(bookmark->bookmarkId(), bookmark->name(), bookmark->url());
    editing = false;
}

void CVoBookMark::onBookmarkAdded_InDB(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv)
{
    // Added bookmarks are placed into the current tree without a rebuild.
    Q_UNUSED(isFromProv)
    placeBookmark(bookmark_id, location, name, url);
}

void CVoBookMark::onBookmarkUpdated_InDB(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv)
{
    Q_UNUSED(bookmark_id) Q_UNUSED(name) Q_UNUSED(location) Q_UNUSED(url) Q_UNUSED(isFromProv)
    requestRebuild();
}

void CVoBookMark::onBookmarkRemoved_InDB(QUuid bookmark_id)
{
    Q_UNUSED(bookmark_id)
    requestRebuild();
}
