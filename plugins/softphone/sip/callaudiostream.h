#ifndef CALLAUDIOSTREAM_H
#define CALLAUDIOSTREAM_H

#include <QtGlobal>

#include <memory>

struct _AudioStream;
struct _MSTicker;

namespace linphone {
class Call;
}

namespace softphone {

// The stack's audio stream of a call (its gains, its clock), or null while the
// call has none running. The public interface reaches neither.
_AudioStream *callAudioStream(const std::shared_ptr<linphone::Call> &call);
// The clock that runs the call's audio, or null while it has none running. A
// tick holds the clock's lock; a stream restarted gets a new clock.
_MSTicker *callAudioClock(const std::shared_ptr<linphone::Call> &call);

// One look at the clock that runs a call's audio: how many ticks of how many
// milliseconds it has run, and how late it is. A stream restarted gets a new
// clock.
struct AudioClockReading
{
    const void *clock = nullptr;
    quint32 ticks = 0;
    int intervalMs = 0;
    int lateMs = 0;
};

// Reads the call's audio clock without waiting on it (a tick holds it for as
// long as the sound devices take to open). `reading.clock` is null while the
// call has no audio running; the figures are read only when true is returned.
bool readAudioClock(const std::shared_ptr<linphone::Call> &call, AudioClockReading &reading);

} // namespace softphone

#endif // CALLAUDIOSTREAM_H
