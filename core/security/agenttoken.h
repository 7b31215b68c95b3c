#ifndef AGENTTOKEN_H
#define AGENTTOKEN_H

#include <QString>

// The secret token handed to the agent's web pages and local clients: the
// agent id and the moment it was made (ms since the epoch), "id|ms", encrypted.
namespace AgentToken {
QString make(const QString &agentId);
}

#endif // AGENTTOKEN_H
