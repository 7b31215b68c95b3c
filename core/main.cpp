/*
 * Program entry. It sets the application identity, parses the command line, applies the web engine
 * defaults, starts the logger and data store, then builds the event manager, plugin factory and
 * shell before running the event loop. Teardown after exec follows a fixed order: plugins and
 * event manager first, then the shell and command line, and the logger last, so shutdown lines
 * still reach the log. An exit code of 201 starts a fresh copy with the saved arguments.
 */
#include "commandline.h"
#include "datastore.h"
#include "eventmanager.h"
#include "logger.h"
#include "pluginfactory.h"
#include "quitsignalwatcher.h"
#include "ui.h"

#include <QApplication>
#include <QDateTime>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <memory>

namespace {

const QString Organization = QStringLiteral("Corvalent Network Systems");
const QString Application = QStringLiteral("Vexto");
const QString Version = QStringLiteral("2.5.1.0");
const QString MainTag = QStringLiteral("Main");
// The exit code that asks for a fresh process once this one shuts down.
constexpr int RestartCode = 201;

void setApplicationIdentity()
{
    // These attributes must be set before QApplication is constructed, which is why this runs
    // first in main.
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(Organization);
    QCoreApplication::setApplicationName(Application);
    QCoreApplication::setApplicationVersion(Version);
    // Network requests ignore the system's proxy settings.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

void setWebEngineDefaults()
{
    QWebEngineSettings *settings = QWebEngineSettings::defaultSettings();
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, true);
    QWebEngineProfile::defaultProfile()->setUseForGlobalCertificateVerification();
}

void logStart(Logger *logger)
{
    logger->write(Logger::LOG_INFO, MainTag,
                  QStringLiteral("Core Application Started, Start Date and Time : %1 , Version : %2 , Build Info : "
                                 "%3 - %4, Process ID : %5")
                      .arg(QDateTime::currentDateTime().toString(Qt::ISODate), Version, QStringLiteral(__DATE__),
                           QStringLiteral(__TIME__), QString::number(QCoreApplication::applicationPid())));
}

void restart(const QStringList &arguments)
{
    // The real program file, whatever argv[0] said; the parser skips argument 0 again.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
}

} // namespace

int main(int argc, char *argv[])
{
    setApplicationIdentity();
    QApplication app(argc, argv);
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    // A termination request is honoured once the event loop runs, with the normal shutdown.
    QuitSignalWatcher quitWatcher;

    // Kept for a restart: argv itself loses the password below.
    const QStringList arguments = QCoreApplication::arguments();
    auto commandLine = std::make_unique<CommandLine>();
    commandLine->process(arguments);
    CommandLine::scrubPassword(argc, argv);
    // After the parser: --help and --version must not start the web engine's processes.
    setWebEngineDefaults();

    // When several instances are allowed, the process id becomes the instance name, giving each
    // process its own log file.
    Logger *logger = Logger::instance(
        commandLine->allowMulti() ? QString::number(QCoreApplication::applicationPid()) : QString(), nullptr);
    // Files older than 15 days are removed before anything else is logged.
    logger->purgeOldLogs(15);
    // From here on, every level from Trace upward is written.
    logger->setLogLevel(Logger::LOG_TRACE);
    logStart(logger);

    // Parented to the application, so it is freed when app goes out of scope at the end of main.
    DataStore *dataStore = DataStore::instance(Organization, Application, &app);
    dataStore->loadCipherKeys();

    auto eventManager = std::make_unique<EventManager>();
    // The unique_ptr takes the singleton, so the reset below deletes it before the event manager
    // it was given.
    auto pluginFactory = std::unique_ptr<PluginFactory>(PluginFactory::instance(eventManager.get(), nullptr));

    auto ui = std::make_unique<UI>();

    // Only the provisioning type "NONE" shows the main window at this point.
    if (commandLine->provType() == QLatin1String("NONE"))
        ui->showMainWindow();

    const int exitCode = QApplication::exec();

    // Plugins go first, while the event manager they were handed still exists.
    pluginFactory.reset();
    eventManager.reset();
    logger->write(Logger::LOG_INFO, MainTag,
                  QStringLiteral("Core Application Shutting-Down with error code : ") + QString::number(exitCode));
    // The new process is started while this one is still shutting down, before the shell and the
    // logger are freed.
    if (exitCode == RestartCode)
        restart(arguments);
    // The shell goes after the plugins: their dock widgets stay valid, their code stays mapped.
    ui.reset();
    commandLine.reset();
    // Deleted last; its destructor removes the message handler, so later Qt messages are no longer
    // logged.
    delete logger;
    return exitCode;
}
