#ifndef AUDIODEVICE_H
#define AUDIODEVICE_H

#include "logtag.h"

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QFile>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class DataStore;
class QAudioOutput;
class QThread;

// The ring-tone player: plays WAV tones from the "ringtone" folder beside the
// program on the ring device chosen in the settings, and publishes the device
// and tone lists for the settings page.
class AudioDevice : public QObject
{
    Q_OBJECT
public:
    // The same values as HomePluginInterface::ERingStatus. As a request: play, stop.
    // As a report: the tone ran to its end, playback stopped.
    enum ERingState { RING_PLAY = 0, RING_STOP = 1 };
    Q_ENUM(ERingState)

    explicit AudioDevice(QObject *parent = nullptr);
    // `toneFolder` replaces the program's "ringtone" folder.
    AudioDevice(const QString &toneFolder, QObject *parent);
    ~AudioDevice() override;

signals:
    void ringStateChanged(AudioDevice::ERingState ringState);
    // The device lists are published (and, after provisioning, the ring device chosen).
    void devicesScanned();

public slots:
    void rescanAudioDevices();
    void changeRingState(AudioDevice::ERingState ringState, QString audioFile);
    void changeRingState(AudioDevice::ERingState ringState);
    void provisioningStatus(int state);

private slots:
    void onStateChanged(QAudio::State newState);
    void onKeyValueChanged(QString groupName, QString keyName, QString modifiedBy);
    void onPageValueChanged(QString groupName, QString modifiedBy);

private:
    struct DeviceScan;
    void startScan();
    void onScanFinished();
    void setUp();
    void loadRingTone();
    void selectRingDevice();
    void loadRingVolume();
    void setOutputDevice(const QAudioDeviceInfo &device);
    void scanToneFiles();
    void reloadSettings(const QString &groupName);
    void play(const QString &audioFile);
    void stopPlaying();
    void releaseOutput();
    void report(ERingState state);
    QString toneFilePath(const QString &fileName) const;
    bool playsRingFormat(const QAudioDeviceInfo &device);
    QVariant setting(const QString &key) const;

    LogTag m_log;
    DataStore *m_dataStore;
    QAudioOutput *m_output = nullptr;
    // The device m_output plays on: a settings write that keeps it keeps the output.
    QString m_outputDeviceName;
    QAudioFormat m_format;
    QList<QAudioDeviceInfo> m_inputDevices;
    QList<QAudioDeviceInfo> m_outputDevices;
    // Probing opens the device: each device is probed once per scan, not at every settings write.
    QHash<QString, bool> m_formatSupport;
    QString m_toneFileName = QStringLiteral("Toy.wav");
    QFile m_toneFile;
    qreal m_volume = 0.8;
    bool m_playing = false;
    QString m_toneFolder;
    // Listing the devices asks the sound server about every card and can take
    // a tenth of a second: it runs on a worker, off the start-up path.
    QThread *m_scanThread = nullptr;
    std::shared_ptr<DeviceScan> m_scan;
    bool m_rescanWanted = false;
    bool m_setUpWanted = false;
};

Q_DECLARE_METATYPE(AudioDevice::ERingState)

#endif // AUDIODEVICE_H
