/*
 * Builds the agent token by encrypting the agent id and the current epoch milliseconds, joined by
 * '|'.
 */
#include "security/agenttoken.h"

#include "encrypter.h"

#include <QDateTime>

namespace AgentToken {

QString make(const QString &agentId)
{
    return Encrypter::encryptToken(agentId + QLatin1Char('|') + QString::number(QDateTime::currentMSecsSinceEpoch()));
}

} // namespace AgentToken
