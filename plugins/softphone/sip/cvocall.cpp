#include "cvocall.h"

#include "callaudiostream.h"
#include "cvoaudiomediaplayer.h"
#include "logtag.h"
#include "sipenums.h"
#include "sipwords.h"

#include <linphone++/linphone.hh>
#include <linphone/api/c-call-stats.h>
#include <mediastreamer2/mediastream.h>
#include <mediastreamer2/msvolume.h>
// After mediastreamer2, whose stream types it uses.
#include <linphone/conference.h>
#include <linphone/core.h>

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <utility>

// The stack's own, exported though not in its public headers.
extern "C" void linphone_call_log_set_call_id(LinphoneCallLog *callLog, const char *callId);

using softphone::SipEnums;

namespace {

// A level as a gain in dB; silence is the stack's lowest gain.
float levelToDb(float level)
{
    return level <= 0.0f ? float(MS_VOLUME_DB_LOWEST) : 20.0f * std::log10(level);
}

// The media stream that a call's levels apply to (the public interface sets
// gains only core-wide and only on the current call), while it has running
// audio the agent does not hold; else null, with `reason`.
AudioStream *audioStreamOf(const CVoCall &call, QString &reason)
{
    AudioStream *stream = call.hasAudioMedia() ? softphone::callAudioStream(call.stackCall()) : nullptr;
    if (!stream)
        reason = QStringLiteral(": the call has no audio stream");
    return stream;
}

using State = linphone::Call::State;

// The number and proxy of a transfer destination such as "<sip:200@pbx.example>".
struct ReferTarget
{
    QString number;
    QString proxy;
};

ReferTarget referTarget(const QString &destination)
{
    const int open = destination.indexOf(QLatin1Char('<'));
    const QString uri = open < 0 ? destination : destination.mid(open + 1);
    const int at = uri.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {uri.section(QLatin1Char('>'), 0, 0), QString()};
    return {uri.left(at), uri.mid(at + 1).section(QLatin1Char('>'), 0, 0)};
}

// Lost packets in percent of the packets that should have arrived; none of either is no loss.
double lossPercent(quint64 lost, quint64 packets)
{
    const quint64 expected = packets + lost;
    return expected == 0 ? 0.0 : double(lost) * 100.0 / double(expected);
}

// A bit rate as the call-quality report shows it: "800bps", "64.0Kbps", "1.20Mbps".
QString bitRateText(quint64 bitsPerSecond)
{
    if (bitsPerSecond < 1000)
        return QString::number(bitsPerSecond) + QStringLiteral("bps");
    if (bitsPerSecond < 1000000)
        return QStringLiteral("%1.%2Kbps").arg(bitsPerSecond / 1000).arg((bitsPerSecond % 1000) / 100);
    return QStringLiteral("%1.%2Mbps")
        .arg(bitsPerSecond / 1000000)
        .arg((bitsPerSecond % 1000000) / 10000, 2, 10, QLatin1Char('0'));
}

QString averageRate(quint64 bytes, qint64 elapsedMs)
{
    if (elapsedMs <= 0)
        return QString();
    return bitRateText(bytes * 8 * 1000 / quint64(elapsedMs));
}

QString codecName(const std::shared_ptr<const linphone::PayloadType> &payload)
{
    const QString mime = QString::fromStdString(payload->getMimeType());
    return mime + QLatin1Char('/') + QString::number(SipWords::nominalClockRate(mime, payload->getClockRate()));
}

// Adds an RTCP figure to a mean once per report (a report is seen at every statistics update).
void addSample(double value, double &sum, int &samples, double &last)
{
    if (value <= 0 || value == last)
        return;
    last = value;
    sum += value;
    ++samples;
}

quint32 meanMicroseconds(double sumSeconds, int samples)
{
    return samples == 0 ? 0 : quint32(sumSeconds * 1e6 / samples);
}

bool hasEnded(const linphone::Call &call)
{
    const State state = call.getState();
    return state == State::End || state == State::Error || state == State::Released;
}

QString stackRefusal(const char *what)
{
    return QStringLiteral("the stack refused to %1").arg(QLatin1String(what));
}

// How often a hold or resume answered 491 is tried again before the call is
// shown as it is.
constexpr int MaxReinviteRetries = 5;
// How often a retry looks again while the call is in another transaction.
constexpr qint64 RetryRecheckMs = 100;

// RFC 3261 14.1: the owner of the Call-ID waits 2.1 to 4 s, the other side
// 0 to 2 s, in units of 10 ms.
qint64 requestPendingWaitMs(bool ownsCallId)
{
    QRandomGenerator *random = QRandomGenerator::global();
    return ownsCallId ? 2100 + 10 * random->bounded(191) : 10 * random->bounded(201);
}

// The stack's own pace between the digits of a sequence, and how long a digit
// waits at most for a call's audio clock that has stopped.
constexpr qint64 DtmfGapMs = 200;
constexpr qint64 DtmfClockWaitMs = 5000;

} // namespace

CVoCall::CVoCall(const QUuid &callId, Direction direction, const std::shared_ptr<linphone::Call> &transferred)
    : m_id(callId)
    , m_direction(direction)
    , m_transferred(transferred)
{
}

CVoCall::~CVoCall()
{
    if (m_player)
        m_player->reportStop(QLatin1String(SipWords::AudioFileCallEnded));
}

QString CVoCall::remoteUri() const
{
    auto remote = m_call ? m_call->getRemoteAddress() : nullptr;
    return remote ? QString::fromStdString(remote->asString()) : QString();
}

void CVoCall::setLevels(float capture, float playback)
{
    m_captureLevel = capture;
    m_playbackLevel = playback;
}

bool CVoCall::setCaptureLevel(float level, QString &reason)
{
    m_captureLevel = level;
    return applyCaptureLevel(reason);
}

bool CVoCall::setPlaybackLevel(float level, QString &reason)
{
    m_playbackLevel = level;
    return applyPlaybackLevel(reason);
}

// A muted call keeps its level until it is unmuted: the stack mutes through the same gain.
bool CVoCall::applyCaptureLevel(QString &reason)
{
    AudioStream *stream = audioStreamOf(*this, reason);
    if (!stream)
        return false;
    if (!m_call->getMicrophoneMuted())
        audio_stream_set_mic_gain_db(stream, levelToDb(m_captureLevel));
    return true;
}

bool CVoCall::applyPlaybackLevel(QString &reason)
{
    AudioStream *stream = audioStreamOf(*this, reason);
    if (!stream)
        return false;
    audio_stream_set_spk_gain_db(stream, levelToDb(m_playbackLevel));
    return true;
}

void CVoCall::setPlayer(std::unique_ptr<CVoAudioMediaPlayer> player)
{
    m_player = std::move(player);
}

void CVoCall::dropPlayer()
{
    m_player.reset();
}

void CVoCall::attach(const std::shared_ptr<linphone::Call> &call)
{
    m_call = call;
    if (m_direction == Incoming) {
        // Ringing: the stack sends the 180 as the incoming-call handler returns.
        m_inviteState = Early;
        setStatus(180, QStringLiteral("Ringing"));
        m_ringClock.start();
    }
}

bool CVoCall::is(const std::shared_ptr<linphone::Call> &call) const
{
    return m_call && call && m_call->cPtr() == call->cPtr();
}

void CVoCall::log(int level, const QString &message) const
{
    if (m_logSlot)
        m_logSlot(level, QLatin1String(SipWords::WriterCall), message);
}

void CVoCall::setStatus(uint code, const QString &reason)
{
    m_lastCode = code;
    m_lastReason = reason;
}

// The status a finished call reports: 603 after the program's own decline, a
// failure response the stack saw, 487 for an incoming call that was never
// answered, else a normal end.
void CVoCall::endStatus()
{
    if (m_declined) {
        setStatus(603, QStringLiteral("Decline"));
        return;
    }
    if (m_unanswered) {
        setStatus(487, QStringLiteral("Not Answered"));
        return;
    }
    if (m_endCode) {
        setStatus(m_endCode, m_endReason);
        return;
    }
    auto info = m_call ? m_call->getErrorInfo() : nullptr;
    if (info && info->getProtocolCode() >= 300) {
        setStatus(uint(info->getProtocolCode()), QString::fromStdString(info->getPhrase()));
        return;
    }
    if (m_direction == Incoming && !m_connected) {
        setStatus(487, QStringLiteral("Request Terminated"));
        return;
    }
    setStatus(200, QStringLiteral("Normal call clearing"));
}

void CVoCall::setEndStatus(uint code, const QString &reason)
{
    m_endCode = code;
    m_endReason = reason;
}

// The stack keeps the call's first Call-ID in its log; the engine finds the
// call's dialog by the Call-ID its messages carry.
void CVoCall::redirected(uint code, const QString &reason, const QString &sipCallId)
{
    auto callLog = m_call ? m_call->getCallLog() : nullptr;
    if (callLog)
        linphone_call_log_set_call_id(callLog->cPtr(), sipCallId.toUtf8().constData());
    setStatus(code, reason);
    reportState(Early);
}

void CVoCall::reportState(int inviteState)
{
    m_inviteState = inviteState;
    if (m_callStateSlot)
        m_callStateSlot(m_id, inviteState, m_lastReason, m_lastCode);
}

void CVoCall::reportMedia(int mediaState, const QString &why)
{
    m_mediaState = mediaState;
    const bool heldByParty = mediaState == SipEnums::ACTIVE && State(m_stackState) == State::PausedByRemote;
    if (m_mediaStateSlot)
        m_mediaStateSlot(m_id, mediaState, heldByParty, why);
}

bool CVoCall::isPausedByStack() const
{
    return m_call && m_call->getState() == State::Paused;
}

void CVoCall::onCallState(int stackState)
{
    const int previous = m_stackState;
    m_stackState = stackState;
    runPendingHold(stackState);
    followReferralHold(stackState);
    followReinviteOutcome(previous, stackState);
    switch (State(stackState)) {
    case State::OutgoingInit:
    case State::OutgoingProgress:
        m_inviteState = Calling;
        break;
    case State::OutgoingRinging:
        setStatus(180, QStringLiteral("Ringing"));
        reportState(Early);
        sendTransferLegRefer();
        break;
    case State::OutgoingEarlyMedia:
        setStatus(183, QStringLiteral("Session Progress"));
        reportState(Early);
        sendTransferLegRefer();
        break;
    case State::Connected:
        m_connected = true;
        setStatus(200, QStringLiteral("OK"));
        reportState(Connecting);
        reportState(Confirmed);
        // A target that answers without ringing (a queue, a voice menu) is handed over answered.
        sendTransferLegRefer();
        break;
    case State::StreamsRunning:
        if (std::exchange(m_partyHeld, false) && holdForSoundDevice())
            break;
        onCallMediaState();
        break;
    case State::PausedByRemote:
        m_partyHeld = true;
        onCallMediaState();
        break;
    case State::Paused:
        // Held once the party has taken the hold, not when it was asked for.
        if (m_onHold && m_holdAwaited) {
            m_holdAwaited = false;
            m_retries = 0;
            reportMedia(SipEnums::ON_HOLD);
        }
        break;
    case State::Referred:
        m_referralHold = true;
        onCallTransferRequest();
        break;
    case State::End:
    case State::Error:
        if (!m_alive)
            break;
        endStatus();
        m_alive = false;
        reportState(Disconnected);
        break;
    default:
        break;
    }
}

// The stack routes a call's audio to the sound device by itself; what is left
// is to note it and report it.
void CVoCall::onCallMediaState()
{
    if (m_onHold || !m_alive)
        return;
    auto params = m_call->getCurrentParams();
    if (!params || !params->audioEnabled())
        return;
    m_audioConnected = true;
    if (!m_mediaClock.isValid())
        m_mediaClock.start();
    QString reason;
    if (!applyCaptureLevel(reason) || !applyPlaybackLevel(reason)) {
        log(SipEnums::LOG_ERROR, QStringLiteral("Failed to connect audio, 'onCallMediaState' Error:") + reason);
        reportMedia(SipEnums::MEDIA_ERROR);
        return;
    }
    m_retries = 0;
    reportMedia(SipEnums::ACTIVE);
    // The microphone stays muted through holds and transfers: so is the call shown.
    if (m_muted)
        reportMedia(SipEnums::NO_MEDIA);
}

// A blind transfer's leg hands its party to the transferred call's party once
// the target rings or answers. The transfer is made only once that party
// reports it (its account follows the outcome): a target that answers the leg
// after the REFER went talks to nobody.
void CVoCall::sendTransferLegRefer()
{
    if (m_direction != TransferLeg || m_transferSent)
        return;
    auto transferred = m_transferred.lock();
    QString reason;
    if (!transferred) {
        reason = QLatin1String(SipWords::TransferredCallEnded);
    } else if (transferred->transferToAnother(m_call) != 0) {
        reason = stackRefusal("send the REFER");
    } else {
        m_transferSent = true;
        log(SipEnums::LOG_TRACE, QStringLiteral("Blind transfer REFER sent, Code:") + QString::number(m_lastCode));
        return;
    }
    log(SipEnums::LOG_ERROR, QStringLiteral("Blind Failed to transfer call") + reason);
}

void CVoCall::onCallTransferRequest()
{
    if (!m_transferRequestSlot)
        return;
    const ReferTarget target = referTarget(QString::fromStdString(m_call->getReferTo()));
    m_transferRequestSlot(target.number, target.proxy, m_id);
}

void CVoCall::onStatsUpdated(const std::shared_ptr<const linphone::CallStats> &stats)
{
    if (!stats || stats->getType() != linphone::StreamType::Audio)
        return;
    addSample(stats->getReceiverInterarrivalJitter(), m_txJitterSum, m_txJitterSamples, m_txJitterLast);
    addSample(stats->getSenderInterarrivalJitter(), m_rxJitterSum, m_rxJitterSamples, m_rxJitterLast);
    addSample(stats->getRoundTripDelay(), m_rttSum, m_rttSamples, m_rttLast);
}

bool CVoCall::answer(QString &reason)
{
    if (m_call->accept() == 0)
        return true;
    reason = stackRefusal("answer the call");
    return false;
}

bool CVoCall::isReinviting() const
{
    if (!m_call)
        return false;
    const State state = m_call->getState();
    return state == State::Resuming || state == State::Updating || state == State::UpdatedByRemote;
}

bool CVoCall::isMixed() const
{
    return m_call && m_call->getConference() != nullptr;
}

bool CVoCall::isMixMuted() const
{
    const auto conference = m_call ? m_call->getConference() : nullptr;
    return conference && linphone_conference_microphone_is_muted(conference->cPtr());
}

bool CVoCall::isRingingHere() const
{
    const State state = m_call->getState();
    return m_lastCode == 180 && (state == State::IncomingReceived || state == State::IncomingEarlyMedia);
}

bool CVoCall::hangup(QString &reason)
{
    // The stack may end the call, and so delete this object, before it returns.
    const std::shared_ptr<linphone::Call> call = m_call;
    m_endedHere = true;
    if (isRingingHere()) {
        m_declined = true;
        if (call->decline(linphone::Reason::Declined) == 0)
            return true;
        m_declined = false;
        m_endedHere = false;
        reason = stackRefusal("decline the call");
        return false;
    }
    if (call->terminate() == 0)
        return true;
    m_endedHere = false;
    reason = stackRefusal("end the call");
    return false;
}

qint64 CVoCall::ringingMs() const
{
    return m_call && m_ringClock.isValid() && isRingingHere() ? m_ringClock.elapsed() : -1;
}

bool CVoCall::endUnanswered(QString &reason)
{
    // The stack may end the call, and so delete this object, before it returns.
    const std::shared_ptr<linphone::Call> call = m_call;
    m_endedHere = true;
    m_unanswered = true;
    if (call->decline(linphone::Reason::TemporarilyUnavailable) == 0)
        return true;
    m_unanswered = false;
    m_endedHere = false;
    reason = stackRefusal("end the unanswered call");
    return false;
}

// A hold asked for while the stack still resumes the call (or an unhold while
// it still pauses it) waits for the stack to get there: the stack refuses both.
// The hold counts from the start: pausing reports the call's states at once.
bool CVoCall::hold(QString &reason)
{
    m_onHold = true;
    const State state = m_call->getState();
    m_pending = state == State::Resuming ? Pending::Hold : Pending::None;
    // A call the stack holds already (out of a conference) stays held.
    const bool holding = state == State::Pausing || state == State::Paused;
    m_holdAwaited = state != State::Paused;
    if (holding || m_pending == Pending::Hold || m_call->pause() == 0)
        return true;
    m_holdAwaited = false;
    m_onHold = false;
    reason = stackRefusal("hold the call");
    return false;
}

// The call stays held until the stack has taken the resume: a refused one
// leaves it held, to be resumed again.
bool CVoCall::unhold(QString &reason, MixResume resumeInMix)
{
    m_resumeInMix = std::move(resumeInMix);
    if (m_retry == Retry::Hold) {
        // The hold never got through, but the stack stopped the call's streams for it.
        m_retry = Retry::None;
        m_holdAwaited = false;
        m_onHold = false;
        restartStreams();
        return true;
    }
    m_retry = Retry::None;
    m_holdAwaited = false;
    m_onHold = false;
    m_pending = m_call->getState() == State::Pausing ? Pending::Resume : Pending::None;
    if (m_pending == Pending::Resume || resumeCall())
        return true;
    m_onHold = true;
    if (soundDeviceTaken()) {
        // The engine's own transfer leg rings: the resume follows once it is done.
        log(LogLevel::Info, QStringLiteral("Unhold waits, another call is locking the sound resources"));
        m_retry = Retry::Resume;
        m_retryDelayMs = RetryRecheckMs;
        m_retryClock.start();
        return true;
    }
    reason = stackRefusal("resume the call");
    return false;
}

// The stack gives the sound device only to its current call: a call its party
// resumes while another is current would be heard by nobody, so the agent
// holds it, to take it back with a resume (the stack then pauses the other).
bool CVoCall::holdForSoundDevice()
{
    // A call asked to transfer is its transfer's: the party's resume after a failed one is the call coming back.
    if (m_onHold || !m_alive || isMixed() || m_call->getTransferState() != State::Idle)
        return false;
    const auto core = m_call->getCore();
    const auto current = core ? core->getCurrentCall() : nullptr;
    if (!current || is(current) || hasEnded(*current))
        return false;
    QString reason;
    if (!hold(reason)) {
        log(SipEnums::LOG_ERROR, QStringLiteral("Failed to HoldCall,Error:") + reason);
        return false;
    }
    log(LogLevel::Info, QStringLiteral("Call held: the stack gives the sound device to another call"));
    return true;
}

bool CVoCall::soundDeviceTaken() const
{
    const auto core = m_call->getCore();
    return core && linphone_core_sound_resources_locked(core->cPtr());
}

void CVoCall::restartStreams()
{
    m_call->update(m_call->getParams());
}

// The stack falls back to the state before a hold or resume the party
// refused, without trying again and, after a hold, without its streams.
void CVoCall::followReinviteOutcome(int previousState, int stackState)
{
    if (m_pending != Pending::None)
        return;
    const bool holdRefused = State(previousState) == State::Pausing && State(stackState) == State::StreamsRunning && m_onHold;
    const bool resumeRefused = State(previousState) == State::Resuming && State(stackState) == State::Paused && !m_onHold;
    if (!holdRefused && !resumeRefused)
        return;
    const auto info = m_call->getErrorInfo();
    const int code = info ? info->getProtocolCode() : 0;
    const QString reason = info ? QString::fromStdString(info->getPhrase()) : QString();
    m_onHold = true;
    if (code == 491 && scheduleRetry(holdRefused)) {
        log(LogLevel::Info, QStringLiteral("%1 answered 491 Request Pending, trying again in %2 ms")
                                    .arg(holdRefused ? QStringLiteral("Hold") : QStringLiteral("Unhold"))
                                    .arg(m_retryDelayMs));
        return;
    }
    const QString why = QStringLiteral("%1 %2").arg(code).arg(reason);
    if (holdRefused)
        holdNotMade(why);
    else
        resumeNotMade(why);
}

bool CVoCall::scheduleRetry(bool hold)
{
    if (++m_retries > MaxReinviteRetries)
        return false;
    m_retry = hold ? Retry::Hold : Retry::Resume;
    m_retryDelayMs = requestPendingWaitMs(m_direction != Incoming);
    m_retryClock.start();
    return true;
}

// The call goes on as before the hold, its streams restarted.
void CVoCall::holdNotMade(const QString &reason)
{
    m_retry = Retry::None;
    m_holdAwaited = false;
    m_retries = 0;
    m_onHold = false;
    log(SipEnums::LOG_ERROR, QStringLiteral("Failed to HoldCall,Error:") + reason);
    reportMedia(SipEnums::MEDIA_ERROR, reason);
    restartStreams();
}

// The call stays held, and can be resumed again.
void CVoCall::resumeNotMade(const QString &reason)
{
    m_retry = Retry::None;
    m_retries = 0;
    m_onHold = true;
    log(SipEnums::LOG_ERROR, QStringLiteral("Failed to UnholdCall,Error:") + reason);
    reportMedia(SipEnums::MEDIA_ERROR, reason);
    reportMedia(SipEnums::ON_HOLD);
}

void CVoCall::followStackPause()
{
    m_onHold = true;
    m_holdAwaited = true;
}

bool CVoCall::isPausingUnasked() const
{
    return m_alive && !m_onHold && m_call && m_call->getState() == State::Pausing;
}

void CVoCall::keepHeld()
{
    if (m_retry == Retry::Resume)
        m_retry = Retry::None;
}

void CVoCall::retryReinvite()
{
    if (m_retry == Retry::None || !m_alive || m_retryClock.elapsed() < m_retryDelayMs)
        return;
    const State state = m_call->getState();
    const bool ready = m_retry == Retry::Hold ? state == State::StreamsRunning || state == State::PausedByRemote
                                              : state == State::Paused && !soundDeviceTaken();
    if (!ready) {
        // The party's own re-INVITE is still being answered, or a ringing call takes the sound device.
        m_retryDelayMs = m_retryClock.elapsed() + RetryRecheckMs;
        return;
    }
    const Retry retry = m_retry;
    m_retry = Retry::None;
    if (retry == Retry::Hold) {
        if (m_call->pause() != 0)
            holdNotMade(stackRefusal("hold the call"));
        return;
    }
    QString reason;
    if (!unhold(reason, std::move(m_resumeInMix)))
        resumeNotMade(reason);
}

// Resumed on its own, a call takes the sound device from the agent's other
// calls (the stack holds the current one): a call with a room to go back to
// is resumed by the room's mix instead.
bool CVoCall::resumeCall()
{
    const MixResume resumeInMix = std::move(m_resumeInMix);
    m_resumeInMix = nullptr;
    if (resumeInMix && resumeInMix(this))
        return true;
    m_stackResumed = true;
    return m_call->resume() == 0;
}

bool CVoCall::takeStackResume()
{
    const bool resumed = m_stackResumed;
    m_stackResumed = false;
    return resumed;
}

// Applied again when unchanged: a call that joins the mix muted moves its
// mute from its own stream to the mix.
void CVoCall::followMixMute(bool muted)
{
    const bool changed = m_muted != muted;
    setMuted(muted);
    if (changed && !m_onHold)
        reportMedia(muted ? SipEnums::NO_MEDIA : SipEnums::ACTIVE);
}

void CVoCall::followMixHold(bool held)
{
    if (m_onHold == held)
        return;
    m_onHold = held;
    reportMedia(held ? SipEnums::ON_HOLD : SipEnums::ACTIVE);
    if (!held && m_muted)
        reportMedia(SipEnums::NO_MEDIA);
}

void CVoCall::returnFromMix()
{
    // Out of the mix the call's own microphone carries the agent's mute again.
    m_call->setMicrophoneMuted(m_muted);
    m_resumeInMix = nullptr;
    if (m_onHold)
        return;
    if (m_call->getState() == State::Paused)
        m_call->resume();
    else
        m_pending = Pending::Resume;
}

// Cleared before the stack is asked: it reports the next state at once.
void CVoCall::runPendingHold(int stackState)
{
    if (m_pending == Pending::Resume && State(stackState) == State::Paused) {
        m_pending = Pending::None;
        resumeCall();
    } else if (m_pending == Pending::Hold && State(stackState) == State::StreamsRunning) {
        m_pending = Pending::None;
        m_call->pause();
    } else if (m_pending == Pending::Hold && State(stackState) == State::Paused) {
        // The resume it waited for was refused: the call is held already.
        m_pending = Pending::None;
    }
}

// On a transfer request the stack holds the call by itself while it places
// the transfer call, and takes it back by itself when that call fails: the
// reported media follows, or the agent would be told "held" while heard.
void CVoCall::followReferralHold(int stackState)
{
    if (!m_referralHold || m_pending != Pending::None)
        return;
    if (State(stackState) == State::Paused && !m_onHold) {
        m_onHold = true;
        reportMedia(SipEnums::ON_HOLD);
        return;
    }
    const auto params = m_call->getCurrentParams();
    if (State(stackState) != State::StreamsRunning || !params
        || params->getAudioDirection() != linphone::MediaDirection::SendRecv)
        return;
    m_referralHold = false;
    if (!m_onHold)
        return;
    m_onHold = false;
    log(LogLevel::Info, QLatin1String(SipWords::ReferralCallBack));
}

void CVoCall::holdInMix()
{
    m_onHold = true;
    const auto conference = m_call->getConference();
    if (conference && conference->isIn())
        conference->leave();
}

void CVoCall::enterMix()
{
    const auto conference = m_call->getConference();
    if (!conference || conference->isIn())
        return;
    conference->enter();
    // Back in the mix the agent is as muted as the call.
    linphone_conference_mute_microphone(conference->cPtr(), m_muted);
}

// In a conference room the agent's voice reaches the call through the room's
// mix, which has one microphone for all its calls: that one is muted. The
// call's own stream carries the whole mix there, and muted it would silence
// the room's other parties for its party too.
void CVoCall::setMuted(bool muted)
{
    m_muted = muted;
    const auto conference = m_call->getConference();
    m_call->setMicrophoneMuted(muted && !conference);
    if (conference)
        linphone_conference_mute_microphone(conference->cPtr(), muted);
    QString ignored; // a call without audio has no level to restore
    if (!muted)
        applyCaptureLevel(ignored);
}

bool CVoCall::sendDtmf(const QString &digits, QString &reason)
{
    m_queuedDtmf += digits;
    return sendQueuedDtmf(reason);
}

// One digit at a time. The stack's RTP sender takes a digit only once it has
// sent the one before, which takes 100 ms of the call's audio clock, and
// drops it otherwise; the stack paces its own sequences by the wall clock,
// which on a busy machine runs ahead of the audio clock.
bool CVoCall::sendQueuedDtmf(QString &reason)
{
    if (m_queuedDtmf.isEmpty() || !lastDigitSent())
        return true;
    const char digit = m_queuedDtmf.at(0).toLatin1();
    m_queuedDtmf.remove(0, 1);
    if (m_call->sendDtmf(digit) != 0) {
        m_queuedDtmf.clear();
        reason = QStringLiteral(": ") + stackRefusal("send the digits");
        return false;
    }
    m_dtmfWall.start();
    m_dtmfAudioKnown = softphone::readAudioClock(m_call, m_dtmfAudio);
    return true;
}

// Whether the last digit handed to the stack is out: the stack's gap has
// passed on the wall clock and on the call's audio clock.
bool CVoCall::lastDigitSent()
{
    if (!m_dtmfWall.isValid())
        return true;
    const qint64 wallMs = m_dtmfWall.elapsed();
    if (wallMs < DtmfGapMs)
        return false;
    softphone::AudioClockReading now;
    const bool read = softphone::readAudioClock(m_call, now);
    // Audio restarted since, or gone: the digit went with the old stream.
    if (!now.clock || now.clock != m_dtmfAudio.clock || wallMs >= DtmfClockWaitMs)
        return true;
    if (!read)
        return false;
    if (!m_dtmfAudioKnown) {
        // A tick was running as the digit went: count from this reading.
        m_dtmfAudio = now;
        m_dtmfAudioKnown = true;
        return false;
    }
    return qint64(now.ticks - m_dtmfAudio.ticks) * now.intervalMs >= DtmfGapMs;
}

// The stack sends no REFER in a dialog whose re-INVITE (the hold asked for
// just before) still waits for its answer: the REFER then waits for it.
bool CVoCall::transferTo(const CVoCall &destination, QString &reason)
{
    m_transferDestination = destination.id();
    m_transferClock.start();
    if (inInviteTransaction()) {
        m_referTarget = destination.m_call;
        m_referWaits = true;
        return true;
    }
    return sendRefer(destination.m_call, reason);
}

bool CVoCall::sendRefer(const std::shared_ptr<linphone::Call> &destination, QString &reason)
{
    if (!destination || hasEnded(*destination)) {
        reason = QLatin1String(SipWords::TransferDestinationEnded);
        return false;
    }
    if (m_call->transferToAnother(destination) == 0)
        return true;
    reason = stackRefusal("send the REFER");
    return false;
}

bool CVoCall::inInviteTransaction() const
{
    const State state = m_call->getState();
    return state == State::Pausing || isReinviting();
}

// Checked after the stack has handled its events: the answer's ACK goes out
// after the state the answer brings, and a REFER before it is refused by the
// party. A call that ends meanwhile leaves its account with the REFER unsent.
bool CVoCall::sendWaitingRefer(QString &reason)
{
    if (!m_referWaits || inInviteTransaction())
        return true;
    m_referWaits = false;
    const auto destination = m_referTarget.lock();
    m_referTarget.reset();
    return sendRefer(destination, reason);
}

void CVoCall::endTransfer()
{
    m_referWaits = false;
    m_referTarget.reset();
    m_transferDestination = QUuid();
    m_transferClock.invalidate();
}

qint64 CVoCall::transferWaitMs() const
{
    return m_transferClock.isValid() ? m_transferClock.elapsed() : -1;
}

QString CVoCall::sipCallId() const
{
    auto callLog = m_call ? m_call->getCallLog() : nullptr;
    return callLog ? QString::fromStdString(callLog->getCallId()) : QString();
}

CVoCall::CallStats CVoCall::stats() const
{
    CallStats stats;
    auto audio = m_call ? m_call->getAudioStats() : nullptr;
    auto params = m_call ? m_call->getCurrentParams() : nullptr;
    auto payload = params ? params->getUsedAudioPayloadType() : nullptr;
    const rtp_stats_t *rtp = audio ? linphone_call_stats_get_rtp_stats(audio->cPtr()) : nullptr;
    if (!payload || !rtp) {
        log(SipEnums::LOG_ERROR, QStringLiteral("Failed to get Call stats,Error:") + QStringLiteral("the call has no audio stream"));
        return stats;
    }
    stats.codecInUse = codecName(payload);
    const qint64 elapsedMs = m_mediaClock.isValid() ? m_mediaClock.elapsed() : 0;
    stats.rxbps = averageRate(rtp->recv, elapsedMs);
    stats.txbps = averageRate(rtp->sent, elapsedMs);
    stats.txPkt = quint32(rtp->packet_sent);
    stats.rxPkt = quint32(rtp->packet_recv);
    stats.txPayload = quint32(rtp->sent);
    stats.rxPayload = quint32(rtp->recv);
    // The far end reports its loss of what this side sent; this side counts what it lost itself.
    stats.txLossRate = std::max(0.0, double(audio->getReceiverLossRate()));
    stats.rxLossRate = lossPercent(quint64(std::max<int64_t>(0, rtp->cum_packet_loss)), rtp->packet_recv);
    stats.txJitterMean = meanMicroseconds(m_txJitterSum, m_txJitterSamples);
    stats.rxJitterMean = meanMicroseconds(m_rxJitterSum, m_rxJitterSamples);
    stats.rttMean = meanMicroseconds(m_rttSum, m_rttSamples);
    stats.valid = true;
    return stats;
}
