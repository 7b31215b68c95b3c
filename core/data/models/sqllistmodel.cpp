/*
 * Base of the list models. It binds a QSqlTableModel to the default connection and maps QML roles
 * to columns. Subclasses get three write paths, a record insert, a bound statement and a filter
 * change, and each ends in a fresh select on success.
 */
#include "data/models/sqllistmodel.h"

#include "data/sqldatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

namespace {

// The database must be open before the table model binds to the default connection.
QSqlDatabase openedDefaultConnection()
{
    // Opens the database on first use; the default connection returned is the one the model binds
    // to.
    SQLDataBase::instance(QCoreApplication::instance());
    return QSqlDatabase::database();
}

} // namespace

SqlListModel::SqlListModel(const QString &table, QObject *parent)
    : QSqlTableModel(parent, openedDefaultConnection())
    , m_database(SQLDataBase::instance(QCoreApplication::instance()))
{
    setTable(table);
}

QVariant SqlListModel::data(const QModelIndex &index, int role) const
{
    if (role < Qt::UserRole)
        return QSqlTableModel::data(index, role);
    // Role Qt::UserRole + 2, for example, returns the display value of column 2 in the same row.
    return QSqlTableModel::data(this->index(index.row(), role - Qt::UserRole), Qt::DisplayRole);
}

QHash<int, QByteArray> SqlListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    const QSqlRecord columns = record();
    for (int i = 0; i < columns.count(); ++i)
        names.insert(Qt::UserRole + i, columns.fieldName(i).toUtf8());
    return names;
}

bool SqlListModel::insertFields(const FieldValues &fields)
{
    // Starts from the table's empty record, so fields not given are left without a value.
    QSqlRecord row = record();
    for (const auto &field : fields)
        row.setValue(field.first, field.second);
    if (insertRecord(-1, row) && submitAll())
        return true;
    // Drops the pending row so a refused insert does not linger in the view.
    revertAll();
    return false;
}

bool SqlListModel::runStatement(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(QSqlDatabase::database());
    if (!query.prepare(statement))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        return false;
    // A failed statement leaves the cached rows untouched.
    select();
    return true;
}

void SqlListModel::applyFilter(const QString &filter)
{
    setFilter(filter);
    select();
}

QString SqlListModel::now()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

QString SqlListModel::newId()
{
    // 36 characters, within the 45 allowed for group_id and contact_id.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
