#ifndef CALLTABLE_H
#define CALLTABLE_H

#include <QMap>
#include <QUuid>

namespace voice {

// The connected calls: call identifier -> the agent's microphone is live (true) or muted.
using CallTable = QMap<QUuid, bool>;

// A call joins, live, when the softphone reports it connected (a known call
// keeps its microphone state) and leaves when it reports it disconnected.
void followCallState(CallTable &calls, const QUuid &callId, int state);

} // namespace voice

#endif // CALLTABLE_H
