#include "unansweredoffer.h"

#include <belle-sip/belle-sip.h>
#include <cstring>
#include <strings.h>

// The stack's own, exported though not in its public headers.
extern "C" belle_sip_client_transaction_t *
belle_sip_provider_find_matching_client_transaction(belle_sip_provider_t *provider, belle_sip_response_t *response);

namespace softphone {

namespace {

constexpr int MaxForwards = 70;
// Far more dialogs than a day of such answers brings.
constexpr int MaxRemembered = 256;

bool carriesAnswer(belle_sip_message_t *message)
{
    if (belle_sip_message_get_body_size(message) == 0)
        return false;
    auto *type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    const char *kind = type ? belle_sip_header_content_type_get_type(type) : nullptr;
    const char *subtype = type ? belle_sip_header_content_type_get_subtype(type) : nullptr;
    // A multipart body may hold it: the stack looks there.
    return kind && subtype
        && ((strcasecmp(kind, "application") == 0 && strcasecmp(subtype, "sdp") == 0)
            || strcasecmp(kind, "multipart") == 0);
}

template <typename Object> Object *copyOf(const void *object)
{
    return object ? static_cast<Object *>(static_cast<void *>(belle_sip_object_clone(BELLE_SIP_OBJECT(object))))
                  : nullptr;
}

// A request of the answer's dialog: to the party's contact (else where the
// INVITE went), through the routes the answer recorded, in their reverse
// order, else through the INVITE's own routes.
belle_sip_request_t *dialogRequest(const char *method, unsigned int cseq, belle_sip_request_t *invite,
                                   belle_sip_message_t *answer)
{
    auto *contact = belle_sip_message_get_header_by_type(answer, belle_sip_header_contact_t);
    const belle_sip_uri_t *target =
        contact ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(contact)) : nullptr;
    if (!target)
        target = belle_sip_request_get_uri(invite);
    auto *callId = belle_sip_message_get_header_by_type(answer, belle_sip_header_call_id_t);
    auto *from = belle_sip_message_get_header_by_type(answer, belle_sip_header_from_t);
    auto *to = belle_sip_message_get_header_by_type(answer, belle_sip_header_to_t);
    if (!target || !callId || !from || !to)
        return nullptr;
    belle_sip_request_t *request =
        belle_sip_request_create(copyOf<belle_sip_uri_t>(target), method, copyOf<belle_sip_header_call_id_t>(callId),
                                 belle_sip_header_cseq_create(cseq, method), copyOf<belle_sip_header_from_t>(from),
                                 copyOf<belle_sip_header_to_t>(to), belle_sip_header_via_new(), MaxForwards);
    // Over a connection a message without one has no end.
    belle_sip_message_add_header(BELLE_SIP_MESSAGE(request),
                                 BELLE_SIP_HEADER(belle_sip_header_content_length_create(0)));
    const belle_sip_list_t *recorded = belle_sip_message_get_headers(answer, BELLE_SIP_RECORD_ROUTE);
    if (!recorded)
        belle_sip_message_add_headers(BELLE_SIP_MESSAGE(request),
                                      belle_sip_message_get_headers(BELLE_SIP_MESSAGE(invite), BELLE_SIP_ROUTE));
    for (const belle_sip_list_t *item = recorded; item; item = item->next) {
        auto *route = static_cast<belle_sip_object_t *>(item->data);
        if (BELLE_SIP_OBJECT_IS_INSTANCE_OF(route, belle_sip_header_address_t))
            belle_sip_message_add_first(
                BELLE_SIP_MESSAGE(request),
                BELLE_SIP_HEADER(belle_sip_header_route_create(BELLE_SIP_HEADER_ADDRESS(route))));
    }
    // The credentials the INVITE carried hold for its ACK.
    for (const char *name : {BELLE_SIP_AUTHORIZATION, BELLE_SIP_PROXY_AUTHORIZATION}) {
        if (const belle_sip_list_t *given = belle_sip_message_get_headers(BELLE_SIP_MESSAGE(invite), name);
            given && strcmp(method, "ACK") == 0)
            belle_sip_message_add_headers(BELLE_SIP_MESSAGE(request), given);
    }
    return request;
}

void send(belle_sip_provider_t *provider, belle_sip_request_t *request)
{
    if (!request)
        return;
    belle_sip_object_ref(request);
    belle_sip_provider_send_request(provider, request);
    belle_sip_object_unref(request);
}

// Why the stack cannot take a call up from `response`, a 2xx to its INVITE:
// without an answer it gives the call up; without a Contact it has no target
// for the dialog, acknowledges nothing and leaves the call connecting.
QString unusable(belle_sip_message_t *response)
{
    if (!carriesAnswer(response))
        return QStringLiteral("no answer to the call's offer");
    if (!belle_sip_message_get_header_by_type(response, belle_sip_header_contact_t))
        return QStringLiteral("no Contact to reach the party");
    return QString();
}

} // namespace

QString UnansweredOffer::end(belle_sip_provider_t *provider, belle_sip_message_t *response, int status)
{
    auto *answer = BELLE_SIP_RESPONSE(response);
    const int code = belle_sip_response_get_status_code(answer);
    auto *cseq = belle_sip_message_get_header_by_type(response, belle_sip_header_cseq_t);
    if (!provider || code < 200 || code >= 300 || !cseq || strcmp(belle_sip_header_cseq_get_method(cseq), "INVITE") != 0)
        return QString();
    const QString reason = unusable(response);
    if (reason.isEmpty())
        return reason;
    belle_sip_client_transaction_t *transaction = belle_sip_provider_find_matching_client_transaction(provider, answer);
    belle_sip_request_t *invite =
        transaction ? belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction)) : nullptr;
    auto *asked =
        invite ? belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(invite), belle_sip_header_to_t) : nullptr;
    // A new call's offer only: a re-INVITE's answer the stack takes back itself.
    if (!invite || !asked || belle_sip_header_to_get_tag(asked)
        || belle_sip_message_get_body_size(BELLE_SIP_MESSAGE(invite)) == 0)
        return QString();
    auto *to = belle_sip_message_get_header_by_type(response, belle_sip_header_to_t);
    const char *tag = to ? belle_sip_header_to_get_tag(to) : nullptr;
    const unsigned int number = belle_sip_header_cseq_get_seq_number(cseq);
    send(provider, dialogRequest("ACK", number, invite, response));
    const QByteArray dialog = QByteArray(belle_sip_header_call_id_get_call_id(
                                  belle_sip_message_get_header_by_type(response, belle_sip_header_call_id_t)))
        + ';' + (tag ? tag : "");
    if (!m_ended.contains(dialog)) {
        if (m_ended.size() >= MaxRemembered)
            m_ended.clear();
        m_ended.insert(dialog);
        send(provider, dialogRequest("BYE", number + 1, invite, response));
    }
    belle_sip_response_set_status_code(answer, status);
    return reason;
}

} // namespace softphone
