#include "framingcheck.h"

#include "stacktext.h"

#include <QSet>

#include <belle-sip/belle-sip.h>
#include <cstring>

namespace softphone {

namespace {

// The stack files a received multipart body's own Content-Length and
// Content-Type under the message a second time, the same header objects:
// one header listed twice is one header.
int distinctCount(const belle_sip_list_t *headers)
{
    QSet<const void *> seen;
    for (const belle_sip_list_t *item = headers; item; item = item->next)
        seen.insert(item->data);
    return seen.size();
}

belle_sip_multipart_body_handler_t *multipartOf(belle_sip_message_t *message)
{
    belle_sip_body_handler_t *handler = belle_sip_message_get_body_handler(message);
    if (!handler || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(handler, belle_sip_multipart_body_handler_t))
        return nullptr;
    return BELLE_SIP_MULTIPART_BODY_HANDLER(handler);
}

// A part's headers as the stack writes them: each line, then a blank one.
size_t headersSize(belle_sip_body_handler_t *part)
{
    const belle_sip_list_t *headers = belle_sip_body_handler_get_headers(part);
    if (!headers)
        return 0;
    size_t size = 2;
    for (const belle_sip_list_t *item = headers; item; item = item->next)
        size += size_t(StackText::of(item->data).size()) + 2;
    return size;
}

// The call code reads a multipart body as the stack writes it out again from
// the parts it split it into, never more than the received size: a longer
// writing never ends, a shorter one is read past its end, and so is an empty
// part's. The length it would write, or 0 when a part is empty.
size_t rewrittenSize(belle_sip_multipart_body_handler_t *multipart)
{
    const size_t boundary = strlen(belle_sip_multipart_body_handler_get_boundary(multipart));
    // The closing delimiter: CRLF "--" boundary "--" CRLF.
    size_t size = boundary + 8;
    const belle_sip_list_t *parts = belle_sip_multipart_body_handler_get_parts(multipart);
    for (const belle_sip_list_t *item = parts; item; item = item->next) {
        auto *part = static_cast<belle_sip_body_handler_t *>(item->data);
        const size_t bytes = belle_sip_body_handler_get_size(part);
        if (bytes == 0)
            return 0;
        // Its delimiter (CRLF before all but the first) "--" boundary CRLF, headers and bytes.
        size += (item == parts ? 0 : 2) + boundary + 4 + headersSize(part) + bytes;
    }
    return size;
}

QString checkMultipart(belle_sip_multipart_body_handler_t *multipart, size_t declared)
{
    // Writing out a body of no part dereferences a null part.
    if (!belle_sip_multipart_body_handler_get_parts(multipart))
        return QStringLiteral("multipart body in which the stack found no part");
    const size_t rewritten = rewrittenSize(multipart);
    if (rewritten == 0)
        return QStringLiteral("multipart body with an empty part");
    if (rewritten != declared)
        return QStringLiteral("multipart body of %1 bytes the stack would read as %2").arg(declared).arg(rewritten);
    return QString();
}

} // namespace

QString FramingCheck::check(belle_sip_message_t *message)
{
    const belle_sip_list_t *lengths = belle_sip_message_get_headers(message, BELLE_SIP_CONTENT_LENGTH);
    const int count = distinctCount(lengths);
    if (count > 1)
        return QStringLiteral("%1 Content-Length headers").arg(count);
    belle_sip_multipart_body_handler_t *multipart = multipartOf(message);
    // Without a Content-Length the call code copies nothing, but still has the stack write the body out.
    if (count == 0)
        return multipart ? checkMultipart(multipart, belle_sip_message_get_body_size(message)) : QString();
    auto *header = static_cast<belle_sip_header_t *>(lengths->data);
    if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_content_length_t))
        return QStringLiteral("Content-Length that is not a number");
    const size_t declared = belle_sip_header_content_length_get_content_length(BELLE_SIP_HEADER_CONTENT_LENGTH(header));
    const size_t body = belle_sip_message_get_body_size(message);
    if (declared != body)
        return QStringLiteral("Content-Length of %1 for a body of %2 bytes").arg(declared).arg(body);
    return multipart ? checkMultipart(multipart, declared) : QString();
}

} // namespace softphone
