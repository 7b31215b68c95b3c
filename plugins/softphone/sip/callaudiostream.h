#ifndef CALLAUDIOSTREAM_H
#define CALLAUDIOSTREAM_H

#include <memory>

struct _AudioStream;

namespace linphone {
class Call;
}

namespace softphone {

// The stack's audio stream of a call (its gains, its clock), or null while the
// call has none running. The public interface reaches neither.
_AudioStream *callAudioStream(const std::shared_ptr<linphone::Call> &call);

} // namespace softphone

#endif // CALLAUDIOSTREAM_H
