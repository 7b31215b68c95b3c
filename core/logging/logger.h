#ifndef LOGGER_H
#define LOGGER_H

#include "logtag.h"

#include <QDate>
#include <QMutex>
#include <QObject>
#include <QString>

class QFile;

// The process-wide log writer: one line per message to the dated log file and to
// standard error, and Qt's message handler.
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

private:
    Logger(const QString &instanceName, QObject *parent);

    int m_threshold = LogLevel::Info;
    QString m_filePath;
    QString m_folder;
    QFile *m_file = nullptr;
    mutable QMutex m_mutex;
};

#endif // LOGGER_H
