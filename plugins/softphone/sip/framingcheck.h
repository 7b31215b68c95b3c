#ifndef FRAMINGCHECK_H
#define FRAMINGCHECK_H

#include <QString>

struct _belle_sip_message;

namespace softphone {

// A message reaches the stack only when its one Content-Length is the size of
// the body the stack holds: the stack's call code copies as many bytes as the
// header says out of the body it read, past its end when they differ.
class FramingCheck
{
public:
    // Why `message` is refused, or an empty text.
    static QString check(_belle_sip_message *message);
};

} // namespace softphone

#endif // FRAMINGCHECK_H
