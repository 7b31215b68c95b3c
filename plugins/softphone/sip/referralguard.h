#ifndef REFERRALGUARD_H
#define REFERRALGUARD_H

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

struct _belle_sip_request;
struct _belle_sip_uri;

namespace softphone {

// Decides on a REFER a call's party sends, before the stack acts on it (the
// stack accepts every REFER and dials its target, holding the call). A caller
// of an incoming call may not make the agent's phone dial anything. On the
// agent's own calls and transfer legs the stack's handling stays, but the
// target goes through the dial rules and to the account's own domain, as any
// number the agent dials.
class ReferralGuard
{
public:
    // The engine's call of a dialog.
    struct Dialog
    {
        bool known = false;
        bool incoming = false;
        QUuid callId;
        // The account's domain, "host" or "host:port", and its transport (1 UDP, 2 TCP, 3 TLS).
        QString domain;
        // Where the account's own calls are addressed ("host" or "host:port").
        QString dialHost;
        int transportType = 1;
    };
    using FindDialog = std::function<Dialog(const QString &sipCallId)>;
    // The dial rules: cleans the number in place; false when it may not be dialled.
    using DialRule = std::function<bool(QString &number)>;
    using LogSlot = std::function<void(const QString &line)>;

    ReferralGuard(FindDialog findDialog, DialRule dialRule, LogSlot log);

    // Empty when the stack may act on the REFER (its target rewritten as it
    // will be dialled); otherwise why it is declined.
    QString check(_belle_sip_request *request) const;
    // The engine's call of a SIP Call-ID (not known when it has none).
    Dialog dialogOf(const QString &sipCallId) const;
    // Whether the agent's own call of `dialog` may be sent to `uri` (a
    // `target`, as the reason names it): empty when it may (`uri` rewritten
    // to where it will go, `dropped` the names of its URI headers that go),
    // otherwise why not.
    QString admitTarget(_belle_sip_uri *uri, const Dialog &dialog, const QString &target, QStringList &dropped) const;

private:
    FindDialog m_findDialog;
    DialRule m_dialRule;
    LogSlot m_log;
};

} // namespace softphone

#endif // REFERRALGUARD_H
