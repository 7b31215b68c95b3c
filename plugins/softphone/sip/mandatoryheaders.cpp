/*
 * Checks a request against a small table of methods and the headers each must carry, and names the
 * first one that is absent. A method not in the table, and a request without a method, needs
 * nothing.
 */
#include "mandatoryheaders.h"

#include <belle-sip/belle-sip.h>

#include <strings.h>

namespace softphone {

QString MandatoryHeaders::missing(belle_sip_request_t *request)
{
    struct Required {
        const char *method;
        const char *headers[3];
    };
    static const Required required[] = {
        {"INVITE", {"Contact", "Max-Forwards", nullptr}}, {"REGISTER", {"Max-Forwards", nullptr, nullptr}},
        {"CANCEL", {"Max-Forwards", nullptr, nullptr}},   {"BYE", {"Max-Forwards", nullptr, nullptr}},
        {"ACK", {"Max-Forwards", nullptr, nullptr}},
    };
    const char *method = belle_sip_request_get_method(request);
    for (const Required &entry : required) {
        // Methods compare in any case, so "invite" needs the same headers as "INVITE".
        if (!method || strcasecmp(method, entry.method) != 0)
            continue;
        for (const char *header : entry.headers) {
            // Null slots end the shorter lists. An INVITE with Max-Forwards but no Contact gives
            // "Contact".
            if (header && !belle_sip_message_get_header(BELLE_SIP_MESSAGE(request), header))
                return QString::fromLatin1(header);
        }
    }
    return QString();
}

} // namespace softphone
