/*
 * Manages the single SQLite connection the process uses. instance creates one object on its first
 * call and opens the shared database file, and openDatabase later points the same default
 * connection at another file. Each open builds a path under the application's writable data
 * folder, restricts the folder to its owner, opens the file and creates the tables from the fixed
 * list that are absent. The list models reach this connection through QSqlDatabase::database(),
 * not through this object.
 */
#include "data/sqldatabase.h"

#include "data/databaseschema.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "privatefile.h"
#include "protocol/settingskeys.h"
#include "safefilename.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>

namespace {

// The single instance; the destructor clears it so a later instance call builds a new one.
SQLDataBase *s_instance = nullptr;

const QString Driver = QStringLiteral("QSQLITE");
// SQLite leaves foreign key enforcement off by default, and the setting holds for one connection.
const QString ForeignKeysOn = QStringLiteral("PRAGMA foreign_keys = ON");

// name is compared with the connection's existing tables; statement runs only when that name is
// missing.
struct TableDefinition {
    const char *name;
    const char *statement;
};

// In creation order; Conversations refers to ChatContacts.
const TableDefinition Tables[] = {
    {DatabaseSchema::GroupTable,
     "CREATE TABLE \"Group\" (group_id VARCHAR(45) NOT NULL PRIMARY KEY, name VARCHAR(200) NOT NULL, "
     "isFromProv INTEGER DEFAULT '0')"},
    {DatabaseSchema::ContactTable,
     "CREATE TABLE Contact (contact_id VARCHAR(45) NOT NULL PRIMARY KEY, contact_name VARCHAR(100) NOT NULL UNIQUE, "
     "group_id VARCHAR(45) NOT NULL, isFromProv INTEGER DEFAULT '0', contact_data BLOB)"},
    {DatabaseSchema::ItemHistoryTable,
     "CREATE TABLE ItemHistory (id VARCHAR(45) NOT NULL PRIMARY KEY, cust_name VARCHAR(100), cust_id VARCHAR(100), "
     "item_uuid VARCHAR(45), item_type VARCHAR(10), item_sub_type VARCHAR(10), chan_sub_type VARCHAR(10), "
     "start_time VARCHAR(30), duration VARCHAR(30), origin_name VARCHAR(30), comment VARCHAR(30))"},
    {DatabaseSchema::ChatContactsTable,
     "CREATE TABLE ChatContacts (contact_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name VARCHAR NOT NULL, "
     "number VARCHAR NOT NULL UNIQUE, messageSeen INTEGER DEFAULT '0', lastConvTime VARCHAR, color VARCHAR NOT NULL)"},
    {DatabaseSchema::ConversationsTable,
     "CREATE TABLE IF NOT EXISTS Conversations (author VARCHAR NOT NULL, recipient VARCHAR NOT NULL, "
     "timestamp VARCHAR NOT NULL, message TEXT NOT NULL, number VARCHAR NOT NULL, "
     "FOREIGN KEY(number) REFERENCES ChatContacts (number))"},
    {DatabaseSchema::BookmarksTable,
     "CREATE TABLE Bookmarks (id VARCHAR(36) NOT NULL UNIQUE, name VARCHAR(100), location VARCHAR(100), "
     "url VARCHAR(100), isFromProv INTEGER DEFAULT '0', PRIMARY KEY(id))"},
};

} // namespace

SQLDataBase *SQLDataBase::instance(QObject *parent)
{
    // The parent is used only on this first call; later calls ignore it.
    if (!s_instance) {
        s_instance = new SQLDataBase(parent);
        s_instance->m_log.trace(QStringLiteral("Running on shared Database"));
        // Runs on the first call only, so the shared database is open before any model binds to
        // the connection.
        s_instance->openDatabase(QLatin1String(DatabaseSchema::SharedDatabase));
    }
    return s_instance;
}

SQLDataBase::SQLDataBase(QObject *parent)
    : QObject(parent)
    , m_log(Logger::tag(Logger::instance(), QLatin1String(WriterTags::SqlDataBase)))
{
}

SQLDataBase::~SQLDataBase()
{
    // Only the registered instance clears the pointer.
    if (s_instance == this)
        s_instance = nullptr;
}

void SQLDataBase::openDatabase(const QString &name)
{
    // Reuses the existing default connection; on the first call none exists and a QSQLITE one is
    // added.
    m_connection = QSqlDatabase::database();
    if (!m_connection.isValid())
        m_connection = QSqlDatabase::addDatabase(Driver);
    if (!m_connection.isValid())
        m_log.fatal(QStringLiteral("Cannot add database ") + m_connection.lastError().driverText());

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(folder))
        m_log.fatal(QStringLiteral("Failed to create writable directory at ") + QDir(folder).absolutePath());

    // The agent id comes from the server: it must stay one file name inside the folder.
    const QString path = folder + QLatin1Char('/') + QCoreApplication::applicationName().toLower() + QLatin1Char('_')
        + SafeFileName::part(name) + QLatin1String(DatabaseSchema::FileSuffix);
    m_log.trace(QStringLiteral("Database path : ") + path);

    // A new file name takes effect only on the next open, so an open connection is closed first.
    if (m_connection.isOpen())
        m_connection.close();
    // The agent's chats and calls: owner-only, like the settings; SQLite gives its journals the same mode.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    PrivateFile::ensure(path);
    m_connection.setDatabaseName(path);
    if (m_connection.open())
        createTables();
    else
        m_log.fatal(QStringLiteral("Cannot open database:") + m_connection.lastError().driverText());
}

void SQLDataBase::createTables()
{
    for (const TableDefinition &table : Tables) {
        const QString name = QLatin1String(table.name);
        // A table already in the file is kept as it is; a changed statement does not alter it.
        if (m_connection.tables().contains(name))
            continue;
        if (name == QLatin1String(DatabaseSchema::ConversationsTable)) {
            QSqlQuery pragma(m_connection);
            if (pragma.exec(ForeignKeysOn))
                m_log.trace(QStringLiteral("'PRAGMA foreign_keys = ON' set Done"));
            else
                m_log.fatal(QStringLiteral("Failed to set 'PRAGMA foreign_keys = ON'"));
        }
        createTable(name, QLatin1String(table.statement));
    }
}

void SQLDataBase::createTable(const QString &table, const QString &statement)
{
    QSqlQuery query(m_connection);
    // Success returns before any error text is gathered.
    if (query.exec(statement)) {
        m_log.trace(QStringLiteral("Table '%1' is created").arg(table));
        return;
    }
    QString line = QStringLiteral("Failed to create table '%1'").arg(table);
    // Only a failed Contact table gets the driver's error text in the log line.
    if (table == QLatin1String(DatabaseSchema::ContactTable))
        line += QStringLiteral(" Error : ") + query.lastError().driverText();
    m_log.fatal(line);
}
