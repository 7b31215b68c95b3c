/*
 * Learns why the engine's transfers fail from the SIP traffic the request gate passes on, keyed by
 * Call-ID. noteResponse records a REFER's final refusal, and answers() records a NOTIFY whose
 * sipfrag body reports a final failure; failure() returns either text. A NOTIFY reporting success
 * for a dialog marked by giveUp is answered 200 here and kept from the stack. start() and forget()
 * clear both the failure text and the mark.
 */
#include "transferwatch.h"

#include "sipwords.h"
#include "stacktext.h"

#include <belle-sip/belle-sip.h>
#include <strings.h>

namespace {

// Case-insensitive match that treats a missing value as no match, so absent headers need no
// separate check.
bool isNamed(const char *value, const char *name)
{
    return value && strcasecmp(value, name) == 0;
}

// The status line a NOTIFY of a transfer carries ("SIP/2.0 603 Decline"):
// its code, and its phrase in `phrase`; 0 when the body holds none.
int sipfragStatus(belle_sip_message_t *message, QString &phrase)
{
    auto *type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    const char *body = belle_sip_message_get_body(message);
    if (!type || !body || !isNamed(belle_sip_header_content_type_get_type(type), "message")
        || !isNamed(belle_sip_header_content_type_get_subtype(type), "sipfrag"))
        return 0;
    // Only the body's first line counts; trimmed drops a trailing carriage return.
    const QByteArray line =
        QByteArray(body, int(belle_sip_message_get_body_size(message))).split('\n').value(0).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 2 || !parts.at(0).startsWith("SIP/"))
        return 0;
    bool ok = false;
    const int status = parts.at(1).toInt(&ok);
    if (!ok || status < 100 || status > 699)
        return 0;
    // Example: "SIP/2.0 603 Decline" splits into "SIP/2.0" and "603", so the phrase starts at 7 +
    // 3 + 2 = 12 and reads "Decline"; with no phrase it is empty.
    phrase = QString::fromUtf8(line.mid(parts.at(0).size() + parts.at(1).size() + 2));
    return status;
}

QString statusText(int status, const QString &phrase)
{
    // Gives "603 Decline", or just "603" when the phrase is empty.
    return phrase.isEmpty() ? QString::number(status) : QString::number(status) + QLatin1Char(' ') + phrase;
}

} // namespace

namespace softphone {

TransferWatch::TransferWatch(LogSlot log)
    : m_log(std::move(log))
{
}

// A REFER the party refuses outright; a challenge is answered by the stack.
void TransferWatch::noteResponse(belle_sip_message_t *response)
{
    auto *cseq = belle_sip_message_get_header_by_type(response, belle_sip_header_cseq_t);
    const int status = belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(response));
    // Below 300 nothing failed, so provisional and success answers are skipped along with the two
    // challenge codes.
    if (!cseq || !isNamed(belle_sip_header_cseq_get_method(cseq), "REFER") || status < 300 || status == 401
        || status == 407)
        return;
    const QString sipCallId = StackText::callId(response);
    if (sipCallId.isEmpty())
        return;
    const char *phrase = belle_sip_response_get_reason_phrase(BELLE_SIP_RESPONSE(response));
    // A later failure of the same Call-ID replaces the earlier text.
    m_failures.insert(sipCallId, QString::fromLatin1(SipWords::TransferRefused)
                                     .arg(statusText(status, phrase ? QString::fromUtf8(phrase) : QString())));
}

bool TransferWatch::answers(belle_sip_provider *provider, belle_sip_request_t *request)
{
    auto *message = BELLE_SIP_MESSAGE(request);
    auto *event = belle_sip_message_get_header_by_type(message, belle_sip_header_event_t);
    if (!isNamed(belle_sip_request_get_method(request), "NOTIFY") || !event
        || !isNamed(belle_sip_header_event_get_package_name(event), "refer"))
        return false;
    QString phrase;
    const int status = sipfragStatus(message, phrase);
    const QString sipCallId = StackText::callId(message);
    if (status == 0 || sipCallId.isEmpty())
        return false;
    // A final failure is recorded but still returns false, so the stack reads it too.
    if (status >= 300) {
        noteNotify(sipCallId, status, phrase);
        return false;
    }
    // Progress reports, and successes of transfers the engine still waits for, go on to the stack.
    if (status < 200 || !m_givenUp.contains(sipCallId))
        return false;
    // The request counts as answered even when no response could be built, so the stack never
    // reads it.
    belle_sip_response_t *response = belle_sip_response_create_from_request(request, 200);
    if (response)
        belle_sip_provider_send_response(provider, response);
    m_log(QLatin1String(SipWords::LateTransferReport)
          + QStringLiteral(", Call-ID: %1 (%2)").arg(sipCallId, statusText(status, phrase)));
    return true;
}

void TransferWatch::noteNotify(const QString &sipCallId, int status, const QString &phrase)
{
    m_failures.insert(sipCallId, QString::fromLatin1(SipWords::TransferTargetRefused).arg(statusText(status, phrase)));
}

void TransferWatch::start(const QString &sipCallId)
{
    m_failures.remove(sipCallId);
    m_givenUp.remove(sipCallId);
}

QString TransferWatch::failure(const QString &sipCallId) const
{
    return m_failures.value(sipCallId);
}

// An empty Call-ID is never marked, so answers() cannot match it.
void TransferWatch::giveUp(const QString &sipCallId)
{
    if (!sipCallId.isEmpty())
        m_givenUp.insert(sipCallId);
}

void TransferWatch::forget(const QString &sipCallId)
{
    m_failures.remove(sipCallId);
    m_givenUp.remove(sipCallId);
}

} // namespace softphone
