/*
 * Routes the stack's log lines into the engine's log through one process-wide writer registered
 * with the stack's logging service. attach sets the level mask, whether SIP message dumps pass,
 * the slot and its owner thread; detach clears the slot so later lines are dropped. Each line is
 * filtered by level and by the belle-sip dump pattern, stripped of trailing line ends and handed
 * on at level 0. Any line containing "Address already in use" sets a flag, whatever the filter.
 */
#include "cvologwriter.h"

#include <linphone++/logging_service.hh>

#include <QRegularExpression>
#include <QThread>

namespace {

// Builds a cumulative mask: 0 keeps only Fatal and each step adds the next more verbose level, so
// 2 gives Fatal, Error and Warning, and 5 or more gives all six.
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
    // Loops so that a mixed ending such as "\r\n" loses both characters.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

bool isMessageDump(const std::string &domain, const QString &message)
{
    // Compiled once; matches belle-sip channel lines that report a message sent or a count of new
    // bytes received.
    static const QRegularExpression dump(
        QStringLiteral("^channel \\[[^\\]]*\\]: (message sent to|received \\[\\d+\\] new bytes from) "));
    return domain == "belle-sip" && dump.match(message).hasMatch();
}

} // namespace

std::shared_ptr<CVoLogWriter> CVoLogWriter::instance()
{
    // A function-local static, so the writer is created and added as a listener only on the first
    // call, even if several threads call at once.
    static const std::shared_ptr<CVoLogWriter> writer = [] {
        auto created = std::make_shared<CVoLogWriter>();
        // Held for the whole process: the stack's wrapper of its logging
        // service must not be torn down while other threads log through it.
        static auto *service = new std::shared_ptr<linphone::LoggingService>(linphone::LoggingService::get());
        (*service)->addListener(created);
        return created;
    }();
    return writer;
}

void CVoLogWriter::attach(int logLevel, bool messageLogging, LineSlot slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_levelMask = maskForLevel(logLevel);
    m_messageLogging = messageLogging;
    m_slot = std::move(slot);
    m_owner = QThread::currentThread();
    // Cleared on each attach so the flag reflects only lines logged since.
    m_addressInUse = false;
    // Errors are always collected, so that a failed bind is seen whatever the level.
    linphone::LoggingService::get()->setLogLevelMask(m_levelMask | unsigned(linphone::LogLevel::Error)
                                                     | unsigned(linphone::LogLevel::Fatal));
}

void CVoLogWriter::detach()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_slot = nullptr;
    m_owner = nullptr;
}

void CVoLogWriter::onLogMessageWritten(const std::shared_ptr<linphone::LoggingService> &, const std::string &domain,
                                       linphone::LogLevel level, const std::string &message)
{
    const QString text = QString::fromStdString(message);
    // Checked before the slot and level tests, so a failed bind is noticed even with no slot
    // attached or a level that drops Error lines.
    if (text.contains(QLatin1String("Address already in use")))
        m_addressInUse = true;
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (!m_slot || !passes(domain, level, text))
        return;
    const QString writtenBy = QString::fromStdString(domain);
    // Every stack line is a trace line of the engine, whatever the stack's own level.
    if (QThread::currentThread() != m_owner) {
        // Off the owner thread the slot runs under the mutex, so detach on the owner thread cannot
        // clear it mid-call.
        m_slot(0, writtenBy, withoutLineEnd(text));
        return;
    }
    // On the owner thread the slot is copied and the lock released first, so a slot that attaches,
    // detaches or logs again does not run under the lock.
    const LineSlot slot = m_slot;
    lock.unlock();
    slot(0, writtenBy, withoutLineEnd(text));
}

bool CVoLogWriter::passes(const std::string &domain, linphone::LogLevel level, const QString &message) const
{
    // Error lines reach here at level 0 only because attach widens the stack's mask for the bind
    // check; this test drops them.
    if (!(m_levelMask & unsigned(level)))
        return false;
    return m_messageLogging || !isMessageDump(domain, message);
}
