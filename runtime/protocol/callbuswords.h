#ifndef CALLBUSWORDS_H
#define CALLBUSWORDS_H

// The softphone's words on the event bus, as the plugins that follow its calls
// or send it commands (call panel, CRM connector, audio playback) speak them.
namespace CallBus {

// The group every call follower registers in, and the class of commands to "CALL".
constexpr char Group[] = "Call";
constexpr char CommandClass[] = "CALL";

// Events.
constexpr char IncomingCall[] = "incoming_call";
constexpr char OutgoingCall[] = "outgoing_call";
constexpr char CallState[] = "call_state";
constexpr char MediaState[] = "media_state";
constexpr char PlayAudioRes[] = "play_audio_res";
constexpr char StopAudioRes[] = "stop_audio_res";
constexpr char PlayingStoped[] = "playing_stoped";
// A call session's answer to "make_session_call" when it refuses the call.
constexpr char MakeSessionCallRes[] = "make_session_call_res";
// To the requester of "att_transfer" when the transfer was not made.
constexpr char AttTransferRes[] = "att_transfer_res";
// To the requester of "blind_transfer" when the transfer was not made.
constexpr char BlindTransferRes[] = "blind_transfer_res";

// Commands.
constexpr char Accept[] = "accept";
constexpr char Hangup[] = "hangup";
constexpr char Hold[] = "hold";
constexpr char Unhold[] = "unhold";
constexpr char Mute[] = "mute";
constexpr char Unmute[] = "unmute";
constexpr char SendDtmf[] = "send_dtmf";
constexpr char PlayAudio[] = "play_audio";
constexpr char StopAudio[] = "stop_audio";
constexpr char AttTransfer[] = "att_transfer";
constexpr char BlindTransfer[] = "blind_transfer";
// To a call session's id: place a call inside that session.
constexpr char MakeSessionCall[] = "make_session_call";

// Values of "state" in "call_state": the call has ended.
constexpr int CallDisconnected = 3;
// The remark of "media_state" ACTIVE while the party holds the call: its
// audio runs, but neither side hears the other.
constexpr char HeldByPartyRemark[] = "Held By The Party";

// Keys.
constexpr char CallUuid[] = "call_uuid";
constexpr char State[] = "state";
constexpr char CallerNum[] = "caller_num";
constexpr char Headers[] = "headers";
constexpr char Remarks[] = "remarks";
constexpr char SipCode[] = "sip_code";
constexpr char CallType[] = "call_type";
constexpr char DtmfValue[] = "dtmf_value";
constexpr char SrcCallUuid[] = "src_call_uuid";
constexpr char DestCallUuid[] = "dest_call_uuid";
// In "outgoing_call" of a call the stack placed for a call's party: that call.
constexpr char CreatedBy[] = "created_by";
// Outcome of a request answered on the bus: 1 done, 0 refused, with the reason.
constexpr char QvStatus[] = "qv_status";
constexpr char QvMessage[] = "qv_msg";

} // namespace CallBus

#endif // CALLBUSWORDS_H
