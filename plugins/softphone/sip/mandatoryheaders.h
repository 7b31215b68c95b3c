#ifndef MANDATORYHEADERS_H
#define MANDATORYHEADERS_H

#include <QString>

struct _belle_sip_request;

namespace softphone {

// The headers the stack requires of a request of each method (beyond Via,
// From, To, CSeq and Call-ID). The stack answers one without them 400 itself,
// on a channel it may not find for the request's Via: it then writes through
// a null channel and the process ends. Such a request is dropped before.
class MandatoryHeaders
{
public:
    // The first required header `request` lacks, or an empty text.
    static QString missing(_belle_sip_request *request);
};

} // namespace softphone

#endif // MANDATORYHEADERS_H
