.pragma library
// What the screen-pop rule editor offers and writes.

var Members = ["is_enabled", "name", "channel_type", "event_type", "popup_type", "web_pop", "command", "arguments",
               "pop_condition"]

var ChannelTypes = ["Call", "Email", "Chat", "Social Media", "AgentState"]

var CallEvents = ["Incoming_Ringing", "Incoming_Answered", "Incoming_Missed", "Incoming_Dropped", "Outgoing_Dialing",
                  "Outgoing_Connected", "Outgoing_Released"]

var AgentStateEvents = ["Offline", "On Break", "Ready for Call", "Ready for Chat", "Ready for Email", "Ready for SM",
                        "Offline", "On Break", "Ready For Call", "Ready for Tweet", "On After Session Work",
                        "On Outbound", "Max No Answer", "On Call", "On Chat & Ready", "On Email", "On SM", "On Tweet",
                        "On Max Chat", "Call Offered", "Chat Offered", "More Chat Offered", "Email Offered",
                        "SM Offered", "Tweet Offered", "On Internal Call", "Calling Out", "Internal Call offered",
                        "On Hold"]

var ItemEvents = ["Offered", "Accepted", "Rejected", "TimeOut", "Ended"]

var Placeholders = [
    {"text": "Caller Number", "value": "{{n}}"},
    {"text": "Caller Name", "value": "{{m}}"},
    {"text": "My Extention", "value": "{{i}}"},
    {"text": "Call UUID", "value": "{{uuid}}"},
    {"text": "Start Time", "value": "{{st}}"},
    {"text": "Date", "value": "{{d}}"},
    {"text": "Agent ID", "value": "{{a}}"},
    {"text": "Agent Password", "value": "{{p}}"},
    {"text": "Agent Firstname", "value": "{{f}}"},
    {"text": "Agent Lastname", "value": "{{l}}"},
    {"text": "Agent Email", "value": "{{e}}"},
    {"text": "Agent system id", "value": "{{w}}"},
    {"text": "Agent username", "value": "{{u}}"},
    {"text": "Session Uuid", "value": "{{session_uuid}}"},
    {"text": "App Path", "value": "{{app_path}}"},
    {"text": "Add custom header", "value": "{{Type_here}}"}
]

function eventsOf(channelType) {
    if (channelType === "Call")
        return CallEvents
    if (channelType === "AgentState")
        return AgentStateEvents
    return ItemEvents
}

// The list offered, with a stored value the editor does not know kept as an extra
// entry, so that saving the rule again keeps it.
function withStored(list, stored) {
    if (stored === undefined || stored === null || stored === "" || list.indexOf(stored) >= 0)
        return list
    return list.concat([stored])
}

// A rule's members in the order the editor writes them; members it lacks stay absent.
function ordered(source) {
    var rule = {}
    for (var i = 0; i < Members.length; ++i) {
        var value = source[Members[i]]
        if (value !== undefined && value !== null)
            rule[Members[i]] = value
    }
    return rule
}
