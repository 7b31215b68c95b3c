#ifndef PHONEWORDS_H
#define PHONEWORDS_H

// Settings groups and keys, writer tags and the texts shown to the agent by
// the softphone controller.
namespace softphone::PhoneWords {

inline constexpr char WriterPhone[] = "Phone_Class";
inline constexpr char WriterProvisioning[] = "ProvisioningUser_Class";

inline constexpr char GroupCall[] = "call";
inline constexpr char GroupMultimedia[] = "multimedia";
inline constexpr char GroupCodecs[] = "codecs";
inline constexpr char GroupScreenPop[] = "screenPop";
inline constexpr char GroupGeneral[] = "general_setting";

inline constexpr char KeySipAccount[] = "sip_account";
inline constexpr char KeyAutoSwitchAccount[] = "auto_switch_account";
inline constexpr char KeyTransport[] = "transport";
inline constexpr char KeySipPort[] = "sip_port";
inline constexpr char KeySrtp[] = "srtp";
inline constexpr char KeyStunServer[] = "stun_server";
inline constexpr char KeyTurnServer[] = "turn_server";
inline constexpr char KeyTurnUserName[] = "turn_user_name";
inline constexpr char KeyTurnPassword[] = "turn_password";
inline constexpr char KeySipLogLevel[] = "siplogLevel_index";
inline constexpr char KeySipLog[] = "siplog_checked";
inline constexpr char KeyTlsCaFile[] = "tlsCaFile_text";
inline constexpr char KeyTlsCertFile[] = "tlsClientCertFile_text";
inline constexpr char KeyTlsKeyFile[] = "tlsPrivKeyFile_text";
inline constexpr char KeyVerifyTlsServer[] = "verifyTlsServCert_checked";
inline constexpr char KeyForwardHeaders[] = "forwardCustSipHead_checked";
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

inline constexpr char KeyProvisionedCodecs[] = "pro_en_codec";
inline constexpr char KeyEnabledCodecs[] = "en_codecs";
inline constexpr char KeyAvailableCodecs[] = "av_codecs";

inline constexpr char KeyUseQuickDial[] = "use_quick_dial";
inline constexpr char KeyUsePresenceFrom[] = "use_presence_from";
inline constexpr char KeyCommandSenders[] = "vexto_command_senders";

inline constexpr char TransportTcp[] = "TCP";
inline constexpr char TransportTls[] = "TLS";
inline constexpr char SrtpDisabled[] = "Disabled";

} // namespace softphone::PhoneWords

#endif // PHONEWORDS_H
