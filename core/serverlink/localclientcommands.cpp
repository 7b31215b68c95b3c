#include "serverlink/localclientcommands.h"

#include "protocol/agentsocketwords.h"
#include "protocol/localapiwords.h"
#include "security/agenttoken.h"
#include "serverlink/agentidentity.h"
#include "serverlink/agentstates.h"
#include "socketenvelope.h"

namespace {

QString key(const char *word)
{
    return QLatin1String(word);
}

QString textAt(const QJsonObject &object, const char *name)
{
    return object.value(key(name)).toString();
}

} // namespace

QJsonDocument LocalClientCommands::greeting(const AgentIdentity &agent, const QString &currentState,
                                            const QJsonObject &states, const QJsonArray &channels)
{
    const QString token = AgentToken::make(agent.agentId);
    const QJsonObject agentInfo{
        {key(AgentSocket::AgentId), agent.agentId},    {key(AgentSocket::FirstName), agent.firstName},
        {key(AgentSocket::LastName), agent.lastName},  {key(AgentSocket::EmailId), agent.emailId},
        {key(AgentSocket::Tenant), agent.tenant},      {key(AgentSocket::SecretToken), token},
        {key(AgentSocket::ProfileId), agent.profileId}};
    const QJsonObject info{{key(AgentSocket::AgentInfo), agentInfo},
                           {key(AgentSocket::AgentState), currentState},
                           {key(AgentSocket::Status), states},
                           {key(AgentSocket::Channels), channels}};
    return buildSocketMessage(key(LocalApi::AgentManagerClass), key(AgentSocket::Info), info);
}

QJsonDocument LocalClientCommands::run(const QString &command, const QJsonObject &payload,
                                       AgentManager::EConnectionState serverState, bool quickDial)
{
    const Reply reply = command == key(AgentSocket::InitiateSession)
        ? runInitiateSession(payload, serverState)
        : runStateCommand(command, payload, serverState, quickDial);
    return buildSocketReply(reply.code, key(LocalApi::AgentManagerClass), command, QJsonObject(), reply.error);
}

LocalClientCommands::Reply LocalClientCommands::runInitiateSession(const QJsonObject &payload,
                                                                   AgentManager::EConnectionState serverState)
{
    if (serverState != AgentManager::SES_CONNECTED)
        return {SocketStatus::Failure, key(AgentSocket::NotConnected)};
    const QString channel = textAt(payload, AgentSocket::Channel);
    const QString to = textAt(payload, AgentSocket::To);
    if (channel.isEmpty() && to.isEmpty())
        return {SocketStatus::Error, key(AgentSocket::MissingTarget)};
    emit initiateSession(channel, textAt(payload, AgentSocket::SubChannel), to);
    return {SocketStatus::Ok, QString()};
}

LocalClientCommands::Reply LocalClientCommands::runStateCommand(const QString &command, const QJsonObject &payload,
                                                                AgentManager::EConnectionState serverState,
                                                                bool quickDial)
{
    if (!quickDial && serverState != AgentManager::SES_CONNECTED) {
        if (serverState == AgentManager::CON_CONNECTED)
            return {SocketStatus::Failure, key(AgentSocket::NotReady)};
        if (serverState == AgentManager::SES_CLOSED)
            return {SocketStatus::Failure, key(AgentSocket::SessionClosed)};
        return {SocketStatus::Failure, key(AgentSocket::NotConnected)};
    }
    if (command == key(AgentSocket::Login))
        emit changeState(AgentStates::LoginLabel);
    else if (command == key(AgentSocket::Logout))
        emit changeState(AgentStates::LogoutLabel);
    else if (command == key(AgentSocket::ChangeAgentState))
        emit changeState(textAt(payload, AgentSocket::StateName));
    else
        return {SocketStatus::Error, key(AgentSocket::UnknownCommand)};
    return {SocketStatus::Ok, QString()};
}
