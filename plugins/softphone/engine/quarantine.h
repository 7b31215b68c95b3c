#ifndef QUARANTINE_H
#define QUARANTINE_H

#include "messagemark.h"

#include <QList>
#include <QString>

#include <cstddef>

namespace softphone {

// Messages like the ones an engine's worker was reading when it ended, and
// senders whose messages ended workers again and again: a new worker keeps
// them from the stack for a while, so one message costs one worker.
class Quarantine
{
public:
    // `mark` without a digest stands for everything its source sends.
    static void add(const MessageMark &mark, int forMs);
    // The entry this message falls under, if any (its `source` is empty when none).
    static MessageMark find(const QString &source, const char *data, size_t length);
    static bool isEmpty();
};

} // namespace softphone

#endif // QUARANTINE_H
