/*
 * Queues requests that arrive too early, up to MaxHeld, with their provider, channel and Call-ID,
 * and replays them in arrival order. hold takes a reference on each message and channel. release
 * passes the message's reference on to letIn and drops only the channel's, while the destructor
 * drops both for anything never released.
 */
#include "heldrequests.h"

#include <belle-sip/belle-sip.h>

namespace softphone {

namespace {

// Far more than the few seconds before the accounts bring; a flood past it is left to its senders.
constexpr int MaxHeld = 32;

// Empty when the message has no Call-ID header or value; such a message never matches in
// holdsCallOf.
QByteArray callIdOf(belle_sip_message_t *message)
{
    auto *header = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
    const char *value = header ? belle_sip_header_call_id_get_call_id(header) : nullptr;
    return value ? QByteArray(value) : QByteArray();
}

} // namespace

HeldRequests::~HeldRequests()
{
    for (const Held &held : qAsConst(m_held)) {
        belle_sip_object_unref(held.message);
        if (held.channel)
            belle_sip_object_unref(held.channel);
    }
}

bool HeldRequests::hold(belle_sip_provider *provider, belle_sip_message_t *message, belle_sip_channel *channel)
{
    // A refused request takes no reference, so the caller still owns it entirely.
    if (m_held.size() >= MaxHeld)
        return false;
    belle_sip_object_ref(message);
    if (channel)
        belle_sip_object_ref(channel);
    m_held.append({provider, message, channel, callIdOf(message)});
    return true;
}

bool HeldRequests::holdsCallOf(belle_sip_message_t *message) const
{
    const QByteArray callId = callIdOf(message);
    return !callId.isEmpty()
        && std::any_of(m_held.cbegin(), m_held.cend(), [&](const Held &held) { return held.callId == callId; });
}

int HeldRequests::release(const LetIn &letIn)
{
    // The list is emptied before letIn runs, so a request letIn holds again lands in the new list
    // and is not released in this pass.
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held &request : held) {
        letIn(request.provider, request.message, request.channel);
        if (request.channel)
            belle_sip_object_unref(request.channel);
    }
    return held.size();
}

} // namespace softphone
