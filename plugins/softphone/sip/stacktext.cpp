#include "stacktext.h"

#include <belle-sip/belle-sip.h>

namespace softphone {

QByteArray StackText::of(const void *object)
{
    char *text = object ? belle_sip_object_to_string(object) : nullptr;
    const QByteArray result(text);
    belle_sip_free(text);
    return result;
}

} // namespace softphone
