#ifndef CALLSEQUENCERUN_H
#define CALLSEQUENCERUN_H

#include "callsequenceviews.h"
#include "qvsip.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

class SipPeerCore;
class SipRegistrar;

// Random sequences of call control between the agent (agent1: the softphone
// plugin and its call panels on the engine) and real phones (agent2...agent5)
// through Kamailio, checked after every step: the last states the engine
// reported for each call, the call's widget and what the local sockets heard
// must be what a model of the sequence expects, and what the stacks hold and
// hear must agree (each party's hold, and whether each side's audio reaches
// the other). A step is judged once all views have held still; a mismatch
// names the seed, the step, the steps so far and every view.
class CallSequenceRun : public QObject
{
    Q_OBJECT
public:
    struct Figures
    {
        int sequences = 0;
        int steps = 0;
        // Steps after which the shown state and what really is agreed.
        int clean = 0;
        // Steps taken while the panel showed a conference room.
        int roomSteps = 0;
        // Steps taken while a room of a local client mixed the agent's calls.
        int clientRoomSteps = 0;
        // One line per mismatch: its seed and step.
        QStringList mismatches;
    };

    // Conferences the agent holds: none, through the call panel, or through
    // the panel and also rooms a local client makes of the agent's calls.
    enum Rooms { NoRooms, PanelRooms, ClientRooms };

    explicit CallSequenceRun(QvSIP *engine, QObject *parent = nullptr);
    ~CallSequenceRun() override;

    // Registrar, phones and agent; false with `error`.
    bool setUp(QString &error);
    // `steps` steps drawn from `seed`, then every call ended; false with
    // `failure` at the first mismatch.
    bool run(quint32 seed, int steps, QString &failure, Rooms rooms = NoRooms);
    const Figures &figures() const { return m_figures; }

private:
    struct Call
    {
        enum Phase { RingingIn, RingingOut, Connected };
        int peer = 0;
        bool outgoing = false;
        Phase phase = RingingIn;
        bool agentHeld = false;
        bool partyHeld = false;
        bool muted = false;
        int ringingSteps = 0;
        QUuid id;
        // The call whose party asked for this one.
        QUuid referredBy;
        // The stack may have held it to resume another.
        bool mayBeHeld = false;
        // Resumed by the agent, the resume waits for the stack.
        bool resumeAwaited = false;
        // A leg of the conference panel's room.
        bool inRoom = false;
        // Placed from the room to add its party.
        bool consultation = false;
        // A call of the room a local client made, shown in its own widget.
        bool clientRoom = false;
    };
    using Step = QPair<QString, std::function<void()>>;

    QList<Step> candidates();
    void addCallSteps(QList<Step> &steps, int index);
    void addTransferSteps(QList<Step> &steps, int index);
    void addRoomSteps(QList<Step> &steps);
    void addConsultationSteps(QList<Step> &steps, int index);
    void addLegSteps(QList<Step> &steps, int index);
    void addClientRoomSteps(QList<Step> &steps);
    void addClientCallSteps(QList<Step> &steps, int index);
    Step partyHoldsOrResumes(int index);
    int idlePeer() const;
    QString user(int peer) const;
    QString callName(int index) const;

    void dial(int peer);
    void partyCalls(int peer, bool cancelAtOnce);
    void hangUp(int index, bool byParty);
    void blindTransfer(int index, int target);
    void attendedTransfer(int source, int destination);
    void partyRefers(int index, int target);
    void startConference(int index, int peer);
    void addToConference(int peer);
    void consulting(int peer, const QUuid &callId);
    void consultationEnded(int index);
    void legsHeld(bool held);
    void legGone(int index);
    void dropConference();
    QList<int> legs() const;
    void makeClientRoom();
    void clientHold(int index, bool held);
    void clientMuted(int index, bool muted);
    void clientCallGone(int index, bool byParty);
    void dropClientRoom();
    void clientMixFormed();
    bool sameRoom(const Call &call, const Call &other) const;
    void legMuted(int index, bool muted);
    bool mixed(const Call &call) const;
    bool hearsSomeone(const Call &call) const;
    bool othersTalkInRoom(const Call &call) const;
    void resumed(int index);
    void resumeWaitingCalls();
    void mayBeHeldForResume(int index);
    void takenUp(int index);
    QList<QUuid> resumesRacing(int answered) const;
    void mayBeHeldByEachOther(const QList<QUuid> &racing);
    bool soundDeviceElsewhere(int index) const;
    bool heldAfterAll(const Call &call) const;
    void endCall(int index);

    bool settle(QString &mismatch);
    QString mismatch() const;
    QString callMismatch(const Call &call) const;
    static CallSequenceViews::Shown shownOf(const Call &call);
    QString engineView(const Call &call) const;
    QString partyView(const Call &call) const;
    float agentHears(const QUuid &callId) const;
    QString agentStackState(const QUuid &callId) const;
    bool transferPartiesParted(QString &failure);
    bool returnToIdle(QString &failure);

    void onCallState(const QUuid &callId, QvSIP::ECallState state);
    void onIncomingCall(const QUuid &callId, const QString &number);
    void onTransferCallPlaced(const QUuid &callId, const QUuid &referringCallId);

    QvSIP *m_engine;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::vector<std::unique_ptr<SipPeerCore>> m_peers;
    // The agent's plugin, its call panels and sockets on m_engine.
    std::unique_ptr<CallSequenceViews> m_views;
    QTemporaryDir m_dir;
    QRandomGenerator m_random;
    Rooms m_rooms = NoRooms;
    // The panel shows a conference room.
    bool m_room = false;
    // The room a local client made, until the client drops it.
    QUuid m_clientRoom;
    // Its calls have met in the stack's mix, the agent in it or stepped out.
    bool m_clientMix = false;
    QList<Call> m_calls;
    // Phones a transfer put in a call with each other.
    QList<QPair<int, int>> m_pairs;
    // Phones that answer whatever reaches them (transfer targets).
    QList<int> m_answering;
    // The engine's last call state of each call, -1 while offered and unanswered.
    QHash<QUuid, int> m_states;
    QHash<QUuid, QPair<int, QString>> m_media;
    // What the party does again while the step settles, as its user would.
    std::function<void()> m_partyRetry;
    Figures m_figures;
};

#endif // CALLSEQUENCERUN_H
