#ifndef CALLPANELWORDS_H
#define CALLPANELWORDS_H

#include "protocol/buswords.h"
#include "protocol/callbuswords.h"

// Words of the call session panel: the softphone's call events as the panel
// sees them, the call record's keys and the texts shown to the agent.
namespace callpanel::Words {

inline constexpr char PluginName[] = "CallSessionPlugin";
inline constexpr const char *CallGroup = CallBus::Group;

// Events the panel handles itself.
inline constexpr char CallInitiated[] = "call_initiated";
inline constexpr char ConfCreated[] = "conf_created";
inline constexpr char CloseSession[] = "close_session";
inline constexpr char MakeSessionCall[] = "make_session_call";
inline constexpr char SaveItemHistory[] = "save_item_history";

// Events of one call.
inline constexpr const char *CallState = CallBus::CallState;
inline constexpr const char *MediaState = CallBus::MediaState;
inline constexpr char Quality[] = "quality";
inline constexpr const char *IncomingCall = CallBus::IncomingCall;
inline constexpr const char *OutgoingCall = CallBus::OutgoingCall;

// Requests to the softphone.
inline constexpr const char *Accept = CallBus::Accept;
inline constexpr const char *Hangup = CallBus::Hangup;
inline constexpr const char *Hold = CallBus::Hold;
inline constexpr const char *Unhold = CallBus::Unhold;
inline constexpr const char *Mute = CallBus::Mute;
inline constexpr const char *Unmute = CallBus::Unmute;
inline constexpr const char *SendDtmf = CallBus::SendDtmf;
inline constexpr const char *BlindTransfer = CallBus::BlindTransfer;
inline constexpr const char *BlindTransferRes = CallBus::BlindTransferRes;
inline constexpr const char *AttTransfer = CallBus::AttTransfer;
inline constexpr const char *AttTransferRes = CallBus::AttTransferRes;
inline constexpr char CreateConf[] = "create_conf";
inline constexpr char Conference[] = "conference";
inline constexpr const char *MakeCall = AgentBus::MakeCall;

// Keys of bus events.
inline constexpr const char *CallUuid = CallBus::CallUuid;
inline constexpr const char *State = CallBus::State;
inline constexpr const char *Remarks = CallBus::Remarks;
inline constexpr const char *SipCode = CallBus::SipCode;
inline constexpr char Status[] = "status";
// The softphone's outcome of a request: 1 done, 0 refused with the reason.
inline constexpr const char *QvStatus = CallBus::QvStatus;
inline constexpr const char *QvMessage = CallBus::QvMessage;
inline constexpr const char *CallType = CallBus::CallType;
inline constexpr const char *CreatedBy = CallBus::CreatedBy;
inline constexpr char AccId[] = "acc_id";
inline constexpr const char *DestNum = AgentBus::DestNum;
inline constexpr const char *NoSession = AgentBus::NoSession;
inline constexpr const char *DtmfValue = CallBus::DtmfValue;
inline constexpr const char *Headers = CallBus::Headers;
inline constexpr char QualityCallId[] = "callId";
inline constexpr const char *SrcCallUuid = CallBus::SrcCallUuid;
inline constexpr const char *DestCallUuid = CallBus::DestCallUuid;
inline constexpr char CallUuids[] = "call_uuids";
inline constexpr char ConfId[] = "conf_Id";
inline constexpr char ConfEvent[] = "conf_event";
// The panel's own: the last media report a room saw of a call it hands back.
inline constexpr char LastMedia[] = "last_media";

// Conference events.
inline constexpr char ConfAdd[] = "add";
inline constexpr char ConfDrop[] = "drop";
inline constexpr char ConfUnhold[] = "conf_unhold";
inline constexpr char ConfMute[] = "conf_mute";
inline constexpr char ConfUnmute[] = "conf_unmute";

// Keys of the call record.
inline constexpr char ItemUuid[] = "item_uuid";
inline constexpr char ItemType[] = "item_type";
inline constexpr char CustId[] = "cust_id";
inline constexpr char CustName[] = "cust_name";
inline constexpr char PrivateContactKey[] = "private_contact";
inline constexpr char StartTime[] = "start_time";
inline constexpr char CallStateKey[] = "callState";
inline constexpr char Comment[] = "comment";
inline constexpr char ItemSubType[] = "item_sub_type";
inline constexpr char QosEnabled[] = "qos_enabled";
inline constexpr char TransferCallInfo[] = "transfer_call_info";
inline constexpr char AccountId[] = "account_id";
inline constexpr char Duration[] = "duration";
inline constexpr char OriginName[] = "origin_name";

// Values of the call record.
inline constexpr char Incoming[] = "INCOMING_CALL";
inline constexpr char Outgoing[] = "OUTGOING_CALL";
inline constexpr char ItemTypeCall[] = "CALL";
inline constexpr char HistoryIn[] = "In";
inline constexpr char HistoryOut[] = "Out";
inline constexpr char HistoryMissed[] = "Miss";
inline constexpr char Ringing[] = "Ringing";
inline constexpr char Connecting[] = "Connecting";
inline constexpr char Established[] = "Call Established";
inline constexpr char TimeFormat[] = "hh:mm:ss";
inline constexpr char StartTimeFormat[] = "yyyy-MM-ddThh:mm:ss";

// Texts shown to the agent.
inline constexpr char CallEnded[] = "Call Ended";
inline constexpr char OnMute[] = "On Mute";
inline constexpr char Speaking[] = "Speaking";
inline constexpr char OnHold[] = "On Hold";
// The party holds the call: neither side hears the other.
inline constexpr char HeldByParty[] = "On Hold By The Party";
inline constexpr const char *HeldByPartyRemark = CallBus::HeldByPartyRemark;
// A blind transfer waits for its target.
inline constexpr char Transferring[] = "Transferring to %1";
inline constexpr char PrivateContact[] = "Private Contact";
inline constexpr char QualityTitle[] = "Call Quality";
inline constexpr char ConferenceTitle[] = "Conference";
inline constexpr char Calling[] = "Calling.....";
inline constexpr char TooManyCalls[] =
    "Session already contains maxmimum number of calls. \n Please close the call widget to initiate further calls.";
inline constexpr char ConferenceRefused[] = "The conference could not be started: %1";
inline constexpr char TransferFailed[] = "Transfer failed: %1";
// The call the party of this call asked for ended unanswered.
inline constexpr char TransferRequestFailed[] = "Transfer request failed: %1";
inline constexpr char SendFailed[] = "Failed to send eventMessage,No Call object available, eventName ";

// Softphone states (ECallState, EMediaState).
enum CallStateCode { CallEarly = 0, CallConnecting = 1, CallConnected = 2, CallDisconnected = 3 };
enum MediaStateCode { NoMedia = 0, MediaActive = 1, MediaOnHold = 2, MediaError = 3 };

// The consultation leg's object name: the conference panel tells its
// hand-overs from a call widget's by it.
inline constexpr char ConsultationName[] = "intermediatewidget";

// SIP codes shown as a plain "Call Ended".
inline constexpr unsigned SipDeclined = 603;
inline constexpr unsigned SipOk = 200;

inline constexpr int MaxSessionCalls = 4;
inline constexpr int ClockInterval = 1000;
inline constexpr int QualityInterval = 2000;
// Role of the completion model that holds a contact's number.
inline constexpr int NumberRole = 257;

} // namespace callpanel::Words

#endif // CALLPANELWORDS_H
