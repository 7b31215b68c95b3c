/*
 * Turns one HTTP request into one answer: start collects the body, onEnd parses it as JSON, and
 * serve dispatches by request name to a download or to softphone commands sent as bus events.
 * m_stage tracks that single answer: the softphone timer and outcome events act only while waiting
 * for the softphone, and reply and refuse write once, then mark Answered so later outcomes are
 * dropped. A file-scope counter shared by all responders caps concurrent downloads, and
 * endDownload gives this responder's slot back once. The responder deletes itself when the
 * response is done or the request object is destroyed.
 */
#include "responder.h"

#include "audiofiledownloader.h"
#include "httproute.h"
#include "calltable.h"
#include "recordingsfolder.h"
#include "voicewords.h"

#include "qhttprequest.h"
#include "qhttpresponse.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <limits>

using namespace voice;

namespace {

// Time for the download's answer to go out once the download has ended.
constexpr int AnswerMarginMs = 5000;

const QByteArray NoSoftphone = QByteArrayLiteral("Softphone not loaded: there is no call to play into");
const QString SoftphoneSilent = QStringLiteral("Softphone did not answer");
// Built when called so the text carries MaxDownloads, e.g. "Too many downloads at once (4): try
// again when one has ended".
QByteArray tooManyDownloads()
{
    return "Too many downloads at once (" + QByteArray::number(Responder::MaxDownloads)
        + "): try again when one has ended";
}

// Downloads of the route running in this process.
int downloadsRunning = 0;

// Only these names are refused when the softphone is absent; a download or an unknown name is not.
bool needsSoftphone(const QString &name)
{
    return name == QLatin1String(Http::PlayFile) || name == QLatin1String(Http::StopFile)
        || name == QLatin1String(Http::MuteMic) || name == QLatin1String(Http::UnmuteMic);
}

// With no slash lastIndexOf gives -1, so mid(0) returns the whole path; "a/b/c.wav" gives "c.wav",
// and a trailing slash gives an empty string.
QString textAfterLastSlash(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// m_reply wraps the same response; the log callback forwards each message through logMessage,
// casting the level to the plugin's level type.
Responder::Responder(qhttp::server::QHttpRequest *request, qhttp::server::QHttpResponse *response, QString pathPrefix,
                     QMap<QUuid, bool> activeCalls, QObject *parent)
    : QObject(parent)
    , m_activeCalls(std::move(activeCalls))
    , m_pathPrefix(std::move(pathPrefix))
    , m_request(request)
    , m_response(response)
    , m_reply(response)
    , m_log(QStringLiteral("TR_Responder_Class"), [this](LogLevel::Level level, const QString &tag, const QString &text) {
        emit logMessage(HomePluginInterface::ELogLevel(level), tag, text);
    })
{
    // Single-shot, so each command gets one wait; awaitSoftphone restarts the countdown.
    m_softphoneWait.setSingleShot(true);
    m_softphoneWait.setInterval(SoftphoneWaitMs);
    connect(&m_softphoneWait, &QTimer::timeout, this, &Responder::onSoftphoneSilent);
}

Responder::~Responder()
{
    // Gives back the download slot when the responder is destroyed mid-download, so the shared
    // counter does not stay raised.
    endDownload();
}

int Responder::runningDownloads()
{
    return downloadsRunning;
}

void Responder::setRateFloor(qint64 bytesPerSecond, int windowMs)
{
    m_rateFloor = bytesPerSecond;
    m_rateWindowMs = windowMs;
}

void Responder::setMinimumRate(qint64 bytesPerSecond, int graceMs)
{
    m_minimumRate = bytesPerSecond;
    m_graceMs = graceMs;
}

void Responder::start()
{
    m_response->setStatusCode(qhttp::ESTATUS_OK);
    // The body is read whole, up to the route's small limit, and parsed once.
    m_request->collectData(qhttp::MaxBodyBytes);
    connect(m_request, &qhttp::server::QHttpRequest::end, this, &Responder::onEnd);
    // A client that goes away mid-request ends the responder without an answer.
    connect(m_request, &QObject::destroyed, this, &Responder::onDestroyed);
    // The normal end of life: the responder deletes itself once the response has been written out.
    connect(m_response, &qhttp::server::QHttpResponse::done, this, &QObject::deleteLater);
}

void Responder::onEnd()
{
    // The stage check makes a repeated end signal harmless, and m_request is null once the request
    // is destroyed. Invalid JSON yields an empty object, which serve answers as a missing
    // request_name.
    if (m_stage == Stage::WaitingForBody && m_request)
        serve(QJsonDocument::fromJson(m_request->collectedData()).object());
}

// The client's connection is gone: nobody is left to answer.
void Responder::onDestroyed()
{
    // Marking Answered makes any reply or refuse that comes before the deletion a no-op.
    m_stage = Stage::Answered;
    deleteLater();
}

void Responder::serve(const QJsonObject &body)
{
    if (!body.contains(QLatin1String(Http::RequestName))) {
        replyStatus(0, QStringLiteral("Invalid request,Error : request_name not specified"));
        return;
    }
    const QString name = body.value(QLatin1String(Http::RequestName)).toString();
    QVariantMap values{{QLatin1String(Bus::RequestName), name}};
    // Checked before the softphone and call checks, so a download needs neither a softphone nor a
    // connected call.
    if (name == QLatin1String(Http::DownloadFile)) {
        downloadFile(body);
        return;
    }
    if (!m_softphonePresent && needsSoftphone(name)) {
        refuse(qhttp::ESTATUS_SERVICE_UNAVAILABLE, NoSoftphone);
        return;
    }
    // Answered before the name is checked, so with no call an unknown name also gets "No active
    // call".
    if (m_activeCalls.isEmpty()) {
        m_log.error(QStringLiteral("Failed to process request : No active Calls"));
        replyStatus(0, QStringLiteral("No active call"));
        return;
    }
    if (name == QLatin1String(Http::PlayFile))
        playFile(body, values);
    else if (name == QLatin1String(Http::StopFile))
        stopFile(values);
    else if (name == QLatin1String(Http::MuteMic))
        setMicrophone(false);
    else if (name == QLatin1String(Http::UnmuteMic))
        setMicrophone(true);
    else
        replyStatus(0, QStringLiteral("Unknown request name"));
}

void Responder::downloadFile(const QJsonObject &body)
{
    // Each download may hold its answer for minutes: a few at once leave room for everyone else.
    if (downloadsRunning >= MaxDownloads) {
        refuse(qhttp::ESTATUS_SERVICE_UNAVAILABLE, tooManyDownloads());
        return;
    }
    // The counter and m_downloading change together so endDownload undoes exactly this increment.
    ++downloadsRunning;
    m_downloading = true;
    // Created on first use and owned by this responder.
    if (!m_networkManager)
        m_networkManager = new QNetworkAccessManager(this);
    // The result is not checked: a refusal is only logged and the download is still started.
    RecordingsFolder::ensure(m_log);
    // TolerantMode accepts loosely written URLs, such as ones with unencoded spaces.
    const QUrl url = QUrl(body.value(QLatin1String(Http::FilePath)).toString(), QUrl::TolerantMode);
    auto *downloader = new AudioFileDownloader(m_networkManager, url, body.value(QLatin1String(Http::FileName)).toString(), this);
    // A zero or negative setting leaves the downloader's own value in place; the same holds for
    // the two settings below.
    if (m_downloadLimit > 0)
        downloader->setSizeLimit(m_downloadLimit);
    if (m_rateWindowMs > 0)
        downloader->setRateFloor(m_rateFloor, m_rateWindowMs);
    if (m_minimumRate > 0)
        downloader->setMinimumRate(m_minimumRate, m_graceMs);
    connect(downloader, &AudioFileDownloader::downloadComplete, this, &Responder::onDownloadComplete);
    // The download bounds itself and answers with its reason: the server's own time-out waits for it.
    if (m_response)
        m_response->holdOpen(
            int(qMin<qint64>(downloader->deadlineMs() + AnswerMarginMs, std::numeric_limits<int>::max())));
    // Set before startDownload, so an answer given during that call is not overwritten afterwards.
    m_stage = Stage::Downloading;
    downloader->startDownload();
}

void Responder::endDownload()
{
    // Completion and destruction both call this; the flag lets only the first lower the counter.
    if (!m_downloading)
        return;
    m_downloading = false;
    --downloadsRunning;
}

void Responder::onDownloadComplete(bool downloaded, QString message)
{
    // The sender is the downloader; deleteLater lets its emit return before it is destroyed.
    sender()->deleteLater();
    endDownload();
    // Only a stopped failure passes its reason to the client; a message that starts with
    // createFailure's text for an empty target gets a fixed text, and every other failure gets the
    // generic one.
    if (downloaded)
        replyStatus(1, QLatin1String(Text::Success));
    else if (message.startsWith(AudioFileDownloader::createFailure(QString())))
        replyStatus(0, QStringLiteral("Failed create file"));
    else if (AudioFileDownloader::isStoppedFailure(message))
        replyStatus(0, message);
    else
        replyStatus(0, QLatin1String(Text::Failed));
}

void Responder::playFile(const QJsonObject &body, QVariantMap values)
{
    if (!body.contains(QLatin1String(Http::FileName))) {
        replyStatus(0, QStringLiteral("file_name field is missing"));
        return;
    }
    const QString fileName = body.value(QLatin1String(Http::FileName)).toString();
    // The softphone gets the full path from the prefix, while the existence check below uses the
    // bare name inside the recordings folder.
    values.insert(QLatin1String(Bus::FilePath), m_pathPrefix + fileName);
    const QJsonValue seek = body.value(QLatin1String(Http::SeekPosition));
    // A missing seek position becomes "0"; a numeric JSON value turns into an empty string through
    // toString.
    values.insert(QLatin1String(Bus::SeekPosition), seek.isUndefined() ? QStringLiteral("0") : seek.toString());
    // holds refuses names with separators or "..", so the name cannot reach outside the folder.
    if (!RecordingsFolder::ensure(m_log) || !RecordingsFolder::holds(fileName)) {
        replyStatus(0, QStringLiteral("File not found"));
        return;
    }
    awaitSoftphone(Text::PlayFailed);
    const QList<QUuid> calls = m_activeCalls.keys();
    // One command per connected call, with only the call id changed; the first outcome event
    // answers the request.
    for (const QUuid &call : calls) {
        values.insert(QLatin1String(Bus::CallUuid), call);
        emit sendEventsByID(QLatin1String(Bus::CommandClass), QLatin1String(Bus::PlayAudio), values);
    }
}

void Responder::stopFile(QVariantMap values)
{
    // Stop goes to every connected call, and the first outcome event decides the answer.
    awaitSoftphone(Text::StopFailed);
    const QList<QUuid> calls = m_activeCalls.keys();
    for (const QUuid &call : calls) {
        values.insert(QLatin1String(Bus::CallUuid), call);
        emit sendEventsByID(QLatin1String(Bus::CommandClass), QLatin1String(Bus::StopAudio), values);
    }
}

// Mute goes to the live microphones, unmute to the muted ones.
void Responder::setMicrophone(bool live)
{
    QList<QUuid> targets;
    for (auto call = m_activeCalls.cbegin(); call != m_activeCalls.cend(); ++call) {
        // A call is targeted when its flag differs from the wanted one; unmute with A live and B
        // muted targets only B.
        if (call.value() != live)
            targets << call.key();
    }
    // Every call already in the wanted state is answered at once, with no command and no wait.
    if (targets.isEmpty()) {
        replyStatus(0, live ? QStringLiteral("Already unmuted") : QStringLiteral("Already muted"));
        return;
    }
    awaitSoftphone(live ? Text::UnmuteFailed : Text::MuteFailed);
    for (const QUuid &call : qAsConst(targets)) {
        emit sendEventsByID(QLatin1String(Bus::CommandClass), QLatin1String(live ? Bus::Unmute : Bus::Mute),
                            {{QLatin1String(Bus::CallUuid), call}});
    }
}

// Set before the commands go out: the softphone may answer while they are sent.
void Responder::awaitSoftphone(const char *failure)
{
    m_stage = Stage::WaitingForSoftphone;
    m_failure = failure;
    m_softphoneWait.start();
}

void Responder::onSoftphoneSilent()
{
    // A timeout after the answer, or during a download, does nothing.
    if (m_stage != Stage::WaitingForSoftphone)
        return;
    // The command's failure text is joined to the fixed silence text.
    const QString message = QLatin1String(m_failure) + SoftphoneSilent;
    m_log.error(message + QStringLiteral(" within %1 ms").arg(SoftphoneWaitMs));
    replyStatus(0, message);
}

void Responder::events(QString eventClass, QString eventName, QUuid from, QVariantMap info)
{
    Q_UNUSED(eventClass)
    Q_UNUSED(from)
    const QUuid callId = info.value(QLatin1String(Bus::CallUuid)).toUuid();
    const int state = info.value(QLatin1String(Bus::State)).toInt();
    if (eventName == QLatin1String(Bus::CallState)) {
        // Followed in every stage, so the table stays current while a command or download waits.
        followCallState(m_activeCalls, callId, state);
        return;
    }
    // Only the outcome of this responder's own command answers it; a download answers when it ends.
    if (m_stage != Stage::WaitingForSoftphone)
        return;
    if (eventName == QLatin1String(Bus::MediaState)) {
        onMediaState(callId, state);
    } else if (eventName == QLatin1String(Bus::PlayAudioRes)) {
        // The play result is passed on as the softphone reported it.
        reply({{QLatin1String(Http::QvStatus), info.value(QLatin1String(Bus::QvStatus)).toInt()},
               {QLatin1String(Http::QvMsg), info.value(QLatin1String(Bus::QvMsg)).toString()},
               {QLatin1String(Http::TotalSeekPosition), info.value(QLatin1String(Bus::TotalSeekPosition)).toString()}});
    } else if (eventName == QLatin1String(Bus::StopAudioRes)) {
        const int status = info.value(QLatin1String(Bus::QvStatus)).toInt();
        // Status 0 is a failure, returned with the softphone's message; any other status is
        // answered as success with the stopped file's name and positions.
        if (status == 0) {
            replyStatus(status, info.value(QLatin1String(Bus::QvMsg)).toString());
            return;
        }
        reply({{QLatin1String(Http::QvStatus), 1},
               {QLatin1String(Http::QvMsg), QLatin1String(Text::Success)},
               {QLatin1String(Http::FileName), textAfterLastSlash(info.value(QLatin1String(Bus::FilePath)).toString())},
               {QLatin1String(Http::SeekPosition), info.value(QLatin1String(Bus::StopedSeekPosition)).toString()},
               {QLatin1String(Http::TotalSeekPosition), info.value(QLatin1String(Bus::TotalSeekPosition)).toString()}});
    }
}

void Responder::onMediaState(const QUuid &callId, int state)
{
    // Media events of calls outside this table are ignored, as are states other than the two
    // below, leaving the request waiting.
    if (!m_activeCalls.contains(callId))
        return;
    // Success only when the call was muted; active media on a call already live gives no answer,
    // so the wait continues or times out.
    if (state == Bus::MediaActive && !m_activeCalls.value(callId)) {
        m_activeCalls.insert(callId, true);
        replyStatus(1, QLatin1String(Text::Success));
    } else if (state == Bus::MediaNone) {
        // Marks the call muted and answers success, even when it already was muted.
        m_activeCalls.insert(callId, false);
        replyStatus(1, QLatin1String(Text::Success));
    }
}

void Responder::replyStatus(int status, const QString &message)
{
    // Status 1 means success and 0 failure throughout this code.
    reply({{QLatin1String(Http::QvStatus), status}, {QLatin1String(Http::QvMsg), message}});
}

void Responder::refuse(int status, const QByteArray &reason)
{
    // Like reply, the first answer wins; refuse sends the status with a raw reason body instead of
    // JSON.
    if (m_stage == Stage::Answered)
        return;
    m_stage = Stage::Answered;
    m_reply.refuse(status, reason);
}

void Responder::reply(const QJsonObject &answer)
{
    if (m_stage == Stage::Answered)
        return;
    m_stage = Stage::Answered;
    // The answer goes out as indented JSON through the route's reply helper.
    m_reply.send(QJsonDocument(answer).toJson(QJsonDocument::Indented));
}
