#ifndef RECORDINGSFOLDER_H
#define RECORDINGSFOLDER_H

#include <QString>

namespace voice {

// The folder "Recordings" under the system's temporary folder, where audio
// files are downloaded and looked up by plain name. The temporary folder is
// shared by every local user, so the folder is only used while it is a real
// folder of ours that nobody else can write to.
namespace RecordingsFolder {

// The folder's path, without and with a trailing separator.
QString path();
QString prefix();
// Creates the folder (owner-only) when missing and makes an existing one of
// ours owner-only. False, with the reason in `problem`, when it is a symbolic
// link, not a folder, belongs to another user or cannot be made.
bool ensure(QString *problem = nullptr);
// A name that stays inside the folder: no separators, not "." or "..".
bool isPlainName(const QString &name);
// Whether `name` in the folder is something that can be played: an entry
// that exists and is no symbolic link, in a folder that passes `ensure`.
bool holds(const QString &name);

} // namespace RecordingsFolder

} // namespace voice

#endif // RECORDINGSFOLDER_H
