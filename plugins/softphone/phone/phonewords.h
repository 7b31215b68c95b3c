/*
 * Names the settings groups and keys that the softphone controller reads and writes, the writer
 * tags for its writes, and a few setting values it recognises. Some names alias the shared
 * SettingsKeys, so the protocol layer and the controller use one spelling; the rest are local
 * literals.
 */
#ifndef PHONEWORDS_H
#define PHONEWORDS_H

#include "protocol/settingskeys.h"

// Settings groups and keys, writer tags and the texts shown to the agent by
// the softphone controller.
namespace softphone::PhoneWords {

// Writer tags go in the writtenBy argument of a settings change, so the controller can tell which
// side wrote a value.
inline constexpr char WriterPhone[] = "Phone_Class";
inline constexpr char WriterProvisioning[] = "ProvisioningUser_Class";

// These aliases point at the SettingsKeys strings themselves, so renaming a group there renames it
// here too.
inline constexpr const char *GroupCall = SettingsKeys::CallGroup;
inline constexpr const char *GroupMultimedia = SettingsKeys::MultimediaGroup;
inline constexpr const char *GroupCodecs = SettingsKeys::CodecsGroup;
inline constexpr const char *GroupGeneral = SettingsKeys::GeneralSettingGroup;

inline constexpr const char *KeySipAccount = SettingsKeys::SipAccountKey;
inline constexpr char KeyAutoSwitchAccount[] = "auto_switch_account";
inline constexpr char KeyTransport[] = "transport";
inline constexpr char KeySipPort[] = "sip_port";
inline constexpr char KeySrtp[] = "srtp";
inline constexpr char KeyStunServer[] = "stun_server";
inline constexpr char KeyTurnServer[] = "turn_server";
inline constexpr char KeyTurnUserName[] = "turn_user_name";
// Unlike the other TURN keys, the password key comes from SettingsKeys, so it is named by the
// shared protocol.
inline constexpr const char *KeyTurnPassword = SettingsKeys::TurnPasswordKey;
inline constexpr const char *KeyUnansweredCallTimeout = SettingsKeys::UnansweredCallTimeoutKey;
inline constexpr char KeySipLogLevel[] = "siplogLevel_index";
inline constexpr char KeySipLog[] = "siplog_checked";
inline constexpr char KeyTlsCaFile[] = "tlsCaFile_text";
inline constexpr char KeyTlsCertFile[] = "tlsClientCertFile_text";
inline constexpr char KeyTlsKeyFile[] = "tlsPrivKeyFile_text";
inline constexpr char KeyVerifyTlsServer[] = "verifyTlsServCert_checked";
inline constexpr char KeyForwardHeaders[] = "forwardCustSipHead_checked";
inline constexpr char KeyEchoCancellation[] = "enableEchoCancellation_checked";
inline constexpr char KeyQos[] = "qos_checked";
inline constexpr char KeyTransferCallInfo[] = "transfer_call_info";
inline constexpr char KeyAllowDial[] = "allow_dial_string";
inline constexpr char KeyRemoveDial[] = "remove_dial_string";

inline constexpr char KeyCaptureDevices[] = "captureDevice_Json";
inline constexpr char KeyPlaybackDevices[] = "playbackDevice_Json";
inline constexpr char KeyCaptureDevice[] = "captureDevice_index";
inline constexpr char KeyPlaybackDevice[] = "playbackDevice_index";
inline constexpr char KeyMicVolume[] = "micVolume_value";
inline constexpr char KeyReceptionVolume[] = "receptionVolume_value";

// The provisioned codec list has a shared key, while en_codecs and av_codecs are local names in
// the codecs group.
inline constexpr const char *KeyProvisionedCodecs = SettingsKeys::EnabledCodecsKey;
inline constexpr char KeyEnabledCodecs[] = "en_codecs";
inline constexpr char KeyAvailableCodecs[] = "av_codecs";

inline constexpr const char *KeyUseQuickDial = SettingsKeys::UseQuickDialKey;
inline constexpr const char *KeyUsePresenceFrom = SettingsKeys::UsePresenceFromKey;
inline constexpr char KeyCommandSenders[] = "vexto_command_senders";

// Setting values rather than keys: the transport names other than UDP, which Phone starts with,
// and the SRTP setting's off value.
inline constexpr char TransportTcp[] = "TCP";
inline constexpr char TransportTls[] = "TLS";
inline constexpr char SrtpDisabled[] = "Disabled";

} // namespace softphone::PhoneWords

#endif // PHONEWORDS_H
