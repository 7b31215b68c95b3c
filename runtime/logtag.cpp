#include "logtag.h"

#include <utility>

LogTag::LogTag(QString writtenBy, Sink sink)
    : m_writtenBy(std::move(writtenBy))
    , m_sink(std::move(sink))
{
}

QString LogTag::clipped(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    return text.left(maxChars) + QStringLiteral(" [...]");
}

void LogTag::write(int level, const QString &message) const
{
    if (m_sink)
        m_sink(static_cast<LogLevel::Level>(level), m_writtenBy, message);
}
