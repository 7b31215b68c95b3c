#ifndef APPLICATIONMANAGER_H
#define APPLICATIONMANAGER_H

#include "logtag.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// Asks the installer's maintenance tool whether an update is available and
// starts its updater; the program itself downloads and installs nothing.
class ApplicationManager : public QObject
{
    Q_OBJECT
public:
    explicit ApplicationManager(QObject *parent = nullptr);

    // Returns at once; the answer comes with applicationUpdateStatus.
    void checkForUpdates();
    // False when the updater could not be started: the caller then keeps running.
    static bool startUpdate(QString repository, QStringList arguments);
    // The tool's path: the setting, or the install location's default.
    static QString toolPath();
    // The installer puts the tool in the program's own folder, unless the settings say otherwise.
    static QString defaultToolPath();

signals:
    void applicationUpdateStatus(bool updateAvailable);

private slots:
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onErrorOccurred(QProcess::ProcessError error);

private:
    QProcess m_process;
    LogTag m_log;
};

#endif // APPLICATIONMANAGER_H
