#ifndef AGENTBUSWORDS_H
#define AGENTBUSWORDS_H

// Words the server link speaks on the event bus with the softphone and the
// contact manager.
namespace AgentBus {

// Registered names.
constexpr char AgentManagerName[] = "AGENT_MANAGER";
constexpr char CallName[] = "CALL";
constexpr char ContactsName[] = "Rolodeck";

// Event classes.
constexpr char AgentManagerClass[] = "AGENT_MANAGER";
constexpr char CallClass[] = "Call";
constexpr char RolodeckClass[] = "ROLODECK";
constexpr char ContactUpdateClass[] = "CONTACT_UPDATE";

// Event names.
constexpr char MakeCall[] = "make_call";
constexpr char GetContacts[] = "get_contacts";
constexpr char ContactsList[] = "contacts_list";
constexpr char ContactUpdate[] = "contact_update";
constexpr char RolodeckUiReady[] = "rolodeck_ui_ready";

// Info keys.
constexpr char DestNum[] = "dest_num";
constexpr char NoSession[] = "no_session";
constexpr char Contacts[] = "contacts";
constexpr char ContactInfo[] = "contact_info";
constexpr char Action[] = "action";
constexpr char AddAction[] = "add";
constexpr char Name[] = "name";
constexpr char ContactData[] = "contact_data";
constexpr char CallNumbers[] = "call";
// Presence of a watched contact ("agent_state" from the softphone).
constexpr char PresenceStatus[] = "status";
constexpr char PresenceContact[] = "contact";
constexpr char PresenceState[] = "state";

} // namespace AgentBus

#endif // AGENTBUSWORDS_H
