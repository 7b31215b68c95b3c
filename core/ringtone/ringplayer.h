#ifndef RINGPLAYER_H
#define RINGPLAYER_H

#include "logtag.h"

#include <QString>

#include <functional>

// What AudioDevice asks of the ring-tone player in the module libvexto-ringtone.so,
// which alone links Qt Multimedia and the sound libraries behind it.
class RingPlayer
{
public:
    // As a request: play, stop. As a report: the tone ran to its end, playback stopped.
    enum RingState : int { Play = 0, Stop = 1 };
    struct Reports {
        std::function<void(int ringState)> ringStateChanged;
        std::function<void()> devicesScanned;
    };
    // The module's one entry point, named CreateFunction.
    using Create = RingPlayer *(*)(const QString &toneFolder, const LogTag &log, const Reports &reports);
    static constexpr char ModuleName[] = "vexto-ringtone";
    static constexpr char CreateFunction[] = "vextoCreateRingPlayer";

    virtual ~RingPlayer() = default;
    virtual void rescanAudioDevices() = 0;
    virtual void changeRingState(int ringState, const QString &audioFile) = 0;
    virtual void provisioningStatus(int state) = 0;
    // Takes the multimedia settings as they are now.
    virtual void applySettings() = 0;
};

#endif // RINGPLAYER_H
