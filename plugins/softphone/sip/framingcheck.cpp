#include "framingcheck.h"

#include <belle-sip/belle-sip.h>

namespace softphone {

QString FramingCheck::check(belle_sip_message_t *message)
{
    const belle_sip_list_t *lengths = belle_sip_message_get_headers(message, BELLE_SIP_CONTENT_LENGTH);
    const size_t count = belle_sip_list_size(lengths);
    if (count > 1)
        return QStringLiteral("%1 Content-Length headers").arg(count);
    const size_t body = belle_sip_message_get_body_size(message);
    if (count == 0)
        return QString();
    auto *header = static_cast<belle_sip_header_t *>(lengths->data);
    if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_content_length_t))
        return QStringLiteral("Content-Length that is not a number");
    const size_t declared = belle_sip_header_content_length_get_content_length(BELLE_SIP_HEADER_CONTENT_LENGTH(header));
    if (declared != body)
        return QStringLiteral("Content-Length of %1 for a body of %2 bytes").arg(declared).arg(body);
    return QString();
}

} // namespace softphone
