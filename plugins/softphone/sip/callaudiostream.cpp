/*
 * Reaches a call's running audio stream through liblinphone's undeclared stream getter, and from
 * it the ticker that clocks that stream; readAudioClock samples the ticker's counters only when
 * its lock is free at once, so the caller never waits out a tick.
 */
#include "callaudiostream.h"

#include <linphone++/linphone.hh>
#include <mediastreamer2/mediastream.h>
#include <pthread.h>

// Exported by liblinphone without a public declaration: a call's media stream
// of one type (0 audio).
extern "C" void *linphone_call_get_stream(struct _LinphoneCall *call, int type);

namespace {

constexpr int AudioStreamType = 0;

} // namespace

namespace softphone {

AudioStream *callAudioStream(const std::shared_ptr<linphone::Call> &call)
{
    return call ? static_cast<AudioStream *>(linphone_call_get_stream(call->cPtr(), AudioStreamType)) : nullptr;
}

MSTicker *callAudioClock(const std::shared_ptr<linphone::Call> &call)
{
    AudioStream *stream = callAudioStream(call);
    return stream ? stream->ms.sessions.ticker : nullptr;
}

bool readAudioClock(const std::shared_ptr<linphone::Call> &call, AudioClockReading &reading)
{
    MSTicker *ticker = callAudioClock(call);
    reading.clock = ticker;
    // reading.clock is set before the lock is tried, so even on a false return the caller still
    // learns which clock, if any, was running.
    if (!ticker || pthread_mutex_trylock(&ticker->lock) != 0)
        return false;
    reading.ticks = ticker->ticks;
    reading.intervalMs = ticker->interval;
    reading.lateMs = ticker->late_event.current_late_ms;
    pthread_mutex_unlock(&ticker->lock);
    return true;
}

} // namespace softphone
