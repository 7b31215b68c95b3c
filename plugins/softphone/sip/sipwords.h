#ifndef SIPWORDS_H
#define SIPWORDS_H

#include "protocol/sipheaders.h"

#include <QString>

// Words of SIP and of the engine's log lines that more than one place reads or writes.
namespace SipWords {

// Writer tags of the engine's log lines.
inline constexpr char WriterEngine[] = "QvSip_Class";
inline constexpr char WriterAccount[] = "Account_Class";
inline constexpr char WriterCall[] = "Call_Class";
inline constexpr char WriterConferenceRoom[] = "ConferenceRoom_Class";

// Custom headers of calls: the names collected from an INVITE begin with this
// prefix (case-sensitive); the session id; the receiving account's user name,
// added to the map of an incoming call.
inline constexpr const char *CustomHeaderPrefix = SipHeaders::CustomPrefix;
inline constexpr const char *SessionIdHeader = SipHeaders::SessionId;
inline constexpr char ReceivingUserKey[] = "i";

// Message waiting (RFC 3842).
inline constexpr char MessageSummaryEvent[] = "message-summary";
inline constexpr char MessagesWaitingHeader[] = "Messages-Waiting";
inline constexpr char VoiceMessageHeader[] = "Voice-Message";
inline constexpr char MessagesWaitingNo[] = "no";

// A conference's state (RFC 4575).
inline constexpr char ConferenceEvent[] = "conference";

// The presence note other agents' softphones publish: this prefix, then the agent-state name.
inline constexpr char PresenceNotePrefix[] = "QvBr-";

inline constexpr char FromHeader[] = "From";
inline constexpr char ToHeader[] = "To";
inline constexpr char CallIdHeader[] = "Call-ID";
inline constexpr char CSeqHeader[] = "CSeq";
inline constexpr char ViaHeader[] = "Via";
// What ties a message to its transaction and dialog: every message carries
// them, and a response copies them from its request.
inline constexpr const char *TransactionHeaders[] = {FromHeader, ToHeader, CallIdHeader, CSeqHeader, ViaHeader};
inline constexpr char ContentLengthHeader[] = "Content-Length";
inline constexpr char ContentTypeHeader[] = "Content-Type";
inline constexpr char EventHeader[] = "Event";
// The one header a transfer target's URI may carry (attended transfer).
inline constexpr char ReplacesHeader[] = "Replaces";
inline constexpr char ViaReceived[] = "received";
inline constexpr char ViaRport[] = "rport";
inline constexpr int DefaultSipPort = 5060;
inline constexpr int DefaultSipsPort = 5061;

// Registration reports.
inline constexpr char RegistrationOk[] = "OK";
inline constexpr char Unregistered[] = "Unregistered";
// A request no server answered, as a SIP stack reports it (408).
inline constexpr char RequestTimeout[] = "Request Timeout";

// Why a file stopped playing into a call.
inline constexpr char AudioFileEnded[] = "End of the audio file";
inline constexpr char AudioFileCallEnded[] = "Call disconnected";

// The clock rate a codec is named with: G.722 runs at 16000 Hz though RTP
// clocks it at 8000.
inline int nominalClockRate(const QString &mime, int rtpClockRate)
{
    return mime.compare(QLatin1String("G722"), Qt::CaseInsensitive) == 0 ? 16000 : rtpClockRate;
}

// Why a transfer was not made, after the log line's prefix.
inline constexpr char AttendedTransferFailed[] = "Attended call transfer failed,Error:";
inline constexpr char TransferredCallEnded[] = "the transferred call has ended";
inline constexpr char TransferDestinationEnded[] = "the destination call has ended";
inline constexpr char TransferredCallEndedHere[] = "the call was ended here before the transfer was made";
inline constexpr char TransferNotCompleted[] = "the transferred party did not complete it";
// What the party answered, from its refusal of the REFER or its NOTIFY: "403 Forbidden".
inline constexpr char TransferRefused[] = "the transferred party refused the transfer (%1)";
inline constexpr char TransferTargetRefused[] = "the transfer target refused the call (%1)";
// A NOTIFY reporting a transfer made after the engine gave it up.
inline constexpr char LateTransferReport[] = "A transfer given up is reported made: answered, the call kept";
inline constexpr char TransferOutcomeMissing[] = "the transferred party did not report how the transfer went";
inline constexpr char BlindTransferFailed[] = "Blind transfer failed,Error:";
inline constexpr char BlindTransferMade[] = "Blind transfer successful, Code:";
inline constexpr char TransferTargetAnswered[] = "the transfer target answered the agent's call, not the customer's";
inline constexpr char TransferTargetNotCalled[] = "the transfer target could not be called";
inline constexpr char TransferTargetEnded[] = "the call to the transfer target ended: ";
inline constexpr char TransferReferNotSent[] = "the transfer request could not be sent";
// The stack took back a call it held for its party's transfer request.
inline constexpr char ReferralCallBack[] = "The call is talking again after its party's transfer request";
// How long a transfer waits for its outcome unless set otherwise.
inline constexpr int TransferOutcomeLimitMs = 30000;

// A called party's redirect of the agent's call (the target as it will be
// dialled, or as the party wrote it when it is not followed).
inline constexpr char CallRedirected[] = "Call redirected to %1";
inline constexpr char RedirectNotFollowed[] = "Call redirected to %1: not followed";
// A digest challenge the engine does not answer with the account's password.
inline constexpr char ChallengeNotAnswered[] = "Authentication challenge not answered: %1";

// The guard of operations on a stopped engine, followed by the operation's text.
inline constexpr char GuardPrefix[] = "Please start sip stack before doing an operation,Error: ";

// The transport parameter of a SIP URI for the stack's transport numbering
// (1 UDP, 2 TCP, 3 TLS).
inline QString transportName(int transportType)
{
    switch (transportType) {
    case 2:
        return QStringLiteral("tcp");
    case 3:
        return QStringLiteral("tls");
    default:
        return QStringLiteral("udp");
    }
}

} // namespace SipWords

#endif // SIPWORDS_H
