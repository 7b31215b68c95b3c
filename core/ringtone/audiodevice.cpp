/*
 * Loads the ring-tone player module on a background thread the first time something needs it: a
 * device rescan, a final provisioning state or a change to the multimedia settings. Until the
 * player exists, those requests are kept as flags and replayed once it is built, while ring-state
 * changes are dropped. In a GUI with no exposed window yet, loading waits for the first expose
 * event. A failed load is logged and never tried again.
 */
#include "ringtone/audiodevice.h"

#include "datastore.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "plugins/programmodule.h"
#include "protocol/provisioningstates.h"
#include "protocol/settingskeys.h"

#include <QGuiApplication>
#include <QLibrary>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

QString programToneFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ringtone");
}

bool isFinal(int provisioningState)
{
    return provisioningState == Provisioning::Successful || provisioningState == Provisioning::Aborted;
}

// Loading the module takes the dynamic loader's lock for a while: a window
// being built needs it too (style, image and platform plugins).
bool windowAwaited()
{
    // A program without a GUI application object has no window to wait for and loads at once.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::none_of(windows.cbegin(), windows.cend(), [](const QWindow *window) { return window->isExposed(); });
}

} // namespace

// Filled by the load thread and read by onPlayerLoaded after the thread finishes; the shared
// pointer keeps it alive whichever side lets go first.
struct AudioDevice::Loading {
    RingPlayer::Create create = nullptr;
    QString error;
};

AudioDevice::AudioDevice(QObject *parent)
    : AudioDevice(programToneFolder(), parent)
{
}

AudioDevice::AudioDevice(const QString &toneFolder, QObject *parent)
    : QObject(parent)
    , m_log(Logger::tag(Logger::instance(), QLatin1String(WriterTags::AudioDevice)))
    , m_toneFolder(toneFolder)
{
    qRegisterMetaType<AudioDevice::ERingState>("AudioDevice::ERingState");
    DataStore *store = DataStore::current();
    if (!store)
        return;
    connect(store, &DataStore::keyValueChanged, this,
            [this](const QString &groupName) { onSettingsChanged(groupName); });
    connect(store, &DataStore::pageValueChanged, this,
            [this](const QString &groupName) { onSettingsChanged(groupName); });
}

AudioDevice::~AudioDevice()
{
    if (!m_loadThread)
        return;
    // Disconnecting first keeps the thread's finished signal from reaching this object. Waiting
    // lets the loading lambda return before the thread object is deleted.
    m_loadThread->disconnect(this);
    m_loadThread->wait();
    delete m_loadThread;
}

void AudioDevice::rescanAudioDevices()
{
    if (m_player) {
        m_player->rescanAudioDevices();
        return;
    }
    m_rescanWanted = true;
    loadPlayer();
}

void AudioDevice::changeRingState(AudioDevice::ERingState ringState, QString audioFile)
{
    // Before its module is loaded the player has no output to ring on, as before its set-up.
    if (m_player)
        m_player->changeRingState(ringState, audioFile);
}

void AudioDevice::changeRingState(AudioDevice::ERingState ringState)
{
    changeRingState(ringState, QString());
}

void AudioDevice::provisioningStatus(int state)
{
    if (m_player) {
        m_player->provisioningStatus(state);
        return;
    }
    // Before the player exists, only a final state is kept, the latest one winning.
    if (!isFinal(state))
        return;
    m_finalStatus = state;
    loadPlayer();
}

void AudioDevice::onSettingsChanged(const QString &groupName)
{
    // Once loaded, the player follows the settings itself.
    if (m_player || groupName != SettingsKeys::MultimediaGroup)
        return;
    m_settingsChanged = true;
    loadPlayer();
}

void AudioDevice::loadPlayer()
{
    // Only one load runs, and none after a failure, so requests during a load only set their
    // flags.
    if (m_loadThread || m_loadFailed)
        return;
    auto loading = std::make_shared<Loading>();
    m_loading = loading;
    const QString path = ProgramModule::path(RingPlayer::ModuleName);
    // The lambda captures the shared Loading and the path by value, not this, so it touches no
    // member while it runs.
    m_loadThread = QThread::create([loading, path] {
        QLibrary module(path);
        loading->create = reinterpret_cast<RingPlayer::Create>(module.resolve(RingPlayer::CreateFunction));
        if (!loading->create)
            loading->error = module.errorString();
    });
    // finished is emitted in the load thread; the queued connection runs onPlayerLoaded in this
    // object's thread.
    connect(m_loadThread, &QThread::finished, this, &AudioDevice::onPlayerLoaded, Qt::QueuedConnection);
    if (windowAwaited()) {
        QCoreApplication::instance()->installEventFilter(this);
        return;
    }
    startLoading();
}

void AudioDevice::startLoading()
{
    m_loadThread->start(QThread::LowPriority);
}

bool AudioDevice::eventFilter(QObject *watched, QEvent *event)
{
    // Returns false in every case, so each event still reaches its receiver.
    if (event->type() != QEvent::Expose || !watched->isWindowType())
        return false;
    QCoreApplication::instance()->removeEventFilter(this);
    // After the window's first paint.
    QTimer::singleShot(0, this, &AudioDevice::startLoading);
    return false;
}

void AudioDevice::onPlayerLoaded()
{
    m_loadThread->wait();
    delete m_loadThread;
    m_loadThread = nullptr;
    // Moving out clears m_loading once the result has been taken.
    const std::shared_ptr<Loading> loading = std::move(m_loading);
    if (!loading->create) {
        m_loadFailed = true;
        m_log.error(QStringLiteral("Cannot load the ring-tone player: ") + loading->error);
        return;
    }
    RingPlayer::Reports reports;
    reports.ringStateChanged = [this](int state) { emit ringStateChanged(static_cast<ERingState>(state)); };
    reports.devicesScanned = [this] { emit devicesScanned(); };
    m_player.reset(loading->create(m_toneFolder, m_log, reports));
    replayRequests();
}

void AudioDevice::replayRequests()
{
    // Replays in a fixed order: settings, then the kept provisioning state, then a rescan. All
    // three are cleared afterwards.
    if (m_settingsChanged)
        m_player->applySettings();
    if (m_finalStatus >= 0)
        m_player->provisioningStatus(m_finalStatus);
    if (m_rescanWanted)
        m_player->rescanAudioDevices();
    m_settingsChanged = false;
    m_finalStatus = -1;
    m_rescanWanted = false;
}
