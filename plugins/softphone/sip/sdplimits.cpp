/*
 * Finds the SDP a parsed message carries and checks each attribute line for values longer than the
 * fixed storage the stack copies them into. bodies collects the SDP from a plain body or from the
 * SDP parts of a multipart body. check runs checkBody over each one and returns the first
 * complaint. checkBody splits a body into lines and passes each a= attribute's name and value to
 * checkAttribute, which picks the rule by name. failResponse is the separate step for an answer
 * that failed: it rewrites that answer into a 488 without a body.
 */
#include "sdplimits.h"

#include "headerline.h"
#include "sipwords.h"

#include <QByteArrayList>

#include <belle-sip/belle-sip.h>
#include <cctype>
#include <cstring>

namespace softphone {

namespace {

// The stack's ICE candidate fields (foundation, addresses, type) are 64-byte
// arrays on its call stack, filled by sscanf's %s: each token of a candidate
// line, and of a remote-candidates line, must leave room for the terminator.
constexpr int MaxCandidateToken = 63;
// An ICE foundation is 1 to 32 ice-chars (RFC 8445).
constexpr int MaxFoundation = 32;
// zrtp-hash (as a line or an attribute capability) is copied into 128 bytes
// without a terminator of its own: "1.10" and 64 hex digits (RFC 6189) fit.
constexpr int MaxZrtpHash = 127;
// An attribute capability's value: an ssrc's cname goes into 256 bytes by %s,
// a zrtp-hash into the 128 above.
constexpr int MaxCapabilityValue = 127;

// Splits on every run of whitespace, so leading, trailing or doubled blanks give no empty words: "
// a  b " gives ["a", "b"], and an empty value gives an empty list.
QByteArrayList tokens(const QByteArray &value)
{
    QByteArrayList words;
    QByteArray word;
    for (const char c : value) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.isEmpty())
                words << word;
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

// Accepts only letters, digits, '+' and '/'; an empty text passes, since the loop has nothing to
// refuse.
bool isIceChars(const QByteArray &text)
{
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/')
            return false;
    }
    return true;
}

QString tooLong(const QByteArray &what, int length, int limit)
{
    return QStringLiteral("SDP %1 of %2 characters (at most %3)").arg(QString::fromLatin1(what)).arg(length).arg(limit);
}

// The foundation is the first word, or empty when the line has none. It is held to the grammar's
// 32 before the 63-byte bound that every word gets, so a 40-character foundation is reported as a
// foundation, not as a field.
QString checkCandidate(const QByteArray &value)
{
    const QByteArrayList words = tokens(value);
    const QByteArray foundation = words.value(0);
    if (foundation.size() > MaxFoundation)
        return tooLong("ICE candidate foundation", foundation.size(), MaxFoundation);
    if (!isIceChars(foundation))
        return QStringLiteral("SDP ICE candidate foundation that is not ICE characters");
    for (const QByteArray &word : words) {
        if (word.size() > MaxCandidateToken)
            return tooLong("ICE candidate field", word.size(), MaxCandidateToken);
    }
    return QString();
}

// Only the 63-byte bound applies here; the words get no grammar check.
QString checkRemoteCandidates(const QByteArray &value)
{
    for (const QByteArray &word : tokens(value)) {
        if (word.size() > MaxCandidateToken)
            return tooLong("ICE remote candidate field", word.size(), MaxCandidateToken);
    }
    return QString();
}

// "<number> <name>:<value>"
QString checkCapability(const QByteArray &value)
{
    // Only the text after the first colon is measured, so the number and name before it count for
    // nothing, and a value without a colon passes. "1 zrtp-hash:1.10 " followed by 64 hex digits
    // measures 69, under 127.
    const int colon = value.indexOf(':');
    const QByteArray capability = colon < 0 ? QByteArray() : value.mid(colon + 1);
    if (capability.size() > MaxCapabilityValue)
        return tooLong("attribute capability value", capability.size(), MaxCapabilityValue);
    return QString();
}

QString checkAttribute(const QByteArray &name, const QByteArray &value)
{
    // Names compare without regard to case; a name that matches none of the four passes unchecked.
    if (qstricmp(name.constData(), "candidate") == 0)
        return checkCandidate(value);
    if (qstricmp(name.constData(), "remote-candidates") == 0)
        return checkRemoteCandidates(value);
    // zrtp-hash is measured whole, version and hash together: 128 characters or more are refused.
    if (qstricmp(name.constData(), "zrtp-hash") == 0 && value.size() > MaxZrtpHash)
        return tooLong("zrtp-hash", value.size(), MaxZrtpHash);
    if (qstricmp(name.constData(), "acap") == 0)
        return checkCapability(value);
    return QString();
}

bool isSdpType(const char *type, const char *subtype)
{
    return type && subtype && strcasecmp(type, "application") == 0 && strcasecmp(subtype, "sdp") == 0;
}

// A part of a multipart body as the stack holds it, when it is SDP.
QByteArray sdpPart(belle_sip_body_handler_t *part)
{
    // Only a part the stack holds in memory is read; a part with any other kind of handler counts
    // as not SDP.
    if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(part, belle_sip_memory_body_handler_t))
        return QByteArray();
    bool sdp = false;
    // The part's own Content-Type decides, compared on the media type alone (parameters after ';'
    // dropped, case folded). If a part has several, the last one wins.
    for (const belle_sip_list_t *item = belle_sip_body_handler_get_headers(part); item; item = item->next) {
        auto *header = static_cast<belle_sip_header_t *>(item->data);
        if (HeaderLine::is(belle_sip_header_get_name(header), SipWords::ContentTypeHeader))
            sdp = QByteArray(belle_sip_header_get_unparsed_value(header)).split(';').value(0).trimmed().toLower()
                == "application/sdp";
    }
    const auto *buffer =
        static_cast<const char *>(belle_sip_memory_body_handler_get_buffer(BELLE_SIP_MEMORY_BODY_HANDLER(part)));
    // A part without an SDP type or without a buffer gives an empty array, which bodies leaves
    // out.
    if (!sdp || !buffer)
        return QByteArray();
    return QByteArray(buffer, int(belle_sip_body_handler_get_size(part)));
}

} // namespace

QList<QByteArray> SdpLimits::bodies(belle_sip_message_t *message)
{
    belle_sip_body_handler_t *handler = belle_sip_message_get_body_handler(message);
    // A multipart body gives only its SDP parts, possibly none; the message's own Content-Type is
    // not read in that case.
    if (handler && BELLE_SIP_OBJECT_IS_INSTANCE_OF(handler, belle_sip_multipart_body_handler_t)) {
        QList<QByteArray> parts;
        for (const belle_sip_list_t *part =
                 belle_sip_multipart_body_handler_get_parts(BELLE_SIP_MULTIPART_BODY_HANDLER(handler));
             part; part = part->next) {
            const QByteArray sdp = sdpPart(static_cast<belle_sip_body_handler_t *>(part->data));
            if (!sdp.isEmpty())
                parts << sdp;
        }
        return parts;
    }
    const size_t size = belle_sip_message_get_body_size(message);
    auto *type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    // A single body counts only when it is not empty and the message's Content-Type is
    // application/sdp, in any case.
    if (size == 0 || !type
        || !isSdpType(belle_sip_header_content_type_get_type(type), belle_sip_header_content_type_get_subtype(type)))
        return {};
    return {QByteArray(belle_sip_message_get_body(message), int(size))};
}

QString SdpLimits::check(belle_sip_message_t *message)
{
    // The first complaint ends the scan; later bodies are not read.
    for (const QByteArray &body : bodies(message)) {
        const QString bad = checkBody(body);
        if (!bad.isEmpty())
            return bad;
    }
    return QString();
}

QString SdpLimits::checkBody(const QByteArray &body)
{
    // Splitting on LF and trimming makes CRLF endings and surrounding blanks harmless.
    for (QByteArray line : body.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith("a="))
            continue;
        // An attribute without a colon is a flag with no value to overrun, so it is skipped.
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // For "a=candidate:1 1 UDP ..." the name is "candidate" and the value is everything after
        // the first colon.
        const QString bad = checkAttribute(line.mid(2, colon - 2).trimmed(), line.mid(colon + 1));
        if (!bad.isEmpty())
            return bad;
    }
    return QString();
}

void SdpLimits::failResponse(belle_sip_message_t *response)
{
    // Status and reason are set in place, so the response keeps its transaction headers and still
    // answers the same request.
    belle_sip_response_set_status_code(BELLE_SIP_RESPONSE(response), 488);
    belle_sip_response_set_reason_phrase(BELLE_SIP_RESPONSE(response), "Not Acceptable Here");
    belle_sip_message_set_body(response, nullptr, 0);
    // Removed by name, each spelling the sender may have used.
    for (const char *name : {BELLE_SIP_CONTENT_TYPE, "c", BELLE_SIP_CONTENT_LENGTH, "l"})
        belle_sip_message_remove_header(response, name);
    // After every spelling of the sender's headers is gone, one Content-Length of zero describes
    // the emptied body.
    belle_sip_message_add_header(response, BELLE_SIP_HEADER(belle_sip_header_content_length_create(0)));
}

} // namespace softphone
