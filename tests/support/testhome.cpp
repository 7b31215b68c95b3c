/*
 * Creates a private home under the system temp folder and points HOME and the XDG variables at
 * folders inside it, creating each folder first. The last instance constructed is recorded so
 * current() can hand it to code that needs the paths. The path getters only join fixed suffixes
 * onto the temporary folder, which QTemporaryDir deletes along with the object.
 */
#include "testhome.h"

#include <QDir>

namespace {

TestHome *s_current = nullptr;

QString makeFolder(const QString &path)
{
    // The result of mkpath is ignored; the path is returned either way so it can go straight into
    // qputenv.
    QDir().mkpath(path);
    return path;
}

} // namespace

TestHome::TestHome()
    : m_dir(QDir::tempPath() + QStringLiteral("/vexto-test-XXXXXX"))
{
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", makeFolder(configHome()).toUtf8());
    qputenv("XDG_DATA_HOME", makeFolder(dataHome()).toUtf8());
    qputenv("XDG_CACHE_HOME", makeFolder(cacheHome()).toUtf8());
    qputenv("XDG_CONFIG_DIRS", makeFolder(systemConfig()).toUtf8());
    const QString runtime = makeFolder(m_dir.path() + QStringLiteral("/.runtime"));
    // The XDG base directory spec requires owner-only access (0700) for XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    s_current = this;
}

TestHome::~TestHome()
{
    // The pointer is cleared only if no newer home has replaced it.
    if (s_current == this)
        s_current = nullptr;
}

TestHome *TestHome::current()
{
    return s_current;
}

QString TestHome::configHome() const
{
    return m_dir.path() + QStringLiteral("/.config");
}

QString TestHome::dataHome() const
{
    return m_dir.path() + QStringLiteral("/.local/share");
}

QString TestHome::cacheHome() const
{
    return m_dir.path() + QStringLiteral("/.cache");
}

QString TestHome::systemConfig() const
{
    return m_dir.path() + QStringLiteral("/etc-xdg");
}

QString TestHome::appDataDir(const QString &organization, const QString &application) const
{
    return dataHome() + QLatin1Char('/') + organization + QLatin1Char('/') + application;
}

QString TestHome::appCacheDir(const QString &organization, const QString &application) const
{
    return cacheHome() + QLatin1Char('/') + organization + QLatin1Char('/') + application;
}
