/*
 * Checks how the database singleton creates, opens and protects its SQLite files: a shared file on
 * first use, one file per agent id, six tables with fixed columns, owner-only permissions and
 * agent ids kept to one file name. The tests run in declaration order against one connection and
 * one data folder, so each relies on what the ones before left behind. The shared file must not
 * exist when the first test runs, and later tests switch between the shared and agent files with
 * openDatabase. Log tails taken before each step show which tables were created.
 */
#include "data/sqldatabase.h"
#include "logfile.h"
#include "logging/logger.h"
#include "programhome.h"
#include "protocol/appidentity.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

const QString Org = QLatin1String(AppIdentity::Organization);
const QString App = QLatin1String(AppIdentity::Application);

// A tail taken before an action; its messages hold only what the logger writes after that point.
LogFile::Tail logTail()
{
    return LogFile::Tail(Logger::instance()->logFilePath());
}

QStringList columns(const QString &table)
{
    QStringList result;
    QSqlQuery query(QSqlDatabase::database());
    query.exec(QStringLiteral("PRAGMA table_info('%1')").arg(table));
    while (query.next()) {
        result << QStringLiteral("%1 %2%3%4")
                      .arg(query.value(1).toString(), query.value(2).toString(),
                           query.value(3).toBool() ? QStringLiteral(" not null") : QString(),
                           query.value(5).toInt() ? QStringLiteral(" key") : QString());
    }
    return result;
}

int foreignKeys()
{
    QSqlQuery query(QSqlDatabase::database());
    query.exec(QStringLiteral("PRAGMA foreign_keys"));
    return query.next() ? query.value(0).toInt() : -1;
}

} // namespace

class TestSqlDataBase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void firstUseCreatesTheSharedFileWithSixTables();
    void tablesAreDeclaredAsStored_data();
    void tablesAreDeclaredAsStored();
    void reopeningCreatesNothing();
    void eachAgentHasItsOwnFile();
    void agentIdsStayOneFileName();
    void filesAreOwnerOnly();
};

void TestSqlDataBase::initTestCase()
{
    QCoreApplication::setOrganizationName(Org);
    QCoreApplication::setApplicationName(App);
    Logger::instance()->setLogLevel(LogLevel::Trace);
}

// The log must list the tables in exactly this order, with foreign keys switched on after
// ChatContacts and before Conversations is created.
void TestSqlDataBase::firstUseCreatesTheSharedFileWithSixTables()
{
    const LogFile::Tail log = logTail();
    const QString path = ProgramHome::dataFolder() + QStringLiteral("/vexto_shared.sqlite3");
    QVERIFY(!QFile::exists(path));

    SQLDataBase::instance(qApp);

    QVERIFY(QFile::exists(path));
    QCOMPARE(QSqlDatabase::database().databaseName(), path);
    QCOMPARE(log.messages(QStringLiteral("SQLDataBase_Class")),
             (QStringList{"Running on shared Database", "Database path : " + path, "Table 'Group' is created",
                          "Table 'Contact' is created", "Table 'ItemHistory' is created",
                          "Table 'ChatContacts' is created", "'PRAGMA foreign_keys = ON' set Done",
                          "Table 'Conversations' is created", "Table 'Bookmarks' is created"}));
    QCOMPARE(foreignKeys(), 1);
    QCOMPARE(QSqlDatabase::database().tables().size(), 7); // and sqlite_sequence for AUTOINCREMENT
}

void TestSqlDataBase::tablesAreDeclaredAsStored_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Group") << "Group"
                           << QStringList{"group_id VARCHAR(45) not null key", "name VARCHAR(200) not null",
                                          "isFromProv INTEGER"};
    QTest::newRow("Contact") << "Contact"
                             << QStringList{"contact_id VARCHAR(45) not null key", "contact_name VARCHAR(100) not null",
                                            "group_id VARCHAR(45) not null", "isFromProv INTEGER", "contact_data BLOB"};
    QTest::newRow("ItemHistory") << "ItemHistory"
                                 << QStringList{"id VARCHAR(45) not null key", "cust_name VARCHAR(100)",
                                                "cust_id VARCHAR(100)", "item_uuid VARCHAR(45)", "item_type VARCHAR(10)",
                                                "item_sub_type VARCHAR(10)", "chan_sub_type VARCHAR(10)",
                                                "start_time VARCHAR(30)", "duration VARCHAR(30)",
                                                "origin_name VARCHAR(30)", "comment VARCHAR(30)"};
    QTest::newRow("ChatContacts") << "ChatContacts"
                                  << QStringList{"contact_id INTEGER not null key", "name VARCHAR not null",
                                                 "number VARCHAR not null", "messageSeen INTEGER", "lastConvTime VARCHAR",
                                                 "color VARCHAR not null"};
    QTest::newRow("Conversations") << "Conversations"
                                   << QStringList{"author VARCHAR not null", "recipient VARCHAR not null",
                                                  "timestamp VARCHAR not null", "message TEXT not null",
                                                  "number VARCHAR not null"};
    QTest::newRow("Bookmarks") << "Bookmarks"
                               << QStringList{"id VARCHAR(36) not null key", "name VARCHAR(100)", "location VARCHAR(100)",
                                              "url VARCHAR(100)", "isFromProv INTEGER"};
}

// The column list is compared exactly, so a new, renamed or reordered column fails the row.
void TestSqlDataBase::tablesAreDeclaredAsStored()
{
    QFETCH(QString, table);
    QFETCH(QStringList, expected);
    QCOMPARE(columns(table), expected);
}

void TestSqlDataBase::reopeningCreatesNothing()
{
    const LogFile::Tail log = logTail();
    SQLDataBase::instance(qApp)->openDatabase(QStringLiteral("shared"));
    QVERIFY(log.messages(QStringLiteral("is created")).isEmpty());
    QVERIFY(log.messages(QStringLiteral("PRAGMA")).isEmpty());
    QCOMPARE(foreignKeys(), 0);
}

void TestSqlDataBase::eachAgentHasItsOwnFile()
{
    SQLDataBase *database = SQLDataBase::instance(qApp);
    // A row in the shared file, used below to show that agent 1001's file starts empty while the
    // shared file keeps its row.
    QSqlQuery(QSqlDatabase::database()).exec(QStringLiteral("INSERT INTO 'Group' VALUES ('shared-row', 'Shared', 0)"));

    const LogFile::Tail log = logTail();
    database->openDatabase(QStringLiteral("1001"));
    QCOMPARE(QSqlDatabase::database().databaseName(), ProgramHome::dataFolder() + QStringLiteral("/vexto_1001.sqlite3"));
    // All six tables are created in the new agent file; opening it again later creates none.
    QCOMPARE(log.messages(QStringLiteral("is created")).size(), 6);
    QSqlQuery agentRows(QSqlDatabase::database());
    QVERIFY(agentRows.exec(QStringLiteral("SELECT count(*) FROM 'Group'")) && agentRows.next());
    QCOMPARE(agentRows.value(0).toInt(), 0);

    database->openDatabase(QStringLiteral("shared"));
    QSqlQuery sharedRows(QSqlDatabase::database());
    QVERIFY(sharedRows.exec(QStringLiteral("SELECT name FROM 'Group'")) && sharedRows.next());
    QCOMPARE(sharedRows.value(0).toString(), QStringLiteral("Shared"));

    const LogFile::Tail again = logTail();
    database->openDatabase(QStringLiteral("1001"));
    QVERIFY(again.messages(QStringLiteral("is created")).isEmpty());
}

void TestSqlDataBase::filesAreOwnerOnly()
{
    const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // One left readable by an earlier version is closed up too.
    const QString older = ProgramHome::dataFolder() + QStringLiteral("/vexto_2002.sqlite3");
    // Makes an empty agent 2002 file readable by group and others, and takes write access to the
    // folder away from group and others, so both must be tightened by the program.
    QFile(older).open(QIODevice::WriteOnly);
    QVERIFY(QFile::setPermissions(older, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(ProgramHome::dataFolder(), all & ~(QFile::WriteGroup | QFile::WriteOther)));
    SQLDataBase *database = SQLDataBase::instance(qApp);
    for (const QString &agent : {QStringLiteral("2001"), QStringLiteral("2002")}) {
        database->openDatabase(agent);
        // An insert writes to each file before its permissions are compared. The new 2001 file and
        // the existing 2002 file must both end as owner read and write only, and the folder as
        // owner read, write and execute.
        QSqlQuery(QSqlDatabase::database()).exec(QStringLiteral("INSERT INTO 'Group' VALUES ('r', 'R', 0)"));
        QCOMPARE(QFileInfo(QSqlDatabase::database().databaseName()).permissions() & all,
                 QFile::ReadOwner | QFile::WriteOwner);
    }
    QCOMPARE(QFileInfo(ProgramHome::dataFolder()).permissions() & all, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestSqlDataBase::agentIdsStayOneFileName()
{
    // Slashes in the id are written as %2F, so ../../evil becomes one file inside the data folder,
    // and nothing is created two levels above it.
    SQLDataBase::instance(qApp)->openDatabase(QStringLiteral("../../evil"));
    const QFileInfo file(QSqlDatabase::database().databaseName());
    QCOMPARE(file.absolutePath(), ProgramHome::dataFolder());
    QCOMPARE(file.fileName(), QStringLiteral("vexto_..%2F..%2Fevil.sqlite3"));
    QVERIFY(file.exists());
    QVERIFY(QDir(ProgramHome::dataFolder() + QStringLiteral("/../..")).entryList({QStringLiteral("*.sqlite3")}).isEmpty());
}

VEXTO_TEST_GUILESS_MAIN(TestSqlDataBase)
#include "tst_sqldatabase.moc"
