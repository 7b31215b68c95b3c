#ifndef CVOLOGWRITER_H
#define CVOLOGWRITER_H

#include <linphone++/logging_service_listener.hh>

#include <QString>

#include <atomic>
#include <functional>

// The stack's log writer: every log entry of the stack that passes the
// configured level reaches the installed slot with the stack part that wrote it
// ("belle-sip", "liblinphone", ...) as the writer. The stack logs on several
// threads, so the slot is called on whichever thread wrote the entry.
class CVoLogWriter : public linphone::LoggingServiceListener
{
public:
    using LineSlot = std::function<void(int level, const QString &writtenBy, const QString &message)>;

    // `logLevel` is the engine's 0 (fatal only) to 6 (everything).
    CVoLogWriter(int logLevel, bool messageLogging);

    void setLineSlot(LineSlot slot) { m_lineSlot = std::move(slot); }
    // The stack's level mask for `logLevel`, with errors always on so that a
    // failed bind is seen whatever the level.
    unsigned int stackMask() const;
    // A bind of a SIP transport failed because the address is in use.
    bool addressInUseSeen() const { return m_addressInUse; }

    void onLogMessageWritten(const std::shared_ptr<linphone::LoggingService> &logService, const std::string &domain,
                             linphone::LogLevel level, const std::string &message) override;

private:
    bool isMessageDump(const std::string &domain, const QString &message) const;

    unsigned int m_levelMask;
    bool m_messageLogging;
    LineSlot m_lineSlot;
    std::atomic<bool> m_addressInUse{false};
};

#endif // CVOLOGWRITER_H
