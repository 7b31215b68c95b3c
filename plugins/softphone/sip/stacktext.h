#ifndef STACKTEXT_H
#define STACKTEXT_H

#include <QByteArray>
#include <QString>

struct _belle_sip_message;

namespace softphone {

// One of the stack's objects (a URI, a header) as the stack writes it.
class StackText
{
public:
    // Empty for no object.
    static QByteArray of(const void *object);
    // A message's Call-ID; empty without one.
    static QString callId(_belle_sip_message *message);
};

} // namespace softphone

#endif // STACKTEXT_H
