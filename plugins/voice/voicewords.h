#ifndef VOICEWORDS_H
#define VOICEWORDS_H

// Words of the audio playback plugin: its bus traffic with the softphone, its
// local socket commands and events, and its HTTP route. The softphone's bus
// name, events, commands and keys and the socket envelope's keys are shared
// (runtime/protocol).

#include "protocol/callbuswords.h"

namespace voice {

namespace Bus {
using namespace CallBus;
constexpr char OwnName[] = "Talkrelay";

// Keys of the playback commands and their answers.
constexpr char FilePath[] = "file_path";
constexpr char SeekPosition[] = "seek_position";
constexpr char RequestName[] = "request_name";
constexpr char QvStatus[] = "qv_status";
constexpr char QvMsg[] = "qv_msg";
constexpr char Message[] = "message";
constexpr char IsPlaying[] = "is_playing";
constexpr char TotalSeekPosition[] = "total_seek_position";
constexpr char StartSeekPosition[] = "start_seek_position";
constexpr char StopedSeekPosition[] = "stoped_seek_position";

// The softphone's call and media states.
constexpr int CallConnected = 2;
constexpr int CallDisconnected = 3;
constexpr int MediaNone = 0;
constexpr int MediaActive = 1;
} // namespace Bus

namespace Socket {
constexpr char EventClass[] = "talk_relay";

constexpr char Download[] = "download";
constexpr char Play[] = "play";
constexpr char Stop[] = "stop";
constexpr char Mute[] = "mute";
constexpr char Unmute[] = "unmute";
constexpr char PlayStatus[] = "play_status";
constexpr char DownloadStatus[] = "download_status";

constexpr char FileUrl[] = "file_url";
constexpr char FileName[] = "file_name";
constexpr char CallUuid[] = "call_uuid";
constexpr char CallUuids[] = "call_uuids";
constexpr char SeekPosition[] = "seek_position";
constexpr char Message[] = "message";
constexpr char IsPlaying[] = "is_playing";
constexpr char IsDownloaded[] = "is_downloaded";
constexpr char MaxSeekPosition[] = "max_seek_position";
constexpr char CurrentSeekPosition[] = "current_seek_position";
constexpr char DefaultSeekPosition[] = "0";
// The value of "request_name" in the play commands sent for socket clients.
constexpr char PlayFileRequest[] = "play_file";
} // namespace Socket

namespace Http {
constexpr char Route[] = "talkrelay";
constexpr char Allow[] = "POST";

constexpr char DownloadFile[] = "download_file";
constexpr char PlayFile[] = "play_file";
constexpr char StopFile[] = "stop_file";
constexpr char MuteMic[] = "mute_mic";
constexpr char UnmuteMic[] = "unmute_mic";

constexpr char RequestName[] = "request_name";
constexpr char FilePath[] = "file_path";
constexpr char FileName[] = "file_name";
constexpr char SeekPosition[] = "seek_position";
constexpr char QvStatus[] = "qv_status";
constexpr char QvMsg[] = "qv_msg";
constexpr char TotalSeekPosition[] = "total_seek_position";
} // namespace Http

namespace Text {
constexpr char Success[] = "Success";
constexpr char Failed[] = "Failed";
// How a play, stop, mute or unmute says it failed; the reason follows the comma.
constexpr char PlayFailed[] = "Failed to play audio file,";
constexpr char StopFailed[] = "Failed to stop audio file,";
constexpr char MuteFailed[] = "Failed to mute the call,";
constexpr char UnmuteFailed[] = "Failed to unmute the call,";
} // namespace Text

} // namespace voice

#endif // VOICEWORDS_H
