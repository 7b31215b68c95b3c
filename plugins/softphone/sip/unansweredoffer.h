#ifndef UNANSWEREDOFFER_H
#define UNANSWEREDOFFER_H

#include <QByteArray>
#include <QSet>
#include <QString>

struct _belle_sip_message;
struct belle_sip_provider;

namespace softphone {

// A 2xx to the engine's own INVITE that the stack cannot take the call up
// from: without an answer to its offer the stack gives the call up while it
// reads it (its BYE goes first) and then acknowledges on the dialog it gave
// up (over a connection through a proxy that dialog is gone by then and the
// process ends); without a Contact it has no target for the dialog and the
// call stays connecting. The gate ends the call itself (an ACK, and a BYE
// once, on the answer's dialog) and hands the stack a failure of its INVITE
// instead.
class UnansweredOffer
{
public:
    // Why `response` is such an answer, or an empty text: when it is, the
    // call is ended and the response made a failure of `status`.
    QString end(belle_sip_provider *provider, _belle_sip_message *response, int status);

private:
    // The dialogs (Call-ID and the party's tag) given a BYE.
    QSet<QByteArray> m_ended;
};

} // namespace softphone

#endif // UNANSWEREDOFFER_H
