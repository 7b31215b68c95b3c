#ifndef VOXDOCKWORDS_H
#define VOXDOCKWORDS_H

// Words of the softphone plugin on the event bus, the local sockets and the
// screen pops, and the texts it shows.
namespace softphone::VoxdockWords {

inline constexpr char Writer[] = "Voxdock_Class";
inline constexpr char Version[] = "2.5.1.0";

// Bus names and classes.
inline constexpr char BusName[] = "CALL";
inline constexpr char AgentManagerName[] = "AGENT_MANAGER";
inline constexpr char ContactManagerName[] = "Rolodeck";
inline constexpr char RemoteCommandName[] = "VEXTO_CMD";
inline constexpr char CallGroup[] = "Call";
inline constexpr char ClassCall[] = "Call";
inline constexpr char ClassCallUpper[] = "CALL";
inline constexpr char ClassContactUpdate[] = "CONTACT_UPDATE";
inline constexpr char ClassRolodeck[] = "ROLODECK";
inline constexpr char ClassAgentManager[] = "AGENT_MANAGER";

// Settings: extra senders allowed to send remote commands by MESSAGE.
inline constexpr char GroupGeneral[] = "general_setting";
inline constexpr char KeyCommandSenders[] = "vexto_command_senders";

// Header keys the plugin adds to a call's headers.
inline constexpr char HeaderSessionId[] = "X-sid";
inline constexpr char HeaderPrivateContact[] = "X-pcn";
inline constexpr char HeaderNumber[] = "n";
inline constexpr char HeaderName[] = "m";
inline constexpr char HeaderCallId[] = "uuid";
inline constexpr char HeaderStartTime[] = "st";
inline constexpr char HeaderSessionUuid[] = "session_uuid";

// Screen pops.
inline constexpr char PopChannel[] = "Call";
inline constexpr char PopOutgoingDialing[] = "Outgoing_Dialing";
inline constexpr char PopIncomingRinging[] = "Incoming_Ringing";
inline constexpr char PopIncomingAnswered[] = "Incoming_Answered";
inline constexpr char PopOutgoingConnected[] = "Outgoing_Connected";
inline constexpr char PopIncomingMissed[] = "Incoming_Missed";
inline constexpr char PopIncomingDropped[] = "Incoming_Dropped";
inline constexpr char PopOutgoingReleased[] = "Outgoing_Realesed";

// Tones.
inline constexpr char ToneSecondCall[] = "Beep Beep";
inline constexpr char ToneMessage[] = "Private_Notification";

// Offer status words.
inline constexpr char StatusAccepted[] = "item_accepted";
inline constexpr char StatusRejected[] = "item_rejected";

// Local socket event class.
inline constexpr char SocketClass[] = "call";

inline constexpr char FailedToInitiate[] = "Failed to initiate call";

} // namespace softphone::VoxdockWords

#endif // VOXDOCKWORDS_H
