#ifndef REQUESTGATE_H
#define REQUESTGATE_H

#include "earlydialogallowance.h"
#include "heldrequests.h"
#include "unansweredoffer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

struct _belle_sip_message;
struct _belle_sip_request;
struct belle_sip_channel;
struct belle_sip_provider;

namespace softphone {

class TransferWatch;

// Every SIP message the stack reads from the engine's port passes here before
// the stack acts on it (the stack's own entry points are wrapped below this
// class). A request of a shape the stack does not survive (too many or too
// long headers, a display name that is not UTF-8, a long Request-URI, a large
// body, an SDP beyond reason) is answered with an error or dropped, a display
// name longer than the stack takes is cut; a request
// let through carries the packet's real transport source in the program's own
// header, whatever the sender wrote in its Via. Requests outside the stack's
// own dialogs and transactions (whatever tags they claim) are bounded by
// rate, through the registrar and from elsewhere alike (a UDP source can be
// forged), and calls that do not come from a registrar the
// engine registered at by call slots and per address, so a flood cannot push
// a customer's call out or behind it.
class RequestGate
{
public:
    using LogSlot = std::function<void(const QString &message)>;
    // Whether the stack's free call slots are too few for a call that does not come from a registrar.
    using SlotsShort = std::function<bool()>;
    // Why a REFER is declined (603), or an empty text to let it through.
    using ReferCheck = std::function<QString(_belle_sip_request *request)>;
    // Whether one of the engine's calls has this SIP Call-ID.
    using CallKnown = std::function<bool(const QString &sipCallId)>;
    // Reads a response to one of the engine's requests before anything else
    // does, and may rewrite it; `source` is where it came from ("host:port").
    using ResponseCheck =
        std::function<void(belle_sip_provider *provider, _belle_sip_message *response, const QString &source)>;
    using Dispatched = std::function<void()>;
    // Whether the engine's accounts are there to take requests from outside.
    using AccountsReady = std::function<bool()>;

    RequestGate(int sipPort, LogSlot log, SlotsShort slotsShort);
    ~RequestGate();
    RequestGate(const RequestGate &) = delete;
    RequestGate &operator=(const RequestGate &) = delete;

    // How many times the stack has read from a connection or socket so far.
    static quint64 reads();

    void setReferCheck(ReferCheck check) { m_referCheck = std::move(check); }
    void setCallKnown(CallKnown known) { m_callKnown = std::move(known); }
    void setAccountsReady(AccountsReady ready) { m_accountsReady = std::move(ready); }
    // `dispatched` runs once the stack has acted on a message let through.
    void setResponseCheck(ResponseCheck check, Dispatched dispatched)
    {
        m_responseCheck = std::move(check);
        m_dispatched = std::move(dispatched);
    }
    // Reads the answers to the engine's transfers; not owned.
    void setTransferWatch(TransferWatch *watch) { m_transferWatch = watch; }

    // Whether `source` ("host:port", as stamped) answered one of the engine's registrations.
    bool isRegistrar(const QString &source) const;

    // From the stack's entry points: false when a message's head (as read,
    // before the stack parses it) or the parsed message must not reach the
    // stack (a request without a body over its rate is answered from its head).
    bool admitHead(const char *head, size_t length, belle_sip_channel *channel);
    bool admit(belle_sip_provider *provider, _belle_sip_message *message, belle_sip_channel *channel);
    // From the stack's entry point, once it has acted on a message.
    void dispatched();
    // From the stack's reads: logs what was done to a datagram that was not
    // one whole message ("dropped unread: ...", "...left out").
    void noteDatagram(belle_sip_channel *channel, const QString &what);
    // From the stack's dispatch: a message the stack threw on (`thrown`) while
    // acting on it; a request is answered 500 unless the stack answered it.
    void noteThrown(belle_sip_provider *provider, _belle_sip_message *message, belle_sip_channel *channel,
                    const QString &thrown);
    // From the engine's turns: lets in the requests kept for the accounts
    // once they are set up, and logs the end of each flood that has stopped.
    void settle();

private:
    // Kinds of request bounded by rate, each with a bucket per origin.
    enum RateKind { NewCall, Message, OtherRequest, RateKinds };
    // A flood's refusals are logged as it begins and as it ends, never one by one.
    enum Flood { NoFlood, SlotsFlood, AddressFlood, NoticeFlood, RateFlood, ClaimFlood, UnreadFlood, NoAccountFlood,
                 HeldFlood, ConferenceNoticeFlood, ThrownFlood, ReferSlotsFlood };

    struct Refusal {
        int status = 0; // 0: dropped without an answer
        QString reason;
        Flood flood = NoFlood;
        int floodIndex = 0; // which bucket's flood, for RateFlood
        int retryAfterSec = 0;
    };
    // Tokens refilled at a steady rate up to a burst.
    struct Bucket {
        double tokens = 0;
        qint64 atMs = 0;
    };
    // What the rate bound needs of a request, read from its head as the stack
    // read it: a flood is answered before the stack parses it (the parse is
    // most of what a request costs).
    struct Head {
        QByteArray method; // empty for a response
        // What ties the request to a dialog or transaction of the stack's.
        QByteArray callId;
        QByteArray fromTag;
        QByteArray toTag;
        QByteArray branch; // the top Via's
        QByteArray event; // the Event package
        // The lines a response copies: Via, From, To, Call-ID, CSeq.
        QList<QByteArray> echoed;
        uint bodyLength = 0;
    };
    struct Burst {
        qint64 startMs = 0;
        qint64 lastMs = 0;
        int refused = 0;
        int status = 0;
        QString reason;
        Flood flood = NoFlood;
    };

    static Head readHead(const char *buffer, size_t length);
    bool serves(belle_sip_provider *provider);
    static bool answerThrown(belle_sip_provider *provider, _belle_sip_request *request);
    void noteResponse(_belle_sip_message *response, const QString &source);
    bool admitResponse(_belle_sip_message *response, const QString &source);
    void failOverrunAnswer(_belle_sip_message *response, const QString &what, const QString &source);
    Refusal checkContent(_belle_sip_message *message, const QString &what, const QString &source);
    Refusal checkEndedCall(_belle_sip_request *request) const;
    Refusal checkRefer(_belle_sip_request *request) const;
    bool waitsForAccounts(_belle_sip_request *request) const;
    void holdForAccounts(belle_sip_provider *provider, _belle_sip_request *request, belle_sip_channel *channel,
                         const QString &source);
    void letInHeld();
    Refusal checkShape(_belle_sip_request *request) const;
    Refusal checkReturnPath(_belle_sip_request *request, belle_sip_channel *channel) const;
    Refusal checkStranger(_belle_sip_request *request, const QString &source);
    Refusal checkVoicemailNotice(_belle_sip_request *request);
    static Refusal checkConferenceNotice(_belle_sip_request *request);
    // What the rate bound makes of a request: one of a dialog or transaction
    // the stack has (an early dialog's within its allowance) takes no token.
    enum Standing { Unknown, Spared, EarlyPastAllowance };
    Standing standing(_belle_sip_request *request);
    Standing standing(const Head &head);
    // Whether the request is a copy of one whose transaction the stack still holds.
    bool repeats(_belle_sip_request *request) const;
    Refusal checkRate(const QByteArray &method, bool claimsDialog, bool throughRegistrar);
    Refusal checkRate(_belle_sip_request *request, bool throughRegistrar);
    bool admitRate(const Head &head, belle_sip_channel *channel, const QString &source);
    void cutDisplayNames(_belle_sip_request *request, const QString &source);
    void refuse(belle_sip_provider *provider, _belle_sip_request *request, const QString &source,
                const Refusal &refusal);
    void logFlood(const Refusal &refusal, const QString &line);

    int m_sipPort;
    LogSlot m_log;
    SlotsShort m_slotsShort;
    ReferCheck m_referCheck;
    CallKnown m_callKnown;
    AccountsReady m_accountsReady;
    ResponseCheck m_responseCheck;
    Dispatched m_dispatched;
    TransferWatch *m_transferWatch = nullptr;
    belle_sip_provider *m_provider = nullptr;
    QSet<QString> m_registrars;
    UnansweredOffer m_unansweredOffer;
    HeldRequests m_held;
    // When each recent call from an address that is not a registrar's arrived.
    QHash<QString, QList<qint64>> m_strangerCalls;
    // Per kind of request, through a registrar [kind] and from elsewhere [RateKinds + kind].
    Bucket m_buckets[2 * RateKinds];
    EarlyDialogAllowance m_earlyAllowance;
    // Floods under way, by flood and bucket (and reason, for heads dropped unread).
    QHash<QString, Burst> m_bursts;
    QElapsedTimer m_clock;
};

} // namespace softphone

#endif // REQUESTGATE_H
