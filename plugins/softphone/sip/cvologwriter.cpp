#include "cvologwriter.h"

#include <QRegularExpression>

namespace {

unsigned int maskForLevel(int logLevel)
{
    using L = linphone::LogLevel;
    unsigned int mask = unsigned(L::Fatal);
    if (logLevel >= 1)
        mask |= unsigned(L::Error);
    if (logLevel >= 2)
        mask |= unsigned(L::Warning);
    if (logLevel >= 3)
        mask |= unsigned(L::Message);
    if (logLevel >= 4)
        mask |= unsigned(L::Trace);
    if (logLevel >= 5)
        mask |= unsigned(L::Debug);
    return mask;
}

QString withoutLineEnd(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

} // namespace

CVoLogWriter::CVoLogWriter(int logLevel, bool messageLogging)
    : m_levelMask(maskForLevel(logLevel))
    , m_messageLogging(messageLogging)
{
}

unsigned int CVoLogWriter::stackMask() const
{
    return m_levelMask | unsigned(linphone::LogLevel::Error) | unsigned(linphone::LogLevel::Fatal);
}

void CVoLogWriter::onLogMessageWritten(const std::shared_ptr<linphone::LoggingService> &, const std::string &domain,
                                       linphone::LogLevel level, const std::string &message)
{
    const QString text = QString::fromStdString(message);
    if (text.contains(QLatin1String("Address already in use")))
        m_addressInUse = true;
    if (!(m_levelMask & unsigned(level)) || !m_lineSlot)
        return;
    if (!m_messageLogging && isMessageDump(domain, text))
        return;
    // Every stack line is a trace line of the engine, whatever the stack's own level.
    m_lineSlot(0, QString::fromStdString(domain), withoutLineEnd(text));
}

bool CVoLogWriter::isMessageDump(const std::string &domain, const QString &message) const
{
    static const QRegularExpression dump(
        QStringLiteral("^channel \\[[^\\]]*\\]: (message sent to|received \\[\\d+\\] new bytes from) "));
    return domain == "belle-sip" && dump.match(message).hasMatch();
}
