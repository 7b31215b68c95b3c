#ifndef LOGGER_H
#define LOGGER_H

#include "logtag.h"

#include <QDate>
#include <QMutex>
#include <QObject>
#include <QString>

class QFile;

// The process-wide log writer: one line per message to the dated log file and to
// standard error, and Qt's message handler. Line breaks and other control
// characters in a message are written as escapes, so that no text a peer sent
// forms a line of its own. The file is bounded: past `MaxFileBytes` it becomes
// the previous part (".1", replacing an older one) and a new file starts, and
// the folder's oldest files go while the folder holds more than `MaxFolderBytes`.
class Logger : public QObject
{
    Q_OBJECT
public:
    using Level = LogLevel::Level;

    static Logger *instance(const QString &instanceName = QString(), QObject *parent = nullptr);
    ~Logger() override;

    void write(Level level, const QString &writtenBy, const QString &message);
    // The log of one class, written to `logger`; one made with no logger writes nothing.
    static LogTag tag(Logger *logger, const QString &writtenBy);
    void setLogLevel(int level);
    int logLevel() const;
    void purgeOldLogs(int days);
    void purgeOldLogs(int days, const QDate &today);
    QString logFilePath() const { return m_filePath; }
    QString logFolder() const { return m_folder; }
    void openLogFile();
    void openLogFolder();

    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static QString formatLine(int level, const QString &writtenBy, const QString &message, const QTime &time);
    // A message longer than this is cut: a line may carry what a peer sent.
    static constexpr int MaxMessageChars = 16384;
    static constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;
    static constexpr qint64 MaxFolderBytes = 64 * 1024 * 1024;
    // What the previous part of the file is called.
    static QString previousPartPath(const QString &filePath);
    // The message as one line: control characters as escapes ("\n", "\r", "\t", "\x1b", "\u2028").
    static QString escaped(const QString &message);
    // Tests shorten these.
    void setSizeLimits(qint64 fileBytes, qint64 folderBytes);

private:
    Logger(const QString &instanceName, QObject *parent);
    bool openFile();
    // The file has reached its size: it becomes the previous part and a new one starts.
    void rotate();
    // Removes the folder's oldest files, never the open one, until the open file can grow to its
    // bound within the folder's.
    void trimFolder();

    int m_threshold = LogLevel::Info;
    QString m_filePath;
    QString m_folder;
    QFile *m_file = nullptr;
    qint64 m_fileBytes = 0;
    qint64 m_maxFileBytes = MaxFileBytes;
    qint64 m_maxFolderBytes = MaxFolderBytes;
    mutable QMutex m_mutex;
};

#endif // LOGGER_H
