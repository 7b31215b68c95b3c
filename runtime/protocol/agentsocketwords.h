#ifndef AGENTSOCKETWORDS_H
#define AGENTSOCKETWORDS_H

// Words of the server link's traffic with local web socket clients, in its
// event class LocalApi::AgentManagerClass.
namespace AgentSocket {

// Events sent.
constexpr char Info[] = "info";
constexpr char StateChanged[] = "state_changed";

// Keys of "info".
constexpr char AgentInfo[] = "agent_info";
constexpr char AgentId[] = "agent_id";
constexpr char FirstName[] = "first_name";
constexpr char LastName[] = "last_name";
constexpr char EmailId[] = "email_id";
constexpr char Tenant[] = "tenant";
constexpr char SecretToken[] = "secret_token";
constexpr char ProfileId[] = "profile_id";
constexpr char AgentState[] = "agent_state";
constexpr char Status[] = "status";
constexpr char Channels[] = "channels";

// Keys of "state_changed".
constexpr char State[] = "state";
constexpr char StateEnum[] = "state_enum";
constexpr char Time[] = "time";

// Commands and their payload keys.
constexpr char InitiateSession[] = "initiate_session";
constexpr char Login[] = "login";
constexpr char Logout[] = "logout";
constexpr char ChangeAgentState[] = "change_agent_state";
constexpr char Channel[] = "channel";
constexpr char SubChannel[] = "sub_channel";
constexpr char To[] = "to";
constexpr char StateName[] = "state_name";

// Error texts of refused commands.
constexpr char MissingTarget[] = "'to' and 'channel' is missing in the request.";
constexpr char NotConnected[] = "ViRezudUroruzo is not connected";
constexpr char UnknownCommand[] = "Requested event_name not exist";
constexpr char NotReady[] = "ViRezudUroruzo not Ready,Please retry later ";
constexpr char SessionClosed[] = "ViRezudUroruzo closed the connection";

} // namespace AgentSocket

#endif // AGENTSOCKETWORDS_H
