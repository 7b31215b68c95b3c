#ifndef SIPENUMS_H
#define SIPENUMS_H

#include <QObject>

namespace softphone {

// The SIP engine's enums. QvSIP derives from this, so that callers name them
// QvSIP::ECallState, QvSIP::ACTIVE, ...; the engine's own classes include
// this header rather than the engine's.
class SipEnums
{
    Q_GADGET
public:
    enum ELogLevel { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FATAL = 5 };
    Q_ENUM(ELogLevel)
    enum ETransport { UDP = 0, TCP = 1, TLS = 2 };
    Q_ENUM(ETransport)
    enum ECallState { EARLY = 0, CONNECTING = 1, CONNECTED = 2, DISCONNECTED = 3 };
    Q_ENUM(ECallState)
    enum EMediaState { NO_MEDIA = 0, ACTIVE = 1, ON_HOLD = 2, MEDIA_ERROR = 3 };
    Q_ENUM(EMediaState)
};

} // namespace softphone

#endif // SIPENUMS_H
