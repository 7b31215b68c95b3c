#ifndef AUDIOCLOCKSTALL_H
#define AUDIOCLOCKSTALL_H

#include <QAtomicInt>

#include <memory>
#include <thread>

namespace linphone {
class Call;
}

// Holds a call's audio clock still for a while, from a thread of its own, as
// a busy machine does: no tick of the call's audio runs until it lets go, and
// the clock then runs the ticks it missed at once.
class AudioClockStall
{
public:
    AudioClockStall() = default;
    AudioClockStall(const AudioClockStall &) = delete;
    AudioClockStall &operator=(const AudioClockStall &) = delete;
    ~AudioClockStall();

    // Returns once the clock stands; false when the call has no audio running.
    bool start(const std::shared_ptr<linphone::Call> &call, int milliseconds);
    bool isOver() const { return m_over.loadAcquire() != 0; }

private:
    std::thread m_thread;
    QAtomicInt m_over{0};
};

#endif // AUDIOCLOCKSTALL_H
