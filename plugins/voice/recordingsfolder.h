#ifndef RECORDINGSFOLDER_H
#define RECORDINGSFOLDER_H

#include <QString>

class LogTag;

namespace voice {

// The folder "Recordings" in the user's own cache folder
// ($XDG_CACHE_HOME/<organisation>/<application>), where audio files are
// downloaded and looked up by plain name. Each local user has a folder of
// their own; it is only used while it is a real folder of ours that nobody
// else can write to.
namespace RecordingsFolder {

// The folder's path, without and with a trailing separator.
QString path();
QString prefix();
// Creates the folder (owner-only) when missing and makes an existing one of
// ours owner-only. False, with the reason in `problem`, when it is a symbolic
// link, not a folder, belongs to another user or cannot be made.
bool ensure(QString *problem = nullptr);
// `ensure`, with the reason of a refusal logged as an error.
bool ensure(const LogTag &log);
// A name that stays inside the folder: no separators, not "." or "..".
bool isPlainName(const QString &name);
// Whether `name` in the folder is something that can be played: an entry
// that exists and is no symbolic link, in a folder that passes `ensure`.
bool holds(const QString &name);

} // namespace RecordingsFolder

} // namespace voice

#endif // RECORDINGSFOLDER_H
