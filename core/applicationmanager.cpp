#include "applicationmanager.h"

#include "datastore.h"
#include "settingskeys.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString DefaultToolPath = QStringLiteral("/opt/Corvalent Network Systems/Vexto/maintenancetool");
const QByteArray NoUpdateAnswer = QByteArrayLiteral("no updates available");

} // namespace

ApplicationManager::ApplicationManager(QObject *parent)
    : QObject(parent)
{
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ApplicationManager::onFinished);
}

QString ApplicationManager::toolPath()
{
    QString path;
    if (DataStore *store = DataStore::current())
        path = store->getData(SettingsKeys::AppUpdateGroup, SettingsKeys::MaintenanceToolKey).toString();
    return QDir::fromNativeSeparators(path.isEmpty() ? DefaultToolPath : path);
}

void ApplicationManager::checkForUpdates()
{
    const QString tool = toolPath();
    if (!QFileInfo::exists(tool)) {
        qInfo("Vexto Maintenance tool path not exist");
        emit applicationUpdateStatus(false);
        return;
    }
    m_process.setProgram(tool);
    m_process.setArguments({QStringLiteral("--checkupdates")});
    m_process.start(QIODevice::ReadWrite);
}

void ApplicationManager::onFinished(int, QProcess::ExitStatus)
{
    auto *process = qobject_cast<QProcess *>(sender());
    if (!process)
        return;
    // Anything but the tool's explicit "none" counts as an update, a crash included.
    emit applicationUpdateStatus(!process->readAllStandardOutput().contains(NoUpdateAnswer));
}

void ApplicationManager::startUpdate(QString repository, QStringList arguments)
{
    QStringList toolArguments{QStringLiteral("--set-temp-repository"), repository, QStringLiteral("--start-updater")};
    toolArguments += arguments;
    QProcess::startDetached(toolPath(), toolArguments);
}
