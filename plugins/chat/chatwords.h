#ifndef CHATWORDS_H
#define CHATWORDS_H

// Words of the chat channel: the chat server's frames (upper-case keys), the
// chat's own keys of the offer record, the chat settings only it reads and the
// local transcript route. Words shared with the program are in runtime/protocol/.
namespace ChatWords {

// Frame keys.
constexpr char EventName[] = "EVENT_NAME";
constexpr char EventClass[] = "EVENT_CLASS";
constexpr char SessionId[] = "SESSION_ID";
constexpr char Data[] = "DATA";
constexpr char Auth[] = "AUTH";
constexpr char AuthAgentId[] = "AGENT_ID";
constexpr char AuthTenantId[] = "TENANT_ID";
constexpr char AuthPassword[] = "PASSWORD";
constexpr char AuthReferenceSessionId[] = "REFERENCE_SESSION_ID";

// Event classes.
constexpr char AgentClass[] = "AGENT";
constexpr char SessionClass[] = "SESSION";

// Link events.
constexpr char Connect[] = "CONNECT";
constexpr char Reconnect[] = "RECONNECT";
constexpr char Disconnect[] = "DISCONNECT";
constexpr char Connected[] = "CONNECTED";
constexpr char Disconnected[] = "DISCONNECTED";

// Main-link events.
constexpr char ChatOffered[] = "CHAT_OFFERED";
constexpr char ChatCancelOffer[] = "CHAT_CANCEL_OFFER";
constexpr char AlarmSet[] = "ALARM_SET";
constexpr char ChatAccepted[] = "CHAT_ACCEPTED";
constexpr char ChatRejected[] = "CHAT_REJECTED";
constexpr char ChatOfferTimeout[] = "CHAT_OFFER_TIMEOUT";

// Keys of "CHAT_OFFERED" and its "CHAT_DETAIL".
constexpr char ChatId[] = "CHAT_ID";
constexpr char ChatDetail[] = "CHAT_DETAIL";
constexpr char ChatFrom[] = "CHAT_FROM";
constexpr char ChatTo[] = "CHAT_TO";
constexpr char ChatQueue[] = "CHAT_QUEUE";
constexpr char ChatOfferType[] = "CHAT_OFFER_TYPE";
constexpr char ChatWsUri[] = "CHAT_WS_URI";
constexpr char ChatCannedMessage[] = "CHAT_CANNED_MESSAGE";
constexpr char MessageBuffer[] = "MESSAGE_BUFFER";
constexpr char ChatOfferTime[] = "CHAT_OFFER_TIME";
constexpr char QvNumber[] = "qv_number";
constexpr char QvEmail[] = "qv_email";
constexpr char QvName[] = "qv_name";
constexpr char NullText[] = "null";

// Session-link events (the chat panel speaks them; the fixture answers them).
constexpr char JoinChat[] = "JOIN_CHAT";
constexpr char StartChat[] = "START_CHAT";
constexpr char LeaveChat[] = "LEAVE_CHAT";
constexpr char Message[] = "MESSAGE";
constexpr char ChatEnded[] = "CHAT_ENDED";
constexpr char MemberJoined[] = "MEMBER_JOINED";
constexpr char MemberLeft[] = "MEMBER_LEFT";
constexpr char ContentType[] = "CONTENT_TYPE";
constexpr char DeliverTo[] = "DELIVER_TO";
constexpr char From[] = "FROM";
constexpr char FormId[] = "FORM_ID";
constexpr char MemberId[] = "MEMBER_ID";
constexpr char MemberDisplayId[] = "MEMBER_DISPLAY_ID";
constexpr char Timestamp[] = "TIMESTAMP";

// Offer record.
constexpr char ItemSubType[] = "item_sub_type";
constexpr char AccountName[] = "account_name";
constexpr char AccountId[] = "account_id";
constexpr char CustDbName[] = "cust_db_name";
constexpr char AgentId[] = "agent_id";
constexpr char TenantId[] = "tenant_id";
constexpr char SubTypeInfo[] = "sub_type_info";
constexpr char SessionToken[] = "session_token";
constexpr char OriginUrl[] = "origin_url";
constexpr char CannedMessages[] = "canned_messages";
constexpr char OfferMessageBuffer[] = "message_buffer";
constexpr char Params[] = "params";
constexpr char MediaUrl[] = "media_url";
constexpr char BearerToken[] = "bearer_token";
constexpr char ChatItemType[] = "chat";
constexpr char IncomingChat[] = "INCOMING_CHAT";
constexpr char OutgoingChat[] = "OUTGOING_CHAT";
constexpr char NewOfferType[] = "NEW";
constexpr int DefaultOfferTimeout = 30;

// Screen pop.
constexpr char PopOffered[] = "Offered";
constexpr char PopStartTime[] = "st";
constexpr char PopUuid[] = "uuid";
constexpr char PopSessionUuid[] = "session_uuid";

// Bus.
constexpr char BusName[] = "CHAT";
constexpr char StartChatEvent[] = "start_chat";
constexpr char StartChatId[] = "chat_id";

// Settings of group "chat" that only this channel reads.
constexpr char UrlKey[] = "url";
constexpr char MediaUrlKey[] = "media_url";

// Upload.
constexpr char TenantHeader[] = "tenant";
constexpr char UploadFailed[] = "Failed to upload file";
constexpr char MessageKey[] = "message";

// Local transcript route.
constexpr char RouteChat[] = "chat";
constexpr char RouteTranscript[] = "transcript";
constexpr char TranscriptKey[] = "transcript";
constexpr char TypeKey[] = "type";
constexpr char JsonType[] = "json";
constexpr char ItemUuidMissing[] = "Item uuid is missing";
constexpr char NoChatOpen[] = "No chat open with item_uuid";
constexpr char ChatPageNotLoaded[] = "Chat page not loaded for item_uuid";
// A transcript entry or copied line as the page hands it over: "text", or,
// with "lazy" set, "text" followed by "plain" still to be formatted.
constexpr char EntryText[] = "text";
constexpr char EntryPlain[] = "plain";
constexpr char EntryLazy[] = "lazy";

} // namespace ChatWords

#endif // CHATWORDS_H
