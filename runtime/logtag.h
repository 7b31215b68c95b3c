#ifndef LOGTAG_H
#define LOGTAG_H

#include <QMetaType>
#include <QString>

#include <functional>

// Levels of a log line, lowest first. The log file, the plugin contracts and the
// SIP engine number them alike.
namespace LogLevel {
enum Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };
}

// One class's way into the log: its writer tag and where its lines go (the log
// file in the program, the plugin's logMessage signal in a plugin). A tag made
// without a sink writes nothing.
class LogTag
{
public:
    using Sink = std::function<void(LogLevel::Level level, const QString &writtenBy, const QString &message)>;

    LogTag() = default;
    LogTag(QString writtenBy, Sink sink);

    // Text from outside (a server's body, a peer's words) cut to a length fit
    // for a log line, marked " [...]" where cut.
    static QString clipped(const QString &text, int maxChars = OutsideTextChars);
    static constexpr int OutsideTextChars = 2048;

    const QString &writtenBy() const { return m_writtenBy; }
    void write(int level, const QString &message) const;
    void trace(const QString &message) const { write(LogLevel::Trace, message); }
    void debug(const QString &message) const { write(LogLevel::Debug, message); }
    void info(const QString &message) const { write(LogLevel::Info, message); }
    void warn(const QString &message) const { write(LogLevel::Warn, message); }
    void error(const QString &message) const { write(LogLevel::Error, message); }
    void fatal(const QString &message) const { write(LogLevel::Fatal, message); }

private:
    QString m_writtenBy;
    Sink m_sink;
};

Q_DECLARE_METATYPE(LogLevel::Level)

#endif // LOGTAG_H
