#ifndef SIPHEADERS_H
#define SIPHEADERS_H

// Custom SIP headers of calls (names beginning "X-") that the softphone reads and
// other plugins show, send or pass on in screen pops.
namespace SipHeaders {

inline constexpr char CustomPrefix[] = "X-";
// The session id.
inline constexpr char SessionId[] = "X-sid";
// The customer number on transfers.
inline constexpr char CustomerNumber[] = "X-CL-NUM";
// The private-contact flag.
inline constexpr char PrivateContact[] = "X-pcn";
// The session id of a received call, preferred over "X-sid" where present.
inline constexpr char CallId[] = "X-qvb_call_id";
inline constexpr char SourceCallId[] = "X-SRC-CL-ID";

// The softphone's own mark on a received request: the packet's real transport
// source, "host:port". Not "X-": it is never collected or passed on.
inline constexpr char ReceivedFrom[] = "Vexto-Received-From";

} // namespace SipHeaders

#endif // SIPHEADERS_H
