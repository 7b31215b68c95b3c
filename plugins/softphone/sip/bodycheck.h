#ifndef BODYCHECK_H
#define BODYCHECK_H

#include <QByteArray>
#include <QString>

struct _belle_sip_message;

namespace softphone {

// A body of a type the stack parses (typing notices, delivery notices,
// presence, conference state, resource lists, voicemail summaries, a
// transfer's progress) reaches it
// only when it parses: the stack's XML readers throw on anything else, and
// nothing catches them before the process ends. Bodies inside a CPIM wrapper
// or a multipart body are judged as their own type.
class BodyCheck
{
public:
    // Why the body of `message` is refused, or an empty text.
    static QString check(_belle_sip_message *message);
    // The same for a body of `contentType` ("type/subtype;parameters").
    static QString check(const QByteArray &contentType, const QByteArray &body, int depth = 0);
};

} // namespace softphone

#endif // BODYCHECK_H
