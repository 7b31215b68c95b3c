#ifndef STACKHEADERS_H
#define STACKHEADERS_H

struct _belle_sip_message;
struct _belle_sip_header;

namespace softphone {

// Removing and replacing a header of a parsed message. The stack files each
// header under the name it was first written with, spelled out for some
// compact forms ("b" under "Referred-By") and not for others, while the
// header keeps the name as written; its own removal looks the header up by
// that name and, finding nothing, reads a list that is not there.
class StackHeaders
{
public:
    // Removes `header` from `message`; false (and nothing done) when the
    // message does not hold it under either spelling of its name.
    static bool remove(_belle_sip_message *message, _belle_sip_header *header);
    // `replacement` in place of `header`; false (nothing done) when `header`
    // cannot be removed. The message takes `replacement` either way.
    static bool replace(_belle_sip_message *message, _belle_sip_header *header, _belle_sip_header *replacement);
};

} // namespace softphone

#endif // STACKHEADERS_H
