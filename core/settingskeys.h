/*
 * Names the settings store's groups and keys as shared strings. Being inline variables, each
 * string is one object across every translation unit that includes this header.
 */
#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

#include <QString>

// Settings groups and keys of the store, one namespace per group.
namespace SettingsKeys {

namespace AccountInfo {
inline const QString Group = QStringLiteral("account_info");
inline const QString AgentId = QStringLiteral("agent_id");
inline const QString AgentPassword = QStringLiteral("agent_password");
inline const QString FirstName = QStringLiteral("first_name");
inline const QString LastName = QStringLiteral("last_name");
inline const QString EmailId = QStringLiteral("email_id");
inline const QString SystemLogin = QStringLiteral("system_login");
inline const QString Tenant = QStringLiteral("tenant");
}

namespace RtiInfo {
inline const QString Group = QStringLiteral("rti_info");
// Unlike the other keys, these two are upper case and must be used exactly as written.
inline const QString WsPort = QStringLiteral("RTI_WS_PORT");
inline const QString WssPort = QStringLiteral("RTI_WSS_PORT");
}

namespace GeneralSetting {
inline const QString Group = QStringLiteral("general_setting");
inline const QString EnableVextoCommand = QStringLiteral("enable_vexto_command");
// JSON array of the SIP user ids whose remote commands are obeyed; absent: any sender.
inline const QString VextoCommandSenders = QStringLiteral("vexto_command_senders");
}

namespace ScreenPopup {
inline const QString Group = QStringLiteral("screen_popup");
// The rules key has the same text as its group.
inline const QString Rules = QStringLiteral("screen_popup");
}

namespace AppUpdate {
inline const QString Group = QStringLiteral("app_update");
inline const QString MaintenanceToolPath = QStringLiteral("maintenance_tool_path");
inline const QString DefaultMaintenanceTool = QStringLiteral("/opt/Corvalent Network Systems/Vexto/maintenancetool");
}

namespace Multimedia {
inline const QString Group = QStringLiteral("multimedia");
inline const QString RingTone = QStringLiteral("ringTone_index");
inline const QString RingDevice = QStringLiteral("ringDevice_index");
inline const QString RingVolume = QStringLiteral("ringVolume_value");
inline const QString InputDevices = QStringLiteral("InputDevice_Json");
inline const QString OutputDevices = QStringLiteral("OutputDevice_Json");
inline const QString AudioFiles = QStringLiteral("AudioFilesNames_Json");
}

} // namespace SettingsKeys

#endif // SETTINGSKEYS_H
