/*
 * Keeps held MessageMarks, each with a deadline, in one process-wide list. Every lookup first
 * drops the expired entries, then matches the message's mark against what is left.
 */
#include "quarantine.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <vector>

namespace softphone {

namespace {

struct Held
{
    MessageMark mark;
    QDeadlineTimer until;
};

std::vector<Held> s_held;

void dropExpired()
{
    s_held.erase(std::remove_if(s_held.begin(), s_held.end(), [](const Held &held) { return held.until.hasExpired(); }),
                 s_held.end());
}

} // namespace

void Quarantine::add(const MessageMark &mark, int forMs)
{
    s_held.push_back({mark, QDeadlineTimer(forMs)});
}

bool Quarantine::isEmpty()
{
    dropExpired();
    return s_held.empty();
}

MessageMark Quarantine::find(const QString &source, const char *data, size_t length)
{
    if (isEmpty())
        return MessageMark();
    const MessageMark mark = MessageMark::of(source, data, length);
    for (const Held &held : s_held) {
        // An entry with a zero digest and no Call-ID matches anything from its source, whatever
        // the bytes; every other entry goes through sameMessage.
        const bool wholeSource = held.mark.digest == 0 && held.mark.callId.isEmpty();
        if (wholeSource ? held.mark.source == source : held.mark.sameMessage(mark))
            return held.mark;
    }
    return MessageMark();
}

} // namespace softphone
