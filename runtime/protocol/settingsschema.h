/*
 * Lists every setting the store knows in one constant table of group, key, type and text default,
 * and keeps numeric copies of the defaults that readers use as numbers. The table takes its group
 * and key names from SettingsKeys, so readers and schema spell them the same way. find() walks the
 * table and compares string contents, not pointers, so callers may pass their own literals. A pair
 * missing from Entries gets null from find(), so a new key in settingskeys.h needs a row here too.
 */
#ifndef SETTINGSSCHEMA_H
#define SETTINGSSCHEMA_H

#include "protocol/settingskeys.h"

#include <cstring>

// Every setting of the store with its type and the value a reader takes when the
// key is absent or out of range. Readers take their defaults from here.
namespace SettingsSchema {

// How a reader interprets the stored text: plain text, a flag, an integer or JSON.
enum class Type { Text, Bool, Int, Json };

// Defaults that readers use as numbers.
inline constexpr int DefaultLogLevel = 2;
// Each repeats the text default of its row in Entries ("5" for ser_reconnect_intr, "120" for
// unanswered_call_timeout), so a change belongs in both places.
inline constexpr int DefaultReconnectSeconds = 5;
inline constexpr int DefaultAutoCloseSeconds = 10;
inline constexpr int DefaultRingVolumePercent = 80;
inline constexpr int DefaultUnansweredCallSeconds = 120;
inline constexpr int DefaultPopTabLimit = 20;
inline constexpr int DefaultRecordingDownloadLimitMb = 200;

// One row of the schema; every pointer refers to a string literal, so a row that find() returns
// stays valid for the whole run.
struct Entry {
    const char *group;
    const char *key;
    // Decides how defaultValue is read, e.g. "10" as the number 10 for auto_close_time.
    Type type;
    // Text form of the default; null: the key has none (absent reads as empty or off).
    const char *defaultValue;
};

namespace K = SettingsKeys;

// Rows are grouped by settings group; find() returns the first matching row, so each group/key
// pair should appear only once.
inline constexpr Entry Entries[] = {
    {K::AccountInfoGroup, K::AgentIdKey, Type::Text, nullptr},
    {K::AccountInfoGroup, K::FirstNameKey, Type::Text, nullptr},
    {K::AccountInfoGroup, K::LastNameKey, Type::Text, nullptr},
    {K::AccountInfoGroup, K::EmailIdKey, Type::Text, nullptr},
    {K::AccountInfoGroup, K::TenantKey, Type::Text, nullptr},
    {K::AccountInfoGroup, K::AgentPasswordKey, Type::Text, nullptr},
    {K::AccountInfoGroup, K::ProfileIdKey, Type::Text, nullptr},
    {K::AccountInfoGroup, K::SystemLoginKey, Type::Text, nullptr},

    {K::RtiInfoGroup, K::RtiWssPortKey, Type::Int, nullptr},
    {K::RtiInfoGroup, K::RtiWsPortKey, Type::Int, nullptr},

    {K::GeneralSettingGroup, K::RpaScriptKey, Type::Text, nullptr},
    {K::GeneralSettingGroup, K::RpaFilePathKey, Type::Text, nullptr},
    {K::GeneralSettingGroup, K::ProvisioningCaFileKey, Type::Text, nullptr},
    {K::GeneralSettingGroup, K::AllowedOriginsKey, Type::Json, nullptr},
    {K::GeneralSettingGroup, K::StartupUrlKey, Type::Text, nullptr},
    {K::GeneralSettingGroup, K::LogLevelKey, Type::Int, "2"},
    {K::GeneralSettingGroup, K::EnAdvSettingKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::AutoCloseSessionKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::ShowOfferDialKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::SwitchSessionKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::AutoAnswerKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::AutoCloseTimeKey, Type::Int, "10"},
    {K::GeneralSettingGroup, K::EnLogSettingMenuKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::DisableLogSettingsMenuKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::DisSettingsPageKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::EnableVextoCommandKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::VextoCommandSendersKey, Type::Json, nullptr},
    {K::GeneralSettingGroup, K::StateChangeUrlKey, Type::Text, nullptr},
    {K::GeneralSettingGroup, K::ServerReconnectIntervalKey, Type::Int, "5"},
    {K::GeneralSettingGroup, K::WebSocketPingIntervalKey, Type::Int, nullptr},
    {K::GeneralSettingGroup, K::UseQuickDialKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::UsePresenceFromKey, Type::Text, nullptr},
    {K::GeneralSettingGroup, K::UseSystemProxyKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::IgnoreServerSslErrorsKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::ShowStateTimerKey, Type::Bool, nullptr},
    {K::GeneralSettingGroup, K::PopTabLimitKey, Type::Int, "20"},
    {K::GeneralSettingGroup, K::RecordingDownloadLimitKey, Type::Int, "200"},

    {K::ScreenPopupGroup, K::ScreenPopupKey, Type::Json, nullptr},
    {K::CodecsGroup, K::EnabledCodecsKey, Type::Json, nullptr},
    {K::PluginsGroup, K::ChannelPluginKey, Type::Json, nullptr},
    {K::PluginsGroup, K::EventPluginKey, Type::Json, nullptr},
    {K::StatusGroup, K::StatesListKey, Type::Json, nullptr},

    {K::CallGroup, K::SipAccountKey, Type::Json, nullptr},
    {K::CallGroup, K::SpeedDialKey, Type::Json, nullptr},
    {K::CallGroup, K::TurnPasswordKey, Type::Text, nullptr},
    {K::CallGroup, K::UnansweredCallTimeoutKey, Type::Int, "120"},

    {K::ChatGroup, K::BearerTokenKey, Type::Text, nullptr},

    {K::ZohoGroup, K::ZohoRecordUrlKey, Type::Text, nullptr},
    {K::ZohoGroup, K::ZohoClientZoneKey, Type::Text, nullptr},
    {K::ZohoGroup, K::ZohoTokenUrlKey, Type::Text, nullptr},
    {K::ZohoGroup, K::ZohoUserIdKey, Type::Text, nullptr},
    {K::ZohoGroup, K::ZohoApiHostTemplateKey, Type::Text, "www.zohoapis.{{CLIENT_ZONE}}"},

    {K::LoginCredentialsGroup, K::ProvisioningIpKey, Type::Text, nullptr},

    {K::AppUpdateGroup, K::RepositoryKey, Type::Text, nullptr},
    {K::AppUpdateGroup, K::ForceTheUpdateKey, Type::Bool, nullptr},
    {K::AppUpdateGroup, K::ArgumentsKey, Type::Text, nullptr},
    {K::AppUpdateGroup, K::MaintenanceToolPathKey, Type::Text, nullptr},

    {K::MultimediaGroup, K::RingToneKey, Type::Int, nullptr},
    {K::MultimediaGroup, K::RingDeviceKey, Type::Int, nullptr},
    {K::MultimediaGroup, K::RingVolumeKey, Type::Int, "80"},
    {K::MultimediaGroup, K::InputDevicesKey, Type::Json, nullptr},
    {K::MultimediaGroup, K::OutputDevicesKey, Type::Json, nullptr},
    {K::MultimediaGroup, K::AudioFilesKey, Type::Json, nullptr},
};

// The entry of group/key, or null for a key the schema does not know.
inline const Entry *find(const char *group, const char *key)
{
    // A linear scan of a small table; both arguments must be non-null, as strcmp on a null pointer
    // is undefined.
    for (const Entry &entry : Entries) {
        // Group and key must both match: ("account_info", "agent_id") finds its row, while
        // ("general_setting", "agent_id") gets null.
        if (std::strcmp(entry.group, group) == 0 && std::strcmp(entry.key, key) == 0)
            return &entry;
    }
    // Null means the pair is unknown here, which differs from a known row whose defaultValue is
    // null.
    return nullptr;
}

} // namespace SettingsSchema

#endif // SETTINGSSCHEMA_H
