#include "callsequencerun.h"

#include "protocol/callbuswords.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "trywaits.h"
#include "wavanalysis.h"

#include <linphone++/linphone.hh>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTest>

#include <algorithm>

namespace {

const QString Domain = QStringLiteral("vexto.test");
constexpr int Peers = 4;
// At most this many calls at once, so that a transfer has a phone to go to.
constexpr int MaxCalls = 2;
// A conference of three parties at most, so that one phone stays free.
constexpr int MaxRoomCalls = 3;
constexpr int RoomStartWeight = 4;
constexpr int ConsultationWeight = 3;
// Two calls talking are rare in a sequence: a local client makes them a
// room as often as most other steps together. It mixes once the agent takes
// its held call back.
constexpr int ClientRoomStartWeight = 12;
constexpr int ClientResumeWeight = 3;
// A ringing phone gives up after 30 s: a call rings for a few steps at most.
constexpr int MaxRingingSteps = 3;
// The views must agree this long to count (an unmute's sound takes a moment
// to reach the party) and a step settles within the bound, under load too.
constexpr int StableMs = 600;
constexpr int SettleMs = 20000;
constexpr int PollMs = 50;
// What a side hears of the other, in dBm0: the parties' tone and the agent's
// sine are near -6, and the stack's meter reads digital silence as -43.
constexpr float HeardDb = -25.f;
constexpr float SilentDb = -40.f;
// The tone the phones say into their calls, long enough for any call.
constexpr int ToneHz = 600;
constexpr double ToneSeconds = 600;
// The last call state of a call offered to the agent and not answered yet.
constexpr int Offered = -1;

// The engine's enums by name; "none" before any report, and "offered" for a
// call offered and not yet answered.
QString mediaName(int state)
{
    const char *name = QMetaEnum::fromType<QvSIP::EMediaState>().valueToKey(state);
    return name ? QString::fromLatin1(name) : QStringLiteral("none");
}

QString stateName(int state)
{
    if (state == Offered)
        return QStringLiteral("offered");
    const char *name = QMetaEnum::fromType<QvSIP::ECallState>().valueToKey(state);
    return name ? QString::fromLatin1(name) : QStringLiteral("none");
}

QString level(float db)
{
    return QString::number(double(db), 'f', 0) + QStringLiteral(" dB");
}

} // namespace

CallSequenceRun::CallSequenceRun(QvSIP *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_registrar(std::make_unique<SipRegistrar>())
    , m_views(std::make_unique<CallSequenceViews>(engine))
{
    connect(m_engine, &QvSIP::callStateChanged, this,
            [this](const QUuid &callId, QvSIP::ECallState state) { onCallState(callId, state); });
    connect(m_engine, &QvSIP::mediaStateChanged, this,
            [this](const QUuid &callId, QvSIP::EMediaState state, const QString &remark) {
                m_media.insert(callId, {state, remark});
            });
    connect(m_engine, &QvSIP::incomingCall, this,
            [this](const QUuid &, const QUuid &callId, const QString &number) { onIncomingCall(callId, number); });
    connect(m_engine, &QvSIP::transferCallPlaced, this,
            [this](const QUuid &, const QUuid &callId, const QString &, const QUuid &referringCallId) {
                onTransferCallPlaced(callId, referringCallId);
            });
}

CallSequenceRun::~CallSequenceRun()
{
    disconnect(m_engine, nullptr, this, nullptr);
}

bool CallSequenceRun::setUp(QString &error)
{
    const QString tone = m_dir.filePath(QStringLiteral("tone.wav"));
    if (!WavAnalysis::writeTone(tone, ToneHz, ToneSeconds)) {
        error = QStringLiteral("cannot write the phones' tone");
        return false;
    }
    // Transfers name their target without a port: the registrar takes the standard one.
    m_registrar->useStandardUdpPort();
    if (!m_registrar->start()) {
        error = QStringLiteral("the registrar did not start");
        return false;
    }
    const QString proxy = m_registrar->proxy(SipRegistrar::Udp);
    for (int i = 0; i < Peers; ++i) {
        auto peer = std::make_unique<SipPeerCore>();
        if (!peer->start() || !peer->registerAt(proxy, user(i), SipRegistrar::password(), Domain)) {
            error = user(i) + QStringLiteral(" did not start");
            return false;
        }
        peer->setPlayFile(tone);
        connect(peer.get(), &SipPeerCore::callReceived, this, [this, i] {
            if (m_answering.contains(i))
                m_peers.at(size_t(i))->answer();
        });
        m_peers.push_back(std::move(peer));
    }
    for (const auto &peer : m_peers) {
        if (!peer->waitRegistered(TryWaitMs)) {
            error = QStringLiteral("a phone did not register");
            return false;
        }
    }
    // No call rings out or goes silent into a time-out while a sequence runs.
    m_engine->setStackTimers(0, 300, 0);
    if (!m_views->setUp(m_registrar->agentAccounts(Domain), error))
        return false;
    // The plugin started the engine with the program's limit.
    m_engine->setUnansweredCallLimit(300);
    return true;
}

bool CallSequenceRun::run(quint32 seed, int steps, QString &failure, Rooms rooms)
{
    m_random.seed(seed);
    m_rooms = rooms;
    ++m_figures.sequences;
    QStringList done;
    for (int step = 1; step <= steps; ++step) {
        const QList<Step> choices = candidates();
        const Step &chosen = choices.at(int(m_random.bounded(quint32(choices.size()))));
        done << QStringLiteral("%1. %2").arg(step).arg(chosen.first);
        chosen.second();
        ++m_figures.steps;
        m_figures.roomSteps += m_room ? 1 : 0;
        m_figures.clientRoomSteps += m_clientMix ? 1 : 0;
        QString mismatch;
        if (!settle(mismatch) || !transferPartiesParted(mismatch)) {
            m_figures.mismatches << QStringLiteral("seed %1 step %2: %3").arg(seed).arg(step).arg(chosen.first);
            failure = QStringLiteral("seed %1, step %2 (%3)\n%4\nsteps:\n  %5")
                          .arg(seed)
                          .arg(step)
                          .arg(chosen.first, mismatch, done.join(QStringLiteral("\n  ")));
            QString ignored;
            returnToIdle(ignored);
            return false;
        }
        ++m_figures.clean;
    }
    return returnToIdle(failure);
}

QList<CallSequenceRun::Step> CallSequenceRun::candidates()
{
    QList<Step> steps;
    if (!m_clientRoom.isNull()) {
        addClientRoomSteps(steps);
        return steps;
    }
    if (m_room) {
        addRoomSteps(steps);
        return steps;
    }
    // A call that rang long enough is answered or ended first.
    for (int i = 0; i < m_calls.size(); ++i) {
        if (m_calls.at(i).phase != Call::Connected && m_calls.at(i).ringingSteps >= MaxRingingSteps) {
            addCallSteps(steps, i);
            return steps;
        }
    }
    for (int i = 0; i < m_calls.size(); ++i) {
        m_calls[i].ringingSteps += m_calls.at(i).phase == Call::Connected ? 0 : 1;
        addCallSteps(steps, i);
    }
    const int peer = idlePeer();
    // The panel starts a room from the call the agent talks on; drawn as
    // often as several other steps, or rooms would be rare.
    if (m_rooms != NoRooms && peer >= 0 && m_calls.size() == 1 && m_calls.first().phase == Call::Connected
        && !m_calls.first().agentHeld) {
        for (int i = 0; i < RoomStartWeight; ++i)
            steps << Step{QStringLiteral("the agent starts a conference from %1 with %2").arg(callName(0), user(peer)),
                          [this, peer] { startConference(0, peer); }};
    }
    // A local client makes a room of the agent's two calls.
    const bool bothTalk = std::all_of(m_calls.cbegin(), m_calls.cend(), [](const Call &call) {
        return call.phase == Call::Connected && !call.resumeAwaited;
    });
    if (m_rooms == ClientRooms && m_calls.size() == 2 && bothTalk) {
        for (int i = 0; i < ClientRoomStartWeight; ++i)
            steps << Step{QStringLiteral("a local client makes a conference of %1 and %2").arg(callName(0), callName(1)),
                          [this] { makeClientRoom(); }};
    }
    if (peer < 0 || m_calls.size() >= MaxCalls)
        return steps;
    steps << Step{QStringLiteral("the agent calls %1").arg(user(peer)), [this, peer] { dial(peer); }};
    steps << Step{QStringLiteral("%1 calls the agent").arg(user(peer)), [this, peer] { partyCalls(peer, false); }};
    steps << Step{QStringLiteral("%1 calls the agent and cancels at once").arg(user(peer)),
                  [this, peer] { partyCalls(peer, true); }};
    return steps;
}

void CallSequenceRun::addCallSteps(QList<Step> &steps, int index)
{
    const Call &call = m_calls.at(index);
    const QString name = callName(index);
    SipPeerCore *party = m_peers.at(size_t(call.peer)).get();
    steps << Step{QStringLiteral("the agent hangs up %1").arg(name), [this, index] { hangUp(index, false); }};
    steps << Step{QStringLiteral("%1 hangs up").arg(name), [this, index] { hangUp(index, true); }};
    if (call.phase == Call::RingingOut) {
        steps << Step{QStringLiteral("%1 answers").arg(name), [this, index, party] {
                          const QList<QUuid> racing = resumesRacing(index);
                          party->answer();
                          m_calls[index].phase = Call::Connected;
                          takenUp(index);
                          resumeWaitingCalls();
                          mayBeHeldByEachOther(racing);
                      }};
        return;
    }
    if (call.phase == Call::RingingIn) {
        steps << Step{QStringLiteral("the agent answers %1").arg(name), [this, index] {
                          const QList<QUuid> racing = resumesRacing(index);
                          m_views->act(m_calls.at(index).id, CallSequenceViews::Answer);
                          m_calls[index].phase = Call::Connected;
                          takenUp(index);
                          // The stack cancels the agent's own calls still ringing out.
                          for (int i = m_calls.size() - 1; i >= 0; --i) {
                              if (m_calls.at(i).phase == Call::RingingOut)
                                  endCall(i);
                          }
                          mayBeHeldByEachOther(racing);
                      }};
        return;
    }
    // Held by the agent, a call's microphone is not the agent's to mute.
    steps << Step{QStringLiteral("the agent mutes %1").arg(name), [this, index] {
                      m_views->act(m_calls.at(index).id, CallSequenceViews::Mute);
                      m_calls[index].muted = m_calls.at(index).muted || !m_calls.at(index).agentHeld;
                  }};
    steps << Step{QStringLiteral("the agent unmutes %1").arg(name), [this, index] {
                      m_views->act(m_calls.at(index).id, CallSequenceViews::Unmute);
                      m_calls[index].muted = m_calls.at(index).muted && m_calls.at(index).agentHeld;
                      takenUp(index);
                  }};
    if (!call.agentHeld)
        steps << Step{QStringLiteral("the agent holds %1").arg(name), [this, index] {
                          m_views->act(m_calls.at(index).id, CallSequenceViews::Hold);
                          m_calls[index].agentHeld = true;
                          m_calls[index].resumeAwaited = false;
                      }};
    else
        steps << Step{QStringLiteral("the agent resumes %1").arg(name), [this, index] {
                          m_views->act(m_calls.at(index).id, CallSequenceViews::Resume);
                          resumed(index);
                      }};
    if (!call.partyHeld)
        steps << Step{QStringLiteral("%1 holds").arg(name), [this, index, party] {
                          party->hold();
                          m_calls[index].partyHeld = true;
                          takenUp(index);
                      }};
    else
        steps << Step{QStringLiteral("%1 resumes").arg(name), [this, index, party] {
                          party->resume();
                          m_calls[index].partyHeld = false;
                          m_calls[index].agentHeld = m_calls.at(index).agentHeld || soundDeviceElsewhere(index);
                          takenUp(index);
                      }};
    // Both re-INVITEs in one turn: one side's answers 491 and is tried again.
    if (call.agentHeld == call.partyHeld) {
        const bool hold = !call.agentHeld;
        steps << Step{QStringLiteral("the agent and %1 both %2").arg(name, QLatin1String(hold ? "hold" : "resume")),
                      [this, index, party, hold] {
                          if (hold) {
                              m_views->act(m_calls.at(index).id, CallSequenceViews::Hold);
                              party->hold();
                          } else {
                              m_views->act(m_calls.at(index).id, CallSequenceViews::Resume);
                              party->resume();
                          }
                          m_calls[index].partyHeld = hold;
                          if (hold)
                              m_calls[index].agentHeld = true;
                          else
                              resumed(index);
                          takenUp(index);
                          // The party's phone does not try again a request answered 491: its user does.
                          m_partyRetry = [party, hold] {
                              if (hold && party->talking())
                                  party->hold();
                              else if (!hold && party->holding())
                                  party->resume();
                          };
                      }};
    }
    addTransferSteps(steps, index);
}

void CallSequenceRun::addTransferSteps(QList<Step> &steps, int index)
{
    const Call &call = m_calls.at(index);
    if (call.partyHeld)
        return;
    const QString name = callName(index);
    for (int other = 0; other < m_calls.size(); ++other) {
        const Call &destination = m_calls.at(other);
        if (other == index || destination.phase != Call::Connected || destination.partyHeld)
            continue;
        steps << Step{QStringLiteral("the agent joins %1 to %2 (attended transfer)").arg(name, callName(other)),
                      [this, index, other] { attendedTransfer(index, other); }};
    }
    const int target = idlePeer();
    if (target < 0)
        return;
    steps << Step{QStringLiteral("the agent transfers %1 to %2").arg(name, user(target)),
                  [this, index, target] { blindTransfer(index, target); }};
    if (!call.agentHeld)
        steps << Step{QStringLiteral("%1 asks the agent to call %2 instead (REFER)").arg(name, user(target)),
                      [this, index, target] { partyRefers(index, target); }};
}

// While the room is shown the agent works it and its consultation only: no
// other call comes or goes. While the consultation is open its legs wait,
// held, for the party to be added.
void CallSequenceRun::addRoomSteps(QList<Step> &steps)
{
    for (int i = 0; i < m_calls.size(); ++i) {
        if (m_calls.at(i).consultation) {
            addConsultationSteps(steps, i);
            return;
        }
    }
    for (int i = 0; i < m_calls.size(); ++i)
        addLegSteps(steps, i);
    const int peer = idlePeer();
    if (peer >= 0 && legs().size() < MaxRoomCalls)
        steps << Step{QStringLiteral("the agent adds %1 to the conference").arg(user(peer)),
                      [this, peer] { addToConference(peer); }};
    steps << Step{QStringLiteral("the agent presses the conference's Add, then Cancel"), [this] {
                      m_views->cancelAdding();
                      legsHeld(false);
                  }};
    if (m_views->roomOffers("muteAll"))
        steps << Step{QStringLiteral("the agent mutes all the conference's calls"), [this] {
                          m_views->muteAll(true);
                          for (int index : legs())
                              m_calls[index].muted = true;
                      }};
    if (m_views->roomOffers("unmuteAll"))
        steps << Step{QStringLiteral("the agent unmutes all the conference's calls"), [this] {
                          m_views->muteAll(false);
                          for (int index : legs())
                              m_calls[index].muted = false;
                      }};
    steps << Step{QStringLiteral("the agent drops the conference"), [this] { dropConference(); }};
}

void CallSequenceRun::addConsultationSteps(QList<Step> &steps, int index)
{
    Call &call = m_calls[index];
    const QString name = callName(index);
    SipPeerCore *party = m_peers.at(size_t(call.peer)).get();
    const bool ringing = call.phase == Call::RingingOut;
    steps << Step{QStringLiteral("the agent cancels %1").arg(name), [this, index] {
                      m_views->actInRoom(m_calls.at(index).id, CallSequenceViews::CancelConsultation);
                      consultationEnded(index);
                  }};
    steps << Step{QStringLiteral("%1 hangs up").arg(name), [this, index, party] {
                      party->hangUp();
                      consultationEnded(index);
                  }};
    // The party mostly answers and the agent mostly adds it: drawn as
    // often as several other steps, or the room would seldom mix.
    if (ringing) {
        ++call.ringingSteps;
        for (int i = 0; i < ConsultationWeight; ++i)
            steps << Step{QStringLiteral("%1 answers").arg(name), [this, index, party] {
                              party->answer();
                              m_calls[index].phase = Call::Connected;
                          }};
        return;
    }
    for (int i = 0; i < ConsultationWeight; ++i)
        steps << Step{QStringLiteral("the agent adds %1 to the conference").arg(name), [this, index] {
                          m_views->actInRoom(m_calls.at(index).id, CallSequenceViews::AddConsulted);
                          m_calls[index].consultation = false;
                          m_calls[index].inRoom = true;
                          legsHeld(false);
                          // The mix keeps the agent muted if any of its calls was.
                          const QList<int> joined = legs();
                          if (std::any_of(joined.cbegin(), joined.cend(), [this](int leg) { return m_calls.at(leg).muted; }))
                              legMuted(index, true);
                      }};
}

void CallSequenceRun::addLegSteps(QList<Step> &steps, int index)
{
    const Call &call = m_calls.at(index);
    const QString name = callName(index);
    SipPeerCore *party = m_peers.at(size_t(call.peer)).get();
    steps << Step{QStringLiteral("the agent ends %1 in the conference").arg(name), [this, index] {
                      m_views->actInRoom(m_calls.at(index).id, CallSequenceViews::EndLeg);
                      legGone(index);
                  }};
    steps << Step{QStringLiteral("%1 hangs up").arg(name), [this, index, party] {
                      party->hangUp();
                      legGone(index);
                  }};
    if (call.muted)
        steps << Step{QStringLiteral("the agent unmutes %1 in the conference").arg(name), [this, index] {
                          m_views->actInRoom(m_calls.at(index).id, CallSequenceViews::UnmuteLeg);
                          legMuted(index, false);
                      }};
    else
        steps << Step{QStringLiteral("the agent mutes %1 in the conference").arg(name), [this, index] {
                          m_views->actInRoom(m_calls.at(index).id, CallSequenceViews::MuteLeg);
                          legMuted(index, true);
                      }};
    steps << partyHoldsOrResumes(index);
}

// While a local client's room is open the agent works its calls through
// their widgets, the parties through their phones; no other call comes or
// goes. A room fallen to one call is the client's to drop next.
void CallSequenceRun::addClientRoomSteps(QList<Step> &steps)
{
    steps << Step{QStringLiteral("the local client drops its conference"), [this] { dropClientRoom(); }};
    if (std::none_of(m_calls.cbegin(), m_calls.cend(), [](const Call &call) { return call.clientRoom; }))
        return;
    for (int i = 0; i < m_calls.size(); ++i)
        addClientCallSteps(steps, i);
}

void CallSequenceRun::addClientCallSteps(QList<Step> &steps, int index)
{
    const Call &call = m_calls.at(index);
    const QString name = callName(index);
    steps << Step{QStringLiteral("the agent hangs up %1").arg(name), [this, index] { clientCallGone(index, false); }};
    steps << Step{QStringLiteral("%1 hangs up").arg(name), [this, index] { clientCallGone(index, true); }};
    if (call.agentHeld) {
        for (int i = 0; i < ClientResumeWeight; ++i)
            steps << Step{QStringLiteral("the agent resumes %1").arg(name), [this, index] {
                              m_views->act(m_calls.at(index).id, CallSequenceViews::Resume);
                              clientHold(index, false);
                          }};
    } else {
        steps << Step{QStringLiteral("the agent holds %1").arg(name), [this, index] {
                          m_views->act(m_calls.at(index).id, CallSequenceViews::Hold);
                          clientHold(index, true);
                      }};
        const bool mute = !call.muted;
        steps << Step{QStringLiteral("the agent %1 %2").arg(QLatin1String(mute ? "mutes" : "unmutes"), name),
                      [this, index, mute] {
                          m_views->act(m_calls.at(index).id, mute ? CallSequenceViews::Mute : CallSequenceViews::Unmute);
                          clientMuted(index, mute);
                      }};
    }
    steps << partyHoldsOrResumes(index);
}

// A party of a room holds its call or resumes it.
CallSequenceRun::Step CallSequenceRun::partyHoldsOrResumes(int index)
{
    const Call &call = m_calls.at(index);
    SipPeerCore *party = m_peers.at(size_t(call.peer)).get();
    return Step{QStringLiteral("%1 %2").arg(callName(index), QLatin1String(call.partyHeld ? "resumes" : "holds")),
                [this, index, party] {
                    if (m_calls.at(index).partyHeld)
                        party->resume();
                    else
                        party->hold();
                    m_calls[index].partyHeld = !m_calls.at(index).partyHeld;
                }};
}

int CallSequenceRun::idlePeer() const
{
    QList<int> idle;
    for (int peer = 0; peer < Peers; ++peer) {
        bool busy = m_answering.contains(peer);
        for (const Call &call : m_calls)
            busy = busy || call.peer == peer;
        if (!busy)
            idle << peer;
    }
    return idle.isEmpty() ? -1 : idle.first();
}

QString CallSequenceRun::user(int peer) const
{
    return QStringLiteral("agent%1").arg(peer + 2);
}

QString CallSequenceRun::callName(int index) const
{
    const Call &call = m_calls.at(index);
    return QStringLiteral("the call %1 %2").arg(QLatin1String(call.outgoing ? "to" : "from"), user(call.peer));
}

void CallSequenceRun::dial(int peer)
{
    Call call;
    call.peer = peer;
    call.outgoing = true;
    call.phase = Call::RingingOut;
    call.id = m_views->dial(user(peer));
    m_calls << call;
}

void CallSequenceRun::partyCalls(int peer, bool cancelAtOnce)
{
    SipPeerCore *party = m_peers.at(size_t(peer)).get();
    party->call(QStringLiteral("sip:agent1@") + Domain, false);
    if (cancelAtOnce) {
        party->hangUp();
        return;
    }
    Call call;
    call.peer = peer;
    m_calls << call;
}

void CallSequenceRun::hangUp(int index, bool byParty)
{
    if (byParty)
        m_peers.at(size_t(m_calls.at(index).peer))->hangUp();
    else
        m_views->act(m_calls.at(index).id, CallSequenceViews::HangUp);
    endCall(index);
}

void CallSequenceRun::blindTransfer(int index, int target)
{
    m_answering << target;
    m_pairs << qMakePair(m_calls.at(index).peer, target);
    m_views->blindTransfer(m_calls.at(index).id, user(target));
    endCall(index);
}

void CallSequenceRun::attendedTransfer(int source, int destination)
{
    m_answering << m_calls.at(destination).peer;
    m_pairs << qMakePair(m_calls.at(source).peer, m_calls.at(destination).peer);
    m_views->attendedTransfer(m_calls.at(source).id, m_calls.at(destination).id);
    endCall(qMax(source, destination));
    endCall(qMin(source, destination));
}

// A caller may not send the agent's phone elsewhere: its REFER is declined
// and its call goes on. The party the agent called may, and the agent's
// call goes to the target in its place.
void CallSequenceRun::partyRefers(int index, int target)
{
    m_peers.at(size_t(m_calls.at(index).peer))->transferTo(QStringLiteral("sip:%1@%2").arg(user(target), Domain));
    if (!m_calls.at(index).outgoing)
        return;
    m_answering << target;
    Call adopted;
    adopted.peer = target;
    adopted.outgoing = true;
    adopted.phase = Call::Connected;
    adopted.referredBy = m_calls.at(index).id;
    endCall(index);
    m_calls << adopted;
    takenUp(m_calls.size() - 1);
}

// The call's widget holds it, goes to the room as its first leg, and the
// party to add is called.
void CallSequenceRun::startConference(int index, int peer)
{
    Call &call = m_calls[index];
    const QUuid consultation = m_views->startConference(call.id, user(peer));
    call.agentHeld = true;
    call.resumeAwaited = false;
    call.inRoom = true;
    m_room = true;
    consulting(peer, consultation);
}

// The room's Add holds every leg while the party is called.
void CallSequenceRun::addToConference(int peer)
{
    const QUuid consultation = m_views->addToConference(user(peer));
    legsHeld(true);
    consulting(peer, consultation);
}

void CallSequenceRun::consulting(int peer, const QUuid &callId)
{
    Call added;
    added.peer = peer;
    added.outgoing = true;
    added.phase = Call::RingingOut;
    added.consultation = true;
    added.id = callId;
    m_calls << added;
}

// Without the party to add, the room takes its legs back.
void CallSequenceRun::consultationEnded(int index)
{
    endCall(index);
    legsHeld(false);
}

void CallSequenceRun::legsHeld(bool held)
{
    for (int index : legs()) {
        m_calls[index].agentHeld = held;
        m_calls[index].resumeAwaited = false;
    }
}

// A room that falls to one call hands it back to the agent as an ordinary
// call, held or not as the stack leaves it; one that falls to none is gone.
void CallSequenceRun::legGone(int index)
{
    endCall(index);
    const QList<int> left = legs();
    if (left.size() > 1)
        return;
    m_room = false;
    if (left.isEmpty())
        return;
    Call &lone = m_calls[left.first()];
    lone.inRoom = false;
    lone.mayBeHeld = !lone.agentHeld;
}

void CallSequenceRun::dropConference()
{
    m_views->dropConference();
    for (int i = m_calls.size() - 1; i >= 0; --i)
        endCall(i);
    m_room = false;
}

// The stack mixes the room's calls that are live as it is made.
void CallSequenceRun::makeClientRoom()
{
    QList<QUuid> ids;
    for (Call &call : m_calls) {
        ids << call.id;
        call.clientRoom = true;
    }
    m_clientRoom = m_views->makeClientRoom(ids);
    const bool live = std::none_of(m_calls.cbegin(), m_calls.cend(), [](const Call &call) { return call.agentHeld; });
    if (live)
        clientMixFormed();
}

// Joined, the calls share the agent's one microphone: muted if any was.
void CallSequenceRun::clientMixFormed()
{
    m_clientMix = true;
    const bool muted = std::any_of(m_calls.cbegin(), m_calls.cend(), [](const Call &call) { return call.clientRoom && call.muted; });
    for (Call &call : m_calls)
        call.muted = call.clientRoom ? muted : call.muted;
}

// A hold of a mixed call takes the agent out of the whole mix, a resume of
// any of its calls back in. Out of the mix a call is held and resumed on its
// own, and resumed beside a live call of the room it joins it in the mix. A
// call its party holds mixes with none: the resume is an ordinary one, and
// the stack may hold that call to make it.
void CallSequenceRun::clientHold(int index, bool held)
{
    for (Call &call : m_calls) {
        if (call.clientRoom && (m_clientMix || call.id == m_calls.at(index).id)) {
            call.agentHeld = held;
            call.resumeAwaited = false;
        }
    }
    if (held || m_clientMix)
        return;
    const QUuid resumed = m_calls.at(index).id;
    const bool partnerLive = std::any_of(m_calls.cbegin(), m_calls.cend(), [resumed](const Call &call) {
        return call.clientRoom && call.id != resumed && !call.agentHeld && !call.partyHeld;
    });
    if (partnerLive)
        clientMixFormed();
    else
        mayBeHeldForResume(index);
}

void CallSequenceRun::clientMuted(int index, bool muted)
{
    for (Call &call : m_calls) {
        if (call.clientRoom && (m_clientMix || call.id == m_calls.at(index).id))
            call.muted = muted;
    }
}

// The call left alone goes back to the agent as an ordinary call, held or
// not as the stack leaves it; the room stays open until the client drops it.
void CallSequenceRun::clientCallGone(int index, bool byParty)
{
    hangUp(index, byParty);
    for (Call &call : m_calls) {
        call.mayBeHeld = call.clientRoom && m_clientMix && !call.agentHeld;
        call.clientRoom = false;
    }
    m_clientMix = false;
}

// Dropped, the room takes its calls out of the mix: the stack keeps one of
// them for the agent and holds the other.
void CallSequenceRun::dropClientRoom()
{
    m_views->dropClientRoom(m_clientRoom);
    for (Call &call : m_calls) {
        call.mayBeHeld = call.clientRoom && m_clientMix && !call.agentHeld;
        call.clientRoom = false;
    }
    m_clientRoom = QUuid();
    m_clientMix = false;
}

bool CallSequenceRun::sameRoom(const Call &call, const Call &other) const
{
    return (call.inRoom && other.inRoom) || (call.clientRoom && other.clientRoom);
}

// The agent's voice reaches a mix through one microphone: muted for one
// of its calls, it is muted for all.
void CallSequenceRun::legMuted(int index, bool muted)
{
    m_calls[index].muted = muted;
    if (!mixed(m_calls.at(index)))
        return;
    for (int leg : legs())
        m_calls[leg].muted = muted;
}

// The room mixes its legs once it has two and no party is being consulted.
bool CallSequenceRun::mixed(const Call &call) const
{
    if (call.clientRoom)
        return m_clientMix;
    const bool consulting = std::any_of(m_calls.cbegin(), m_calls.cend(), [](const Call &other) { return other.consultation; });
    return call.inRoom && !consulting && legs().size() >= 2;
}

// In the mix a party hears the agent unless muted, and the room's other
// parties unless they hold.
bool CallSequenceRun::hearsSomeone(const Call &call) const
{
    if (!call.muted || !mixed(call))
        return !call.muted;
    return othersTalkInRoom(call);
}

bool CallSequenceRun::othersTalkInRoom(const Call &call) const
{
    return std::any_of(m_calls.cbegin(), m_calls.cend(),
                       [this, &call](const Call &other) { return sameRoom(call, other) && other.id != call.id && !other.partyHeld; });
}

QList<int> CallSequenceRun::legs() const
{
    QList<int> indexes;
    for (int i = 0; i < m_calls.size(); ++i) {
        if (m_calls.at(i).inRoom)
            indexes << i;
    }
    return indexes;
}

// While a call of the agent rings out the stack resumes no call: the engine
// tries again once it is answered or ended.
void CallSequenceRun::resumed(int index)
{
    const bool ringingOut = std::any_of(m_calls.cbegin(), m_calls.cend(),
                                        [](const Call &call) { return call.phase == Call::RingingOut; });
    if (ringingOut) {
        m_calls[index].resumeAwaited = true;
        return;
    }
    m_calls[index].agentHeld = false;
    m_calls[index].resumeAwaited = false;
    mayBeHeldForResume(index);
    takenUp(index);
}

// An answer lets the stack make the resumes it kept waiting: the answered call
// and the resumed ones are all reported active, and the widget of each may
// hold the others. The calls that race, with the answered one; none when no
// resume waits.
QList<QUuid> CallSequenceRun::resumesRacing(int answered) const
{
    QList<QUuid> racing;
    for (const Call &call : m_calls) {
        if (call.resumeAwaited)
            racing << call.id;
    }
    if (!racing.isEmpty())
        racing << m_calls.at(answered).id;
    return racing;
}

void CallSequenceRun::mayBeHeldByEachOther(const QList<QUuid> &racing)
{
    for (Call &call : m_calls) {
        if (call.phase != Call::Connected || !racing.contains(call.id))
            continue;
        call.agentHeld = false;
        call.resumeAwaited = false;
        call.mayBeHeld = true;
    }
}

// A call taken up, its media reported active, has the call panel hold every
// other call of the agent.
void CallSequenceRun::takenUp(int index)
{
    const Call &call = m_calls.at(index);
    if (call.phase != Call::Connected || call.agentHeld || call.muted)
        return;
    for (int i = 0; i < m_calls.size(); ++i) {
        if (i == index || m_calls.at(i).phase != Call::Connected)
            continue;
        m_calls[i].agentHeld = true;
        m_calls[i].resumeAwaited = false;
        m_calls[i].mayBeHeld = false;
    }
}

void CallSequenceRun::resumeWaitingCalls()
{
    for (int i = 0; i < m_calls.size(); ++i) {
        if (m_calls.at(i).resumeAwaited)
            resumed(i);
    }
}

// To resume a call the stack pauses the one it holds as current, whatever
// its media resource mode: which one that is the model does not know, so any
// other call the agent talks on may come out held, shown so.
void CallSequenceRun::mayBeHeldForResume(int index)
{
    for (int i = 0; i < m_calls.size(); ++i)
        m_calls[i].mayBeHeld = i != index && m_calls.at(i).phase == Call::Connected && !m_calls.at(i).agentHeld;
}

// The stack gives the sound device only to its current call: a call its party
// resumes while the agent talks on another, or has one ringing out, is held
// by the engine.
bool CallSequenceRun::soundDeviceElsewhere(int index) const
{
    for (int i = 0; i < m_calls.size(); ++i) {
        const Call &call = m_calls.at(i);
        if (i != index && (call.phase == Call::RingingOut || (call.phase == Call::Connected && !call.agentHeld)))
            return true;
    }
    return false;
}

bool CallSequenceRun::heldAfterAll(const Call &call) const
{
    Call held = call;
    held.agentHeld = true;
    return callMismatch(held).isEmpty();
}

void CallSequenceRun::endCall(int index)
{
    const int peer = m_calls.at(index).peer;
    m_calls.removeAt(index);
    resumeWaitingCalls();
    const bool paired = std::any_of(m_pairs.cbegin(), m_pairs.cend(),
                                    [peer](const QPair<int, int> &pair) { return pair.second == peer; });
    if (!paired)
        m_answering.removeAll(peer);
}

bool CallSequenceRun::settle(QString &mismatch)
{
    QDeadlineTimer deadline(SettleMs);
    QElapsedTimer agreeing;
    while (!deadline.hasExpired()) {
        QTest::qWait(PollMs);
        if (m_partyRetry)
            m_partyRetry();
        mismatch = this->mismatch();
        if (!mismatch.isEmpty()) {
            agreeing.invalidate();
            continue;
        }
        if (!agreeing.isValid())
            agreeing.start();
        if (agreeing.elapsed() >= StableMs)
            break;
    }
    m_partyRetry = nullptr;
    for (Call &call : m_calls) {
        call.agentHeld = call.agentHeld || (call.mayBeHeld && heldAfterAll(call));
        call.mayBeHeld = false;
    }
    return mismatch.isEmpty();
}

QString CallSequenceRun::mismatch() const
{
    QList<QUuid> live;
    for (const Call &call : m_calls) {
        QString wrong = callMismatch(call);
        if (!wrong.isEmpty() && call.mayBeHeld && heldAfterAll(call))
            wrong.clear();
        if (!wrong.isEmpty())
            return wrong;
        live << call.id;
    }
    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it) {
        if (it.value() != QvSIP::DISCONNECTED && !live.contains(it.key()))
            return QStringLiteral("the engine shows a call nobody has: %1 %2, media %3")
                .arg(it.key().toString(), stateName(it.value()), mediaName(m_media.value(it.key()).first));
    }
    for (int peer = 0; peer < Peers; ++peer) {
        int expected = 0;
        for (const Call &call : m_calls)
            expected += call.peer == peer ? 1 : 0;
        bool paired = false;
        for (const auto &pair : m_pairs)
            paired = paired || pair.first == peer || pair.second == peer;
        const SipPeerCore *party = m_peers.at(size_t(peer)).get();
        if (paired && !party->talking())
            return QStringLiteral("%1, put through by a transfer, does not talk").arg(user(peer));
        expected += paired ? 1 : 0;
        if (party->liveCalls() != expected)
            return QStringLiteral("%1 has %2 calls, %3 expected").arg(user(peer)).arg(party->liveCalls()).arg(expected);
    }
    return QString();
}

QString CallSequenceRun::callMismatch(const Call &call) const
{
    const SipPeerCore *party = m_peers.at(size_t(call.peer)).get();
    const int state = m_states.value(call.id, -2);
    const QPair<int, QString> media = m_media.value(call.id, {-1, QString()});
    bool shown = false;
    bool real = false;
    QString expected;
    switch (call.phase) {
    case Call::RingingIn:
        expected = QStringLiteral("offered, ringing");
        shown = !call.id.isNull() && state == Offered;
        real = party->inCall() && !party->talking();
        break;
    case Call::RingingOut:
        expected = QStringLiteral("EARLY, ringing");
        shown = state == QvSIP::EARLY;
        real = party->inCall() && !party->talking();
        break;
    case Call::Connected: {
        const int wantedMedia = call.agentHeld ? QvSIP::ON_HOLD : call.muted ? QvSIP::NO_MEDIA : QvSIP::ACTIVE;
        const QString wantedRemark = call.agentHeld ? QStringLiteral("Call On Hold")
            : call.partyHeld ? QLatin1String(CallBus::HeldByPartyRemark)
                             : QStringLiteral("Talking");
        expected = QStringLiteral("CONNECTED, %1%2").arg(mediaName(wantedMedia), call.muted ? QString() : QStringLiteral(" \"%1\"").arg(wantedRemark));
        shown = state == QvSIP::CONNECTED && media.first == wantedMedia
            && (wantedMedia == QvSIP::NO_MEDIA || media.second == wantedRemark);
        if (call.partyHeld) {
            expected += QStringLiteral("; the party holds");
            real = party->holding();
        } else if (call.agentHeld && ((call.inRoom && legs().size() >= 2) || (call.clientRoom && m_clientMix))) {
            // Holding a mixed call takes the agent out of the mix: its parties go on together.
            const bool others = othersTalkInRoom(call);
            expected += others ? QStringLiteral("; in the room without the agent, the party hears the others")
                               : QStringLiteral("; in the room without the agent, the party hears nobody");
            const float heard = party->heardLevel();
            real = party->talking() && !party->heldByRemote() && (others ? heard > HeardDb : heard < SilentDb);
        } else if (call.agentHeld) {
            expected += QStringLiteral("; the party is held");
            real = party->heldByRemote();
        } else {
            const bool hears = hearsSomeone(call);
            expected += !call.muted ? QStringLiteral("; each hears the other")
                : hears             ? QStringLiteral("; the party hears the room without the agent, the agent hears it")
                                    : QStringLiteral("; the party hears silence, the agent hears it");
            const float heard = party->heardLevel();
            real = party->talking() && !party->heldByRemote() && agentHears(call.id) > HeardDb
                && (hears ? heard > HeardDb : heard < SilentDb);
        }
        break;
    }
    }
    const CallSequenceViews::Shown wanted = shownOf(call);
    const CallSequenceViews::Place place = call.inRoom ? CallSequenceViews::RoomLeg
        : call.consultation                            ? CallSequenceViews::Consultation
                                                       : CallSequenceViews::OwnWidget;
    const QString widget = m_views->widgetView(call.id);
    const QString socket = m_views->socketView(call.id);
    // A held leg shows the mute it last heard of: the party hears nobody either way.
    const bool heldLeg = place == CallSequenceViews::RoomLeg && wanted == CallSequenceViews::OnHold;
    const bool seen = (widget == CallSequenceViews::expectedWidget(wanted, place)
                       || (heldLeg && widget == CallSequenceViews::expectedWidget(CallSequenceViews::OnMute, place)))
        && socket == CallSequenceViews::expectedSocket(wanted);
    if (shown && real && seen)
        return QString();
    const QString differs = !shown ? QStringLiteral("the shown state differs")
        : !real                    ? QStringLiteral("the party's side differs")
                                   : QStringLiteral("the widget or the socket differs");
    return QStringLiteral("%1 (%2)\n  expected: %3\n            widget %4, socket %5\n  shown:    %6\n"
                          "  widget:   %7\n  socket:   %8\n  real:     %9")
        .arg(differs, call.id.toString(QUuid::WithoutBraces).left(8), expected,
             CallSequenceViews::expectedWidget(wanted, place), CallSequenceViews::expectedSocket(wanted), engineView(call),
             widget, socket, partyView(call));
}

CallSequenceViews::Shown CallSequenceRun::shownOf(const Call &call)
{
    if (call.phase != Call::Connected)
        return call.phase == Call::RingingIn ? CallSequenceViews::RingingIn : CallSequenceViews::RingingOut;
    if (call.agentHeld)
        return CallSequenceViews::OnHold;
    if (call.muted)
        return CallSequenceViews::OnMute;
    return call.partyHeld ? CallSequenceViews::HeldByParty : CallSequenceViews::Speaking;
}

QString CallSequenceRun::engineView(const Call &call) const
{
    const QPair<int, QString> media = m_media.value(call.id, {-1, QString()});
    return QStringLiteral("%1, %2 \"%3\"")
        .arg(stateName(m_states.value(call.id, -2)), mediaName(media.first), media.second);
}

QString CallSequenceRun::partyView(const Call &call) const
{
    const SipPeerCore *party = m_peers.at(size_t(call.peer)).get();
    return QStringLiteral("%1 in call %2, talking %3, holding %4, held %5, hears %6; the agent hears %7, its stack: %8")
        .arg(user(call.peer))
        .arg(party->inCall())
        .arg(party->talking())
        .arg(party->holding())
        .arg(party->heldByRemote())
        .arg(level(party->heardLevel()), level(agentHears(call.id)), agentStackState(call.id));
}

float CallSequenceRun::agentHears(const QUuid &callId) const
{
    using S = linphone::Call::State;
    const CVoCall *call = m_engine->findCall(callId);
    const auto stackCall = call ? call->stackCall() : nullptr;
    // The stack reads a stream that is not running through a null pointer.
    if (!stackCall || (stackCall->getState() != S::StreamsRunning && stackCall->getState() != S::PausedByRemote))
        return -120.f;
    return stackCall->getPlayVolume();
}

QString CallSequenceRun::agentStackState(const QUuid &callId) const
{
    const CVoCall *call = m_engine->findCall(callId);
    if (!call || !call->stackCall())
        return QStringLiteral("no call");
    static const QStringList names = {
        "Idle", "IncomingReceived", "PushIncomingReceived", "OutgoingInit", "OutgoingProgress", "OutgoingRinging",
        "OutgoingEarlyMedia", "Connected", "StreamsRunning", "Pausing", "Paused", "Resuming", "Referred", "Error", "End",
        "PausedByRemote", "UpdatedByRemote", "IncomingEarlyMedia", "Updating", "Released", "EarlyUpdatedByRemote",
        "EarlyUpdating"};
    const int state = int(call->stackCall()->getState());
    return names.value(state, QString::number(state));
}

// Phones a transfer put together talk; they hang up before the next step.
bool CallSequenceRun::transferPartiesParted(QString &failure)
{
    for (const auto &pair : qAsConst(m_pairs))
        m_peers.at(size_t(pair.first))->hangUp();
    const bool parted = QTest::qWaitFor(
        [this] {
            for (const auto &pair : qAsConst(m_pairs)) {
                if (m_peers.at(size_t(pair.first))->liveCalls() + m_peers.at(size_t(pair.second))->liveCalls() > 0)
                    return false;
            }
            return true;
        },
        SettleMs);
    if (!parted)
        failure = QStringLiteral("the phones a transfer put together do not part");
    for (const auto &pair : qAsConst(m_pairs))
        m_answering.removeAll(pair.second);
    m_pairs.clear();
    return parted;
}

bool CallSequenceRun::returnToIdle(QString &failure)
{
    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it) {
        if (it.value() != QvSIP::DISCONNECTED)
            m_engine->hangupCall(it.key());
    }
    for (const auto &peer : m_peers)
        peer->hangUp();
    m_calls.clear();
    m_room = false;
    m_clientRoom = QUuid();
    m_clientMix = false;
    m_pairs.clear();
    m_answering.clear();
    const bool idle = QTest::qWaitFor(
        [this] {
            for (const auto &peer : m_peers) {
                if (peer->liveCalls() > 0)
                    return false;
            }
            return std::all_of(m_states.cbegin(), m_states.cend(), [](int state) { return state == QvSIP::DISCONNECTED; });
        },
        SettleMs);
    if (!idle)
        failure = QStringLiteral("the calls did not all end:\n") + mismatch();
    m_states.clear();
    m_media.clear();
    m_views->clear();
    return idle;
}

void CallSequenceRun::onCallState(const QUuid &callId, QvSIP::ECallState state)
{
    m_states.insert(callId, state);
}

void CallSequenceRun::onIncomingCall(const QUuid &callId, const QString &number)
{
    m_states.insert(callId, Offered);
    for (Call &call : m_calls) {
        if (call.phase == Call::RingingIn && call.id.isNull() && number.contains(user(call.peer))) {
            call.id = callId;
            return;
        }
    }
}

void CallSequenceRun::onTransferCallPlaced(const QUuid &callId, const QUuid &referringCallId)
{
    for (Call &call : m_calls) {
        if (call.id.isNull() && call.referredBy == referringCallId) {
            call.id = callId;
            return;
        }
    }
}
