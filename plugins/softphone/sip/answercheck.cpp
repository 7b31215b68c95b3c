#include "answercheck.h"

#include <QByteArray>
#include <QByteArrayList>

#include <belle-sip/belle-sip.h>
#include <algorithm>
#include <cstring>
#include <strings.h>

namespace softphone {

namespace {

constexpr int Unauthorized = 401;
constexpr int ProxyAuthenticationRequired = 407;
constexpr int IntervalTooBrief = 422;
constexpr int Trying = 100;
constexpr int FirstFinal = 200;
// RFC 3262's range of a reliable answer's sequence number.
constexpr qint64 MaxRseq = 2147483647;
// A session interval from the smallest RFC 4028 allows to a day: the stack
// sends the INVITE again with whatever the answer names.
constexpr int MinSessionSeconds = 90;
constexpr int MaxSessionSeconds = 86400;

bool isText(const char *value)
{
    return value && *value;
}

// Every challenge of one kind: of its own type (one the parser could not read
// is kept as text, which the stack would read as a challenge), Digest, with a realm and a nonce.
QString checkChallenges(belle_sip_message_t *response, const char *name)
{
    for (const belle_sip_list_t *item = belle_sip_message_get_headers(response, name); item; item = item->next) {
        auto *header = static_cast<belle_sip_object_t *>(item->data);
        if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_www_authenticate_t))
            return QStringLiteral("%1 header that cannot be read").arg(QLatin1String(name));
        auto *challenge = BELLE_SIP_HEADER_WWW_AUTHENTICATE(header);
        const char *scheme = belle_sip_header_www_authenticate_get_scheme(challenge);
        if (!scheme || strcasecmp(scheme, "Digest") != 0)
            return QStringLiteral("%1 header of a scheme other than Digest").arg(QLatin1String(name));
        if (!isText(belle_sip_header_www_authenticate_get_realm(challenge)))
            return QStringLiteral("%1 header without a realm").arg(QLatin1String(name));
        if (!isText(belle_sip_header_www_authenticate_get_nonce(challenge)))
            return QStringLiteral("%1 header without a nonce").arg(QLatin1String(name));
    }
    return QString();
}

QString checkMinSe(belle_sip_message_t *response)
{
    belle_sip_header_t *header = belle_sip_message_get_header(response, BELLE_SIP_SESSION_EXPIRES_MSE);
    const char *value = header ? belle_sip_header_get_unparsed_value(header) : nullptr;
    if (!value)
        return QStringLiteral("422 without a Min-SE header");
    bool number = false;
    const int seconds = QByteArray(value).split(';').value(0).trimmed().toInt(&number);
    if (!number || seconds < MinSessionSeconds || seconds > MaxSessionSeconds)
        return QStringLiteral("422 whose Min-SE is not a number of seconds from %1 to %2")
            .arg(MinSessionSeconds)
            .arg(MaxSessionSeconds);
    return QString();
}

bool asksForAcknowledgement(belle_sip_message_t *response)
{
    for (const belle_sip_list_t *item = belle_sip_message_get_headers(response, BELLE_SIP_REQUIRE); item;
         item = item->next) {
        auto *header = static_cast<belle_sip_object_t *>(item->data);
        if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_require_t))
            continue;
        for (const belle_sip_list_t *option = belle_sip_header_require_get_require(BELLE_SIP_HEADER_REQUIRE(header));
             option; option = option->next) {
            if (strcmp(static_cast<const char *>(option->data), "100rel") == 0)
                return true;
        }
    }
    return false;
}

// The stack acknowledges a reliable provisional answer with the number its
// RSeq holds, read by strtol without asking whether there is any text.
QString checkRseq(belle_sip_message_t *response, int status)
{
    if (!asksForAcknowledgement(response))
        return QString();
    const belle_sip_list_t *numbers = belle_sip_message_get_headers(response, "RSeq");
    const char *value =
        numbers ? belle_sip_header_get_unparsed_value(static_cast<belle_sip_header_t *>(numbers->data)) : nullptr;
    if (!isText(value))
        return QStringLiteral("reliable %1 without an RSeq").arg(status);
    const QByteArray text = QByteArray(value).trimmed();
    const bool digits = std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
    bool number = false;
    const qint64 rseq = text.toLongLong(&number);
    if (!digits || !number || rseq < 1 || rseq > MaxRseq || numbers->next)
        return QStringLiteral("reliable %1 whose RSeq is not one number from 1 to %2").arg(status).arg(MaxRseq);
    return QString();
}

// The stack copies the headers of the remote target's URI into its ACK, and
// aborts routing an ACK that holds a Route made so.
QString checkTarget(belle_sip_message_t *response)
{
    for (const belle_sip_list_t *item = belle_sip_message_get_headers(response, BELLE_SIP_CONTACT); item;
         item = item->next) {
        auto *header = static_cast<belle_sip_object_t *>(item->data);
        if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_address_t))
            continue;
        belle_sip_uri_t *uri = belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(header));
        if (uri && belle_sip_uri_get_header_names(uri))
            return QStringLiteral("2xx whose Contact carries URI headers");
    }
    return QString();
}

} // namespace

QString AnswerCheck::check(belle_sip_message_t *response)
{
    const int status = belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(response));
    if (status >= 200 && status < 300)
        return checkTarget(response);
    if (status == Unauthorized || status == ProxyAuthenticationRequired) {
        const QString bad = checkChallenges(response, BELLE_SIP_WWW_AUTHENTICATE);
        return bad.isEmpty() ? checkChallenges(response, BELLE_SIP_PROXY_AUTHENTICATE) : bad;
    }
    if (status == IntervalTooBrief)
        return checkMinSe(response);
    if (status > Trying && status < FirstFinal)
        return checkRseq(response, status);
    return QString();
}

} // namespace softphone
