#ifndef ANSWERCHECK_H
#define ANSWERCHECK_H

#include <QString>

struct _belle_sip_message;

namespace softphone {

// An answer to one of the engine's own requests carries what the stack reads
// of it without asking: a challenge's realm and nonce (the stack compares the
// realm with strcmp), the Min-SE of a 422 (the stack reads its text as a
// number), the RSeq of a reliable provisional answer (read by strtol, a NULL
// read when it is empty), a 2xx's Contact without URI headers (the stack puts
// them into its ACK). An answer without them is not read as what it claims:
// the gate turns it into a failure of the request.
class AnswerCheck
{
public:
    // The status an unreadable answer is taken as.
    static constexpr int FailureStatus = 502;

    // Why the stack could not read `response`, or an empty text.
    static QString check(_belle_sip_message *response);
};

} // namespace softphone

#endif // ANSWERCHECK_H
