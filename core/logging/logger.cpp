/*
 * Implements the logger. instance() makes one Logger under a process-wide recursive mutex, and the
 * constructor prepares an owner-only log folder, opens the dated file and installs messageHandler,
 * so Qt's messages arrive in write(). Under m_mutex, write() formats and escapes each line,
 * rotates the file to its ".1" part once the next line would pass the size bound, then appends the
 * line to the file and to standard error. After each open or rotation, trimFolder deletes the
 * oldest files until the open one has room to grow. A Fatal line releases the file and then calls
 * qFatal, which re-enters through messageHandler before Qt aborts.
 */
#include "logging/logger.h"

#include "privatefile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QStandardPaths>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

// Set once by instance() and cleared by the destructor; messageHandler reads it only under
// instanceMutex().
Logger *s_instance = nullptr;

// Guards s_instance against a message arriving from another thread while the
// logger is being deleted; recursive because a Fatal line comes back through the
// handler. Never destroyed: threads may still log while the process exits.
QRecursiveMutex &instanceMutex()
{
    static auto *mutex = new QRecursiveMutex;
    return *mutex;
}

// Owner read, write and search only; the constructor applies it to the log folder and to the
// folder above it.
constexpr QFile::Permissions OwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The writer column is padded to this width so the messages line up; leftJustified does not cut
// longer tags, so those push the message to the right.
constexpr int TagWidth = 25;
const QString FatalExitText = QStringLiteral("Closing application duto fatal error,Please check log file");

QString levelText(int level)
{
    // Each text is six characters wide, so the level column keeps a fixed width; the array is
    // indexed by level after the range check below.
    static const char *const texts[] = {" Trace", " Debug", " Info ", " Warn ", " Error", " Fatal"};
    if (level < LogLevel::Trace || level > LogLevel::Fatal)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(texts[level]);
}

QString logFolderPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Falls back to a hidden folder named after the application in the home folder when Qt reports
    // no writable location.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.") + QCoreApplication::applicationName();
    return QDir::toNativeSeparators(base + QStringLiteral("/Logs"));
}

QString logFileName(const QString &instanceName)
{
    QString name = QCoreApplication::applicationName() + QLatin1Char('_');
    if (!instanceName.isEmpty())
        name += instanceName + QLatin1Char('_');
    // The date in the name gives each day its own file, and a non-empty instance name keeps
    // several processes from sharing one file.
    return name + QLatin1Char('_') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral(".log");
}

// Maps Qt's message types onto the logger's levels; any type outside the switch falls to Trace.
int levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogLevel::Debug;
    case QtInfoMsg:
        return LogLevel::Info;
    case QtWarningMsg:
        return LogLevel::Warn;
    case QtCriticalMsg:
        return LogLevel::Error;
    case QtFatalMsg:
        return LogLevel::Fatal;
    }
    return LogLevel::Trace;
}

} // namespace

Logger *Logger::instance(const QString &instanceName, QObject *parent)
{
    // Serialised with the handler and the destructor, so two threads calling first at once still
    // make one logger; arguments given after the first call are ignored.
    QMutexLocker lock(&instanceMutex());
    if (!s_instance)
        s_instance = new Logger(instanceName, parent);
    return s_instance;
}

Logger::Logger(const QString &instanceName, QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Level>("LogLevel");
    m_folder = logFolderPath();
    // The lines name agents, numbers and calls: no other local user reads them.
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, OwnerOnlyFolder);
    QFile::setPermissions(QFileInfo(m_folder).absolutePath(), OwnerOnlyFolder);
    m_filePath = QDir::toNativeSeparators(m_folder + QLatin1Char('/') + logFileName(instanceName));
    // Without a file the logger still runs, but write() then skips both the file and the
    // standard-error copy, since both sit inside its open-file check.
    if (!openFile())
        std::fputs("Failed to create Log File", stderr);
    else
        trimFolder();
    // Installed last, once the file is ready, so Qt's own messages go through write() from here
    // on.
    qInstallMessageHandler(&Logger::messageHandler);
}

bool Logger::openFile()
{
    // Parented to the logger, so it is freed with the logger if it is never deleted before.
    m_file = new QFile(m_filePath, this);
    // Opened for append, so a second start on the same day continues the same file.
    if (!PrivateFile::ensure(m_filePath) || !m_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        delete m_file;
        m_file = nullptr;
        return false;
    }
    // Starts from the file's current size, so rotation counts what earlier runs already wrote.
    m_fileBytes = m_file->size();
    return true;
}

QString Logger::previousPartPath(const QString &filePath)
{
    return filePath + QStringLiteral(".1");
}

void Logger::rotate()
{
    // The same file object, so that no object is made on whichever thread logs.
    m_file->close();
    // Only one previous part is kept: an older ".1" is deleted before the full file takes that
    // name.
    const QString previous = previousPartPath(m_filePath);
    QFile::remove(previous);
    QFile::rename(m_filePath, previous);
    m_fileBytes = 0;
    // If reopening fails the file stays closed: the line being written still goes to standard
    // error, but later writes find the file closed and skip both outputs.
    if (!PrivateFile::ensure(m_filePath) || !m_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fputs("Failed to create Log File", stderr);
        return;
    }
    trimFolder();
}

void Logger::trimFolder()
{
    // Hidden files count too, so every file in the folder weighs against the bound.
    QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Time);
    qint64 total = 0;
    for (const QFileInfo &file : qAsConst(files))
        total += file.size();
    // Room for the open file to grow to its bound; newest first, so the oldest go first.
    while (total > m_maxFolderBytes - m_maxFileBytes && !files.isEmpty()) {
        // With the default bounds (64 MiB folder, 16 MiB file), files go until the folder holds at
        // most 48 MiB.
        const QFileInfo oldest = files.takeLast();
        // The open file is still taken off the list, so the loop ends even when that file alone is
        // over the bound.
        if (oldest.absoluteFilePath() == QFileInfo(m_filePath).absoluteFilePath())
            continue;
        // A file that cannot be removed is not subtracted, so the loop moves on to the next
        // oldest.
        if (QFile::remove(oldest.absoluteFilePath()))
            total -= oldest.size();
    }
}

void Logger::setSizeLimits(qint64 fileBytes, qint64 folderBytes)
{
    // Taken under the write mutex, so a line being written sees both bounds from the same call.
    QMutexLocker lock(&m_mutex);
    m_maxFileBytes = fileBytes;
    m_maxFolderBytes = folderBytes;
}

QString Logger::escaped(const QString &message)
{
    // Matches C0 controls, DEL, the C1 controls, and the Unicode line and paragraph separators:
    // anything a viewer might treat as a line break.
    const auto isBreaking = [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f) || c.unicode() == 0x2028
            || c.unicode() == 0x2029;
    };
    // Most messages need no change and are returned as they are, with no copy built.
    if (std::none_of(message.cbegin(), message.cend(), isBreaking))
        return message;
    QString line;
    line.reserve(message.size() + 16);
    for (const QChar c : message) {
        if (!isBreaking(c)) {
            line += c;
            continue;
        }
        switch (c.unicode()) {
        case '\n':
            line += QLatin1String("\\n");
            break;
        case '\r':
            line += QLatin1String("\\r");
            break;
        case '\t':
            line += QLatin1String("\\t");
            break;
        default:
            line += c.unicode() <= 0xff ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                        : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return line;
}

Logger::~Logger()
{
    {
        // Once this returns, no handler call is inside this logger or can reach it.
        QMutexLocker instanceLock(&instanceMutex());
        qInstallMessageHandler(nullptr);
        if (s_instance == this)
            s_instance = nullptr;
    }
    // Taken after the instance lock is released, so a write already running on another thread
    // finishes before the file closes.
    QMutexLocker lock(&m_mutex);
    if (m_file)
        m_file->close();
}

QString Logger::formatLine(int level, const QString &writtenBy, const QString &message, const QTime &time)
{
    // Layout: level, time, padded writer and message, joined by " | " and ended by a space and
    // CRLF.
    return levelText(level) + QStringLiteral(" | ") + time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" | ")
        + writtenBy.leftJustified(TagWidth, QLatin1Char(' ')) + QStringLiteral(" | ") + message
        + QStringLiteral(" \r\n");
}

void Logger::write(Level level, const QString &writtenBy, const QString &message)
{
    {
        // Qt's message handler calls in from any thread.
        QMutexLocker lock(&m_mutex);
        // The threshold is read under the same lock, so a setLogLevel call applies from the next
        // line.
        if (m_file && m_file->isOpen() && level >= m_threshold) {
            const QByteArray line = formatLine(level, escaped(LogTag::clipped(writtenBy, MaxMessageChars)),
                                               escaped(LogTag::clipped(message, MaxMessageChars)),
                                               QTime::currentTime())
                                        .toUtf8();
            // Rotates only a file that already holds something, so a line larger than the bound is
            // still written to the fresh file rather than rotating again. For example, with a 16
            // MiB bound, a file 10 bytes short of it and a 40-byte line, the file rotates first.
            if (m_fileBytes > 0 && m_fileBytes + line.size() > m_maxFileBytes)
                rotate();
            if (m_file->isOpen()) {
                m_file->write(line);
                m_file->flush();
                m_fileBytes += line.size();
            }
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        }
        // A Fatal line releases the file even when it is under the threshold; other levels return
        // here.
        if (level != LogLevel::Fatal || !m_file)
            return;
        // Deleted, not just closed: the re-entrant write from qFatal then finds no file and skips
        // straight past.
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
    // Comes back through messageHandler with the file already released, then Qt aborts.
    qFatal("%s", qUtf8Printable(FatalExitText));
}

LogTag Logger::tag(Logger *logger, const QString &writtenBy)
{
    if (!logger)
        return LogTag();
    // The tag keeps the logger pointer and calls write() on it for each of its lines.
    return LogTag(writtenBy, [logger](LogLevel::Level level, const QString &tag, const QString &message) {
        logger->write(level, tag, message);
    });
}

void Logger::setLogLevel(int level)
{
    {
        QMutexLocker lock(&m_mutex);
        m_threshold = level;
    }
    // Written at Error, so the change is recorded at any threshold up to Error.
    write(LogLevel::Error, QStringLiteral("Logger_Class"), QStringLiteral("Log Level set to : ") + QString::number(level));
}

int Logger::logLevel() const
{
    QMutexLocker lock(&m_mutex);
    return m_threshold;
}

void Logger::purgeOldLogs(int days)
{
    purgeOldLogs(days, QDate::currentDate());
}

void Logger::purgeOldLogs(int days, const QDate &today)
{
    // Goes by each file's metadata change time, not the date in its name, and the open file is
    // included. For example, with days 15 a file changed 16 days before today is removed and one
    // changed 15 days before stays.
    const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files) {
        if (file.metadataChangeTime().date().daysTo(today) > days)
            QFile::remove(file.absoluteFilePath());
    }
}

void Logger::openLogFile()
{
    // Opens the current file with the desktop's default handler for it.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(m_filePath)));
}

void Logger::openLogFolder()
{
    // Lets the user pick any .log file, starting in the log folder; cancelling gives an empty
    // name, and then nothing is opened.
    const QString file = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open File"), m_folder,
                                                      QStringLiteral("Log File (*.log)"));
    if (!file.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void Logger::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Held for the whole write, so the destructor cannot clear the instance between the check and
    // the call.
    QMutexLocker lock(&instanceMutex());
    // Every Qt message is written under the writer name "System", and the context is ignored.
    if (s_instance)
        s_instance->write(static_cast<Level>(levelOf(type)), QStringLiteral("System"), message);
}
