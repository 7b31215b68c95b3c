#ifndef VOXDOCKWORDS_H
#define VOXDOCKWORDS_H

#include "protocol/buswords.h"
#include "protocol/offerwords.h"
#include "protocol/sipheaders.h"

// Words of the softphone plugin on the event bus, the local sockets and the
// screen pops, and the texts it shows.
namespace softphone::VoxdockWords {

inline constexpr char Writer[] = "Voxdock_Class";
inline constexpr char Version[] = "2.5.1.0";

// Bus names and classes.
inline constexpr const char *BusName = AgentBus::CallName;
inline constexpr const char *AgentManagerName = AgentBus::AgentManagerName;
inline constexpr const char *ContactManagerName = AgentBus::ContactsName;
inline constexpr const char *CallGroup = AgentBus::CallClass;
inline constexpr const char *ClassCall = AgentBus::CallClass;
inline constexpr const char *ClassCallUpper = AgentBus::CallName;
inline constexpr const char *ClassContactUpdate = AgentBus::ContactUpdateClass;
inline constexpr const char *ClassRolodeck = AgentBus::RolodeckClass;
inline constexpr const char *ClassAgentManager = AgentBus::AgentManagerClass;

// Header keys the plugin adds to a call's headers.
inline constexpr const char *HeaderSessionId = SipHeaders::SessionId;
inline constexpr const char *HeaderPrivateContact = SipHeaders::PrivateContact;
inline constexpr char HeaderNumber[] = "n";
inline constexpr char HeaderName[] = "m";
inline constexpr char HeaderCallId[] = "uuid";
inline constexpr char HeaderStartTime[] = "st";
inline constexpr char HeaderSessionUuid[] = "session_uuid";

// Screen pops (the channel and the release event are shared words).
inline constexpr char PopOutgoingDialing[] = "Outgoing_Dialing";
inline constexpr char PopIncomingRinging[] = "Incoming_Ringing";
inline constexpr char PopIncomingAnswered[] = "Incoming_Answered";
inline constexpr char PopOutgoingConnected[] = "Outgoing_Connected";
inline constexpr char PopIncomingMissed[] = "Incoming_Missed";
inline constexpr char PopIncomingDropped[] = "Incoming_Dropped";

// Tones.
inline constexpr char ToneSecondCall[] = "Beep Beep";
inline constexpr char ToneMessage[] = "Private_Notification";

// Offer status words.
inline constexpr const char *StatusAccepted = OfferStatus::ItemAccepted;
inline constexpr const char *StatusRejected = OfferStatus::ItemRejected;

// Local socket event class.
inline constexpr char SocketClass[] = "call";

inline constexpr char FailedToInitiate[] = "Failed to initiate call";
inline constexpr char ConferenceBusy[] = "another conference is in progress; one conference at a time";
inline constexpr char ConferenceFailed[] = "the SIP engine could not create the conference room";
inline constexpr char SessionCallRefused[] = "The call session refused the call";

} // namespace softphone::VoxdockWords

#endif // VOXDOCKWORDS_H
