#ifndef TESTHOME_H
#define TESTHOME_H

#include <QString>
#include <QTemporaryDir>

// A private HOME with its own XDG folders, so a test never reads or writes the
// user's settings, data or logs. Construct it before the first QSettings or
// QStandardPaths use: Qt caches some of these paths per process.
class TestHome
{
public:
    TestHome();
    ~TestHome();
    // The home of the running test process (set up by the test entry point).
    static TestHome *current();

    QString path() const { return m_dir.path(); }
    QString configHome() const;
    QString dataHome() const;
    QString cacheHome() const;
    // Stands in for /etc/xdg: the system-wide settings fallback.
    QString systemConfig() const;
    // Where QStandardPaths::AppLocalDataLocation points for this organisation and application.
    QString appDataDir(const QString &organization, const QString &application) const;
    // Where QStandardPaths::CacheLocation points for this organisation and application.
    QString appCacheDir(const QString &organization, const QString &application) const;
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
};

#endif // TESTHOME_H
