#ifndef REGISTEREDAGENT_H
#define REGISTEREDAGENT_H

#include <QString>
#include <QUuid>

class QvSIP;

namespace RegisteredAgent {

// Starts `engine` on a free port and registers the agent "agent1" of `domain`
// at the registrar `proxy`: the account id once the registrar accepted it,
// else a null id.
QUuid start(QvSIP *engine, const QString &proxy, const QString &domain);

} // namespace RegisteredAgent

#endif // REGISTEREDAGENT_H
