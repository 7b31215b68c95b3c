/*
 * Records every log line the given engine emits after construction and answers queries about them
 * by scanning the whole list in arrival order.
 */
#include "enginelog.h"

EngineLog::EngineLog(QvSIP *engine)
{
    // With this as context, the connection ends when the log is destroyed, and lines emitted
    // before construction are never seen.
    connect(engine, &QvSIP::logMessage, this,
            [this](QvSIP::ELogLevel level, const QString &writtenBy, const QString &message) {
                m_lines.append({level, writtenBy, message});
            });
}

bool EngineLog::has(QvSIP::ELogLevel level, const QString &writtenBy, const QString &message) const
{
    for (const Line &line : m_lines) {
        if (line.level == level && line.writtenBy == writtenBy && line.message == message)
            return true;
    }
    return false;
}

bool EngineLog::hasMatch(QvSIP::ELogLevel level, const QString &writtenBy, const QRegularExpression &pattern) const
{
    for (const Line &line : m_lines) {
        if (line.level == level && line.writtenBy == writtenBy && pattern.match(line.message).hasMatch())
            return true;
    }
    return false;
}

int EngineLog::countContaining(const QString &text) const
{
    int count = 0;
    for (const Line &line : m_lines)
        count += line.message.contains(text) ? 1 : 0;
    return count;
}
