#ifndef PRIVATEFILE_H
#define PRIVATEFILE_H

#include <QString>

// Files that hold settings or keys are readable by their owner only.
namespace PrivateFile {
// Creates the folder (owner-only when new) and the file when missing; sets mode 0600.
bool ensure(const QString &path);
}

#endif // PRIVATEFILE_H
