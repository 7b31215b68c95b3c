#ifndef ROUTEWORDS_H
#define ROUTEWORDS_H

// Words of the requests that the main window and the shell answer on the local
// HTTP routes and web sockets.
namespace RouteWord {

// Envelope keys.
constexpr char EventClass[] = "event_class";
constexpr char EventName[] = "event_name";
constexpr char Payload[] = "payload";
constexpr char Command[] = "command";

// Classes and names.
constexpr char SessionClass[] = "session";
constexpr char StartSession[] = "start_session";
constexpr char CloseSession[] = "close_session";
constexpr char ChannelInfo[] = "channel_info";
constexpr char NotificationClass[] = "notification";
constexpr char Message[] = "message";
constexpr char WakeUp[] = "wakeup";

// Payload keys.
constexpr char ItemUuid[] = "item_uuid";
constexpr char SessionUuid[] = "session_uuid";
constexpr char ChannelList[] = "channel_list";
constexpr char MessageKey[] = "message";
constexpr char SaveMessage[] = "save_message";

} // namespace RouteWord

#endif // ROUTEWORDS_H
