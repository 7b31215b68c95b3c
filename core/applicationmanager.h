#ifndef APPLICATIONMANAGER_H
#define APPLICATIONMANAGER_H

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// Asks the installer's maintenance tool whether an update is available and
// starts its updater. The program itself downloads and installs nothing.
class ApplicationManager : public QObject
{
    Q_OBJECT
public:
    explicit ApplicationManager(QObject *parent = nullptr);

    // Returns at once; the answer comes as applicationUpdateStatus().
    void checkForUpdates();
    static void startUpdate(QString repository, QStringList arguments);
    // The tool's path: a setting, with the platform's install location as default.
    static QString toolPath();

signals:
    void applicationUpdateStatus(bool updateAvailable);

private slots:
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    QProcess m_process;
};

#endif // APPLICATIONMANAGER_H
