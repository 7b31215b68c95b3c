#ifndef BOOKMARKMODEL_H
#define BOOKMARKMODEL_H

#include <QHash>
#include <QSqlTableModel>
#include <QUuid>

// The one model over the table Bookmarks, shared by every browser window and
// bookmark manager: each change goes through a slot, which writes the table,
// re-selects and announces the change, so all views follow.
class BookmarkModel : public QSqlTableModel
{
    Q_OBJECT
public:
    explicit BookmarkModel(QObject *parent = nullptr);
    ~BookmarkModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void bookmarkAdded(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv);
    void bookmarkUpdated(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv);
    void bookmarkRemoved(QUuid bookmark_id);

public slots:
    bool saveBookmarks(QString folderStruct, QString name, QString url, int isFromProv);
    bool saveBookmarks(QString folderStruct, QString name, QString url);
    bool saveBookmark(QString folderStruct, QString name, QString url);
    bool updateBookmarks(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv);
    bool updateBookmarks(QUuid bookmark_id, QString name, QString url);
    bool deleteBookmark(QUuid bookmark_id);

private:
    bool exec(const QString &statement, const QVariantList &values);
};

#endif // BOOKMARKMODEL_H
