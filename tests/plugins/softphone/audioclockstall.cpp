/*
 * Stalls a call's audio clock by taking the clock's lock on a separate thread and sleeping with it
 * held; start returns only once the lock is taken, isOver reports the release, and the destructor
 * waits for the thread.
 */
#include "audioclockstall.h"

#include "callaudiostream.h"

#include <QSemaphore>

#include <chrono>
#include <mediastreamer2/mediastream.h>
#include <pthread.h>

AudioClockStall::~AudioClockStall()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool AudioClockStall::start(const std::shared_ptr<linphone::Call> &call, int milliseconds)
{
    MSTicker *ticker = softphone::callAudioClock(call);
    // The thread stays joinable until the destructor joins it, so a second start on the same
    // object returns false.
    if (!ticker || m_thread.joinable())
        return false;
    // Captured by reference: it stays valid because start blocks on it until the thread has
    // released it.
    QSemaphore stopped;
    // A tick runs holding the clock's lock.
    m_thread = std::thread([this, ticker, milliseconds, &stopped] {
        pthread_mutex_lock(&ticker->lock);
        stopped.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        pthread_mutex_unlock(&ticker->lock);
        // Set only after unlocking; the release pairs with isOver's acquire load.
        m_over.storeRelease(1);
    });
    stopped.acquire();
    return true;
}
