#ifndef SQLDATABASE_H
#define SQLDATABASE_H

#include "logtag.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>


// The process's one SQLite connection (Qt's default connection): opens the
// database file, creates the missing tables and later switches to the file of
// the provisioned agent. Every SQL user in the process works on it.
class SQLDataBase : public QObject
{
    Q_OBJECT
public:
    // The first call creates the object and opens the shared database.
    static SQLDataBase *instance(QObject *parent);
    ~SQLDataBase() override;

    // Points the default connection at the database `name` (an agent id or
    // "shared") and creates the tables it lacks.
    void openDatabase(const QString &name);
    void createTables();

private:
    explicit SQLDataBase(QObject *parent);
    void createTable(const QString &table, const QString &statement);

    LogTag m_log;
    QSqlDatabase m_connection;
};

#endif // SQLDATABASE_H
