#ifndef STACKGUARD_H
#define STACKGUARD_H

#include <QString>

#include <functional>

namespace softphone {

// A call into the stack that must not end the process: the stack's C++ parts
// (its schema readers above all) throw on input they cannot map, and nothing
// of the stack catches on the way back to the program. The stack's C frames
// carry unwind tables on this platform, so what is thrown reaches the caller.
class StackGuard
{
public:
    // Runs `step`; what it threw (the exception's type and text), or an empty
    // text when it threw nothing. A thread's cancellation is not stopped.
    static QString run(const std::function<void()> &step);
};

} // namespace softphone

#endif // STACKGUARD_H
