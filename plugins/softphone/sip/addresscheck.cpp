#include "addresscheck.h"

#include "headerline.h"
#include "sipwords.h"
#include "stackheaders.h"
#include "stacktext.h"

#include <belle-sip/belle-sip.h>
#include <cstring>
#include <strings.h>

namespace {

using Verdict = softphone::AddressCheck::Verdict;

constexpr int UnsupportedScheme = 416;
constexpr int BadRequest = 400;

// What each header the stack reads an address from may hold.
enum class Role {
    Target, // where the message goes: sip: or sips: only
    Identity, // who speaks or is meant: a tel: one is rewritten
};

struct AddressHeader {
    const char *name;
    Role role;
};

constexpr AddressHeader AddressHeaders[] = {
    {SipWords::FromHeader, Role::Identity},
    {SipWords::ToHeader, Role::Identity},
    {"Contact", Role::Target},
    {"Refer-To", Role::Identity},
    {"Referred-By", Role::Identity},
    {"Reply-To", Role::Identity},
    {"P-Asserted-Identity", Role::Identity},
    {"P-Preferred-Identity", Role::Identity},
    {"Diversion", Role::Identity},
    {"Record-Route", Role::Target},
    {"Service-Route", Role::Target},
    {"Path", Role::Target},
};

const AddressHeader *addressHeader(const char *name)
{
    for (const AddressHeader &header : AddressHeaders) {
        if (softphone::HeaderLine::is(name, header.name))
            return &header;
    }
    return nullptr;
}

// The digits of a tel: URI (visual separators dropped), or an empty text.
QByteArray telephoneNumber(const QString &uri)
{
    const QString number = uri.mid(4).section(QLatin1Char(';'), 0, 0).section(QLatin1Char('?'), 0, 0);
    QByteArray digits;
    for (const QChar c : number) {
        if (c.isDigit() || QStringLiteral("+*#ABCDabcd").contains(c))
            digits += char(c.toLatin1());
        else if (!QStringLiteral("-.()").contains(c))
            return QByteArray();
    }
    return digits == "+" ? QByteArray() : digits;
}

// A sip: URI's shape the stack reads: it takes the host for granted.
QString checkSipUri(const belle_sip_uri_t *uri, const QString &where)
{
    const char *host = belle_sip_uri_get_host(uri);
    if (!host || !*host)
        return QStringLiteral("%1 URI without a host").arg(where);
    const char *user = belle_sip_uri_get_user(uri);
    if (user && QString::fromUtf8(user).toUtf8() != QByteArray(user))
        return QStringLiteral("%1 URI user part is not UTF-8").arg(where);
    return QString();
}

// The host a tel: address is rewritten to: the one the message was sent to.
QByteArray homeHost(belle_sip_message_t *message)
{
    auto *to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
    const belle_sip_uri_t *uri = to ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(to)) : nullptr;
    if (uri && belle_sip_uri_get_host(uri))
        return belle_sip_uri_get_host(uri);
    if (belle_sip_message_is_request(message)) {
        const belle_sip_uri_t *target = belle_sip_request_get_uri(BELLE_SIP_REQUEST(message));
        if (target && belle_sip_uri_get_host(target))
            return belle_sip_uri_get_host(target);
    }
    return QByteArray();
}

// Checks one address; for a tel: identity, `telUri` and `sipUri` are the URI
// and the sip: form it is to be rewritten to.
Verdict checkAddress(const belle_sip_header_address_t *address, const AddressHeader &header, const QByteArray &home,
                     QByteArray &telUri, QByteArray &sipUri)
{
    const QString where = QLatin1String(header.name);
    if (const belle_sip_uri_t *uri = belle_sip_header_address_get_uri(address)) {
        const QString bad = checkSipUri(uri, where);
        return bad.isEmpty() ? Verdict{} : Verdict{BadRequest, bad};
    }
    belle_generic_uri_t *absolute = belle_sip_header_address_get_absolute_uri(address);
    if (!absolute)
        return {BadRequest, QStringLiteral("%1 header without an address").arg(where)};
    const char *scheme = belle_generic_uri_get_scheme(absolute);
    const QString uri = QString::fromUtf8(softphone::StackText::of(absolute));
    if (!scheme || strcasecmp(scheme, "tel") != 0 || header.role != Role::Identity)
        return {UnsupportedScheme,
                QStringLiteral("%1 URI scheme %2: is not supported")
                    .arg(where, scheme ? QString::fromUtf8(scheme).left(32) : QStringLiteral("(none)"))};
    const QByteArray number = telephoneNumber(uri);
    if (number.isEmpty() || home.isEmpty())
        return {BadRequest, QStringLiteral("%1 tel: URI without a number").arg(where)};
    telUri = uri.toUtf8();
    sipUri = "sip:" + number + '@' + home + ";user=phone";
    return {};
}

// The header again with `telUri` in its value replaced by `sipUri`, parsed
// afresh (the stack's own setter of an address's URI fails on one that held
// another scheme); false when it cannot be.
bool rewriteHeader(belle_sip_message_t *message, belle_sip_header_t *header, const QByteArray &telUri,
                   const QByteArray &sipUri)
{
    const QByteArray name = belle_sip_header_get_name(header);
    QByteArray value = belle_sip_header_get_unparsed_value(header);
    const int at = value.indexOf(telUri);
    if (at < 0)
        return false;
    value.replace(at, telUri.size(), sipUri);
    belle_sip_header_t *replacement = belle_sip_header_parse((name + ": " + value).constData());
    return replacement && softphone::StackHeaders::replace(message, header, replacement);
}

// One address header: a header the stack holds unparsed (no type of its own)
// is read as an address, and one that is not (a list, say) removed, as the
// stack could not read it either; a tel: identity is rewritten.
Verdict checkHeader(belle_sip_message_t *message, belle_sip_header_t *header, const AddressHeader &kind,
                    const QByteArray &home, QString &rewrite)
{
    belle_sip_header_address_t *parsed = nullptr;
    if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_address_t)) {
        const char *value = belle_sip_header_get_unparsed_value(header);
        parsed = value ? belle_sip_header_address_parse(value) : nullptr;
        if (!parsed) {
            if (!softphone::StackHeaders::remove(message, header))
                return {BadRequest, QStringLiteral("%1 header that is not one address").arg(QLatin1String(kind.name))};
            rewrite = QStringLiteral("%1 header removed: not one address").arg(QLatin1String(kind.name));
            return {};
        }
        belle_sip_object_ref(parsed);
    }
    QByteArray telUri;
    QByteArray sipUri;
    Verdict verdict = checkAddress(parsed ? parsed : BELLE_SIP_HEADER_ADDRESS(header), kind, home, telUri, sipUri);
    if (parsed)
        belle_sip_object_unref(parsed);
    if (!verdict.reason.isEmpty() || telUri.isEmpty())
        return verdict;
    if (!rewriteHeader(message, header, telUri, sipUri))
        return {BadRequest, QStringLiteral("%1 tel: URI cannot be read").arg(QLatin1String(kind.name))};
    rewrite = QStringLiteral("%1 %2 taken as %3")
                  .arg(QLatin1String(kind.name), QString::fromUtf8(telUri.left(64)), QString::fromUtf8(sipUri));
    return {};
}

// A Replaces header names a dialog by its Call-ID and both tags.
Verdict checkReplaces(belle_sip_header_t *header)
{
    const bool typed = BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_replaces_t);
    const char *value = typed ? nullptr : belle_sip_header_get_unparsed_value(header);
    belle_sip_header_replaces_t *parsed = value ? belle_sip_header_replaces_parse(value) : nullptr;
    if (parsed)
        belle_sip_object_ref(parsed);
    const belle_sip_header_replaces_t *replaces = typed ? BELLE_SIP_HEADER_REPLACES(header) : parsed;
    const bool whole = replaces && belle_sip_header_replaces_get_call_id(replaces)
        && *belle_sip_header_replaces_get_call_id(replaces) && belle_sip_header_replaces_get_from_tag(replaces)
        && belle_sip_header_replaces_get_to_tag(replaces);
    if (parsed)
        belle_sip_object_unref(parsed);
    return whole ? Verdict{} : Verdict{BadRequest, QStringLiteral("Replaces header without a Call-ID and both tags")};
}

Verdict checkRequestUri(belle_sip_request_t *request)
{
    if (const belle_sip_uri_t *uri = belle_sip_request_get_uri(request)) {
        const QString bad = checkSipUri(uri, QStringLiteral("Request-URI"));
        return bad.isEmpty() ? Verdict{} : Verdict{BadRequest, bad};
    }
    belle_generic_uri_t *absolute = belle_sip_request_get_absolute_uri(request);
    const char *scheme = absolute ? belle_generic_uri_get_scheme(absolute) : nullptr;
    return {UnsupportedScheme, QStringLiteral("Request-URI scheme %1: is not supported")
                                   .arg(scheme ? QString::fromUtf8(scheme).left(32) : QStringLiteral("(none)"))};
}

} // namespace

namespace softphone {

AddressCheck::Verdict AddressCheck::check(belle_sip_message_t *message, QStringList &rewrites)
{
    // The stack's transaction and dialog code reads them without asking whether they are there.
    for (const char *name : SipWords::TransactionHeaders) {
        if (!belle_sip_message_get_header(message, name))
            return {0, QStringLiteral("no %1 header").arg(QLatin1String(name))};
    }
    if (belle_sip_message_is_request(message)) {
        const Verdict verdict = checkRequestUri(BELLE_SIP_REQUEST(message));
        if (!verdict.reason.isEmpty())
            return verdict;
    }
    const QByteArray home = homeHost(message);
    belle_sip_list_t *all = belle_sip_message_get_all_headers(message);
    Verdict verdict;
    for (belle_sip_list_t *item = all; item && verdict.reason.isEmpty(); item = item->next) {
        auto *header = static_cast<belle_sip_header_t *>(item->data);
        const char *name = belle_sip_header_get_name(header);
        if (softphone::HeaderLine::is(name, SipWords::ReplacesHeader)) {
            verdict = checkReplaces(header);
            continue;
        }
        const AddressHeader *kind = addressHeader(name);
        if (!kind)
            continue;
        QString rewrite;
        verdict = checkHeader(message, header, *kind, home, rewrite);
        if (!rewrite.isEmpty())
            rewrites << rewrite;
    }
    belle_sip_list_free(all);
    return verdict;
}

} // namespace softphone
