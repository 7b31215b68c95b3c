#include "programhome.h"

#include "logfile.h"
#include "processes.h"
#include "protocol/appidentity.h"
#include "testhome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>

namespace ProgramHome {

QString settingsFile()
{
    return TestHome::current()->configHome() + QLatin1Char('/') + QLatin1String(AppIdentity::Organization)
        + QLatin1Char('/') + QLatin1String(AppIdentity::Application) + QStringLiteral(".conf");
}

QString dataFolder()
{
    return TestHome::current()->appDataDir(QLatin1String(AppIdentity::Organization),
                                           QLatin1String(AppIdentity::Application));
}

QString logFolder()
{
    return dataFolder() + QStringLiteral("/Logs");
}

void writeSettings(const QVariantMap &values)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

QString pluginList(const QStringList &fileNames)
{
    QJsonArray plugins;
    for (const QString &name : fileNames)
        plugins.append(QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("file_name"), name}});
    return QString::fromUtf8(QJsonDocument(plugins).toJson(QJsonDocument::Compact));
}

QString startUntilServing(QProcess &program, const QString &path, int timeoutMs)
{
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(path, {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("none")});
    if (!program.waitForStarted())
        return QString();
    return servingAddress(timeoutMs);
}

QString servingAddress(int timeoutMs)
{
    static const QRegularExpression running(
        QStringLiteral("WebSocket-Server \\(WS\\) is running (ws://127\\.0\\.0\\.1:\\d+)"));
    return running.match(LogFile::waitForLine(logFolder(), running, timeoutMs)).captured(1);
}

bool stop(QProcess &program)
{
    if (program.state() == QProcess::NotRunning)
        return true;
    const bool ended = Processes::end(program.processId());
    program.waitForFinished(10000);
    return ended;
}

} // namespace ProgramHome
