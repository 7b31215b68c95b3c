/*
 * Turns a local client's agent_manager command into a signal and a reply envelope, and builds the
 * greeting a new client is sent. run picks the handler by command name. Each handler checks the
 * server link's state first and returns a status code with an error word, and only a command that
 * passes its checks emits initiateSession or changeState. The reply always echoes the command with
 * an empty data object, so the client learns only that it succeeded or why it failed.
 */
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
    // The token is made on each call from the agent id and goes into the greeting's agent info
    // beside the identity fields.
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

QJsonDocument LocalClientCommands::run(const QString &command, const QJsonObject &payload, Link link, bool quickDial)
{
    const Reply reply = command == key(AgentSocket::InitiateSession)
        ? runInitiateSession(payload, link)
        : runStateCommand(command, payload, link, quickDial);
    return buildSocketReply(reply.code, key(LocalApi::AgentManagerClass), command, QJsonObject(), reply.error);
}

LocalClientCommands::Reply LocalClientCommands::runInitiateSession(const QJsonObject &payload, Link link)
{
    // Session initiation needs an open session whatever quickDial says; for example, a Connected
    // link gives Failure with NotConnected.
    if (link != Link::SessionOpen)
        return {SocketStatus::Failure, key(AgentSocket::NotConnected)};
    const QString channel = textAt(payload, AgentSocket::Channel);
    const QString to = textAt(payload, AgentSocket::To);
    // Either a channel or a destination is enough; the sub-channel is optional and is passed on
    // even when empty.
    if (channel.isEmpty() && to.isEmpty())
        return {SocketStatus::Error, key(AgentSocket::MissingTarget)};
    emit initiateSession(channel, textAt(payload, AgentSocket::SubChannel), to);
    return {SocketStatus::Ok, QString()};
}

LocalClientCommands::Reply LocalClientCommands::runStateCommand(const QString &command, const QJsonObject &payload,
                                                                Link link, bool quickDial)
{
    // quickDial lets state commands through on any link. Without it the link is checked before the
    // command name, so an unknown command on a closed link gets Failure rather than Error.
    if (!quickDial && link != Link::SessionOpen) {
        if (link == Link::Connected)
            return {SocketStatus::Failure, key(AgentSocket::NotReady)};
        if (link == Link::SessionClosed)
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
