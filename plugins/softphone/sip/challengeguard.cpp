/*
 * Screens 401 and 407 challenges to the engine's own requests before the stack reads them. A
 * REGISTER outside a dialog only adds its challenge's realms to m_registrarRealms under the From
 * identity, so the registrar must have challenged a REGISTER before any other challenge for that
 * identity can pass. Every other challenge goes through refusal; a refused one is logged and
 * turned into a 403, and a refused initial INVITE is also reported through the Refused slot.
 */
#include "challengeguard.h"

#include "sipwords.h"
#include "stacktext.h"

#include <belle-sip/belle-sip.h>

// The stack's own, exported though not in its public headers.
extern "C" belle_sip_client_transaction_t *
belle_sip_provider_find_matching_client_transaction(belle_sip_provider_t *provider, belle_sip_response_t *response);

namespace {

// Far more requests than a phone has waiting for an answer at once.
constexpr int MaxAnsweredKept = 256;
constexpr int MaxRealmChars = 128;
constexpr int Forbidden = 403;

QStringList realmsOf(belle_sip_message_t *response)
{
    QStringList realms;
    for (const char *name : {BELLE_SIP_WWW_AUTHENTICATE, BELLE_SIP_PROXY_AUTHENTICATE}) {
        for (const belle_sip_list_t *item = belle_sip_message_get_headers(response, name); item; item = item->next) {
            // One the stack could not read counts as no realm.
            const bool read = BELLE_SIP_OBJECT_IS_INSTANCE_OF(item->data, belle_sip_header_www_authenticate_t);
            const char *realm = read
                ? belle_sip_header_www_authenticate_get_realm(BELLE_SIP_HEADER_WWW_AUTHENTICATE(item->data))
                : nullptr;
            // Each header adds an entry, an empty one when no realm was read, so realms is empty
            // only when no challenge header exists, and an empty realm must match one the
            // registrar sent.
            realms << QString::fromUtf8(realm ? realm : "").left(MaxRealmChars);
        }
    }
    return realms;
}

QString identityOf(belle_sip_request_t *request)
{
    auto *from = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_from_t);
    belle_sip_uri_t *uri = from ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(from)) : nullptr;
    if (!uri)
        return QString();
    const char *user = belle_sip_uri_get_user(uri);
    return QString::fromUtf8(user ? user : "") + QLatin1Char('@') + QString::fromUtf8(belle_sip_uri_get_host(uri));
}

// "Call-ID CSeq method" of a request, `back` numbers before its own CSeq.
QString requestKey(belle_sip_message_t *message, int back = 0)
{
    auto *cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
    if (!cseq)
        return QString();
    // For Call-ID abc and CSeq 5 INVITE this gives "abc 5 INVITE"; with back 1 it gives "abc 4
    // INVITE".
    return QStringLiteral("%1 %2 %3")
        .arg(softphone::StackText::callId(message))
        .arg(qint64(belle_sip_header_cseq_get_seq_number(cseq)) - back)
        .arg(QString::fromUtf8(belle_sip_header_cseq_get_method(cseq)));
}

} // namespace

namespace softphone {

ChallengeGuard::ChallengeGuard(LogSlot log, Refused refused)
    : m_log(std::move(log))
    , m_refused(std::move(refused))
{
}

void ChallengeGuard::check(belle_sip_provider_t *provider, belle_sip_message_t *message, const QString &source)
{
    auto *response = BELLE_SIP_RESPONSE(message);
    const int status = belle_sip_response_get_status_code(response);
    if (status != 401 && status != 407)
        return;
    belle_sip_client_transaction_t *transaction =
        belle_sip_provider_find_matching_client_transaction(provider, response);
    // The stack drops an answer to no request of its own.
    if (!transaction)
        return;
    belle_sip_request_t *request = belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction));
    const QString method = QString::fromUtf8(belle_sip_request_get_method(request));
    auto *to = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_to_t);
    // A To tag means the request belongs to an established dialog.
    const bool inDialog = to && belle_sip_header_to_get_tag(to);
    const QString identity = identityOf(request);
    const QStringList realms = realmsOf(message);
    // Returning without touching the status leaves every registrar challenge for the stack to
    // answer; realms are only ever added, never removed.
    if (method == QLatin1String("REGISTER") && !inDialog) {
        for (const QString &realm : realms)
            m_registrarRealms[identity].insert(realm);
        return;
    }
    // The stack sends a challenged request again with the next CSeq.
    const QString why = refusal(message, method, inDialog, identity, realms, requestKey(message, 1));
    if (why.isEmpty()) {
        noteAnswered(requestKey(message));
        return;
    }
    m_log(QStringLiteral("SIP response %1 to %2 <%3> from %4 (realm \"%5\"): not answered, %6")
              .arg(status)
              .arg(method, QString::fromUtf8(StackText::of(belle_sip_request_get_uri(request))), source,
                   realms.join(QStringLiteral("\", \"")), why));
    // Rewriting the status in place makes the stack treat the challenge as a final failure rather
    // than answer it.
    belle_sip_response_set_status_code(response, Forbidden);
    if (method == QLatin1String("INVITE") && !inDialog)
        m_refused(StackText::callId(message), status, QString::fromLatin1(SipWords::ChallengeNotAnswered).arg(why));
}

QString ChallengeGuard::refusal(belle_sip_message_t *response, const QString &method, bool inDialog,
                                const QString &identity, const QStringList &realms, const QString &resent) const
{
    // The checks run in this order, so a 401 inside a dialog is reported as a dialog refusal.
    if (inDialog)
        return QStringLiteral("a %1 inside a call is answered by its party, not by the account's servers").arg(method);
    if (belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(response)) == 401)
        return QStringLiteral("a 401 to a %1 comes from the party called, not from the account's proxy").arg(method);
    // An identity whose registrar never challenged gets an empty set, so every realm it is
    // challenged in is refused.
    const QSet<QString> known = m_registrarRealms.value(identity);
    if (realms.isEmpty())
        return QStringLiteral("it names no realm");
    for (const QString &realm : realms) {
        if (!known.contains(realm))
            return QStringLiteral("realm \"%1\" is not the registrar's").arg(realm);
    }
    if (m_answered.contains(resent))
        return QStringLiteral("the request was answered once already");
    return QString();
}

void ChallengeGuard::noteAnswered(const QString &request)
{
    m_answered << request;
    // Only the newest 256 keys are kept; once a key drops out, a challenge to that request's
    // resend is no longer seen as a repeat.
    if (m_answered.size() > MaxAnsweredKept)
        m_answered.removeFirst();
}

} // namespace softphone
