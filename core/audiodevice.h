#ifndef AUDIODEVICE_H
#define AUDIODEVICE_H

#include <QObject>

// The ring-tone player.
class AudioDevice : public QObject
{
    Q_OBJECT
public:
    // The same values as HomePluginInterface::ERingStatus. As a request: play, stop.
    // As a report: the tone ran to its end, playback stopped.
    enum ERingState { RING_PLAY = 0, RING_STOP = 1 };
    Q_ENUM(ERingState)

    using QObject::QObject;
};

Q_DECLARE_METATYPE(AudioDevice::ERingState)

#endif // AUDIODEVICE_H
