#ifndef MUTATIONRUN_H
#define MUTATIONRUN_H

#include "hostilefound.h"
#include "mutationsequence.h"
#include "qvsip.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTcpSocket;
class QUdpSocket;
class RawSipParty;
class SipPeerCore;
class SipRegistrar;

// A mutation run against the engine in this process: Kamailio as registrar,
// agent2 as a second phone and the engine as agent1 first talk to each other
// (calls, hold, transfer, messages, presence), and the messages they exchange
// are taken from the stack's own dumps as the run's material. Mutants of them
// go to the engine's port from a stranger's address and through the registrar;
// at intervals an OPTIONS must be answered and, less often, a customer's call
// offered. Sequences put mutants inside a state instead (MutationSequence),
// with a raw party of the run as the engine's called party, its registrar for
// a second account, or its caller. Every packet is written to a journal before
// it is sent, and the journal is emptied after each customer's call offered:
// what it holds when the engine died or stalled is what came since its last
// sign of life.
class MutationRun : public QObject
{
    Q_OBJECT
public:
    // `tcp`: the engine listens on TCP and the stranger's packets come over a connection.
    MutationRun(QvSIP *engine, bool tcp, const QString &journalPath, QObject *parent = nullptr);
    ~MutationRun() override;

    // Registrar, agent2 and agent1, then their exchange captured; false with `error`.
    bool setUp(QString &error);
    // `count` mutants of `seed`, a check every `checkEvery` packets and a
    // customer's call every fourth check; false with `failure` when the engine
    // stopped answering or did not offer the call (the journal is kept then).
    bool run(quint32 seed, int count, int checkEvery, QString &failure);
    // One sequence of `kind` with `mutants` mutants of `seed` inside it, then a
    // check with a customer's call; false with `failure` as run().
    bool runSequence(MutationSequence::Kind kind, quint32 seed, int mutants, QString &failure);
    // Sends a stored sequence as it stands, then checks once.
    bool replay(const QList<HostileFound::Packet> &packets, QString &failure);

    int materialSize() const { return m_material.size(); }
    // Which methods and answers the material holds ("INVITE", "SIP/2.0 200 ... INVITE"...).
    QStringList materialKinds() const;
    qint64 sent() const { return m_sent; }
    int sequences() const { return m_sequences; }
    // Everything the last sequence journalled, as it went.
    QList<HostileFound::Packet> lastSequence() const { return m_lastSequence; }
    // How many of the engine's messages the last replay did not hear again.
    int replayMisses() const { return m_replayMisses; }
    HostileFound::Ports ports() const;

private:
    void captureDump(const QString &message);
    bool exchange(QString &error);
    bool registerAtParty(QString &error);
    MutationSequence::Context sequenceContext();
    bool inSequence(const std::function<bool(MutationSequence &)> &steps);
    int captured(const QByteArray &startLine) const;
    bool waitCaptured(const QByteArray &startLine, int count);
    QByteArray addressed(QByteArray packet, bool relayed) const;
    void send(const HostileFound::Packet &packet);
    bool check(bool withCall, QString &failure);
    bool probe(QString &failure);
    bool customerOffered(QString &failure);
    void keepRecentLog();
    void journal(const HostileFound::Packet &packet);
    void clearJournal();
    void onIncomingCall(const QUuid &callId, const QHash<QString, QString> &headers);

    QvSIP *m_engine;
    bool m_tcp;
    QFile m_journal;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::unique_ptr<SipPeerCore> m_peer;
    std::unique_ptr<QUdpSocket> m_udp;
    std::unique_ptr<QUdpSocket> m_relay;
    std::unique_ptr<QTcpSocket> m_tcpSocket;
    std::unique_ptr<RawSipParty> m_party;
    QUuid m_partyAccount;
    quint16 m_agentPort = 0;
    // While the exchange runs its messages are the material; after it, calls are declined.
    bool m_capturing = false;
    // A sequence answers its own calls.
    bool m_inSequence = false;
    QList<QByteArray> m_material;
    QStringList m_recentLog;
    QByteArray m_checkToken;
    bool m_offered = false;
    int m_checks = 0;
    qint64 m_sent = 0;
    int m_sequences = 0;
    QList<HostileFound::Packet> m_lastSequence;
    int m_replayMisses = 0;
};

#endif // MUTATIONRUN_H
