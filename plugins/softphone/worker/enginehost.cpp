/*
 * Runs the worker's side of the channel between the softphone and the SIP engine. Frames from
 * EngineChannel queue in m_waiting and run one at a time: a Ping gets a Pong, and a Request is
 * carried out by perform on the QvSIP engine and, when its serial is nonzero, answered with a
 * Reply carrying that serial and code. Engine and conference room signals go back as Report
 * frames. When the engine asks for a transfer target rule, askRule blocks on the channel for the
 * matching answer, holding every other frame back and running it afterwards.
 */
#include "enginehost.h"

#include "conferenceroom.h"
#include "enginechannel.h"
#include "enginevalues.h"
#include "enginewords.h"
#include "quarantine.h"
#include "qvsip.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace softphone {

using namespace EngineWords;

EngineHost::EngineHost(QvSIP *engine, EngineChannel *channel, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_channel(channel)
{
    connect(channel, &EngineChannel::framesArrived, this, &EngineHost::onFramesArrived);
    // Reports are relayed from construction on, before any request has run.
    relayReports();
}

void EngineHost::greet()
{
    EngineFrame hello;
    // A Pong sent unprompted doubles as the worker's hello.
    hello.kind = EngineFrame::Pong;
    m_channel->send(hello);
}

void EngineHost::onFramesArrived()
{
    // During a rule ask the frames stay in the channel, where askRule takes them itself.
    if (m_asking)
        return;
    m_waiting += m_channel->takeFrames();
    runFrames();
}

void EngineHost::runFrames()
{
    // takeFirst keeps arrival order, and the m_asking check halts the queue while an ask is
    // pending.
    while (!m_waiting.isEmpty() && !m_asking)
        run(m_waiting.takeFirst());
}

void EngineHost::run(const EngineFrame &frame)
{
    if (frame.kind == EngineFrame::Ping) {
        greet();
        return;
    }
    // Any other kind reaching here, such as a stray RuleAnswer, is dropped.
    if (frame.kind != EngineFrame::Request)
        return;
    const QVariantList answer = perform(frame.code, frame.args);
    // Serial 0 marks a request that expects no reply; it is still carried out.
    if (frame.serial == 0)
        return;
    EngineFrame reply;
    reply.kind = EngineFrame::Reply;
    reply.serial = frame.serial;
    reply.code = frame.code;
    reply.args = answer;
    m_channel->send(reply);
}

QVariantList EngineHost::perform(quint16 op, const QVariantList &a)
{
    // Each reader converts argument i; a missing argument reads as an empty string, a null UUID, 0
    // or false.
    auto s = [&a](int i) { return a.value(i).toString(); };
    auto id = [&a](int i) { return a.value(i).toUuid(); };
    auto n = [&a](int i) { return a.value(i).toInt(); };
    auto b = [&a](int i) { return a.value(i).toBool(); };
    switch (op) {
    case SetLogLevel: m_engine->setLogLevel(n(0)); break;
    case SetMessageLogging: m_engine->setMessageLogging(b(0)); break;
    case SetSipPort: m_engine->setSipPort(n(0)); break;
    case SetTransport: m_engine->setTransport(n(0)); break;
    case SetTlsCaFile: m_engine->setTlsCaFile(s(0)); break;
    case SetTlsCertificateFile: m_engine->setTlsCertificateFile(s(0)); break;
    case SetTlsPrivateKeyFile: m_engine->setTlsPrivateKeyFile(s(0)); break;
    case SetVerifyTlsServer: m_engine->setVerifyTlsServer(b(0)); break;
    case SetStunServer: m_engine->setStunServer(s(0)); break;
    case SetSrtpMode: m_engine->setSrtpMode(n(0)); break;
    case SetCarryCallHeaders: m_engine->setCarryCallHeaders(b(0)); break;
    case SetEchoCancellation: m_engine->setEchoCancellation(b(0)); break;
    case SetUnansweredCallLimit: m_engine->setUnansweredCallLimit(n(0)); break;
    case SetTransferRule:
        // True routes the engine's transfer target decisions through askRule to the controller;
        // false removes the rule.
        if (b(0))
            m_engine->setTransferTargetRule([this](QString &number) { return askRule(number); });
        else
            m_engine->setTransferTargetRule(nullptr);
        break;
    case IsRunning: return {m_engine->isRunning()};
    // Start and Stop reply with the running state afterwards, so the caller learns whether the
    // call took effect.
    case Start:
        m_engine->start();
        return {m_engine->isRunning()};
    case Stop:
        m_engine->stop();
        return {m_engine->isRunning()};
    case RegisterAccount:
        return {m_engine->registerAccount(s(0), s(1), s(2), s(3), b(4), s(5), n(6), n(7))};
    case UnregisterAccount: m_engine->unregisterAccount(id(0)); break;
    case HasAccount: return {m_engine->hasAccount(id(0))};
    case AddBuddy: m_engine->addBuddy(s(0)); break;
    case AddBuddies: m_engine->addBuddies(a.value(0).toStringList()); break;
    case EnablePresence: m_engine->enablePresence(); break;
    case SendPager: return {m_engine->sendPager(id(0), s(1), s(2))};
    case MakeCall: return {m_engine->makeCall(id(0), s(1), EngineValues::toHeaders(a.value(2)), id(3))};
    case AcceptCall: m_engine->acceptCall(id(0)); break;
    case RejectCall: m_engine->rejectCall(id(0)); break;
    case HangupCall: m_engine->hangupCall(id(0)); break;
    case HoldCall: m_engine->holdCall(id(0)); break;
    case UnholdCall: m_engine->unholdCall(id(0)); break;
    case MuteCall: m_engine->muteCall(id(0)); break;
    case UnmuteCall: m_engine->unmuteCall(id(0)); break;
    case HangupAllCalls: m_engine->hangupAllCalls(); break;
    case SendDtmf: m_engine->sendDtmf(id(0), s(1)); break;
    case BlindTransfer: m_engine->blindTransfer(id(0), s(1), EngineValues::toHeaders(a.value(2))); break;
    case AttendedTransfer: m_engine->attendedTransfer(id(0), id(1)); break;
    case CallStats: return {EngineValues::fromStats(m_engine->callStats(id(0)))};
    case CaptureDevices: return {m_engine->captureDevices()};
    case PlaybackDevices: return {m_engine->playbackDevices()};
    case SetCaptureDevice: return {m_engine->setCaptureDevice(n(0))};
    case SetPlaybackDevice: return {m_engine->setPlaybackDevice(n(0))};
    case SetCaptureVolume: m_engine->setCaptureVolume(a.value(0).toUInt()); break;
    case SetPlaybackVolume: m_engine->setPlaybackVolume(a.value(0).toUInt()); break;
    case Codecs: return {m_engine->codecs()};
    case SetCodecs: m_engine->setCodecs(a.value(0).toStringList()); break;
    case PlayAudioFile:
        return {EngineValues::fromAudioState(m_engine->playAudioFile(id(0), s(1), a.value(2).toUInt()))};
    case PauseAudioFile: return {EngineValues::fromAudioState(m_engine->pauseAudioFile(id(0)))};
    // The room is parented to this host; a null room id tells the caller no room was made.
    case ConferenceCall: {
        ConferenceRoom *room = m_engine->conferenceCall(EngineValues::toIds(a.value(0)), this);
        if (!room)
            return {QUuid()};
        relayRoom(room);
        return {room->roomId()};
    }
    case HoldAway: holdAway(a); break;
    // Codes not handled here are room operations addressed by room id.
    default: return performRoom(op, a);
    }
    // Operations without a result reply with an empty list.
    return {};
}

QVariantList EngineHost::performRoom(quint16 op, const QVariantList &a)
{
    // Argument 0 is the room id and argument 1 a call id; a QPointer entry reads as null once the
    // room object is gone.
    ConferenceRoom *room = m_rooms.value(a.value(0).toUuid());
    // An unknown or destroyed room replies false, whatever the operation.
    if (!room)
        return {false};
    const QUuid callId = a.value(1).toUuid();
    switch (op) {
    case RoomAddCall: return {room->addCall(callId)};
    case RoomRemoveCall: return {room->removeCall(callId)};
    case RoomHasLiveCall: return {room->hasLiveCall()};
    case RoomHoldAll: room->holdAll(); break;
    case RoomUnholdAll: room->unholdAll(); break;
    // Here argument 1 is a flag, not a call id.
    case RoomMuteMySelf: room->muteMySelf(a.value(1).toBool()); break;
    case RoomClose:
        // Removed before deletion so no later request finds the room.
        m_rooms.remove(room->roomId());
        delete room;
        break;
    default: break;
    }
    return {};
}

void EngineHost::holdAway(const QVariantList &entries)
{
    // Each entry is a list of source, digest, Call-ID, CSeq and a number passed to Quarantine::add
    // as its second argument; missing elements read as empty or zero.
    for (const QVariant &value : entries) {
        const QVariantList entry = value.toList();
        MessageMark mark;
        mark.source = entry.value(0).toString();
        mark.digest = entry.value(1).toULongLong();
        mark.callId = entry.value(2).toString();
        mark.cseq = entry.value(3).toString();
        Quarantine::add(mark, entry.value(4).toInt());
    }
}

void EngineHost::report(quint16 code, const QVariantList &args)
{
    // Reports carry no serial: they answer no request.
    EngineFrame frame;
    frame.kind = EngineFrame::Report;
    frame.code = code;
    frame.args = args;
    m_channel->send(frame);
}

void EngineHost::relayReports()
{
    QvSIP *e = m_engine;
    // Each relay puts the signal's arguments into the report's list in signal order, with enums
    // sent as int so they cross the channel as plain numbers.
    connect(e, &QvSIP::logMessage, this, [this](QvSIP::ELogLevel level, QString by, QString text) {
        report(LogMessage, {int(level), by, text});
    });
    connect(e, &QvSIP::stackInitializationStatus, this,
            [this](bool status, QString remark) { report(StackInitializationStatus, {status, remark}); });
    connect(e, &QvSIP::stackShutdownStatus, this,
            [this](bool status, QString remark) { report(StackShutdownStatus, {status, remark}); });
    connect(e, &QvSIP::registrationStateChanged, this, [this](QUuid accId, bool status, QString text) {
        report(RegistrationStateChanged, {accId, status, text});
    });
    connect(e, &QvSIP::callStateChanged, this, [this](QUuid callId, QvSIP::ECallState state, QString remarks, uint code) {
        report(CallStateChanged, {callId, int(state), remarks, code});
    });
    connect(e, &QvSIP::mediaStateChanged, this, [this](QUuid callId, QvSIP::EMediaState state, QString remarks) {
        report(MediaStateChanged, {callId, int(state), remarks});
    });
    connect(e, &QvSIP::incomingCall, this,
            [this](QUuid accId, QUuid callId, QString number, QString name, QHash<QString, QString> headers) {
                report(IncomingCall, {accId, callId, number, name, EngineValues::fromHeaders(headers)});
            });
    connect(e, &QvSIP::incomingPager, this,
            [this](QString number, QString name, QString text) { report(IncomingPager, {number, name, text}); });
    connect(e, &QvSIP::pagerReceived, this,
            [this](QUuid accId, QString number, QString name, QString host, QString origin, QString text) {
                report(PagerReceived, {accId, number, name, host, origin, text});
            });
    connect(e, &QvSIP::messageWaitingIndication, this,
            [this](QUuid accId, int count) { report(MessageWaitingIndication, {accId, count}); });
    connect(e, &QvSIP::callTransferRequest, this, [this](QString number, QString proxy, QUuid callId) {
        report(CallTransferRequest, {number, proxy, callId});
    });
    connect(e, &QvSIP::attendedTransferFailed, this, [this](QUuid source, QUuid dest, QString reason) {
        report(AttendedTransferFailed, {source, dest, reason});
    });
    connect(e, &QvSIP::blindTransferFailed, this,
            [this](QUuid callId, QString reason) { report(BlindTransferFailed, {callId, reason}); });
    connect(e, &QvSIP::transferCallPlaced, this, [this](QUuid accId, QUuid callId, QString number, QUuid referring) {
        report(TransferCallPlaced, {accId, callId, number, referring});
    });
    connect(e, &QvSIP::audioFilePlayingStoped, this, [this](QUuid callId, QString file, QString message) {
        report(AudioFilePlayingStoped, {callId, file, message});
    });
    connect(e, &QvSIP::presenceChanged, this, [this](QString text, QString contact, int state) {
        report(PresenceChanged, {text, contact, state});
    });
}

void EngineHost::relayRoom(ConferenceRoom *room)
{
    const QUuid roomId = room->roomId();
    m_rooms.insert(roomId, room);
    // roomId is captured by value, so the room's log lines stay tagged with it.
    connect(room, &ConferenceRoom::logMessage, this, [this, roomId](QvSIP::ELogLevel level, QString by, QString text) {
        report(RoomLogMessage, {roomId, int(level), by, text});
    });
    connect(room, &ConferenceRoom::callsEnded, this, [this](QUuid id) { report(RoomCallsEnded, {id}); });
}

// A party named a transfer target: the controller's dial rules decide. The
// engine waits for the answer; what the softphone sends meanwhile runs after.
bool EngineHost::askRule(QString &number)
{
    EngineFrame ask;
    ask.kind = EngineFrame::RuleAsk;
    // A fresh serial per ask lets the loop tell this answer from a late one to an earlier ask that
    // timed out.
    ask.serial = ++m_serial;
    ask.args = {number};
    m_channel->send(ask);
    // Set before waiting so onFramesArrived leaves incoming frames to this loop.
    m_asking = true;
    const QDeadlineTimer deadline(RuleAnswerMs);
    bool answered = false;
    bool allowed = false;
    // Waits in slices of the remaining time until the answer comes, the channel closes or
    // RuleAnswerMs (5000 ms) runs out.
    while (!answered && m_channel->isOpen() && !deadline.hasExpired()) {
        m_channel->waitForFrames(int(deadline.remainingTime()));
        for (const EngineFrame &frame : m_channel->takeFrames()) {
            if (frame.kind == EngineFrame::RuleAnswer && frame.serial == ask.serial) {
                answered = true;
                allowed = frame.args.value(0).toBool();
                // The controller may rewrite the number the engine will use.
                number = frame.args.value(1).toString();
            } else {
                // Other frames, and late answers to earlier asks, queue in order; run later drops
                // the stray answers.
                m_waiting.append(frame);
            }
        }
    }
    m_asking = false;
    // Queued frames run from the event loop after the engine's callback returns, not inside it.
    if (!m_waiting.isEmpty())
        QTimer::singleShot(0, this, &EngineHost::runFrames);
    // No answer, a closed channel or a timeout count as refusal, with the number left unchanged.
    return answered && allowed;
}

} // namespace softphone
