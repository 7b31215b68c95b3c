/*
 * Wraps the Bookmarks table in a table model sorted by name, and exposes each column to views as a
 * role of its own. Every change goes through a slot that writes the table, re-selects so views
 * read fresh rows, and then emits a signal carrying the changed bookmark. Ids are new UUIDs in
 * brace-less text, and the same form is used both to store a row and to match it in a WHERE
 * clause.
 */
#include "bookmarkmodel.h"

#include "browserwords.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Custom roles start here, and role FirstColumnRole + n reads column n, so UserRole + 3 returns a
// row's url.
constexpr int FirstColumnRole = Qt::UserRole;

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

BookmarkModel::BookmarkModel(QObject *parent)
    : QSqlTableModel(parent)
{
    // The model is sorted by name and selected at once, so its rows are present as soon as it is
    // built.
    setTable(QLatin1String(browser::BookmarksTable));
    setSort(browser::NameColumn, Qt::AscendingOrder);
    select();
}

BookmarkModel::~BookmarkModel()
{
    qInfo() << " Destroying ";
}

QVariant BookmarkModel::data(const QModelIndex &index, int role) const
{
    // Roles below UserRole keep the table model's own meaning. Higher ones map to a column, so
    // UserRole + 1 returns the row's name.
    if (role < FirstColumnRole)
        return QSqlTableModel::data(index, role);
    return record(index.row()).value(role - FirstColumnRole);
}

QHash<int, QByteArray> BookmarkModel::roleNames() const
{
    return {{FirstColumnRole + browser::IdColumn, "id"},
            {FirstColumnRole + browser::NameColumn, "name"},
            {FirstColumnRole + browser::LocationColumn, "location"},
            {FirstColumnRole + browser::UrlColumn, "url"},
            {FirstColumnRole + browser::IsFromProvColumn, "isFromPRov"}};
}

bool BookmarkModel::exec(const QString &statement, const QVariantList &values)
{
    // Runs one prepared statement with the values bound by position in list order, then re-selects
    // so the model shows the change. On failure it logs, keeps the old rows and returns false, so
    // callers emit nothing.
    QSqlQuery query(database());
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qWarning() << "Bookmark statement failed:" << query.lastError().text();
        return false;
    }
    select();
    return true;
}

bool BookmarkModel::saveBookmarks(QString folderStruct, QString name, QString url, int isFromProv)
{
    const QUuid id = QUuid::createUuid();
    QSqlRecord row = record();
    row.setValue(browser::IdColumn, idText(id));
    row.setValue(browser::NameColumn, name);
    row.setValue(browser::UrlColumn, url);
    row.setValue(browser::LocationColumn, folderStruct);
    row.setValue(browser::IsFromProvColumn, isFromProv);
    // The row is appended to the model's cache; submitAll writes it and select reloads it into its
    // sorted place.
    if (!insertRecord(rowCount(), row))
        return false;
    submitAll();
    select();
    emit bookmarkAdded(id, name, folderStruct, url, isFromProv);
    return true;
}

bool BookmarkModel::saveBookmarks(QString folderStruct, QString name, QString url)
{
    return saveBookmarks(folderStruct, name, url, 0);
}

bool BookmarkModel::saveBookmark(QString folderStruct, QString name, QString url)
{
    const QUuid id = QUuid::createUuid();
    if (!exec(QStringLiteral("INSERT INTO Bookmarks (id, name, location, url, isFromProv) VALUES (?, ?, ?, ?, 0)"),
              {idText(id), name, folderStruct, url}))
        return false;
    emit bookmarkAdded(id, name, folderStruct, url, 0);
    return true;
}

bool BookmarkModel::updateBookmarks(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv)
{
    // The location and the provisioning flag stay as stored.
    if (!exec(QStringLiteral("UPDATE Bookmarks SET name = ?, url = ? WHERE id = ?"), {name, url, idText(bookmark_id)}))
        return false;
    emit bookmarkUpdated(bookmark_id, name, location, url, isFromProv);
    return true;
}

bool BookmarkModel::updateBookmarks(QUuid bookmark_id, QString name, QString url)
{
    return updateBookmarks(bookmark_id, name, QString(), url, 0);
}

bool BookmarkModel::deleteBookmark(QUuid bookmark_id)
{
    if (!exec(QStringLiteral("DELETE FROM Bookmarks WHERE id = ?"), {idText(bookmark_id)}))
        return false;
    emit bookmarkRemoved(bookmark_id);
    return true;
}
