#ifndef SOURCETABLE_H
#define SOURCETABLE_H

#include <QList>
#include <QProcess>
#include <QString>

#include <functional>

class ShiftStage;

// What each outside source can make the program write or keep: the program
// logged in on the shift stage (unattended) and every source driven in turn as
// fast as it goes for a while: pages (console and storage), callers (SIP
// MESSAGEs and INVITEs), the chat server, the CRM, local clients (HTTP, HTTPS,
// web socket). The provisioning server is asked once, at login: its row is the
// login. A row per source: the program's log folder, its data folder and the
// web profile (site storage and cache) on disk, and the resident memory of the
// program and its child processes, before and after.
class SourceTable
{
public:
    struct Figures {
        qint64 logBytes = 0;
        qint64 largestLogFileBytes = 0;
        qint64 dataBytes = 0;
        qint64 webBytes = 0;
        // The program and its child processes (the SIP engine, the web engine's) together; the
        // program alone; how many processes.
        qint64 residentKiB = 0;
        qint64 programResidentKiB = 0;
        int processes = 0;
        // Lines of pages' consoles in the log.
        int consoleLines = 0;
    };
    struct Row {
        QString source;
        QString did;
        Figures before;
        Figures after;
    };

    SourceTable(ShiftStage &stage, int seconds);
    ~SourceTable();

    // Starts the program and waits until it has logged in: the provisioning
    // row. Empty when it has; otherwise what did not come.
    QString start(const QString &program);
    // The other sources, one after the other.
    void run();
    const QList<Row> &rows() const { return m_rows; }

    static QString header();
    static QString format(const Row &row);

private:
    Figures measure() const;
    // Runs `step` for the table's time (or until it returns false) and adds the row.
    void drive(const QString &source, const std::function<bool()> &step, const std::function<QString()> &did);
    void drivePage();
    void driveSip(const QByteArray &method);
    void driveChat();
    void driveCrm();
    void driveHttp(bool secure);
    void driveWebSocket();

    ShiftStage &m_stage;
    int m_seconds;
    QProcess m_program;
    quint16 m_socketPort = 0;
    QList<Row> m_rows;
};

#endif // SOURCETABLE_H
