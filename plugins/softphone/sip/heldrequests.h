#ifndef HELDREQUESTS_H
#define HELDREQUESTS_H

#include <QByteArray>
#include <QList>

#include <functional>

struct _belle_sip_message;
struct belle_sip_channel;
struct belle_sip_provider;

namespace softphone {

// Requests that came before the engine's accounts were set up, kept in the
// order they came until they are: a sender over a connection never repeats
// one, so one left unanswered (a customer's call) would be lost.
class HeldRequests
{
public:
    using LetIn = std::function<void(belle_sip_provider *provider, _belle_sip_message *message,
                                     belle_sip_channel *channel)>;

    HeldRequests() = default;
    ~HeldRequests();
    HeldRequests(const HeldRequests &) = delete;
    HeldRequests &operator=(const HeldRequests &) = delete;

    // Keeps a reference to each; false when as many as it keeps already wait.
    bool hold(belle_sip_provider *provider, _belle_sip_message *message, belle_sip_channel *channel);
    // Whether a kept request has the Call-ID of `message`: what follows it (a CANCEL, an ACK) waits behind it.
    bool holdsCallOf(_belle_sip_message *message) const;
    bool isEmpty() const { return m_held.isEmpty(); }
    // Hands each request to `letIn` in the order they came, with the
    // message's reference, and forgets them; returns how many there were.
    int release(const LetIn &letIn);

private:
    struct Held {
        belle_sip_provider *provider;
        _belle_sip_message *message;
        belle_sip_channel *channel;
        QByteArray callId;
    };
    QList<Held> m_held;
};

} // namespace softphone

#endif // HELDREQUESTS_H
