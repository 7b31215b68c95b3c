#ifndef SDPLIMITS_H
#define SDPLIMITS_H

#include <QByteArray>
#include <QList>
#include <QString>

struct _belle_sip_message;

namespace softphone {

// The SDP values the stack copies into storage of a fixed size (its media
// description code reads them with sscanf and strncpy into arrays on its call
// stack or in its stream configuration), each held to a limit the storage
// takes, or to the grammar's own where that is smaller. An offer past one is
// refused (488); an answer to the engine's own request past one becomes a
// failure of that request.
class SdpLimits
{
public:
    // The SDP of `message`: its body, or the SDP parts of a multipart body
    // (the stack takes an offer or answer from either).
    static QList<QByteArray> bodies(_belle_sip_message *message);
    // Why the SDP of `message` would overrun the stack's storage, or an empty
    // text (also for a message without SDP).
    static QString check(_belle_sip_message *message);
    // The same for an SDP body as received.
    static QString checkBody(const QByteArray &body);
    // Turns a response whose SDP is past a limit into "488 Not Acceptable
    // Here" without a body: the stack then fails the request it answers.
    static void failResponse(_belle_sip_message *response);
};

} // namespace softphone

#endif // SDPLIMITS_H
