#ifndef ITEMHISTORYSTORE_H
#define ITEMHISTORYSTORE_H

#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

namespace contacts {

// Writes item-history records (calls, chats, ...) into the table ItemHistory.
class ItemHistoryStore
{
public:
    enum class Result { Stored, NoTable, Refused };

    // One row per record, keyed by its "item_uuid"; a key that is absent is
    // stored as empty text. On Refused, `error` holds the database's text.
    static Result save(const QSqlDatabase &database, const QVariantMap &record, QString *error);
};

} // namespace contacts

#endif // ITEMHISTORYSTORE_H
