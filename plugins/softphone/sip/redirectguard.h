#ifndef REDIRECTGUARD_H
#define REDIRECTGUARD_H

#include <QString>
#include <QUuid>

#include <functional>

struct _belle_sip_message;
struct _belle_sip_request;
struct belle_sip_provider;

namespace softphone {

class ReferralGuard;

// Decides on a redirect (3xx) answering one of the engine's requests, before
// the stack reads it: the stack follows a 301 or 302 at once, to any host and
// number its Contact names. The agent's own call is followed only to a target
// the REFER guard lets through (the dial rules, the account's domain through
// its proxy); any other redirect is not followed and the request fails.
class RedirectGuard
{
public:
    using LogSlot = std::function<void(const QString &line)>;
    // The call is to end with this status and remark, once the stack has failed it.
    using Refused = std::function<void(const QUuid &callId, int status, const QString &remark)>;
    // The stack followed the call's redirect: the new INVITE's Call-ID.
    using Followed =
        std::function<void(const QUuid &callId, const QString &sipCallId, int status, const QString &remark)>;

    RedirectGuard(const ReferralGuard &guard, LogSlot log, Refused refused, Followed followed);
    ~RedirectGuard();
    RedirectGuard(const RedirectGuard &) = delete;
    RedirectGuard &operator=(const RedirectGuard &) = delete;

    // A response to one of the engine's requests, from `source` ("host:port").
    void check(belle_sip_provider *provider, _belle_sip_message *response, const QString &source);
    // The stack has acted on the response last checked.
    void dispatched();

private:
    void refuse(_belle_sip_message *response, const QUuid &callId, const QString &what, const QString &why);
    void forget();

    const ReferralGuard &m_guard;
    LogSlot m_log;
    Refused m_refused;
    Followed m_followed;
    // The INVITE the stack is about to send again elsewhere, with its Call-ID as it was.
    _belle_sip_request *m_following = nullptr;
    QUuid m_followingCall;
    QString m_formerCallId;
    int m_status = 0;
    QString m_remark;
};

} // namespace softphone

#endif // REDIRECTGUARD_H
