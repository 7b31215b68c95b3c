/*
 * Declares the process-wide log writer. There is one object, reached through instance(), that
 * writes lines at levels from trace to fatal, keeps a threshold for which lines pass, and offers
 * its file and folder for opening. messageHandler and formatLine are static, so Qt can call the
 * handler with no object at hand.
 */
#ifndef LOGGER_H
#define LOGGER_H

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
    // Ordered by severity: a line is written only when its level is at least the threshold, so the
    // comparisons rely on these numbers rising.
    enum LogLevel : int { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FATAL = 5 };
    Q_ENUM(LogLevel)

    static Logger *instance(const QString &instanceName = QString(), QObject *parent = nullptr);
    ~Logger() override;

    void write(LogLevel level, const QString &writtenBy, const QString &message);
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

private:
    // Private, so a logger is only made through instance(), which builds it on the first call.
    Logger(const QString &instanceName, QObject *parent);

    int m_threshold = LOG_INFO;
    QString m_filePath;
    QString m_folder;
    QFile *m_file = nullptr;
    mutable QMutex m_mutex;
};

Q_DECLARE_METATYPE(Logger::LogLevel)

#endif // LOGGER_H
