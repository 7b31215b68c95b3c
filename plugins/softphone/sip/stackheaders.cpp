/*
 * Removes or replaces a header of a parsed message by first finding the name the message lists it
 * under: the name the header carries, then its spelled-out form. remove renames the header to that
 * listed name before the stack's own removal. replace builds on remove.
 */
#include "stackheaders.h"

#include "headerline.h"

#include <QByteArray>

#include <belle-sip/belle-sip.h>

namespace softphone {

namespace {

// The name the message files `header` under: as written, or spelled out.
QByteArray filedName(belle_sip_message_t *message, belle_sip_header_t *header)
{
    const QByteArray written = belle_sip_header_get_name(header);
    const QByteArray spelled = HeaderLine::name(written + ':');
    // An empty spelling is skipped; the first name whose list holds this very header object wins.
    for (const QByteArray &name : {written, spelled}) {
        const belle_sip_list_t *held = belle_sip_message_get_headers(message, name.constData());
        if (!name.isEmpty() && belle_sip_list_find(const_cast<belle_sip_list_t *>(held), header))
            return name;
    }
    return QByteArray();
}

} // namespace

bool StackHeaders::remove(belle_sip_message_t *message, belle_sip_header_t *header)
{
    if (!message || !header)
        return false;
    const QByteArray name = filedName(message, header);
    if (name.isEmpty())
        return false;
    // The stack's removal looks the header up by the header's own name.
    if (name != belle_sip_header_get_name(header))
        belle_sip_header_set_name(header, name.constData());
    belle_sip_message_remove_header_from_ptr(message, header);
    return true;
}

bool StackHeaders::replace(belle_sip_message_t *message, belle_sip_header_t *header, belle_sip_header_t *replacement)
{
    if (!remove(message, header)) {
        // Taking a reference and dropping it releases a replacement that nothing else holds, so
        // the message takes `replacement` even when nothing is removed.
        belle_sip_object_unref(belle_sip_object_ref(replacement));
        return false;
    }
    belle_sip_message_add_header(message, replacement);
    return true;
}

} // namespace softphone
