#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

// Groups and keys of the settings store, as written by provisioning and the
// settings pages and read by the program.
namespace SettingsKey {

constexpr char GeneralGroup[] = "general_setting";
constexpr char EnAdvSetting[] = "en_adv_setting";
constexpr char AutoCloseSession[] = "auto_close_session";
constexpr char ShowOfferDial[] = "show_offer_dial";
constexpr char SwitchSession[] = "switch_session";
constexpr char AutoAnswer[] = "auto_answer";
constexpr char AutoCloseTime[] = "auto_close_time";
constexpr char EnLogSettingMenu[] = "en_log_setting_menu";
constexpr char DisableLogSettingsMenu[] = "disable_log_settings_menu";
constexpr char DisSettingsPage[] = "dis_settings_page";
constexpr char LogLevel[] = "log_level";

constexpr char AccountInfoGroup[] = "account_info";
constexpr char FirstName[] = "first_name";
constexpr char LastName[] = "last_name";

constexpr char AppUpdateGroup[] = "app_update";
constexpr char Repository[] = "repository";
constexpr char ForceTheUpdate[] = "force_the_update";
constexpr char Arguments[] = "arguments";
// Where the installer's maintenance tool lies on this platform.
constexpr char MaintenanceTool[] = "maintenance_tool";

} // namespace SettingsKey

#endif // SETTINGSKEYS_H
