#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

// Settings groups and keys of the store, shared by the program and the plugins; their
// types and defaults are in settingsschema.h.
namespace SettingsKeys {

// Groups.
constexpr char AccountInfoGroup[] = "account_info";
constexpr char RtiInfoGroup[] = "rti_info";
constexpr char GeneralSettingGroup[] = "general_setting";
constexpr char ScreenPopupGroup[] = "screen_popup";
constexpr char CodecsGroup[] = "codecs";
constexpr char PluginsGroup[] = "plugins";
constexpr char CallGroup[] = "call";
constexpr char StatusGroup[] = "status";
constexpr char ChatGroup[] = "chat";
constexpr char SocialMediaGroup[] = "social_media";
constexpr char EmailGroup[] = "email";
constexpr char ZohoGroup[] = "zoho";
constexpr char AppUpdateGroup[] = "app_update";
constexpr char MultimediaGroup[] = "multimedia";
constexpr char LoginCredentialsGroup[] = "LoginCredentials";

// account_info
constexpr char AgentIdKey[] = "agent_id";
constexpr char FirstNameKey[] = "first_name";
constexpr char LastNameKey[] = "last_name";
constexpr char EmailIdKey[] = "email_id";
constexpr char TenantKey[] = "tenant";
constexpr char AgentPasswordKey[] = "agent_password";
constexpr char ProfileIdKey[] = "profile_id";
constexpr char SystemLoginKey[] = "system_login";

// rti_info
constexpr char RtiWssPortKey[] = "RTI_WSS_PORT";
constexpr char RtiWsPortKey[] = "RTI_WS_PORT";

// general_setting
constexpr char RpaScriptKey[] = "rpa_script";
constexpr char RpaFilePathKey[] = "rpa_file_path";
constexpr char ProvisioningCaFileKey[] = "provisioning_ca_file";
constexpr char AllowedOriginsKey[] = "local_api_allowed_origins";
constexpr char StartupUrlKey[] = "startup_url";
constexpr char LogLevelKey[] = "log_level";
constexpr char EnAdvSettingKey[] = "en_adv_setting";
constexpr char AutoCloseSessionKey[] = "auto_close_session";
constexpr char ShowOfferDialKey[] = "show_offer_dial";
constexpr char SwitchSessionKey[] = "switch_session";
constexpr char AutoAnswerKey[] = "auto_answer";
constexpr char AutoCloseTimeKey[] = "auto_close_time";
constexpr char EnLogSettingMenuKey[] = "en_log_setting_menu";
constexpr char DisableLogSettingsMenuKey[] = "disable_log_settings_menu";
constexpr char DisSettingsPageKey[] = "dis_settings_page";
constexpr char EnableVextoCommandKey[] = "enable_vexto_command";
// JSON array of the SIP user ids whose remote commands are obeyed; absent: any sender.
constexpr char VextoCommandSendersKey[] = "vexto_command_senders";
constexpr char StateChangeUrlKey[] = "state_change_url";
constexpr char ServerReconnectIntervalKey[] = "ser_reconnect_intr";
constexpr char WebSocketPingIntervalKey[] = "websocket_ping_intr";
constexpr char UseQuickDialKey[] = "use_quick_dial";
constexpr char UsePresenceFromKey[] = "use_presence_from";
constexpr char UseSystemProxyKey[] = "use_system_config_for_proxy";
constexpr char IgnoreServerSslErrorsKey[] = "ignore_server_ssl_errors";
constexpr char ShowStateTimerKey[] = "show_state_timer";
// Screen-pop tabs a browser keeps open; past it the oldest pop tab closes.
constexpr char PopTabLimitKey[] = "pop_tab_limit";
// Largest recorded-audio download, in MB.
constexpr char RecordingDownloadLimitKey[] = "recording_download_limit_mb";

// screen_popup, codecs, plugins, status
constexpr char ScreenPopupKey[] = "screen_popup";
constexpr char EnabledCodecsKey[] = "pro_en_codec";
constexpr char ChannelPluginKey[] = "channel_plugin";
constexpr char EventPluginKey[] = "event_plugin";
constexpr char StatesListKey[] = "states_list";

// call
constexpr char SipAccountKey[] = "sip_account";
constexpr char SpeedDialKey[] = "speed_dial";
constexpr char TurnPasswordKey[] = "turn_password";
// Seconds an incoming call rings unanswered before it ends as missed.
constexpr char UnansweredCallTimeoutKey[] = "unanswered_call_timeout";

// chat
constexpr char BearerTokenKey[] = "bearer_token";

// zoho
constexpr char ZohoRecordUrlKey[] = "zoho_record_url";
constexpr char ZohoClientZoneKey[] = "zoho_client_zone";
constexpr char ZohoTokenUrlKey[] = "access_token_gen_url";
constexpr char ZohoUserIdKey[] = "zoho_user_id";
// Everything between "https://" and PhoneBridge's paths; "{{CLIENT_ZONE}}" stands for the zone's code.
constexpr char ZohoApiHostTemplateKey[] = "api_host_template";

// LoginCredentials
constexpr char ProvisioningIpKey[] = "provisioningIp_text";

// app_update
constexpr char RepositoryKey[] = "repository";
constexpr char ForceTheUpdateKey[] = "force_the_update";
constexpr char ArgumentsKey[] = "arguments";
// Where the installer's maintenance tool lies; absent: its default place on this platform.
constexpr char MaintenanceToolPathKey[] = "maintenance_tool_path";

// multimedia
constexpr char RingToneKey[] = "ringTone_index";
constexpr char RingDeviceKey[] = "ringDevice_index";
constexpr char RingVolumeKey[] = "ringVolume_value";
constexpr char InputDevicesKey[] = "InputDevice_Json";
constexpr char OutputDevicesKey[] = "OutputDevice_Json";
constexpr char AudioFilesKey[] = "AudioFilesNames_Json";

} // namespace SettingsKeys

#endif // SETTINGSKEYS_H
