#include "otheruser.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int ProcessTimeoutMs = 60000;

// The base is made in the system's temporary folder, which every user can reach.
QString systemTemporary()
{
    return QStringLiteral("/tmp/vexto-users-XXXXXX");
}

} // namespace

OtherUser::OtherUser()
    : m_base(systemTemporary())
{
    if (::geteuid() != 0) {
        m_problem = QStringLiteral("Another user's processes can only be started by root");
        return;
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QString useradd = QStandardPaths::findExecutable(QStringLiteral("useradd"),
                                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (setpriv.isEmpty() || useradd.isEmpty()) {
        m_problem = QStringLiteral("setpriv or useradd is missing");
        return;
    }
    if (!::getpwnam(Name)) {
        QProcess add;
        add.start(useradd, {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                            QStringLiteral("/usr/sbin/nologin"), QLatin1String(Name)});
        add.waitForFinished(ProcessTimeoutMs);
    }
    const passwd *account = ::getpwnam(Name);
    if (!account || !m_base.isValid()) {
        m_problem = QStringLiteral("Cannot make the user %1").arg(QLatin1String(Name));
        return;
    }
    m_uid = account->pw_uid;
    m_gid = account->pw_gid;
    if (!makeFolder(m_base.path(), 0755) || !makeFolder(sharedTemporary(), 01777) || !makeFolder(home(), 0700)
        || !makeFolder(home() + QStringLiteral("/.runtime"), 0700) || !give(home())
        || !give(home() + QStringLiteral("/.runtime")))
        m_problem = QStringLiteral("Cannot make the home of %1").arg(QLatin1String(Name));
}

QString OtherUser::home() const
{
    return m_base.path() + QStringLiteral("/home");
}

QString OtherUser::sharedTemporary() const
{
    return m_base.path() + QStringLiteral("/tmp");
}

QString OtherUser::appDataDir(const QString &organization, const QString &application) const
{
    return home() + QStringLiteral("/.local/share/") + organization + QLatin1Char('/') + application;
}

void OtherUser::start(QProcess &process, const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &extra) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_DIRS"})
        environment.remove(QLatin1String(variable));
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("USER"), QLatin1String(Name));
    environment.insert(QStringLiteral("LOGNAME"), QLatin1String(Name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/.runtime"));
    environment.insert(QStringLiteral("TMPDIR"), sharedTemporary());
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home());
    process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(m_uid),
                                                         QStringLiteral("--regid=%1").arg(m_gid),
                                                         QStringLiteral("--clear-groups"), QStringLiteral("--")}
                                                 + QStringList{program} + arguments);
}

bool OtherUser::copyIn(const QString &source, const QString &relative) const
{
    QString folder = home();
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i + 1 < parts.size(); ++i) {
        folder += QLatin1Char('/') + parts.at(i);
        if (!QDir().mkpath(folder) || !give(folder))
            return false;
    }
    const QString target = home() + QLatin1Char('/') + relative;
    QFile::remove(target);
    return QFile::copy(source, target) && give(target);
}

bool OtherUser::give(const QString &path) const
{
    return ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
}

bool OtherUser::makeFolder(const QString &path, int mode) const
{
    const QByteArray native = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chmod(native.constData(), mode_t(mode)) == 0;
}
