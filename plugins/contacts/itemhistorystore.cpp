/*
 * Inserts one item-history record as a row of the ItemHistory table through a prepared statement
 * whose named placeholders are filled from the record's map. The row's id comes from the record's
 * item uuid. Each key in Words::ItemHistoryKeys fills the placeholder of the same name, and absent
 * or null values become empty text.
 */
#include "itemhistorystore.h"

#include "contactswords.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace contacts {

namespace {

const QString Insert = QStringLiteral(
    "INSERT INTO ItemHistory (id, cust_name, cust_id, item_uuid, item_type, item_sub_type, chan_sub_type, "
    "start_time, duration, origin_name, comment )VALUES (:id, :cust_name, :cust_id, :item_uuid, :item_type, "
    ":item_sub_type, :chan_sub_type, :start_time, :duration, :origin_name, :comment)");

// A null value would be stored as SQL NULL; the pages expect text.
QVariant valueOf(const QVariantMap &record, const char *key)
{
    const QVariant value = record.value(QLatin1String(key));
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : value;
}

} // namespace

ItemHistoryStore::Result ItemHistoryStore::save(const QSqlDatabase &database, const QVariantMap &record,
                                                QString *error)
{
    // Checked before preparing, so a closed database or a missing table reports NoTable instead of
    // a failed query.
    if (!database.isOpen() || !database.tables().contains(QLatin1String(Words::ItemHistoryTable)))
        return Result::NoTable;
    QSqlQuery query(database);
    query.prepare(Insert);
    // The id placeholder is filled from the item uuid key, not from an "id" key of the record.
    query.bindValue(QStringLiteral(":id"), valueOf(record, Words::ItemUuid));
    for (const char *key : Words::ItemHistoryKeys)
        query.bindValue(QLatin1Char(':') + QLatin1String(key), valueOf(record, key));
    if (query.exec())
        return Result::Stored;
    *error = query.lastError().text();
    return Result::Refused;
}

} // namespace contacts
