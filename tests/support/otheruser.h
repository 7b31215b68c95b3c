#ifndef OTHERUSER_H
#define OTHERUSER_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A second local account, for what several agents of one machine meet: made
// with useradd when missing, its processes started through setpriv with a
// home of their own. Needs root; isReady() is false, with the reason in
// problem(), where it cannot be had.
class OtherUser
{
public:
    static constexpr char Name[] = "vexto-second";

    OtherUser();

    bool isReady() const { return m_problem.isEmpty(); }
    QString problem() const { return m_problem; }
    uint uid() const { return m_uid; }
    // A fresh home owned by the account, with its own XDG folders; its parent
    // is a shared temporary folder (sticky, world-writable, like /tmp).
    QString home() const;
    QString sharedTemporary() const;
    // The folder where QStandardPaths::AppLocalDataLocation points for the account.
    QString appDataDir(const QString &organization, const QString &application) const;
    // Starts `program` as the account, in its home, with `environment` on top
    // of this process's environment.
    void start(QProcess &process, const QString &program, const QStringList &arguments,
               const QProcessEnvironment &extra = QProcessEnvironment()) const;
    // Copies a file into the home (`relative` to it), the folders on the way
    // and the copy owned by the account.
    bool copyIn(const QString &source, const QString &relative) const;
    // Gives a file or folder made by the test to the account.
    bool give(const QString &path) const;

private:
    bool makeFolder(const QString &path, int mode) const;

    QTemporaryDir m_base;
    QString m_problem;
    uint m_uid = 0;
    uint m_gid = 0;
};

#endif // OTHERUSER_H
