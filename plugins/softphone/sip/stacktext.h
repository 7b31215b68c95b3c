#ifndef STACKTEXT_H
#define STACKTEXT_H

#include <QByteArray>

namespace softphone {

// One of the stack's objects (a URI, a header) as the stack writes it.
class StackText
{
public:
    // Empty for no object.
    static QByteArray of(const void *object);
};

} // namespace softphone

#endif // STACKTEXT_H
