#ifndef AUDIODEVICE_H
#define AUDIODEVICE_H

#include "logtag.h"
#include "ringtone/ringplayer.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;

// The ring-tone player's face to the program: plays WAV tones from the
// "ringtone" folder beside the program on the ring device chosen in the
// settings, and publishes the device and tone lists for the settings page.
// The player itself, with Qt Multimedia and the sound libraries, is loaded on a
// worker when first needed (a final provisioning report, a rescan, a write to
// the multimedia settings), and in a program with windows not before one of
// them is on screen, so that they stay off the program's start-up.
class AudioDevice : public QObject
{
    Q_OBJECT
public:
    // The same values as HomePluginInterface::ERingStatus. As a request: play, stop.
    // As a report: the tone ran to its end, playback stopped.
    enum ERingState { RING_PLAY = RingPlayer::Play, RING_STOP = RingPlayer::Stop };
    Q_ENUM(ERingState)

    explicit AudioDevice(QObject *parent = nullptr);
    // `toneFolder` replaces the program's "ringtone" folder.
    AudioDevice(const QString &toneFolder, QObject *parent);
    ~AudioDevice() override;

    // Whether the player's module is in the process.
    bool playerLoaded() const { return m_player != nullptr; }

signals:
    void ringStateChanged(AudioDevice::ERingState ringState);
    // The device lists are published (and, after provisioning, the ring device chosen).
    void devicesScanned();

public slots:
    void rescanAudioDevices();
    void changeRingState(AudioDevice::ERingState ringState, QString audioFile);
    void changeRingState(AudioDevice::ERingState ringState);
    void provisioningStatus(int state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Loading;
    void onSettingsChanged(const QString &groupName);
    void loadPlayer();
    void startLoading();
    void onPlayerLoaded();
    void replayRequests();

    LogTag m_log;
    QString m_toneFolder;
    std::unique_ptr<RingPlayer> m_player;
    QThread *m_loadThread = nullptr;
    std::shared_ptr<Loading> m_loading;
    bool m_loadFailed = false;
    // What arrived while the player was loading, passed on once it is there.
    int m_finalStatus = -1;
    bool m_rescanWanted = false;
    bool m_settingsChanged = false;
};

Q_DECLARE_METATYPE(AudioDevice::ERingState)

#endif // AUDIODEVICE_H
