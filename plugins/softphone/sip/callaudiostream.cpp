#include "callaudiostream.h"

#include <linphone++/linphone.hh>
#include <mediastreamer2/mediastream.h>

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

} // namespace softphone
