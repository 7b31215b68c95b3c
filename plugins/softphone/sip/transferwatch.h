#ifndef TRANSFERWATCH_H
#define TRANSFERWATCH_H

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

struct _belle_sip_message;
struct _belle_sip_request;
struct belle_sip_provider;

namespace softphone {

// Reads the party's answers to the engine's transfers as the request gate
// lets them through, keyed by the SIP Call-ID of the transferred call: the
// stack tells only that a transfer failed, not why, and ends the call on any
// NOTIFY that reports it made, also one the engine no longer waits for.
class TransferWatch
{
public:
    using LogSlot = std::function<void(const QString &line)>;

    explicit TransferWatch(LogSlot log);

    // From the gate: a response the stack is about to read.
    void noteResponse(_belle_sip_message *response);
    // From the gate: true when the request was answered here (a NOTIFY of a
    // transfer given up that reports it made) and must not reach the stack.
    bool answers(belle_sip_provider *provider, _belle_sip_request *request);

    // From the engine: a transfer of the dialog starts; what was known of an
    // earlier one goes.
    void start(const QString &sipCallId);
    // Why the dialog's transfer failed, as the party answered; empty when it did not say.
    QString failure(const QString &sipCallId) const;
    // The engine has told the agent the transfer was not made: the call stays
    // whatever the party reports later.
    void giveUp(const QString &sipCallId);
    // The dialog has ended.
    void forget(const QString &sipCallId);

private:
    void noteNotify(const QString &sipCallId, int status, const QString &phrase);

    LogSlot m_log;
    QHash<QString, QString> m_failures;
    QSet<QString> m_givenUp;
};

} // namespace softphone

#endif // TRANSFERWATCH_H
