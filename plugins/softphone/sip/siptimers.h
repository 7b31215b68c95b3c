#ifndef SIPTIMERS_H
#define SIPTIMERS_H

#include <memory>

namespace linphone {
class Core;
}

// Sets the SIP retransmission base T1 of the core's SIP stack; an unanswered
// request then fails after 64 x T1.
void setSipRetransmissionBase(const std::shared_ptr<linphone::Core> &core, int t1Ms);

#endif // SIPTIMERS_H
