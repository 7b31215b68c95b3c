#ifndef LOGFILE_H
#define LOGFILE_H

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Reads the program's log files in a folder.
namespace LogFile {
// The log files of the folder, newest first.
QStringList files(const QString &folder);
QStringList lines(const QString &filePath);
// The file of the folder that a program started with allow_multi writes: it
// names its log after its process id and today's date.
QString ofProcess(const QString &folder, qint64 pid);
// Waits (spinning the event loop) for a line matching `pattern` in any file of
// the folder; returns the line, or an empty string on time-out.
QString waitForLine(const QString &folder, const QRegularExpression &pattern, int timeoutMs);

// What is written to one log file after the object was made.
class Tail
{
public:
    explicit Tail(const QString &filePath);
    QString text() const;
    // The message part of the lines that contain `fragment`.
    QStringList messages(const QString &fragment) const;

private:
    QString m_filePath;
    qint64 m_start;
};
}

#endif // LOGFILE_H
