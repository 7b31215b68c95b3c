#include "redirectguard.h"

#include "referralguard.h"
#include "sipwords.h"
#include "stacktext.h"

#include <QStringList>

#include <belle-sip/belle-sip.h>

// The stack's own, exported though not in its public headers.
extern "C" belle_sip_client_transaction_t *
belle_sip_provider_find_matching_client_transaction(belle_sip_provider_t *provider, belle_sip_response_t *response);

namespace {

// A target as the agent is shown it: a party may write anything there.
constexpr int MaxTargetChars = 256;

QString shortId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).section(QLatin1Char('-'), 0, 0);
}

QString text(const void *object)
{
    return QString::fromUtf8(softphone::StackText::of(object)).left(MaxTargetChars);
}

// The URI the first Contact names, of any scheme (the stack keeps one it
// cannot read, a tel: one, as text).
QString contactText(belle_sip_message_t *message)
{
    belle_sip_header_t *header = belle_sip_message_get_header(message, BELLE_SIP_CONTACT);
    if (!header)
        return QStringLiteral("(none)");
    if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_contact_t)) {
        const QString value = QString::fromUtf8(belle_sip_header_get_unparsed_value(header)).trimmed();
        const int open = value.indexOf(QLatin1Char('<'));
        const int close = value.indexOf(QLatin1Char('>'), open + 1);
        return (open >= 0 && close > open ? value.mid(open + 1, close - open - 1) : value).left(MaxTargetChars);
    }
    auto *address = BELLE_SIP_HEADER_ADDRESS(header);
    if (belle_sip_uri_t *uri = belle_sip_header_address_get_uri(address))
        return text(uri);
    if (belle_generic_uri_t *uri = belle_sip_header_address_get_absolute_uri(address))
        return text(uri);
    return belle_sip_header_contact_is_wildcard(BELLE_SIP_HEADER_CONTACT(header)) ? QStringLiteral("*")
                                                                                  : QStringLiteral("(none)");
}

// Every Contact but `kept`.
void removeContacts(belle_sip_message_t *message, belle_sip_header_t *kept)
{
    const belle_sip_list_t *contacts = belle_sip_message_get_headers(message, BELLE_SIP_CONTACT);
    QList<belle_sip_header_t *> others;
    for (const belle_sip_list_t *item = contacts; item; item = item->next) {
        if (item->data != kept)
            others << static_cast<belle_sip_header_t *>(item->data);
    }
    for (belle_sip_header_t *header : qAsConst(others))
        belle_sip_message_remove_header_from_ptr(message, header);
}

bool inDialog(belle_sip_request_t *request)
{
    auto *to = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_to_t);
    return to && belle_sip_header_to_get_tag(to);
}

} // namespace

namespace softphone {

RedirectGuard::RedirectGuard(const ReferralGuard &guard, LogSlot log, Refused refused, Followed followed)
    : m_guard(guard)
    , m_log(std::move(log))
    , m_refused(std::move(refused))
    , m_followed(std::move(followed))
{
}

RedirectGuard::~RedirectGuard()
{
    forget();
}

void RedirectGuard::check(belle_sip_provider_t *provider, belle_sip_message_t *message, const QString &source)
{
    forget();
    auto *response = BELLE_SIP_RESPONSE(message);
    const int status = belle_sip_response_get_status_code(response);
    if (status < 300 || status >= 400)
        return;
    belle_sip_client_transaction_t *transaction =
        belle_sip_provider_find_matching_client_transaction(provider, response);
    // The stack drops an answer to no request of its own.
    if (!transaction)
        return;
    belle_sip_request_t *request = belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction));
    const QString method = QString::fromUtf8(belle_sip_request_get_method(request));
    auto *contact = belle_sip_message_get_header_by_type(message, belle_sip_header_contact_t);
    const QString target = contactText(message);
    const QString what = QStringLiteral("%1 to <%2> redirected (%3) by %4 to <%5>")
                             .arg(method, text(belle_sip_request_get_uri(request)))
                             .arg(status)
                             .arg(source, target);
    ReferralGuard::Dialog dialog = m_guard.dialogOf(StackText::callId(message));
    if (method != QLatin1String("INVITE") || inDialog(request) || !dialog.known || dialog.incoming) {
        refuse(message, QUuid(), what, QStringLiteral("only the agent's own call is redirected"));
        return;
    }
    // The stack follows these two only.
    if (status != 301 && status != 302) {
        refuse(message, dialog.callId, what, QStringLiteral("the phone follows a 301 or 302 only"));
        return;
    }
    belle_sip_uri_t *uri = contact ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(contact)) : nullptr;
    // The stack sends the INVITE again to its Request-URI's host, without the
    // account's route: it goes where the agent's own calls are addressed.
    dialog.domain = dialog.dialHost;
    QStringList dropped;
    const QString refused = m_guard.admitTarget(uri, dialog, QStringLiteral("redirect target"), dropped);
    if (!refused.isEmpty()) {
        refuse(message, dialog.callId, what, refused);
        return;
    }
    // The stack would put a Replaces into the Request-URI.
    for (const belle_sip_list_t *item = belle_sip_uri_get_header_names(uri); item; item = item->next)
        dropped << QString::fromUtf8(static_cast<const char *>(item->data));
    for (const QString &name : qAsConst(dropped))
        belle_sip_uri_remove_header(uri, name.toUtf8().constData());
    removeContacts(message, BELLE_SIP_HEADER(contact));
    const QString followed = text(uri);
    m_log(QStringLiteral("Call %1: %2, followed as <%3>%4")
              .arg(shortId(dialog.callId), what, followed,
                   dropped.isEmpty()
                       ? QString()
                       : QStringLiteral(" (target URI headers dropped: %1)").arg(dropped.join(QStringLiteral(", ")))));
    // The stack sends the same INVITE again, under a new Call-ID.
    m_following = BELLE_SIP_REQUEST(belle_sip_object_ref(request));
    m_followingCall = dialog.callId;
    m_formerCallId = StackText::callId(message);
    m_status = status;
    m_remark = QString::fromLatin1(SipWords::CallRedirected).arg(followed);
}

// Without a Contact the stack still follows a 302, to the Contact of the
// call's last provisional answer: a redirect not followed reaches it as 300,
// which it never follows, and the request fails.
void RedirectGuard::refuse(belle_sip_message_t *response, const QUuid &callId, const QString &what, const QString &why)
{
    const QString target = contactText(response);
    const int status = belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(response));
    removeContacts(response, nullptr);
    belle_sip_response_set_status_code(BELLE_SIP_RESPONSE(response), 300);
    m_log(QStringLiteral("%1%2: not followed, %3")
              .arg(callId.isNull() ? QString() : QStringLiteral("Call %1: ").arg(shortId(callId)), what, why));
    if (!callId.isNull())
        m_refused(callId, status, QString::fromLatin1(SipWords::RedirectNotFollowed).arg(target));
}

void RedirectGuard::dispatched()
{
    if (!m_following)
        return;
    const QString sipCallId = StackText::callId(BELLE_SIP_MESSAGE(m_following));
    if (sipCallId != m_formerCallId && !sipCallId.isEmpty())
        m_followed(m_followingCall, sipCallId, m_status, m_remark);
    forget();
}

void RedirectGuard::forget()
{
    if (m_following)
        belle_sip_object_unref(m_following);
    m_following = nullptr;
    m_followingCall = QUuid();
    m_formerCallId.clear();
}

} // namespace softphone
