#ifndef MEMORYTRIM_H
#define MEMORYTRIM_H

// Gives the heap that closed sessions, tabs and connections freed back to the
// system. glibc keeps freed memory for the process's next allocations, so a
// long shift's resident size otherwise stays at its high-water mark.
class MemoryTrim
{
public:
    // Asks for a trim a little after the last of a burst of closes, on the
    // GUI thread, so the walk over the heap runs while the window is idle.
    // Callable from any thread; calls before the trim runs share it.
    static void soon();

    // Quiet time after the last request before the trim runs.
    static constexpr int QuietMs = 1000;
    // A steady stream of closes postpones the trim no longer than this.
    static constexpr int LongestWaitMs = 5000;

private:
    static void request();
    static void trim();
};

#endif // MEMORYTRIM_H
