/*
 * Builds the per-user recordings folder path under the generic cache location and vets it before
 * use. ensure creates the last folder or checks an existing entry, and holds runs ensure before
 * checking one name. Each check uses lstat, so a symbolic link is examined itself, never followed.
 */
#include "recordingsfolder.h"

#include "logtag.h"
#include "protocol/appidentity.h"
#include "safefilename.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace voice {
namespace RecordingsFolder {

namespace {

// 0700: read, write and search for the owner only.
constexpr mode_t OwnerOnly = S_IRWXU;

bool fail(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
    return false;
}

} // namespace

QString path()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir::toNativeSeparators(cache + QLatin1Char('/') + QLatin1String(AppIdentity::Organization)
                                    + QLatin1Char('/') + QLatin1String(AppIdentity::Application)
                                    + QStringLiteral("/Recordings"));
}

QString prefix()
{
    return path() + QDir::separator();
}

bool ensure(QString *problem)
{
    const QString folder = path();
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    // A failed lstat is taken as missing; mkdir then fails if something does exist at the path.
    if (::lstat(native.constData(), &info) != 0) {
        // The folders above are the user's own; only the last one is made owner-only here.
        QDir().mkpath(QFileInfo(folder).path());
        if (::mkdir(native.constData(), OwnerOnly) != 0 || ::lstat(native.constData(), &info) != 0)
            return fail(problem, QStringLiteral("Cannot create the recordings folder %1").arg(folder));
    }
    if (S_ISLNK(info.st_mode))
        return fail(problem, QStringLiteral("The recordings folder %1 is a symbolic link").arg(folder));
    if (!S_ISDIR(info.st_mode))
        return fail(problem, QStringLiteral("The recordings folder %1 is not a folder").arg(folder));
    if (info.st_uid != ::geteuid())
        return fail(problem, QStringLiteral("The recordings folder %1 belongs to another user").arg(folder));
    // Any other permission bits, such as group write or setgid, trigger chmod; e.g. 0755 becomes
    // 0700.
    if ((info.st_mode & 07777) != OwnerOnly && ::chmod(native.constData(), OwnerOnly) != 0)
        return fail(problem, QStringLiteral("Cannot make the recordings folder %1 owner-only").arg(folder));
    return true;
}

// The same checks, for callers that only need the refusal logged.
bool ensure(const LogTag &log)
{
    QString problem;
    if (ensure(&problem))
        return true;
    log.error(problem);
    return false;
}

bool isPlainName(const QString &name)
{
    return !SafeFileName::isUnsafe(name);
}

bool holds(const QString &name)
{
    if (!isPlainName(name) || !ensure())
        return false;
    struct stat info {};
    // Only existence and not being a link are checked; a subfolder with that name also counts.
    return ::lstat(QFile::encodeName(prefix() + name).constData(), &info) == 0 && !S_ISLNK(info.st_mode);
}

} // namespace RecordingsFolder
} // namespace voice
