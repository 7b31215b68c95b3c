#ifndef CVOLOGWRITER_H
#define CVOLOGWRITER_H

#include <linphone++/logging_service_listener.hh>

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class QThread;

// The stack's log writer: every log entry of the stack that passes the
// configured level reaches the attached slot with the stack part that wrote it
// ("belle-sip", "liblinphone", ...) as the writer. The stack logs on several
// threads: lines of the attaching thread reach the slot directly, lines of
// other threads under a lock that detach() also takes, so that no line reaches
// an engine that has detached.
class CVoLogWriter : public linphone::LoggingServiceListener
{
public:
    using LineSlot = std::function<void(int level, const QString &writtenBy, const QString &message)>;

    // The one writer of the process. The stack walks its listener list from
    // several threads, so the writer is added once and never removed.
    static std::shared_ptr<CVoLogWriter> instance();

    // `logLevel` is the engine's 0 (fatal only) to 6 (everything).
    void attach(int logLevel, bool messageLogging, LineSlot slot);
    void detach();
    // A bind of a SIP transport failed because the address is in use.
    bool addressInUseSeen() const { return m_addressInUse; }

    void onLogMessageWritten(const std::shared_ptr<linphone::LoggingService> &logService, const std::string &domain,
                             linphone::LogLevel level, const std::string &message) override;

private:
    bool passes(const std::string &domain, linphone::LogLevel level, const QString &message) const;

    mutable std::recursive_mutex m_mutex;
    unsigned int m_levelMask = 0;
    bool m_messageLogging = false;
    LineSlot m_slot;
    QThread *m_owner = nullptr;
    std::atomic<bool> m_addressInUse{false};
};

#endif // CVOLOGWRITER_H
