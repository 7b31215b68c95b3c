#ifndef ROUTEWORDS_H
#define ROUTEWORDS_H

// Words of the requests that the main window and the shell answer on the local
// HTTP routes and web sockets.
namespace RouteWord {

// The envelope keys are LocalApi's (localapiwords.h); a second instance wakes
// this one with a bare command.
constexpr char Command[] = "command";

// Routes (first path segment) and classes.
constexpr char SessionRoute[] = "session";
constexpr char UpdateRoute[] = "update";
constexpr char AudioRoute[] = "audio";
constexpr char NotificationRoute[] = "notification";
constexpr char SessionClass[] = "session";
constexpr char StartSession[] = "start_session";
constexpr char CloseSession[] = "close_session";
constexpr char ChannelInfo[] = "channel_info";
constexpr char NotificationClass[] = "notification";
constexpr char Message[] = "message";
constexpr char AudioClass[] = "audio";
constexpr char Play[] = "play";
constexpr char WakeUp[] = "wakeup";

// Payload keys.
constexpr char ItemUuid[] = "item_uuid";
constexpr char SessionUuid[] = "session_uuid";
constexpr char ChannelList[] = "channel_list";
constexpr char MessageKey[] = "message";
constexpr char SaveMessage[] = "save_message";
constexpr char AudioFileName[] = "audio_file_name";

} // namespace RouteWord

#endif // ROUTEWORDS_H
