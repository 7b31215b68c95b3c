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
    // Where the installer puts the tool on this platform, unless the settings say otherwise.
    static constexpr char DefaultToolPath[] = "/opt/Corvalent Network Systems/Vexto/maintenancetool";

    explicit ApplicationManager(QObject *parent = nullptr);

    // Returns at once; the answer comes with applicationUpdateStatus.
    void checkForUpdates();
    // False when the updater could not be started: the caller then keeps running.
    static bool startUpdate(QString repository, QStringList arguments);
    // The tool's path: the setting, or the install location's default.
    static QString toolPath();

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
