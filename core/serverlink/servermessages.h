#ifndef SERVERMESSAGES_H
#define SERVERMESSAGES_H

// Words of the contact-centre server link: one JSON object per text frame,
// upper-case keys.
namespace ServerMessages {

constexpr char EventName[] = "EVENT_NAME";
constexpr char EventClass[] = "EVENT_CLASS";
constexpr char SessionId[] = "SESSION_ID";
constexpr char Data[] = "DATA";
constexpr char Channels[] = "CHANNELS";
constexpr char Auth[] = "AUTH";
constexpr char AuthAgentId[] = "AGENT_ID";
constexpr char AuthTenantId[] = "TENANT_ID";
constexpr char AuthPassword[] = "PASSWORD";

// The class of every message the desktop sends.
constexpr char AgentClass[] = "AGENT";

// Sent by the desktop.
constexpr char Connect[] = "CONNECT";
constexpr char Reconnect[] = "RECONNECT";
constexpr char Login[] = "LOGIN";
constexpr char Logout[] = "LOGOUT";
constexpr char ChangeAgentState[] = "CHANGE_AGENT_STATE";
constexpr char Disconnect[] = "DISCONNECT";
constexpr char ContactSync[] = "CONTACT_SYNC";
constexpr char InitiateSession[] = "INITIATE_SESSION";

// Sent by the server.
constexpr char AgentStateBroadcast[] = "AGENT_STATE_BROADCAST";
constexpr char Roster[] = "ROSTER";
constexpr char Notify[] = "NOTIFY";
constexpr char Alert[] = "ALERT";
constexpr char AgentStateChanged[] = "AGENT_STATE_CHANGED";
constexpr char Connected[] = "CONNECTED";
constexpr char Disconnected[] = "DISCONNECTED";
constexpr char InitiateClientSession[] = "INITIATE_CLIENT_SESSION";

// Fields of "DATA" and of the roster.
constexpr char State[] = "STATE";
constexpr char Channel[] = "CHANNEL";
constexpr char SubChannel[] = "SUB_CHANNEL";
constexpr char To[] = "TO";
constexpr char Message[] = "MESSAGE";
constexpr char AgentList[] = "AGENT_LIST";
constexpr char AgentCount[] = "AGENT_COUNT";
constexpr char Id[] = "ID";
constexpr char DisplayState[] = "DISP_STATE";
constexpr char StateChangeTime[] = "STATE_CHANGE_TIME";
constexpr char StateDescription[] = "STATE_DESC";
constexpr char StateChangeData[] = "STATE_CHANGE_DATA";

// The only channel for which the server may ask the desktop to start a session.
constexpr char CallChannel[] = "CALL";

} // namespace ServerMessages

#endif // SERVERMESSAGES_H
