/*
 * Connects local clients to the softphone over the event bus so they can download audio files,
 * play them into calls, stop playback and mute or unmute. Loading registers this plugin on the
 * bus, subscribes to its events and learns the softphone's address, either at once or when it
 * registers later. Socket commands are dispatched by event name. Download starts an
 * AudioFileDownloader and reports the outcome later as a download_status broadcast; play checks
 * the file, then shares one path with stop, mute and unmute that sends a bus command per target
 * call. m_activeCalls maps each tracked call to a media-active flag and is updated from call-state
 * and media-state events. sendToCalls reads it, and each HTTP Responder is given it.
 */
#include "talkrelay.h"

#include "audiofiledownloader.h"
#include "calltable.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "httproute.h"
#include "protocol/buswords.h"
#include "protocol/localapiwords.h"
#include "protocol/settingsschema.h"
#include "recordingsfolder.h"
#include "responder.h"
#include "socketenvelope.h"
#include "voicewords.h"

#include "qhttprequest.h"
#include "qhttpresponse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace voice;

namespace {

// Reported in the log line written by pluginLoadingComplete.
constexpr char Version[] = "2.5.0.0";
constexpr int NoDockArea = 4;

// What a call command sends and how it says that it found no call.
struct CallCommand {
    const char *busEvent;
    const char *failurePrefix;
};

// Keyed by socket event name. Only these four names reach sendToCalls, and "download" is absent,
// so signalFromSockets must test it before the table. The static is built on the first call.
const QHash<QString, CallCommand> &callCommands()
{
    static const QHash<QString, CallCommand> commands{
        {QLatin1String(Socket::Play), {Bus::PlayAudio, Text::PlayFailed}},
        {QLatin1String(Socket::Stop), {Bus::StopAudio, Text::StopFailed}},
        {QLatin1String(Socket::Mute), {Bus::Mute, Text::MuteFailed}},
        {QLatin1String(Socket::Unmute), {Bus::Unmute, Text::UnmuteFailed}},
    };
    return commands;
}

// "file_name" and "file_url" count as given unless absent or null.
bool isGiven(const QJsonValue &value)
{
    // Any present non-null value counts, including a number or object, whose toString() later
    // gives an empty string.
    return !value.isUndefined() && !value.isNull();
}

QString fileNamePart(const QString &path)
{
    // When there is no '/', lastIndexOf gives -1 and mid(0) returns the whole string;
    // "/rec/a/b.wav" gives "b.wav".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

// A fresh random bus address is made for each instance. The recordings folder prefix is read once
// and later joined directly to file names in sendToCalls.
Talkrelay::Talkrelay(QObject *parent)
    : HomePlugin(parent)
    , m_networkManager(new QNetworkAccessManager(this))
    , m_ownAddress(QUuid::createUuid())
    , m_recordingsFolder(RecordingsFolder::prefix())
    , m_log(QStringLiteral("Talkrelay_Class"), [this](LogLevel::Level level, const QString &tag, const QString &text) {
        // The log level is cast straight to the interface's level enum, so both must keep the same
        // order.
        emit logMessage(HomePluginInterface::ELogLevel(level), tag, text);
    })
{
    // ensure is called again with m_log at load and before each download and play, so a folder
    // removed meanwhile is recreated and failures are logged.
    RecordingsFolder::ensure();
}

QString Talkrelay::pluginName()
{
    return QLatin1String(Socket::EventClass);
}

int Talkrelay::homeWidgetArea()
{
    return NoDockArea;
}

void Talkrelay::homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status)
{
    // Any other status, or a missing eventManager, leaves m_bus null, and onSendEventsByID then
    // sends nothing.
    if (status != PLUGIN_LOADED || !eventManager)
        return;
    readDownloadLimit();
    m_bus = eventManager;
    m_busObject = m_bus->registerObject(m_ownAddress, QLatin1String(Bus::OwnName), QLatin1String(Bus::Group), this);
    // This is connected even if registration below fails, so the softphone's address is still
    // learned.
    connect(m_bus, &EventManager::newObjectRegistered, this, &Talkrelay::onNewObjectRegistered);
    if (!m_busObject) {
        m_log.error(QStringLiteral("Failed to register on the event bus as %1").arg(QLatin1String(Bus::OwnName)));
        return;
    }
    // Softphone events reach onEvents only after a successful registration.
    connect(m_busObject, &EventObject::events, this, &Talkrelay::onEvents);
    // The softphone may have registered before this plugin; a null id (not yet registered) keeps
    // the current address, and a later registration arrives through onNewObjectRegistered.
    const QUuid softphone = m_bus->registeredNames().value(QLatin1String(AgentBus::CallName));
    if (!softphone.isNull())
        m_callAddress = softphone;
    RecordingsFolder::ensure(m_log);
}

void Talkrelay::readDownloadLimit()
{
    using namespace SettingsKeys;
    // A missing dataStore, missing key or non-numeric value all read as 0.
    const int megabytes = dataStore
        ? dataStore->getData(QLatin1String(GeneralSettingGroup), QLatin1String(RecordingDownloadLimitKey)).toInt()
        : 0;
    // Decimal megabytes: a setting of 25 gives 25,000,000 bytes, and 0 or a negative value falls
    // back to the schema default. The qint64 cast comes before the multiply, so 3000 MB (3e9) does
    // not overflow int. Until load the limit stays 0.
    m_downloadLimit = qint64(megabytes > 0 ? megabytes : SettingsSchema::DefaultRecordingDownloadLimitMb) * 1000 * 1000;
}

void Talkrelay::pluginLoadingComplete()
{
    m_log.info(QStringLiteral("Talkrelay plugin is loaded, Version : %1 , Build Info : %3 - %4")
                      .arg(QLatin1String(Version), QLatin1String(__DATE__), QLatin1String(__TIME__)));
}

// The latest registrant under the softphone's name wins, so a softphone that re-registers is
// followed.
void Talkrelay::onNewObjectRegistered(QUuid id, QString objectName)
{
    if (objectName == QLatin1String(AgentBus::CallName))
        m_callAddress = id;
}

// Every bus command, including those from Responder through its signal, goes from m_ownAddress to
// m_callAddress.
void Talkrelay::onSendEventsByID(QString eventClass, QString eventName, QVariantMap info)
{
    if (m_bus)
        m_bus->sendEvent(m_callAddress, m_ownAddress, eventClass, eventName, info);
}

// ---- Calls and playback reports from the softphone ----

void Talkrelay::onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info)
{
    Q_UNUSED(eventClass)
    Q_UNUSED(from)
    const QUuid callId = info.value(QLatin1String(Bus::CallUuid)).toUuid();
    const int state = info.value(QLatin1String(Bus::State)).toInt();
    // All other event names are ignored.
    if (eventName == QLatin1String(Bus::CallState))
        followCallState(m_activeCalls, callId, state);
    else if (eventName == QLatin1String(Bus::MediaState))
        followMediaState(callId, state);
    else if (eventName == QLatin1String(Bus::PlayAudioRes) || eventName == QLatin1String(Bus::StopAudioRes)
             || eventName == QLatin1String(Bus::PlayingStoped))
        publishPlayStatus(eventName, callId, info);
}

// The softphone reports "no media" after muting and "active" after unmuting.
void Talkrelay::followMediaState(const QUuid &callId, int state)
{
    // Only calls already tracked are touched, so a media event never adds a call; true means media
    // is active and false means no media.
    if (!m_activeCalls.contains(callId))
        return;
    // State values other than these two leave the flag unchanged.
    if (state == Bus::MediaNone)
        m_activeCalls.insert(callId, false);
    else if (state == Bus::MediaActive)
        m_activeCalls.insert(callId, true);
}

void Talkrelay::publishPlayStatus(const QString &eventName, const QUuid &callId, const QVariantMap &info)
{
    // Only the last path component is sent, so clients see the file name they used rather than the
    // folder path.
    QJsonObject payload{{QLatin1String(Socket::FileName), fileNamePart(info.value(QLatin1String(Bus::FilePath)).toString())},
                        {QLatin1String(Socket::CallUuid), uuidText(callId)}};
    // Playback has ended, so is_playing is false, both positions reset to "0", and the text comes
    // from "message" rather than "qv_msg".
    if (eventName == QLatin1String(Bus::PlayingStoped)) {
        payload.insert(QLatin1String(Socket::Message), info.value(QLatin1String(Bus::Message)).toString());
        payload.insert(QLatin1String(Socket::IsPlaying), false);
        payload.insert(QLatin1String(Socket::MaxSeekPosition), QLatin1String(Socket::DefaultSeekPosition));
        payload.insert(QLatin1String(Socket::CurrentSeekPosition), QLatin1String(Socket::DefaultSeekPosition));
    } else {
        // A play answer takes its current position from start_seek_position, and a stop answer
        // from stoped_seek_position.
        const char *position = eventName == QLatin1String(Bus::PlayAudioRes) ? Bus::StartSeekPosition : Bus::StopedSeekPosition;
        payload.insert(QLatin1String(Socket::Message), info.value(QLatin1String(Bus::QvMsg)).toString());
        payload.insert(QLatin1String(Socket::IsPlaying), info.value(QLatin1String(Bus::IsPlaying)).toBool());
        payload.insert(QLatin1String(Socket::MaxSeekPosition), info.value(QLatin1String(Bus::TotalSeekPosition)).toString());
        payload.insert(QLatin1String(Socket::CurrentSeekPosition), info.value(QLatin1String(position)).toString());
    }
    // Published under the plugin's event class rather than answered to one socket, since these
    // reports have no requester.
    emit publishEventToSockets(QLatin1String(Socket::EventClass),
                               buildSocketMessage(QLatin1String(Socket::EventClass), QLatin1String(Socket::PlayStatus), payload));
}

// ---- Local web socket commands ----

void Talkrelay::signalFromSockets(QUuid socketId, QJsonDocument message)
{
    // A document that is not an object yields an empty object, so eventClass is undefined and the
    // message is dropped without a reply.
    const QJsonObject envelope = message.object();
    const QJsonValue eventClass = envelope.value(QLatin1String(LocalApi::EventClassKey));
    // Messages for other event classes get no reply.
    if (!eventClass.isString() || eventClass.toString() != QLatin1String(Socket::EventClass))
        return;
    const QString name = envelope.value(QLatin1String(LocalApi::EventNameKey)).toString();
    const QJsonObject payload = envelope.value(QLatin1String(LocalApi::PayloadKey)).toObject();
    // Play is tested before the table so its file checks run first; stop, mute and unmute go
    // straight to sendToCalls, and unknown names get an Error reply.
    if (name == QLatin1String(Socket::Download))
        download(socketId, name, payload);
    else if (name == QLatin1String(Socket::Play))
        play(socketId, name, payload);
    else if (callCommands().contains(name))
        sendToCalls(socketId, name, payload);
    else
        reply(socketId, SocketStatus::Error, name, {}, QStringLiteral("Event name is not found"));
}

void Talkrelay::download(const QUuid &socketId, const QString &name, const QJsonObject &payload)
{
    const QJsonValue url = payload.value(QLatin1String(Socket::FileUrl));
    const QJsonValue fileName = payload.value(QLatin1String(Socket::FileName));
    if (!isGiven(url) || !isGiven(fileName)) {
        reply(socketId, SocketStatus::MissingField, name, {},
              QStringLiteral("Failed to download audio file,Make sure that file_url and file_name is specified"));
        return;
    }
    // The folder is recreated if it is missing before the downloader writes into it.
    RecordingsFolder::ensure(m_log);
    // The downloader is parented to this plugin, and TolerantMode accepts loosely formed URLs.
    auto *downloader = new AudioFileDownloader(m_networkManager, QUrl(url.toString(), QUrl::TolerantMode),
                                               fileName.toString(), this);
    // A zero limit, as before load, leaves the downloader with no size limit.
    if (m_downloadLimit > 0)
        downloader->setSizeLimit(m_downloadLimit);
    connect(downloader, &AudioFileDownloader::downloadComplete, this, &Talkrelay::onDownloadComplete);
    downloader->startDownload();
    // Ok means the download has started; its outcome arrives later as the download_status
    // broadcast built in onDownloadComplete.
    reply(socketId, SocketStatus::Ok, name,
          {{QLatin1String(Socket::FileUrl), url.toString()}, {QLatin1String(Socket::FileName), fileName.toString()}});
}

void Talkrelay::onDownloadComplete(bool downloaded, QString message)
{
    // sender() is null when this is called directly, so only a signal from a downloader produces a
    // report.
    auto *downloader = qobject_cast<AudioFileDownloader *>(sender());
    if (!downloader)
        return;
    const QJsonObject payload{{QLatin1String(Socket::FileUrl), downloader->url().toString()},
                              {QLatin1String(Socket::FileName), downloader->fileName()},
                              {QLatin1String(Socket::Message), message},
                              {QLatin1String(Socket::IsDownloaded), downloaded}};
    emit publishEventToSockets(QLatin1String(Socket::EventClass),
                               buildSocketMessage(QLatin1String(Socket::EventClass), QLatin1String(Socket::DownloadStatus), payload));
    // deleteLater, because this runs inside the downloader's own signal emission.
    downloader->deleteLater();
}

void Talkrelay::play(const QUuid &socketId, const QString &name, const QJsonObject &payload)
{
    const QJsonValue fileName = payload.value(QLatin1String(Socket::FileName));
    if (!isGiven(fileName)) {
        reply(socketId, SocketStatus::MissingField, name, {},
              QStringLiteral("Failed to play audio file,Make sure that file_name is specified"));
        return;
    }
    // A folder that cannot be ensured gets the same "not exist" reply as a missing file.
    if (!RecordingsFolder::ensure(m_log) || !RecordingsFolder::holds(fileName.toString())) {
        reply(socketId, SocketStatus::Failure, name, {},
              QStringLiteral("Failed to play audio file,Specified file is not exist in local storage"));
        return;
    }
    sendToCalls(socketId, name, payload);
}

// Play, stop, mute and unmute: one bus command per target call, then the reply.
void Talkrelay::sendToCalls(const QUuid &socketId, const QString &name, const QJsonObject &payload)
{
    // Callers pass only names present in the table, so both pointers are set.
    const CallCommand command = callCommands().value(name);
    // A missing or unparsable call_uuid becomes a null QUuid, which means every tracked call; e.g.
    // "abc" targets all active calls.
    const QUuid requested(payload.value(QLatin1String(Socket::CallUuid)).toString());
    QList<QUuid> targets;
    if (requested.isNull()) {
        // All tracked calls are targeted whatever their media flag, so muted calls are included.
        targets = m_activeCalls.keys();
        if (targets.isEmpty()) {
            reply(socketId, SocketStatus::Error, name, {}, QLatin1String(command.failurePrefix) + QStringLiteral("No active calls"));
            return;
        }
    } else if (m_activeCalls.contains(requested)) {
        targets << requested;
    } else {
        // Only play echoes the refused call id back to the client.
        const QJsonObject refused = name == QLatin1String(Socket::Play)
            ? QJsonObject{{QLatin1String(Socket::CallUuid), uuidText(requested)}}
            : QJsonObject();
        reply(socketId, SocketStatus::Error, name, refused,
              QLatin1String(command.failurePrefix) + QStringLiteral("Call is not active"));
        return;
    }

    QVariantMap values;
    QJsonObject answer;
    // The bus path is the folder prefix plus the client's name. A missing or non-string
    // seek_position (e.g. the number 30) becomes "0", and the value actually sent is echoed in the
    // reply.
    if (name == QLatin1String(Socket::Play)) {
        const QString fileName = payload.value(QLatin1String(Socket::FileName)).toString();
        const QJsonValue seek = payload.value(QLatin1String(Socket::SeekPosition));
        const QString seekPosition = seek.isString() ? seek.toString() : QLatin1String(Socket::DefaultSeekPosition);
        values.insert(QLatin1String(Bus::FilePath), m_recordingsFolder + fileName);
        values.insert(QLatin1String(Bus::RequestName), QLatin1String(Socket::PlayFileRequest));
        values.insert(QLatin1String(Bus::SeekPosition), seekPosition);
        answer.insert(QLatin1String(Socket::FileName), fileName);
        answer.insert(QLatin1String(Socket::SeekPosition), seekPosition);
    }
    QJsonArray callUuids;
    // values is reused, and each iteration overwrites only the call id. Commands and call_uuids
    // follow QMap key order.
    for (const QUuid &call : qAsConst(targets)) {
        values.insert(QLatin1String(Bus::CallUuid), call);
        callUuids.append(uuidText(call));
        onSendEventsByID(QLatin1String(Bus::CommandClass), QLatin1String(command.busEvent), values);
    }
    answer.insert(QLatin1String(Socket::CallUuids), callUuids);
    // The reply does not wait for the softphone; its answers arrive later as play_status
    // broadcasts.
    reply(socketId, SocketStatus::Ok, name, answer);
}

void Talkrelay::reply(const QUuid &socketId, int statusCode, const QString &name, const QJsonObject &payload,
                      const QString &errorMessage)
{
    // buildSocketReply wraps the status, class, name, payload and optional error into the socket
    // envelope.
    emit sendMessageToSocket(socketId, buildSocketReply(statusCode, QLatin1String(Socket::EventClass), name, payload, errorMessage));
}

// ---- Local HTTP route ----

void Talkrelay::httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp)
{
    // Null request or response objects are left untouched.
    if (!req || !resp)
        return;
    const QStringList segments = HttpRoute::segments(req);
    // Unless the second path segment is the route, nothing is written and the response is left
    // alone.
    if (segments.size() < 2 || segments.at(1) != QLatin1String(Http::Route))
        return;
    serveRoute(req, resp);
}

void Talkrelay::serveRoute(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp)
{
    // OPTIONS is the route helper's; any other method, with a body, is a request.
    if (req->method() == qhttp::EHTTP_OPTIONS) {
        // OPTIONS is answered by the route helper with POST as the allowed method.
        HttpRoute::serve(req, resp, Http::Allow, this, nullptr);
        return;
    }
    // Each HTTP request gets its own Responder, which is given the current limit, whether the
    // softphone is registered, and the call table.
    auto *responder = new Responder(req, resp, m_recordingsFolder, m_activeCalls);
    responder->setDownloadLimit(m_downloadLimit);
    responder->setSoftphonePresent(m_bus && m_bus->registeredNames().contains(QLatin1String(AgentBus::CallName)));
    // Responder sends its bus commands through onSendEventsByID, so they use this plugin's bus
    // addresses.
    connect(responder, &Responder::sendEventsByID, this, &Talkrelay::onSendEventsByID);
    connect(responder, &Responder::logMessage, this, &Talkrelay::logMessage);
    // Softphone events are forwarded to the Responder so it can see answers to its commands; there
    // are none when registration failed.
    if (m_busObject)
        connect(m_busObject, &EventObject::events, responder, &Responder::events);
    responder->start();
}
