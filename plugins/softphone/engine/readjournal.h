#ifndef READJOURNAL_H
#define READJOURNAL_H

#include "messagemark.h"

#include <QList>
#include <QString>

#include <cstddef>

namespace softphone {

// The last messages the engine's worker read, kept in a small file shared
// with the supervisor, so that what the worker was reading when it ended is
// known after it has gone. The worker marks a message before the stack reads
// it and clears the mark once the stack is done with it.
class ReadJournal
{
public:
    struct Entry
    {
        MessageMark mark;
        // The stack was still reading it.
        bool inFlight = false;
    };

    // The worker's journal: opened once, written on the thread that runs the stack.
    static bool open(const QString &path);
    static bool isOpen();
    static void begin(const QString &source, const char *data, size_t length);
    static void end();

    // For the supervisor: prepares an empty journal at `path` (owner only).
    static bool create(const QString &path);
    // Newest first.
    static QList<Entry> read(const QString &path);

    static constexpr int Slots = 16;
};

} // namespace softphone

#endif // READJOURNAL_H
