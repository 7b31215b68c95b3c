#ifndef ENGINEWORDS_H
#define ENGINEWORDS_H

#include <QtGlobal>

namespace softphone {

// The words of the channel to the engine's worker: its operations (the
// engine's, a conference room's, the worker's own) and the engine's reports.
// Both ends are built from the same tree; the numbers only have to agree there.
namespace EngineWords {

enum Op : quint16 {
    SetLogLevel = 1,
    SetMessageLogging,
    SetSipPort,
    SetTransport,
    SetTlsCaFile,
    SetTlsCertificateFile,
    SetTlsPrivateKeyFile,
    SetVerifyTlsServer,
    SetStunServer,
    SetSrtpMode,
    SetCarryCallHeaders,
    SetEchoCancellation,
    SetUnansweredCallLimit,
    // Whether the controller has a transfer rule: the worker then asks it.
    SetTransferRule,
    IsRunning,
    Start,
    Stop,
    RegisterAccount,
    UnregisterAccount,
    HasAccount,
    AddBuddy,
    AddBuddies,
    EnablePresence,
    SendPager,
    MakeCall,
    AcceptCall,
    RejectCall,
    HangupCall,
    HoldCall,
    UnholdCall,
    MuteCall,
    UnmuteCall,
    HangupAllCalls,
    SendDtmf,
    BlindTransfer,
    AttendedTransfer,
    CallStats,
    CaptureDevices,
    PlaybackDevices,
    SetCaptureDevice,
    SetPlaybackDevice,
    SetCaptureVolume,
    SetPlaybackVolume,
    Codecs,
    SetCodecs,
    PlayAudioFile,
    PauseAudioFile,
    ConferenceCall,
    RoomAddCall,
    RoomRemoveCall,
    RoomHasLiveCall,
    RoomHoldAll,
    RoomUnholdAll,
    RoomMuteMySelf,
    RoomClose,
    // Messages like the ones a worker was reading when it ended, kept out for a while.
    HoldAway,
};

enum Report : quint16 {
    LogMessage = 1,
    StackInitializationStatus,
    StackShutdownStatus,
    RegistrationStateChanged,
    CallStateChanged,
    MediaStateChanged,
    IncomingCall,
    IncomingPager,
    PagerReceived,
    MessageWaitingIndication,
    CallTransferRequest,
    AttendedTransferFailed,
    BlindTransferFailed,
    TransferCallPlaced,
    AudioFilePlayingStoped,
    PresenceChanged,
    RoomLogMessage,
    RoomCallsEnded,
};

} // namespace EngineWords

} // namespace softphone

#endif // ENGINEWORDS_H
