#ifndef CONTACTDIRECTORY_H
#define CONTACTDIRECTORY_H

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

namespace contacts {

// The stored contacts as other bus objects receive them: each row's data
// object with "name" set to the row's name.
class ContactDirectory
{
public:
    // In the order the query returns the rows; on a failed query an empty list
    // and the database's error text in `error`.
    static QVariantList read(const QSqlDatabase &database, QString *error);
};

} // namespace contacts

#endif // CONTACTDIRECTORY_H
