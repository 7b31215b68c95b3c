#include "conferencemixer.h"

#include "cvocall.h"

#include <linphone++/linphone.hh>

namespace softphone {

ConferenceMixer::ConferenceMixer(std::shared_ptr<linphone::Core> core, MixedCalls mixedCalls)
    : m_core(std::move(core))
    , m_mixedCalls(std::move(mixedCalls))
{
}

bool ConferenceMixer::join(const QUuid &roomId, CVoCall *call, const QString &accountHost, QString &reason)
{
    // The stack's conference loses its own address on a call that reached
    // the agent under another host than the account's domain (a PBX writing
    // the contact's host) and aborts the process: such a call is not mixed.
    const auto to = call->stackCall()->getToAddress();
    const QString toHost = to ? QString::fromStdString(to->getDomain()) : QString();
    if (call->direction() == CVoCall::Incoming && !accountHost.isEmpty() && toHost != accountHost) {
        reason = QStringLiteral("the call was addressed to %1, not to the account's domain %2; it cannot be mixed")
                     .arg(to ? toHost : QStringLiteral("no host"), accountHost);
        return false;
    }
    if (!m_rooms.empty() && m_rooms.find(roomId) == m_rooms.end()) {
        reason = QStringLiteral("another conference room is mixing its calls; one room mixes at a time");
        return false;
    }
    auto &conference = m_rooms[roomId];
    if (!conference) {
        auto params = m_core->createConferenceParams();
        params->enableVideo(false);
        params->enableChat(false);
        params->enableLocalParticipant(true);
        // The room decides when it ends, not the number of calls left in it.
        params->enableOneParticipantConference(true);
        conference = m_core->createConferenceWithParams(params);
        if (!conference) {
            m_rooms.erase(roomId);
            reason = QStringLiteral("the stack cannot create a conference");
            return false;
        }
    }
    const auto current = call->stackCall()->getConference();
    if (current && current->cPtr() == conference->cPtr())
        return true;
    if (current) {
        reason = QStringLiteral("the call is mixed in another conference room");
        return false;
    }
    // A call with a re-INVITE under way cannot take the room's: it joins on
    // its next media report, once the stack has finished it.
    if (call->isReinviting())
        return true;
    // The stack's status for an added call is not the documented 0 (it is
    // 1 for an added call, 0 for a refused one): the call's conference tells.
    conference->addParticipant(call->stackCall());
    const auto joined = call->stackCall()->getConference();
    if (!joined || joined->cPtr() != conference->cPtr()) {
        reason = QStringLiteral("the stack refused to add the call to the conference");
        return false;
    }
    return true;
}

// The stack ends a conference that falls below two calls, and outside a
// conference it gives the sound device to one call at a time: the call taken
// out goes back to the agent, and a call that would be left alone in the mix
// comes out too, for the agent to take back. The room mixes anew once two of
// its calls meet again.
bool ConferenceMixer::leave(const QUuid &roomId, CVoCall *call, std::vector<CVoCall *> &stranded, QString &reason)
{
    const auto found = m_rooms.find(roomId);
    const auto current = call->stackCall() ? call->stackCall()->getConference() : nullptr;
    if (found == m_rooms.end() || !current || current->cPtr() != found->second->cPtr())
        return true;
    std::vector<CVoCall *> alone;
    if (current->getParticipantCount() <= 2)
        alone = m_mixedCalls(current, call);
    const auto participant = current->findParticipant(call->stackCall()->getRemoteAddress());
    if (!participant || current->removeParticipant(participant) != 0) {
        reason = QStringLiteral("the stack refused to take the call out of the conference");
        return false;
    }
    call->returnFromMix();
    // The stack ends a conference whose last call has left: the room mixes
    // in a new one once two of its calls meet again.
    if (current->getParticipantCount() == 0) {
        endEmpty(current);
        m_rooms.erase(roomId);
    }
    if (alone.empty())
        return true;
    for (CVoCall *other : alone) {
        if (const auto left = current->findParticipant(other->stackCall()->getRemoteAddress()))
            current->removeParticipant(left);
    }
    stranded = alone;
    m_rooms.erase(roomId);
    return true;
}

void ConferenceMixer::close(const QUuid &roomId)
{
    const auto found = m_rooms.find(roomId);
    if (found == m_rooms.end())
        return;
    if (found->second->getParticipantCount() == 0)
        endEmpty(found->second);
    m_rooms.erase(found);
}

// The stack keeps a conference whose last call left while its party held
// it, with the agent in it: the agent's sound device would stay there, and
// every later call would go without it.
void ConferenceMixer::endEmpty(const std::shared_ptr<linphone::Conference> &conference)
{
    if (!conference->isIn())
        return;
    conference->leave();
    conference->terminate();
}

// Ended call by call, the last calls of a mix would go back to the agent's
// microphone (which the room may have muted) for a moment before their own end.
void ConferenceMixer::endAll()
{
    for (const auto &room : m_rooms)
        room.second->terminate();
}

void ConferenceMixer::clear()
{
    m_rooms.clear();
}

} // namespace softphone
