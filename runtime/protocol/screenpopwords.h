/*
 * Holds the strings that screen-pop code shares: the members of each rule object in the
 * "screen_popup" setting and their fixed values, the channel and event names that rules match on,
 * and the keys, values and error replies of the "screenpop" HTTP route. Being inline, each QString
 * is one object shared by every file that includes this.
 */
#ifndef SCREENPOPPROTOCOL_H
#define SCREENPOPPROTOCOL_H

#include <QString>

// Screen-pop rule members (the "screen_popup" setting), the channels and events that
// trigger pops, and the "screenpop" HTTP route (its envelope keys are LocalApi's).
namespace ScreenPopRuleKey {
inline const QString IsEnabled = QStringLiteral("is_enabled");
inline const QString Name = QStringLiteral("name");
inline const QString ChannelType = QStringLiteral("channel_type");
inline const QString EventType = QStringLiteral("event_type");
inline const QString PopupType = QStringLiteral("popup_type");
inline const QString WebPop = QStringLiteral("web_pop");
inline const QString Command = QStringLiteral("command");
inline const QString Arguments = QStringLiteral("arguments");
inline const QString PopCondition = QStringLiteral("pop_condition");

// The one popup_type value named here; web_pop takes one of the two values below.
inline const QString PopupTypeApp = QStringLiteral("app");
inline const QString WebPopHomePage = QStringLiteral("Homepage");
inline const QString WebPopSessionPage = QStringLiteral("webview");
}

namespace ScreenPopTrigger {
// Values of channel_type, as rules and trigger requests carry it.
inline const QString ChannelCall = QStringLiteral("Call");
inline const QString ChannelChat = QStringLiteral("Chat");
inline const QString ChannelAgentStates = QStringLiteral("AgentStates");
// The rule editor's spelling of the agent-state channel.
inline const QString ChannelAgentState = QStringLiteral("AgentState");
// The call-release event in this spelling, kept apart from the rule editor's spelling below.
inline const QString EventOutgoingReleased = QStringLiteral("Outgoing_Realesed");
// The rule editor's spelling of the call-release event.
inline const QString EventOutgoingReleasedEditor = QStringLiteral("Outgoing_Released");
inline const QString SecretToken = QStringLiteral("secret_token");
}

namespace ScreenPopRoute {
// The route's first path segment; the strings after it are the keys, values and error texts of its
// requests.
inline const QString Segment = QStringLiteral("screenpop");
inline const QString Trigger = QStringLiteral("trigger");
inline const QString OpenUrl = QStringLiteral("open_url");
inline const QString ItemUuid = QStringLiteral("item_uuid");
inline const QString ChannelType = QStringLiteral("channel_type");
inline const QString Event = QStringLiteral("event");
inline const QString Headers = QStringLiteral("headers");
inline const QString ScreenPopType = QStringLiteral("screenpop_type");
inline const QString Url = QStringLiteral("url");
inline const QString Name = QStringLiteral("name");
// The two screenpop_type values named here.
inline const QString HomePage = QStringLiteral("HPB");
inline const QString SessionPage = QStringLiteral("SPB");
inline const QString InvalidEventClass = QStringLiteral("Invalid event class name");
inline const QString InvalidEventName = QStringLiteral("Invalid event name");
inline const QString InvalidScreenPopType = QStringLiteral("Invalid screenpop_type");
inline const QString InvalidUrl = QStringLiteral("Invalid url, only http and https are accepted");
// Its four names match the ItemUuid, ChannelType, Event and Headers keys above, the fields this
// reply calls required.
inline const QString MissingTriggerField =
    QStringLiteral("Missing parameter,Required parameter : item_uuid,channel_type,event,headers ");
}

#endif // SCREENPOPPROTOCOL_H
