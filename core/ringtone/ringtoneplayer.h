#ifndef RINGTONEPLAYER_H
#define RINGTONEPLAYER_H

#include "logtag.h"
#include "ringtone/ringplayer.h"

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

// The ring-tone player, built into libvexto-ringtone.so: plays WAV tones from
// the tone folder on the ring device chosen in the settings, and publishes the
// device and tone lists for the settings page.
class RingTonePlayer : public QObject, public RingPlayer
{
    Q_OBJECT
public:
    RingTonePlayer(const QString &toneFolder, const LogTag &log, const Reports &reports);
    ~RingTonePlayer() override;

    void rescanAudioDevices() override;
    void changeRingState(int ringState, const QString &audioFile) override;
    void provisioningStatus(int state) override;
    void applySettings() override;

private:
    struct DeviceScan;
    void onStateChanged(QAudio::State newState);
    void onKeyValueChanged(const QString &groupName);
    void startScan();
    void onScanFinished();
    void setUp();
    void loadRingTone();
    void selectRingDevice();
    void loadRingVolume();
    void setOutputDevice(const QAudioDeviceInfo &device);
    void scanToneFiles();
    void play(const QString &audioFile);
    void stopPlaying();
    void releaseOutput();
    void report(RingState state);
    QString toneFilePath(const QString &fileName) const;
    bool playsRingFormat(const QAudioDeviceInfo &device);
    QVariant setting(const QString &key) const;

    LogTag m_log;
    Reports m_reports;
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

#endif // RINGTONEPLAYER_H
