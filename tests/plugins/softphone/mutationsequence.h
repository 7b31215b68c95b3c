#ifndef MUTATIONSEQUENCE_H
#define MUTATIONSEQUENCE_H

#include "hostilefound.h"
#include "sipdialog.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>

class QvSIP;
class RawSipParty;
class SipMutator;

// Mutants inside a state: a raw party (a socket of the run) first sets up a
// dialog or a transaction with the engine using real messages (captured
// between two real phones, put into the dialog with its Call-ID, tags and
// CSeq), then sends a few mutants inside it, then the engine's calls of the
// sequence are ended. Everything the party says, hears and makes the engine
// do goes to the journal, so that a sequence can be replayed.
class MutationSequence : public QObject
{
    Q_OBJECT
public:
    enum Kind {
        // The engine calls the party, which answers with mutants of real answers.
        CalledParty,
        // The engine registers an account at the party, which answers with mutants.
        Registrar,
        // The party calls the engine, which answers; the party asks to transfer
        // the call, then sends mutants of requests in the dialog.
        AfterRefer,
        // The engine calls the party, which answers twice with 200s of two
        // tags, then sends mutants of answers and requests in both dialogs.
        ForkedAnswers,
        // The engine calls the party, then transfers the call blind (its leg to
        // the party rings, its REFER is taken); then mutants of re-INVITEs and
        // UPDATEs in the call and the leg.
        DuringTransfer,
    };
    static const QList<Kind> &kinds();
    static QString name(Kind kind);

    struct Context {
        QvSIP *engine = nullptr;
        RawSipParty *party = nullptr;
        QUuid partyAccount; // the engine's account whose proxy is the party
        QString partyUser; // that account's user
        quint16 agentPort = 0;
        // The sequence's number in the run: its tags, branches and Call-IDs are its own.
        int number = 0;
        const QList<QByteArray> *material = nullptr;
        std::function<void(const HostileFound::Packet &)> journal;
    };

    explicit MutationSequence(const Context &context, QObject *parent = nullptr);
    ~MutationSequence() override;

    // Sets the state up, sends `mutants` mutants inside it and ends the
    // sequence's calls; false with `error` when the state could not be set up.
    bool run(Kind kind, SipMutator &mutator, int mutants, QString &error);
    // One journalled step of a sequence (not a stranger's packet) again.
    void replay(const HostileFound::Packet &packet);
    // Answers what the engine sent the party and no step took, as a plain party would.
    void answerWaiting();
    // Ends the engine's calls of the sequence and its account at the party,
    // answering what the engine sends meanwhile.
    void settle();
    int sent() const { return m_sent; }
    // Replaying: the engine's messages of the journal not heard again.
    int missed() const { return m_missed; }

private:
    bool calledParty(SipMutator &mutator, int mutants, QString &error);
    bool registrar(SipMutator &mutator, int mutants, QString &error);
    bool afterRefer(SipMutator &mutator, int mutants, QString &error);
    bool forkedAnswers(SipMutator &mutator, int mutants, QString &error);
    bool duringTransfer(SipMutator &mutator, int mutants, QString &error);

    void act(const QByteArray &action);
    QByteArray hear(const std::function<bool(const QByteArray &)> &wanted, int ms);
    // `mutant`: over TCP on the party's own connection, the agent's left whole for the real messages.
    void say(const QByteArray &packet, bool mutant = false);
    QByteArray agentCalls(QString &error);
    SipDialog partyDialog(const QByteArray &invite, const QByteArray &tag) const;
    QByteArray partyContact() const;
    QByteArray requestTemplate(const QByteArray &method, int choice) const;
    QByteArray answerTemplate(int status, const QByteArray &method) const;
    QByteArray nextTag();
    void answerPlainly(const QByteArray &message);
    void learnMapping(const QByteArray &journalled, const QByteArray &heard);

    Context m_context;
    QSet<QUuid> m_liveCalls;
    QUuid m_call;
    QUuid m_account;
    int m_sent = 0;
    int m_tags = 0;
    int m_missed = 0;
    // Replaying: what the engine said in the journal, and what it says now.
    QList<QPair<QByteArray, QByteArray>> m_mapping;
    QSet<QByteArray> m_heard;
};

#endif // MUTATIONSEQUENCE_H
