#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

// Settings groups and keys of the store, as every reader names them.
namespace SettingsKeys {

// Groups.
constexpr char AccountInfoGroup[] = "account_info";
constexpr char GeneralSettingGroup[] = "general_setting";
constexpr char StatusGroup[] = "status";

// account_info
constexpr char AgentIdKey[] = "agent_id";
constexpr char FirstNameKey[] = "first_name";
constexpr char LastNameKey[] = "last_name";
constexpr char EmailIdKey[] = "email_id";
constexpr char TenantKey[] = "tenant";
constexpr char AgentPasswordKey[] = "agent_password";
constexpr char ProfileIdKey[] = "profile_id";

// general_setting
constexpr char ProvisioningCaFileKey[] = "provisioning_ca_file";
constexpr char StateChangeUrlKey[] = "state_change_url";
constexpr char ServerReconnectIntervalKey[] = "ser_reconnect_intr";
constexpr char WebSocketPingIntervalKey[] = "websocket_ping_intr";
constexpr char UseQuickDialKey[] = "use_quick_dial";
constexpr char UsePresenceFromKey[] = "use_presence_from";
constexpr char UseSystemProxyKey[] = "use_system_config_for_proxy";
constexpr char IgnoreServerSslErrorsKey[] = "ignore_server_ssl_errors";
constexpr char ShowStateTimerKey[] = "show_state_timer";

// status
constexpr char StatesListKey[] = "states_list";

} // namespace SettingsKeys

#endif // SETTINGSKEYS_H
