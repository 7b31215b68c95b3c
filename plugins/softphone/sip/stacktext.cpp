/*
 * Turns the stack's objects and a message's Call-ID into Qt text, releasing the string the stack
 * allocates.
 */
#include "stacktext.h"

#include <belle-sip/belle-sip.h>

namespace softphone {

QByteArray StackText::of(const void *object)
{
    // A null object gives a null pointer and so an empty array.
    char *text = object ? belle_sip_object_to_string(object) : nullptr;
    const QByteArray result(text);
    belle_sip_free(text);
    return result;
}

QString StackText::callId(belle_sip_message_t *message)
{
    auto *header = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
    const char *callId = header ? belle_sip_header_call_id_get_call_id(header) : nullptr;
    // A missing header or a missing value both give an empty text.
    return callId ? QString::fromUtf8(callId) : QString();
}

} // namespace softphone
