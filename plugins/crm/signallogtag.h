#ifndef SIGNALLOGTAG_H
#define SIGNALLOGTAG_H

#include "homeplugininterface.h"
#include "logtag.h"

namespace crm {

// A writer tag whose lines leave through `emitter`'s logMessage signal, which
// the plugin relays to the program's log.
template <class Emitter>
LogTag signalLogTag(const char *writtenBy, Emitter *emitter)
{
    return LogTag(QLatin1String(writtenBy), [emitter](LogLevel::Level level, const QString &tag, const QString &text) {
        emit emitter->logMessage(HomePluginInterface::ELogLevel(level), tag, text);
    });
}

} // namespace crm

#endif // SIGNALLOGTAG_H
