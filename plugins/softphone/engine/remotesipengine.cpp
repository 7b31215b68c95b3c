/*
 * Stands in for the SIP engine while the engine itself runs in a worker process reached over an
 * EngineChannel. post() and keep() send operations without waiting. request() blocks until a Reply
 * with its serial comes, handling other frames meanwhile. Reports are queued and emitted as
 * signals only when no request waits. Settings, buddies, presence and the wish to run are
 * remembered and replayed to each new worker. When a worker ends, its last reports are delivered
 * and the journal decides what to quarantine. Live calls and rooms are then cut, and a new worker
 * starts, at once or after a growing delay.
 */
#include "remotesipengine.h"

#include "enginechannel.h"
#include "enginevalues.h"
#include "engineworker.h"
#include "readjournal.h"
#include "remoteconferenceroom.h"
#include "sipwords.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <dlfcn.h>
#include <unistd.h>

namespace softphone {

using namespace EngineWords;

namespace {

constexpr char WorkerName[] = "vexto-sip-engine";

QString shortId(const QUuid &id)
{
    // The first dash-separated group of the id, for log lines: an id beginning 1b4e28ba- gives
    // 1b4e28ba.
    return id.toString(QUuid::WithoutBraces).section(QLatin1Char('-'), 0, 0);
}

// The folder of the library (the plugin) or program this code was linked into.
QString ownFolder()
{
    Dl_info info{};
    // Asks the dynamic loader which object holds ownFolder itself, so inside a plugin the result
    // is the plugin's folder. The result is empty when dladdr fails or gives no file name.
    if (!dladdr(reinterpret_cast<void *>(&ownFolder), &info) || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

} // namespace

RemoteSipEngine::RemoteSipEngine(const QString &workerProgram, const QString &journalFolder, QObject *parent)
    : QObject(parent)
    , m_log(QLatin1String(SipWords::WriterEngine),
            [this](LogLevel::Level level, const QString &writtenBy, const QString &message) {
                // Log lines of this object go out through the same logMessage signal as the
                // worker's, with the LogLevel value cast to QvSIP::ELogLevel.
                emit logMessage(QvSIP::ELogLevel(level), writtenBy, message);
            })
    , m_program(workerProgram)
{
    // The folder is made owner-only, and the journal name carries this process's id, so two
    // programs sharing the folder each get their own file; the destructor removes it.
    QDir().mkpath(journalFolder);
    QFile::setPermissions(journalFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_journalPath = QDir(journalFolder).filePath(QStringLiteral("journal-%1").arg(getpid()));
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &RemoteSipEngine::restartWorker);
    m_clock.start();
    // A worker is running right after construction, so operations can be sent at once; the engine
    // itself is started only by start().
    startWorker();
}

RemoteSipEngine::~RemoteSipEngine()
{
    // Disconnected first, so nothing the worker emits while it is torn down reaches onWorkerEnded,
    // which would start a new worker.
    if (m_worker)
        disconnect(m_worker, nullptr, this, nullptr);
    delete m_worker;
    QFile::remove(m_journalPath);
}

QString RemoteSipEngine::defaultWorkerProgram()
{
    // Tried in order: two folders above this library, beside the application, beside this library,
    // then the build-time path. When none is an executable file the last is returned anyway, and
    // the worker's failure to start then comes through its ended signal.
    const QStringList candidates{QDir(ownFolder()).filePath(QStringLiteral("../../") + QLatin1String(WorkerName)),
                                 QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(WorkerName)),
                                 QDir(ownFolder()).filePath(QLatin1String(WorkerName)),
                                 QStringLiteral(VOXDOCK_ENGINE_BUILD_PROGRAM)};
    for (const QString &candidate : candidates) {
        const QFileInfo file(candidate);
        if (file.isFile() && file.isExecutable())
            return file.canonicalFilePath();
    }
    return candidates.last();
}

QString RemoteSipEngine::defaultJournalFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("sipengine"));
}

qint64 RemoteSipEngine::workerProcessId() const
{
    return m_worker ? m_worker->processId() : 0;
}

// The worker

void RemoteSipEngine::startWorker()
{
    // A fresh, zeroed journal for each worker, so slots left by the previous worker are not read
    // again when this one ends. A failure is only logged, and the worker starts anyway.
    if (!ReadJournal::create(m_journalPath))
        m_log.warn(QStringLiteral("Failed to prepare the phone engine's journal at ") + m_journalPath);
    const QStringList arguments{QStringLiteral("--organization"), QCoreApplication::organizationName(),
                                QStringLiteral("--application"), QCoreApplication::applicationName(),
                                QStringLiteral("--journal"), m_journalPath};
    m_worker = new EngineWorker(m_program, arguments, this);
    // Queued, because ended can be emitted inside the worker's own start(), and onWorkerEnded
    // deletes that worker and starts another; it runs only after such calls have returned.
    connect(m_worker, &EngineWorker::ended, this, &RemoteSipEngine::onWorkerEnded, Qt::QueuedConnection);
    if (EngineChannel *channel = m_worker->channel()) {
        connect(channel, &EngineChannel::framesArrived, this, &RemoteSipEngine::onFramesArrived);
        // A channel that reads something that is no frame kills the worker with the channel's
        // reason; the end then arrives through ended like any other.
        connect(channel, &EngineChannel::lost, m_worker, &EngineWorker::kill);
    }
    if (m_worker->start())
        m_log.info(QStringLiteral("The phone engine runs in process %1").arg(m_worker->processId()));
}

bool RemoteSipEngine::workerUp() const
{
    // Every send and request goes through this check: no worker, an ended worker or a closed
    // channel makes them do nothing.
    return m_worker && !m_worker->isEnded() && m_worker->channel() && m_worker->channel()->isOpen();
}

void RemoteSipEngine::onWorkerEnded(const QString &reason)
{
    EngineWorker *worker = m_worker;
    const qint64 age = worker ? worker->age() : 0;
    if (worker) {
        // Reports it sent before it ended still count.
        if (worker->channel()) {
            // Taken before the worker is deleted, so reports it wrote just before ending still
            // become signals; replies found here have no waiter.
            for (const EngineFrame &frame : worker->channel()->takeFrames())
                handle(frame);
        }
        flushReports();
        m_worker = nullptr;
        worker->deleteLater();
    }
    m_log.error(QStringLiteral("The phone engine stopped: ") + reason);
    quarantineAfter();
    cutCalls();
    // A worker that lived at least StableMs sets the count back to 1 and is restarted at once.
    // Each quicker end adds one, and the delay doubles: 1000 ms at 2, 2000 ms at 3, up to 1000 <<
    // 6 = 64000 ms, and never more than MaxBackoffMs.
    m_quickEnds = age < StableMs ? m_quickEnds + 1 : 1;
    const int delay = m_quickEnds <= 1 ? 0 : qMin(MaxBackoffMs, 1000 << qMin(m_quickEnds - 2, 6));
    if (delay == 0) {
        // With no delay, the new worker starts and gets the replay within this call, before the
        // signal goes out.
        restartWorker();
        emit engineRestarted(QStringLiteral("The phone restarted after its engine stopped; calls in progress were cut."));
        return;
    }
    m_log.error(QStringLiteral("The phone engine keeps stopping: it starts again in %1 s").arg(delay / 1000));
    emit engineRestarted(QStringLiteral("The phone engine keeps stopping; calls in progress were cut. "
                                        "It starts again in %1 s.")
                             .arg(delay / 1000));
    // Single-shot; its timeout calls restartWorker. Until then m_worker is null, so operations in
    // between are dropped or answered empty.
    m_restartTimer.start(delay);
}

// What the worker was reading when it ended is kept from the next one; a
// sender whose messages keep ending workers is refused for a while.
void RemoteSipEngine::quarantineAfter()
{
    // Read from the file the ended worker wrote, newest first; up to four entries are logged,
    // whatever their state.
    const QList<ReadJournal::Entry> entries = ReadJournal::read(m_journalPath);
    QStringList recent;
    for (const ReadJournal::Entry &entry : entries.mid(0, 4))
        recent << entry.mark.describe();
    if (!recent.isEmpty())
        m_log.error(QStringLiteral("The last messages the phone engine read: ") + recent.join(QStringLiteral("; ")));
    // Only the newest entry can be the culprit, and only while it is still marked in flight: a
    // worker that ended between messages quarantines nothing.
    if (entries.isEmpty() || !entries.first().inFlight)
        return;
    const MessageMark culprit = entries.first().mark;
    m_log.error(QStringLiteral("The phone engine stopped while reading the message ") + culprit.describe()
                + QStringLiteral(": messages like it are kept from the engine for %1 s").arg(QuarantineMs / 1000));
    // m_held outlives workers: replay() sends every unexpired entry to each new worker.
    m_held.append({culprit, QDeadlineTimer(QuarantineMs)});
    const qint64 now = m_clock.elapsed();
    m_strikes.append({culprit.source, now});
    // Strikes older than SourceWindowMs are dropped before counting, so a source is refused only
    // when SourceStrikes of its ends fall within one window.
    m_strikes.erase(std::remove_if(m_strikes.begin(), m_strikes.end(),
                                   [now](const QPair<QString, qint64> &strike) {
                                       return now - strike.second > SourceWindowMs;
                                   }),
                    m_strikes.end());
    const int strikes = int(std::count_if(m_strikes.cbegin(), m_strikes.cend(), [&culprit](const auto &strike) {
        return strike.first == culprit.source;
    }));
    if (strikes >= SourceStrikes) {
        m_log.error(QStringLiteral("Messages from %1 ended the phone engine %2 times: everything it sends is "
                                   "refused for %3 s")
                        .arg(culprit.source)
                        .arg(strikes)
                        .arg(SourceRefusalMs / 1000));
        // A mark with only a source, a zero digest and no Call-ID is what Quarantine treats as
        // everything that source sends.
        MessageMark wholeSource;
        wholeSource.source = culprit.source;
        m_held.append({wholeSource, QDeadlineTimer(SourceRefusalMs)});
    }
}

void RemoteSipEngine::cutCalls()
{
    // The engine now counts as not running, with no start or stop pending, so isRunning() answers
    // from m_running without asking a worker.
    m_running = false;
    m_startsAndStops = 0;
    // The set is swapped out first, so the loop walks a copy that handlers of callStateChanged
    // cannot change; each call is reported DISCONNECTED with CutRemark and CutCode.
    const QSet<QUuid> calls = std::exchange(m_liveCalls, {});
    for (const QUuid &callId : calls) {
        m_log.error(QStringLiteral("Call %1 ended: ").arg(shortId(callId)) + QLatin1String(CutRemark));
        emit callStateChanged(callId, DISCONNECTED, QLatin1String(CutRemark), CutCode);
    }
    const auto rooms = std::exchange(m_rooms, {});
    // Rooms already deleted are skipped. Because the map was emptied first, their destroyed
    // handler sends no RoomClose.
    for (const QPointer<RemoteConferenceRoom> &room : rooms) {
        if (room)
            room->engineLost();
    }
    // A shutdown is reported only when the controller had asked for the engine to run; replay()
    // starts it again on the new worker.
    if (m_wantRunning)
        emit stackShutdownStatus(true, QLatin1String(CutRemark));
}

void RemoteSipEngine::restartWorker()
{
    startWorker();
    replay();
}

void RemoteSipEngine::replay()
{
    QVariantList held;
    // Each held mark goes as [source, digest, Call-ID, CSeq, remaining ms], so it expires in the
    // new worker when it would have here. HoldAway is sent first, before the settings and Start.
    for (const auto &entry : qAsConst(m_held)) {
        if (!entry.second.hasExpired())
            held.append(QVariant(QVariantList{entry.first.source, entry.first.digest, entry.first.callId,
                                              entry.first.cseq, entry.second.remainingTime()}));
    }
    if (!held.isEmpty())
        send(EngineFrame::Request, 0, HoldAway, held);
    // Settings go in the order they were first set, each with its latest value.
    for (EngineWords::Op op : qAsConst(m_settingOrder))
        send(EngineFrame::Request, 0, op, m_settings.value(op));
    // The engine is started again only when it was wanted; buddies and presence follow the start.
    if (!m_wantRunning)
        return;
    sendStartOrStop(Start);
    if (!m_buddies.isEmpty())
        send(EngineFrame::Request, 0, AddBuddies, {m_buddies});
    if (m_presence)
        send(EngineFrame::Request, 0, EnablePresence, {});
}

// The channel

void RemoteSipEngine::send(EngineFrame::Kind kind, quint32 serial, quint16 code, const QVariantList &args) const
{
    // Dropped silently when the worker is down. keep() and replay() make up for settings only, not
    // for other operations.
    if (!workerUp())
        return;
    EngineFrame frame;
    frame.kind = kind;
    frame.serial = serial;
    frame.code = code;
    frame.args = args;
    m_worker->channel()->send(frame);
}

void RemoteSipEngine::post(EngineWords::Op op, const QVariantList &args)
{
    send(EngineFrame::Request, 0, op, args);
}

void RemoteSipEngine::keep(EngineWords::Op op, const QVariantList &args)
{
    // The first call for each setting fixes its place in m_settingOrder; later calls only replace
    // its value.
    if (!m_settings.contains(op))
        m_settingOrder.append(op);
    m_settings.insert(op, args);
    post(op, args);
}

QVariantList RemoteSipEngine::request(EngineWords::Op op, const QVariantList &args) const
{
    if (!workerUp())
        return {};
    // Serials only grow, and a reply is matched by its serial, so a late reply to an earlier
    // request that timed out goes to handle() as a stray frame.
    const quint32 serial = ++m_serial;
    send(EngineFrame::Request, serial, op, args);
    // Requests can nest, for example when a transfer rule called from answerRule makes a request.
    // outer restores the enclosing state, so reports stay queued until the outermost request ends.
    const bool outer = m_waiting;
    m_waiting = true;
    const QDeadlineTimer deadline(AnswerMs);
    QVariantList answer;
    bool answered = false;
    EngineChannel *channel = m_worker->channel();
    while (!answered && channel->isOpen() && !deadline.hasExpired()) {
        // Waits without the event loop. If framesArrived fires meanwhile, onFramesArrived sees
        // m_waiting and leaves the frames to this loop.
        channel->waitForFrames(int(deadline.remainingTime()));
        for (const EngineFrame &frame : channel->takeFrames()) {
            if (frame.kind == EngineFrame::Reply && frame.serial == serial) {
                answer = frame.args;
                answered = true;
            } else {
                // Everything else is handled here: rule questions are answered at once, and
                // reports are only queued.
                handle(frame);
            }
        }
    }
    m_waiting = outer;
    // No answer within AnswerMs kills the worker. The empty list then makes the caller's value
    // fall back, e.g. to a null QUuid or false.
    if (!answered && m_worker && !m_worker->isEnded())
        m_worker->kill(QStringLiteral("it did not answer an operation within %1 ms").arg(AnswerMs));
    // Reports queued during the wait are emitted later from the event loop, not inside the
    // caller's operation, and only by the outermost request.
    if (!m_reports.isEmpty() && !outer)
        QMetaObject::invokeMethod(const_cast<RemoteSipEngine *>(this), &RemoteSipEngine::flushReports,
                                  Qt::QueuedConnection);
    return answer;
}

void RemoteSipEngine::onFramesArrived()
{
    // While a request waits, its own loop takes the frames; without a worker there is nothing to
    // read.
    if (m_waiting || !m_worker)
        return;
    for (const EngineFrame &frame : m_worker->channel()->takeFrames())
        handle(frame);
    flushReports();
}

void RemoteSipEngine::handle(const EngineFrame &frame) const
{
    if (frame.kind == EngineFrame::RuleAsk) {
        answerRule(frame);
    } else if (frame.kind == EngineFrame::Report) {
        m_reports.append(frame);
    } else if (frame.kind == EngineFrame::Reply && (frame.code == Start || frame.code == Stop)) {
        // A Start or Stop reply carries whether the engine runs, and each one settles one pending
        // start or stop, never going below 0.
        m_running = frame.args.value(0).toBool();
        m_startsAndStops = qMax(0, m_startsAndStops - 1);
    }
}

// The engine asks the controller's dial rules about a target a party named.
void RemoteSipEngine::answerRule(const EngineFrame &frame) const
{
    QString number = frame.args.value(0).toString();
    // Without a rule every target is allowed. The answer carries the question's serial and repeats
    // the number.
    const bool allowed = m_transferTargetRule ? m_transferTargetRule(number) : true;
    send(EngineFrame::RuleAnswer, frame.serial, 0, {allowed, number});
}

void RemoteSipEngine::flushReports()
{
    // Stops as soon as a report's handler starts a request; the remaining reports wait for that
    // request's queued flush.
    while (!m_reports.isEmpty() && !m_waiting)
        report(m_reports.takeFirst());
}

void RemoteSipEngine::followCall(const QUuid &callId, bool live)
{
    // A null id, as makeCall gives on an empty answer, is never followed.
    if (callId.isNull())
        return;
    if (live)
        m_liveCalls.insert(callId);
    else
        m_liveCalls.remove(callId);
}

void RemoteSipEngine::report(const EngineFrame &frame)
{
    const QVariantList &a = frame.args;
    // Missing arguments read as empty strings, null ids or 0, so a short report still emits its
    // signal.
    auto s = [&a](int i) { return a.value(i).toString(); };
    auto id = [&a](int i) { return a.value(i).toUuid(); };
    switch (frame.code) {
    case LogMessage:
        emit logMessage(QvSIP::ELogLevel(a.value(0).toInt()), s(1), s(2));
        break;
    case StackInitializationStatus:
        emit stackInitializationStatus(a.value(0).toBool(), s(1));
        break;
    case StackShutdownStatus:
        // After a successful shutdown no calls are left to cut if the worker ends later.
        if (a.value(0).toBool())
            m_liveCalls.clear();
        emit stackShutdownStatus(a.value(0).toBool(), s(1));
        break;
    case RegistrationStateChanged:
        emit registrationStateChanged(id(0), a.value(1).toBool(), s(2));
        break;
    case CallStateChanged:
        // Any state but DISCONNECTED keeps the call in m_liveCalls, so it is cut if the worker
        // ends.
        followCall(id(0), a.value(1).toInt() != DISCONNECTED);
        emit callStateChanged(id(0), QvSIP::ECallState(a.value(1).toInt()), s(2), a.value(3).toUInt());
        break;
    case MediaStateChanged:
        emit mediaStateChanged(id(0), QvSIP::EMediaState(a.value(1).toInt()), s(2));
        break;
    case IncomingCall:
        // For an incoming call, the call's id is the second argument.
        followCall(id(1), true);
        emit incomingCall(id(0), id(1), s(2), s(3), EngineValues::toHeaders(a.value(4)));
        break;
    case IncomingPager:
        emit incomingPager(s(0), s(1), s(2));
        break;
    case PagerReceived:
        emit pagerReceived(id(0), s(1), s(2), s(3), s(4), s(5));
        break;
    case MessageWaitingIndication:
        emit messageWaitingIndication(id(0), a.value(1).toInt());
        break;
    case CallTransferRequest:
        emit callTransferRequest(s(0), s(1), id(2));
        break;
    case AttendedTransferFailed:
        emit attendedTransferFailed(id(0), id(1), s(2));
        break;
    case BlindTransferFailed:
        emit blindTransferFailed(id(0), s(1));
        break;
    case TransferCallPlaced:
        followCall(id(1), true);
        emit transferCallPlaced(id(0), id(1), s(2), id(3));
        break;
    case AudioFilePlayingStoped:
        emit audioFilePlayingStoped(id(0), s(1), s(2));
        break;
    case PresenceChanged:
        emit presenceChanged(s(0), s(1), a.value(2).toInt());
        break;
    case RoomLogMessage:
        // Reports for rooms no longer in m_rooms are dropped.
        if (RemoteConferenceRoom *room = m_rooms.value(id(0)))
            room->reportLog(QvSIP::ELogLevel(a.value(1).toInt()), s(2), s(3));
        break;
    case RoomCallsEnded:
        if (RemoteConferenceRoom *room = m_rooms.value(id(0)))
            emit room->callsEnded(id(0));
        break;
    default:
        m_log.warn(QStringLiteral("The phone engine sent a report the program does not know: %1").arg(frame.code));
    }
}

// Settings, kept for every new worker

void RemoteSipEngine::setLogLevel(int level) { keep(SetLogLevel, {level}); }
void RemoteSipEngine::setMessageLogging(bool enabled) { keep(SetMessageLogging, {enabled}); }
void RemoteSipEngine::setSipPort(int port) { keep(SetSipPort, {port}); }
void RemoteSipEngine::setTransport(int transport) { keep(SetTransport, {transport}); }
void RemoteSipEngine::setTlsCaFile(const QString &path) { keep(SetTlsCaFile, {path}); }
void RemoteSipEngine::setTlsCertificateFile(const QString &path) { keep(SetTlsCertificateFile, {path}); }
void RemoteSipEngine::setTlsPrivateKeyFile(const QString &path) { keep(SetTlsPrivateKeyFile, {path}); }
void RemoteSipEngine::setVerifyTlsServer(bool verify) { keep(SetVerifyTlsServer, {verify}); }
void RemoteSipEngine::setStunServer(const QString &server) { keep(SetStunServer, {server}); }
void RemoteSipEngine::setSrtpMode(int mode) { keep(SetSrtpMode, {mode}); }
void RemoteSipEngine::setCarryCallHeaders(bool carry) { keep(SetCarryCallHeaders, {carry}); }
void RemoteSipEngine::setEchoCancellation(bool enabled) { keep(SetEchoCancellation, {enabled}); }
void RemoteSipEngine::setUnansweredCallLimit(int seconds) { keep(SetUnansweredCallLimit, {seconds}); }

void RemoteSipEngine::setTransferTargetRule(TransferTargetRule rule)
{
    m_transferTargetRule = std::move(rule);
    // Only whether a rule exists crosses to the worker; the rule itself runs here, through
    // answerRule.
    keep(SetTransferRule, {bool(m_transferTargetRule)});
}

// The controller sets these again on every start report.
void RemoteSipEngine::setCaptureVolume(uint percent) { post(SetCaptureVolume, {percent}); }
void RemoteSipEngine::setPlaybackVolume(uint percent) { post(SetPlaybackVolume, {percent}); }
void RemoteSipEngine::setCodecs(const QStringList &order) { post(SetCodecs, {order}); }

// Operations

// Known from the engine's own reports; asked only while a start or stop is
// on its way, so that the program's start never waits for the worker's.
bool RemoteSipEngine::isRunning() const
{
    // m_startsAndStops counts starts and stops whose reply has not come yet. For example, start()
    // then stop() make it 2, and m_running answers again only after both replies.
    if (m_startsAndStops > 0)
        return request(IsRunning).value(0).toBool();
    return m_running;
}

void RemoteSipEngine::start()
{
    m_wantRunning = true;
    sendStartOrStop(Start);
}

void RemoteSipEngine::stop()
{
    m_wantRunning = false;
    sendStartOrStop(Stop);
}

// Not waited for (a stop takes up to 2 s): its answer says whether the engine runs.
void RemoteSipEngine::sendStartOrStop(EngineWords::Op op)
{
    if (!workerUp())
        return;
    // Counted before sending, and sent with a fresh serial that no request waits on, so the reply
    // reaches handle() and settles the count.
    ++m_startsAndStops;
    send(EngineFrame::Request, ++m_serial, op, {});
}

QUuid RemoteSipEngine::registerAccount(const QString &user, const QString &password, const QString &domain,
                                       const QString &displayName, bool useProxy, const QString &proxy, int natMethod,
                                       int timeoutSec)
{
    return request(RegisterAccount, {user, password, domain, displayName, useProxy, proxy, natMethod, timeoutSec})
        .value(0)
        .toUuid();
}

void RemoteSipEngine::unregisterAccount(const QUuid &accId) { post(UnregisterAccount, {accId}); }

bool RemoteSipEngine::hasAccount(const QUuid &accId) const
{
    return request(HasAccount, {accId}).value(0).toBool();
}

void RemoteSipEngine::addBuddy(const QString &user)
{
    // Each buddy is remembered once for replay; the worker still gets every add.
    if (!m_buddies.contains(user))
        m_buddies.append(user);
    post(AddBuddy, {user});
}

void RemoteSipEngine::addBuddies(const QStringList &users)
{
    for (const QString &user : users) {
        if (!m_buddies.contains(user))
            m_buddies.append(user);
    }
    post(AddBuddies, {users});
}

void RemoteSipEngine::enablePresence()
{
    m_presence = true;
    post(EnablePresence);
}

bool RemoteSipEngine::sendPager(const QUuid &accId, const QString &to, const QString &text)
{
    return request(SendPager, {accId, to, text}).value(0).toBool();
}

QUuid RemoteSipEngine::makeCall(const QUuid &accId, const QString &number, const SipHeader &headers,
                                const QUuid &refCallId)
{
    // An empty answer gives a null id, which followCall ignores and which is returned as is.
    const QUuid callId = request(MakeCall, {accId, number, EngineValues::fromHeaders(headers), refCallId})
                             .value(0)
                             .toUuid();
    followCall(callId, true);
    return callId;
}

void RemoteSipEngine::acceptCall(const QUuid &callId) { post(AcceptCall, {callId}); }
void RemoteSipEngine::rejectCall(const QUuid &callId) { post(RejectCall, {callId}); }
void RemoteSipEngine::hangupCall(const QUuid &callId) { post(HangupCall, {callId}); }
void RemoteSipEngine::holdCall(const QUuid &callId) { post(HoldCall, {callId}); }
void RemoteSipEngine::unholdCall(const QUuid &callId) { post(UnholdCall, {callId}); }
void RemoteSipEngine::muteCall(const QUuid &callId) { post(MuteCall, {callId}); }
void RemoteSipEngine::unmuteCall(const QUuid &callId) { post(UnmuteCall, {callId}); }
void RemoteSipEngine::hangupAllCalls() { post(HangupAllCalls); }
void RemoteSipEngine::sendDtmf(const QUuid &callId, const QString &digits) { post(SendDtmf, {callId, digits}); }

void RemoteSipEngine::blindTransfer(const QUuid &callId, const QString &number, const SipHeader &headers)
{
    post(BlindTransfer, {callId, number, EngineValues::fromHeaders(headers)});
}

void RemoteSipEngine::attendedTransfer(const QUuid &sourceCallId, const QUuid &destCallId)
{
    post(AttendedTransfer, {sourceCallId, destCallId});
}

CVoCall::CallStats RemoteSipEngine::callStats(const QUuid &callId) const
{
    return EngineValues::toStats(request(CallStats, {callId}).value(0));
}

QStringList RemoteSipEngine::captureDevices() { return request(CaptureDevices).value(0).toStringList(); }
QStringList RemoteSipEngine::playbackDevices() { return request(PlaybackDevices).value(0).toStringList(); }

bool RemoteSipEngine::setCaptureDevice(int index)
{
    return request(SetCaptureDevice, {index}).value(0).toBool();
}

bool RemoteSipEngine::setPlaybackDevice(int index)
{
    return request(SetPlaybackDevice, {index}).value(0).toBool();
}

QStringList RemoteSipEngine::codecs() { return request(Codecs).value(0).toStringList(); }

CVoAccount::AudioState RemoteSipEngine::playAudioFile(const QUuid &callId, const QString &file, uint position)
{
    return EngineValues::toAudioState(request(PlayAudioFile, {callId, file, position}).value(0));
}

CVoAccount::AudioState RemoteSipEngine::pauseAudioFile(const QUuid &callId)
{
    return EngineValues::toAudioState(request(PauseAudioFile, {callId}).value(0));
}

ConferenceRoom *RemoteSipEngine::conferenceCall(const QList<QUuid> &callIds, QObject *parent)
{
    const QUuid roomId = request(ConferenceCall, {EngineValues::fromIds(callIds)}).value(0).toUuid();
    if (roomId.isNull())
        return nullptr;
    // Owned by the given parent, or by this engine when none is given; the call list is kept as
    // asked.
    auto *room = new RemoteConferenceRoom(roomId, callIds, this, parent ? parent : this);
    m_rooms.insert(roomId, room);
    // Deleting the room closes it in the worker, unless cutCalls already took it out of m_rooms.
    connect(room, &QObject::destroyed, this, [this, roomId] {
        if (m_rooms.remove(roomId))
            post(RoomClose, {roomId});
    });
    return room;
}

QVariantList RemoteSipEngine::roomRequest(EngineWords::Op op, const QUuid &roomId, const QVariantList &args)
{
    // The room id always comes first, ahead of the operation's own arguments.
    return request(op, QVariantList{roomId} + args);
}

void RemoteSipEngine::roomPost(EngineWords::Op op, const QUuid &roomId, const QVariantList &args)
{
    post(op, QVariantList{roomId} + args);
}

} // namespace softphone
