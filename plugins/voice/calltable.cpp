/*
 * Updates the call table from call-state reports; a connected call already known keeps its
 * microphone flag.
 */
#include "calltable.h"

#include "voicewords.h"

namespace voice {

void followCallState(CallTable &calls, const QUuid &callId, int state)
{
    if (state == Bus::CallConnected && !calls.contains(callId))
        calls.insert(callId, true);
    else if (state == Bus::CallDisconnected)
        calls.remove(callId);
}

} // namespace voice
