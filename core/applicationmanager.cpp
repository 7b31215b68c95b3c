/*
 * Runs the maintenance tool in two ways. checkForUpdates starts it as a child process with
 * --checkupdates and answers later through applicationUpdateStatus. startUpdate launches it
 * detached to run the updater. The tool's path comes from a DataStore setting and falls back to
 * DefaultToolPath. A missing tool, a failed start and a crash each end in
 * applicationUpdateStatus(false).
 */
#include "applicationmanager.h"

#include "datastore.h"
#include "logger.h"
#include "protocol/settingskeys.h"
#include "writertags.h"

#include <QDir>
#include <QFile>


namespace {

// Sends this file's messages to the shared Logger under the ApplicationManager tag.
void log(LogLevel::Level level, const QString &text)
{
    Logger::instance()->write(level, WriterTags::ApplicationManager, text);
}

} // namespace

ApplicationManager::ApplicationManager(QObject *parent)
    : QObject(parent)
{
    // qOverload picks the finished signal that takes (int, ExitStatus), because a plain member
    // pointer to an overloaded signal would be ambiguous.
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ApplicationManager::onFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &ApplicationManager::onErrorOccurred);
}

QString ApplicationManager::toolPath()
{
    DataStore *store = DataStore::current();
    // When there is no current DataStore, or the setting is empty, the default path is used.
    const QString configured =
        store ? store->getData(SettingsKeys::AppUpdateGroup, SettingsKeys::MaintenanceToolPathKey).toString() : QString();
    // fromNativeSeparators turns backslashes into forward slashes, so QFile and QProcess get one
    // form on every platform.
    return QDir::fromNativeSeparators(configured.isEmpty() ? QString::fromUtf8(DefaultToolPath) : configured);
}

void ApplicationManager::checkForUpdates()
{
    const QString tool = toolPath();
    if (!QFile::exists(tool)) {
        qInfo("Vexto Maintenance tool path not exist");
        emit applicationUpdateStatus(false);
        return;
    }
    m_process.setProgram(tool);
    m_process.setArguments({QStringLiteral("--checkupdates")});
    // ReadWrite mode keeps the tool's standard output open for onFinished to read.
    m_process.start(QIODevice::ReadWrite);
}

void ApplicationManager::onErrorOccurred(QProcess::ProcessError error)
{
    // Only a tool that never ran ends here without a finished signal.
    if (error != QProcess::FailedToStart)
        return;
    log(LogLevel::Warn, QStringLiteral("Maintenance tool could not be started: ") + m_process.errorString());
    emit applicationUpdateStatus(false);
}

void ApplicationManager::onFinished(int, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit) {
        log(LogLevel::Warn, QStringLiteral("Maintenance tool crashed while checking for updates"));
        emit applicationUpdateStatus(false);
        return;
    }
    // Any output that lacks this exact phrase counts as an available update, so an empty output
    // reports true.
    emit applicationUpdateStatus(!m_process.readAllStandardOutput().contains("no updates available"));
}

bool ApplicationManager::startUpdate(QString repository, QStringList arguments)
{
    const QString tool = toolPath();
    // startDetached leaves the updater running on its own. Caller arguments are appended after
    // --start-updater.
    if (QProcess::startDetached(tool, QStringList{QStringLiteral("--set-temp-repository"), repository,
                                                  QStringLiteral("--start-updater")}
                                          + arguments))
        return true;
    log(LogLevel::Error, QStringLiteral("Failed to start the updater: ") + tool);
    return false;
}
