#ifndef LOCALAPIWORDS_H
#define LOCALAPIWORDS_H

// Words of the local HTTP and web socket interfaces, and the settings that say
// which web origins may use them.
namespace LocalApi {

// Loopback ports of the local servers. With several instances allowed (-m) only the web
// socket servers move to free ports; the HTTP servers keep theirs and do not start beside
// a running instance.
inline constexpr unsigned short SecureWebSocketPort = 29256;
inline constexpr unsigned short PlainWebSocketPort = 29257;
inline constexpr unsigned short HttpsPort = 56987;
inline constexpr unsigned short HttpPort = 56988;

// Headers of every local HTTP response.
constexpr char AllowOriginHeader[] = "Access-Control-Allow-Origin";
constexpr char AllowHeadersHeader[] = "Access-Control-Allow-Headers";
constexpr char ContentTypeHeader[] = "Content-Type";
constexpr char ContentTypeOptionsHeader[] = "X-Content-Type-Options";
constexpr char ModeHeader[] = "mode";
constexpr char VaryHeader[] = "Vary";
constexpr char AnyValue[] = "*";
constexpr char TextPlain[] = "text/plain";
constexpr char NoSniff[] = "nosniff";
constexpr char NoCors[] = "no-cors";
constexpr char OriginValue[] = "Origin";

// Request headers, as the HTTP kit stores them (lower case).
constexpr char HostRequestHeader[] = "host";
constexpr char OriginRequestHeader[] = "origin";
constexpr char RefererRequestHeader[] = "referer";
// Fetch metadata: who made the browser send the request.
constexpr char FetchSiteRequestHeader[] = "sec-fetch-site";
constexpr char FetchSiteNone[] = "none";
constexpr char FetchSiteSameOrigin[] = "same-origin";

// Web socket messages.
constexpr char EventClassKey[] = "event_class";
constexpr char EventNameKey[] = "event_name";
constexpr char PayloadKey[] = "payload";
constexpr char EventsKey[] = "events";
constexpr char SocketClass[] = "socket";
constexpr char RegisterEventsReply[] = "register_events";
constexpr char SubscribeEventsQuery[] = "subscribeEvents";
constexpr char AgentManagerClass[] = "agent_manager";

} // namespace LocalApi

#endif // LOCALAPIWORDS_H
