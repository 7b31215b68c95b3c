/*
 * Runs the maintenance tool in two ways. checkForUpdates starts it with --checkupdates in the
 * owned QProcess and answers through applicationUpdateStatus once the process finishes or fails to
 * start. startUpdate launches it detached with a temporary repository and the updater flag. Both
 * find the tool through toolPath, which prefers the stored setting.
 */
#include "update/applicationmanager.h"

#include "datastore.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "process/detachedprocess.h"
#include "protocol/settingskeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>


ApplicationManager::ApplicationManager(QObject *parent)
    : QObject(parent)
    , m_log(Logger::tag(Logger::instance(), QLatin1String(WriterTags::ApplicationManager)))
{
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ApplicationManager::onFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &ApplicationManager::onErrorOccurred);
}

QString ApplicationManager::toolPath()
{
    DataStore *store = DataStore::current();
    // With no current data store or an empty setting, the default beside the program is used; in
    // both cases separators are turned into forward slashes.
    const QString configured =
        store ? store->getData(SettingsKeys::AppUpdateGroup, SettingsKeys::MaintenanceToolPathKey).toString() : QString();
    return QDir::fromNativeSeparators(configured.isEmpty() ? defaultToolPath() : configured);
}

QString ApplicationManager::defaultToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/maintenancetool");
}

void ApplicationManager::checkForUpdates()
{
    const QString tool = toolPath();
    // A missing tool is answered at once with false, before any process starts.
    if (!QFile::exists(tool)) {
        qInfo("Vexto Maintenance tool path not exist");
        emit applicationUpdateStatus(false);
        return;
    }
    m_process.setProgram(tool);
    m_process.setArguments({QStringLiteral("--checkupdates")});
    m_process.start(QIODevice::ReadWrite);
}

void ApplicationManager::onErrorOccurred(QProcess::ProcessError error)
{
    // Only a tool that never ran ends here without a finished signal.
    if (error != QProcess::FailedToStart)
        return;
    m_log.warn(QStringLiteral("Maintenance tool could not be started: ") + m_process.errorString());
    emit applicationUpdateStatus(false);
}

void ApplicationManager::onFinished(int, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit) {
        m_log.warn(QStringLiteral("Maintenance tool crashed while checking for updates"));
        emit applicationUpdateStatus(false);
        return;
    }
    // The exit code is ignored. Any normal exit whose output lacks "no updates available" counts
    // as an update being available, even when the output is empty.
    emit applicationUpdateStatus(!m_process.readAllStandardOutput().contains("no updates available"));
}

bool ApplicationManager::startUpdate(QString repository, QStringList arguments)
{
    const QString tool = toolPath();
    if (DetachedProcess::start(
            tool,
            QStringList{QStringLiteral("--set-temp-repository"), repository, QStringLiteral("--start-updater")}
                + arguments))
        return true;
    Logger::instance()->write(LogLevel::Error, QLatin1String(WriterTags::ApplicationManager),
                              QStringLiteral("Failed to start the updater: ") + tool);
    return false;
}
