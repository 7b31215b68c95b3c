#ifndef MEMORYTRIM_H
#define MEMORYTRIM_H

// Gives the heap that the allocator keeps after a burst of frees back to the
// system: many small blocks freed at once (closed connections, sessions,
// tabs) otherwise stay in the process's RSS.
class MemoryTrim
{
public:
    // Trims once, DelayMs after the first call, on the application's thread;
    // calls meanwhile are folded into that one, so it never runs on a busy path.
    static void soon();

    static constexpr int DelayMs = 1000;
};

#endif // MEMORYTRIM_H
