#ifndef CHALLENGEGUARD_H
#define CHALLENGEGUARD_H

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

struct _belle_sip_message;
struct belle_sip_provider;

namespace softphone {

// Decides on a digest challenge (401, 407) answering one of the engine's
// requests, before the stack reads it: the stack answers any challenge whose
// realm it holds a password for, whoever sent it, and a digest answer over a
// nonce the sender chose lets it try passwords offline. Only the account's
// own servers are answered: a REGISTER's challenge (the registrar; its realm
// noted for the account), and a 407 to a request outside a dialog in that
// realm, once per request. Never a challenge inside a dialog (a BYE, a
// re-INVITE: the called party asks there), never a 401 to any other request
// (a user agent's challenge). A challenge refused reaches the stack as 403,
// and the request fails.
class ChallengeGuard
{
public:
    using LogSlot = std::function<void(const QString &line)>;
    // The call of a refused INVITE is to end with this status and remark.
    using Refused = std::function<void(const QString &sipCallId, int status, const QString &remark)>;

    ChallengeGuard(LogSlot log, Refused refused);

    // A response to one of the engine's requests, from `source` ("host:port").
    void check(belle_sip_provider *provider, _belle_sip_message *response, const QString &source);

private:
    // Why the challenge is not answered, or an empty text.
    QString refusal(_belle_sip_message *response, const QString &method, bool inDialog, const QString &identity,
                    const QStringList &realms, const QString &resent) const;
    void noteAnswered(const QString &request);

    LogSlot m_log;
    Refused m_refused;
    // The realms a registrar challenged each identity ("user@host") in.
    QHash<QString, QSet<QString>> m_registrarRealms;
    // Requests answered ("Call-ID CSeq method"), the oldest first.
    QStringList m_answered;
};

} // namespace softphone

#endif // CHALLENGEGUARD_H
