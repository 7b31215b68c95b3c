/*
 * Gathers the words of the provisioning exchange in one namespace, so the client spells request
 * keys, reply keys and account members the same way everywhere. The URL template has two
 * placeholders that the client fills with the chosen scheme and the server address before each
 * post. The other constants are JSON member names or fixed values that are sent or compared
 * verbatim.
 */
#ifndef PROVISIONINGPROTOCOL_H
#define PROVISIONINGPROTOCOL_H

// Words of the provisioning exchange: the request URL and body, the reply's
// status header and the members of an account profile.
namespace ProvisioningProtocol {

// The address is pasted in as plain text, so a port typed with the address ends up in the URL's
// authority.
constexpr char UrlTemplate[] = "{{Protocol}}://{{Ip}}/qvbrolix/provisioning/vexto/";
constexpr char ProtocolPlaceholder[] = "{{Protocol}}";
constexpr char IpPlaceholder[] = "{{Ip}}";
constexpr char Https[] = "https";
constexpr char Http[] = "http";
// Used to strip any scheme the user typed before the address, so the scheme in the URL comes only
// from the secure-mode setting.
constexpr char SchemeSeparator[] = "://";
constexpr char JsonContentType[] = "application/json";

// Request body.
constexpr char UsernameKey[] = "username";
constexpr char PasswordKey[] = "password";
constexpr char DomainKey[] = "domain";
constexpr char SystemIdKey[] = "system_id";
constexpr char ApplicationKey[] = "application";
constexpr char VersionKey[] = "version";
constexpr char BuildDateKey[] = "build_date";
constexpr char BuildTimeKey[] = "build_time";
constexpr char BuildCpuArchitectureKey[] = "build_cpu_architecture";
constexpr char CurrentCpuArchitectureKey[] = "current_cpu_architecture";
constexpr char OsNameKey[] = "os_name";
constexpr char OsTypeKey[] = "os_type";
constexpr char OsVersionKey[] = "os_version";
constexpr char ApplicationSubtypeKey[] = "application_subtype";
constexpr char LoginTypeKey[] = "login_type";
constexpr char ApplicationSubtype[] = "VEXTO_GPUR";
// One of these two values goes into login_type: the first for login type 0, the second for login
// type 1.
constexpr char CredentialsLogin[] = "cred";
constexpr char SystemLogin[] = "system";

// Reply.
constexpr char StatusHeader[] = "QV_STATUS";
// A reply is accepted only when the status header equals this text exactly; a missing header
// counts as a refusal.
constexpr char StatusOk[] = "OK";
constexpr char AccountsKey[] = "accounts";
constexpr char ProfileTitleKey[] = "profile_title";
// account_index is not read from the server. The client adds it beside each title it offers, so
// the chosen index can be passed back to selectAccount.
constexpr char AccountIndexKey[] = "account_index";

// Members of one account.
constexpr char ProfileIdKey[] = "profile_id";
constexpr char AccountInfoKey[] = "account_info";
constexpr char GeneralSettingKey[] = "general_setting";
constexpr char ScreenPopupKey[] = "screen_popup";
constexpr char CodecsKey[] = "codecs";
constexpr char PluginsKey[] = "plugins";
constexpr char ChannelPluginKey[] = "channel_plugin";
constexpr char EventPluginKey[] = "event_plugin";
constexpr char CallKey[] = "call";
constexpr char SipAccountKey[] = "sip_account";
constexpr char SpeedDialKey[] = "speed_dial";
constexpr char StatusKey[] = "status";
constexpr char ChatKey[] = "chat";
constexpr char SocialMediaKey[] = "social_media";
constexpr char EmailKey[] = "email";
constexpr char ZohoKey[] = "zoho";
constexpr char AppUpdateKey[] = "app_update";
constexpr char BookmarksKey[] = "bookmarks";
constexpr char BookmarkNameKey[] = "bookmark_name";
constexpr char BookmarkLocationKey[] = "bookmark_location";
constexpr char BookmarkUrlKey[] = "bookmark_url";
constexpr char GroupsKey[] = "groups";
constexpr char GroupIdKey[] = "group_id";
constexpr char GroupNameKey[] = "group_name";
constexpr char ContactsKey[] = "contacts";
constexpr char ContactNameKey[] = "name";

} // namespace ProvisioningProtocol

#endif // PROVISIONINGPROTOCOL_H
