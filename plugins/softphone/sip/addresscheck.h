#ifndef ADDRESSCHECK_H
#define ADDRESSCHECK_H

#include <QString>
#include <QStringList>

struct _belle_sip_message;

namespace softphone {

// Every address of a message that the stack reads (the Request-URI, From, To,
// Contact, the transfer and identity headers, Replaces) in a form the stack
// survives: its chat and call code take any address for a sip: one and crash
// on another scheme. A tel: identity is rewritten to its sip: form at the
// domain the message was addressed to, so a caller from the telephone network
// is kept; any other scheme, or an address the stack cannot read, is refused.
class AddressCheck
{
public:
    struct Verdict
    {
        int status = 0; // 0: dropped without an answer
        QString reason; // empty: admitted
    };

    // Checks `message` (a request or a response) and makes its rewrites, each
    // described in `rewrites`.
    static Verdict check(_belle_sip_message *message, QStringList &rewrites);
};

} // namespace softphone

#endif // ADDRESSCHECK_H
