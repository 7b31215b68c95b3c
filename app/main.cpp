/*
 * Runs the desktop client's start-up, event loop and shutdown. It first disables core dumps and
 * hides the password in argv, then answers help, version or a bad option with a text-only
 * application, or else builds the full QApplication. The logger, data store and origin filter come
 * next, followed by four loopback servers. The plain web socket server doubles as the
 * single-instance lock, and losing it ends the start. The remaining components are created and
 * wired only by signal connections, and the command line may start a login. After the loop the
 * servers close first, a restart is launched if the exit code asks for one, and the objects are
 * destroyed in a fixed order.
 */
#include "commandline.h"
#include "datastore.h"
#include "eventmanager.h"
#include "localapi/httpserver.h"
#include "localapi/socket.h"
#include "localapi/websocketserver.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "plugins/pluginfactory.h"
#include "process/detachedprocess.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "protocol/settingskeys.h"
#include "provisioning/provisioninguser.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "quitsignalwatcher.h"
#include "remotecommand/vextocmd.h"
#include "ringtone/audiodevice.h"
#include "screenpop/screenpop.h"
#include "security/allowedorigins.h"
#include "serverlink/agentmanager.h"
#include "singleinstance.h"
#include "ui.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QProcessEnvironment>

#include <memory>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

const QString Organization = QLatin1String(AppIdentity::Organization);
const QString Application = QLatin1String(AppIdentity::Application);
const QString Version = QLatin1String(AppIdentity::Version);
const QString MainTag = QLatin1String(WriterTags::Main);
// Base name of the local certificate and key made at set-up (certificate/<name>.crt, .key).
const QString CertificateName = QStringLiteral("vexto-local");

// Must run before the QApplication is constructed, as Qt reads these attributes then; the proxy
// call makes network requests ignore the system's proxy settings.
void setApplicationIdentity()
{
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(Organization);
    QCoreApplication::setApplicationName(Application);
    QCoreApplication::setApplicationVersion(Version);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

// Used before any QCoreApplication exists, when QCoreApplication::arguments() is not yet
// available.
QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// __DATE__ and __TIME__ give when this file was compiled, not when the program started.
void logStart(Logger *logger)
{
    logger->write(LogLevel::Info, MainTag,
                  QStringLiteral("Core Application Started, Start Date and Time : %1 , Version : %2 , Build Info : "
                                 "%3 - %4, Process ID : %5")
                      .arg(QDateTime::currentDateTime().toString(Qt::ISODate), Version, QStringLiteral(__DATE__),
                           QStringLiteral(__TIME__), QString::number(QCoreApplication::applicationPid())));
}

// Built relative to the executable's folder: the "certificate" subfolder, then the base name plus
// the extension, with forward slashes.
QString certificateFile(const QString &extension)
{
    return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/certificate/")
                                      + CertificateName + extension);
}

// A failure's reason appended to its log line.
QString reason(const QString &error)
{
    // An empty error adds nothing, so the line does not end in a bare " : ".
    return error.isEmpty() ? QString() : QStringLiteral(" : ") + error;
}

void startSecureWebSocketServer(WebSocketServer *server, bool allowMulti, Logger *logger)
{
    server->setCertificateFile(certificateFile(QStringLiteral(".crt")));
    server->setKeyFile(certificateFile(QStringLiteral(".key")));
    // A result of 0 means started; under allowMulti, port 0 lets the system pick a free port,
    // which serverPort() then reports.
    if (server->start(Application, QWebSocketServer::SecureMode, QHostAddress(QHostAddress::LocalHost),
                      allowMulti ? 0 : LocalApi::SecureWebSocketPort)
        != 0) {
        // A failure is only logged, and the program goes on without the secure web socket server.
        logger->write(LogLevel::Error, MainTag,
                      QStringLiteral("Failed to start WebSocket-Secure-Server (WSS) Server") + reason(server->errorString()));
        return;
    }
    logger->write(LogLevel::Info, MainTag,
                  QStringLiteral("Vexto WebSocket-Secure-Server (WSS) is running wss://127.0.0.1:")
                      + QString::number(server->serverPort()));
}

void startHttpServers(HttpServer *https, HttpServer *http, Logger *logger)
{
    https->setCertificateFile(certificateFile(QStringLiteral(".crt")));
    https->setKeyFile(certificateFile(QStringLiteral(".key")));
    // HTTP is tried even when HTTPS fails; each outcome is logged on its own.
    if (https->listen(QHostAddress(QHostAddress::LocalHost), LocalApi::HttpsPort, 1))
        logger->write(LogLevel::Info, MainTag, QStringLiteral("Vexto 'HTTPS' server is running"));
    else
        logger->write(LogLevel::Error, MainTag,
                      QStringLiteral("Failed to start Vexto 'HTTPS' Server") + reason(https->errorString()));
    if (http->listen(QHostAddress(QHostAddress::LocalHost), LocalApi::HttpPort, 0))
        logger->write(LogLevel::Info, MainTag, QStringLiteral("Vexto 'HTTP' server is running"));
    else
        logger->write(LogLevel::Error, MainTag, QStringLiteral("Failed to start Vexto 'HTTP' Server") + reason(http->errorString()));
}

// The shell's rows of the connection table for one local web socket server.
void connectShell(UI *ui, WebSocketServer *server)
{
    // Each call adds connections, so calling it for both web socket servers gives the shell the
    // traffic of both.
    QObject::connect(server, &WebSocketServer::signalFromSockets, ui, &UI::signalFromSockets);
    QObject::connect(ui, &UI::signalToSocket, server, &WebSocketServer::signalToSocket);
    QObject::connect(ui, &UI::eventToSockets, server, &WebSocketServer::eventToSockets);
}

// The server link's rows of the connection table that concern the shell.
void connectAgentManager(AgentManager *agentManager, UI *ui)
{
    QObject::connect(ui, &UI::changeState, agentManager, &AgentManager::changeState);
    QObject::connect(ui, &UI::reconectStateServer, agentManager, &AgentManager::restartSession);
    QObject::connect(agentManager, &AgentManager::connectionState, ui, &UI::agentManConnState);
    QObject::connect(agentManager, &AgentManager::userStateChanged, ui, &UI::userStateChanged);
    QObject::connect(agentManager, &AgentManager::pushNotification, ui, &UI::pushNotification);
}

// The server link's traffic with the clients of one local web socket server.
void connectAgentManager(AgentManager *agentManager, WebSocketServer *server)
{
    // Clients of this server reach the agent manager, and its messages and events go back to them.
    QObject::connect(server, &WebSocketServer::signalFromSockets, agentManager, &AgentManager::signalFromSockets);
    QObject::connect(server, &WebSocketServer::clientsIsConnected, agentManager,
                     &AgentManager::socketClientsIsConnected);
    QObject::connect(agentManager, &AgentManager::signalToSocket, server, &WebSocketServer::signalToSocket);
    QObject::connect(agentManager, &AgentManager::eventToSockets, server, &WebSocketServer::eventToSockets);
}

// The login that the command line asks for, if any.
void logInFromCommandLine(const CommandLine &commandLine, QPointer<ProvisioningUser> &provisioningUser, UI *ui,
                          Logger *logger)
{
    const QString type = commandLine.provType();
    const QString server = commandLine.provServer();
    const QString userId = commandLine.userId();
    // The abort comes before the delete, and the QPointer passed by reference then reads null in
    // main as well.
    if (type == QLatin1String("NONE")) {
        provisioningUser->abort();
        ui->showMainWindow();
        delete provisioningUser;
    } else if (!userId.isEmpty() && !server.isEmpty() && type == QLatin1String("CRED")) {
        logger->write(LogLevel::Info, MainTag, QStringLiteral("Login with command line input and using credentials"));
        ui->showProvisioning();
        // CRED needs a user ID and a server, while SYS below needs only the server; the last
        // argument of request, 0 or 1, tells the two apart.
        provisioningUser->request(server, userId, commandLine.password(), 0);
    } else if (!server.isEmpty() && type == QLatin1String("SYS")) {
        logger->write(LogLevel::Info, MainTag,
                      QStringLiteral("Login with command line input and using system domain name"));
        ui->showProvisioning();
        provisioningUser->request(server, userId, commandLine.password(), 1);
    } else {
        // Any other combination, including missing values, only shows the provisioning window for
        // the agent to fill in.
        ui->showProvisioning();
    }
}

void restart(const QStringList &arguments, const CommandLine &commandLine, Logger *logger)
{
    // The real program file, whatever argv[0] said; the parser skips argument 0 again.
    // The password goes through the environment, which only this user can read.
    QString error;
    // The arguments are this run's, read from the unblanked copies argv points at, so they are
    // blanked again before the new process sees them.
    if (!DetachedProcess::start(QCoreApplication::applicationFilePath(), CommandLine::blankedArguments(arguments),
                                commandLine.restartEnvironment().toStringList(), &error))
        logger->write(LogLevel::Error, MainTag, QStringLiteral("Restart failed : ") + error);
}

// A core file would hold every password the program reads, in clear. The
// hard limit stays as it was, so a restarted program may still be asked for one.
void keepSecretsOutOfCoreFiles()
{
    // Only a value of exactly 1 keeps the default behaviour.
    if (qEnvironmentVariableIntValue(AppIdentity::CoreDumpsVariable) == 1)
        return;
    // A non-dumpable process writes no core file, and the soft limit below is lowered as well.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit limit{};
    // Read first, so rlim_max is written back unchanged and only the soft limit becomes 0.
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &limit);
}

} // namespace

int main(int argc, char *argv[])
{
    keepSecretsOutOfCoreFiles();
    // Before anything else: other local users read the command line.
    CommandLine::hidePassword(argc, argv);
    setApplicationIdentity();
    // QCoreApplication needs no display, and process() prints help, the version or the parse error
    // and exits the program in those cases.
    if (CommandLine::answersInText(argumentsOf(argc, argv))) {
        // Printed and ended by the parser, with no display needed.
        QCoreApplication textOnly(argc, argv);
        CommandLine().process(QCoreApplication::arguments());
        return 0;
    }
    QApplication app(argc, argv);
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    // A termination request is honoured once the event loop runs, with the normal shutdown.
    QuitSignalWatcher quitWatcher;

    // Kept for a possible restart at the end.
    const QStringList arguments = QCoreApplication::arguments();
    auto commandLine = std::make_unique<CommandLine>();
    // Unknown options end the program here, before any server starts.
    commandLine->process(arguments);
    // The web engine's defaults wait for the first plugin that brings the engine (WebEngineStarter).

    Logger *logger = Logger::instance(
        commandLine->allowMulti() ? QString::number(QCoreApplication::applicationPid()) : QString(), nullptr);
    logger->purgeOldLogs(15);
    logger->setLogLevel(LogLevel::Trace);
    logStart(logger);

    DataStore *dataStore = DataStore::instance(Organization, Application, &app);
    dataStore->loadCipherKeys();

    // Which web pages may use the local servers.
    auto allowedOrigins = std::make_unique<AllowedOrigins>(dataStore);
    // The provisioning server named on the command line reaches the origin filter before any
    // server accepts clients.
    allowedOrigins->setProvisioningServer(commandLine->provServer());
    auto secureWebSocket = std::make_unique<WebSocketServer>();
    auto plainWebSocket = std::make_unique<WebSocketServer>();
    auto https = std::make_unique<HttpServer>();
    auto http = std::make_unique<HttpServer>();
    // All four servers share one filter, which is destroyed only after them.
    for (WebSocketServer *server : {secureWebSocket.get(), plainWebSocket.get()})
        server->setAllowedOrigins(allowedOrigins.get());
    for (HttpServer *server : {https.get(), http.get()})
        server->setAllowedOrigins(allowedOrigins.get());
    // The secure server starts before the single-instance claim and unwinds with the others if the
    // claim fails.
    startSecureWebSocketServer(secureWebSocket.get(), commandLine->allowMulti(), logger);
    const SingleInstance::Outcome claimed = SingleInstance::claim(plainWebSocket.get(), commandLine->allowMulti(), logger);
    // On any outcome but Claimed, the logger is freed by hand and the unique_ptrs unwind on
    // return. The exit code is 1 when another user's program holds the ports and 0 when this
    // user's program is already running.
    if (claimed != SingleInstance::Outcome::Claimed) {
        delete logger;
        // Another user's program keeps the local services: this start did not happen.
        return claimed == SingleInstance::Outcome::RunningForAnotherUser ? 1 : 0;
    }
    // The fixed HTTP ports are taken only once the lock is held.
    startHttpServers(https.get(), http.get(), logger);

    auto eventManager = std::make_unique<EventManager>();
    auto pluginFactory = std::unique_ptr<PluginFactory>(PluginFactory::instance(eventManager.get(), nullptr));
    // Each plugin that joins later adds its event class to both web socket servers; the agent
    // manager's class is added directly.
    QObject::connect(pluginFactory.get(), &PluginFactory::newPluginJoined, plainWebSocket.get(),
                     &WebSocketServer::addEventClass);
    plainWebSocket->addEventClass(QLatin1String(LocalApi::AgentManagerClass));
    QObject::connect(pluginFactory.get(), &PluginFactory::newPluginJoined, secureWebSocket.get(),
                     &WebSocketServer::addEventClass);
    secureWebSocket->addEventClass(QLatin1String(LocalApi::AgentManagerClass));

    // Lives until the provisioning window closes, or ends right after an abort.
    QPointer<ProvisioningUser> provisioningUser = new ProvisioningUser();
    // These are the ports actually bound, which under -m differ from the fixed ones.
    provisioningUser->setRtiPorts({{QLatin1String(SettingsKeys::RtiWssPortKey), secureWebSocket->serverPort()},
                                   {QLatin1String(SettingsKeys::RtiWsPortKey), plainWebSocket->serverPort()}});
    provisioningUser->setUseSecure(commandLine->useSecureMode());
    provisioningUser->setCaFile(commandLine->provisioningCaFile());

    auto screenPop = std::make_unique<ScreenPop>();
    auto audioDevice = std::make_unique<AudioDevice>();
    auto agentManager = std::make_unique<AgentManager>(eventManager.get());
    auto vextoCmd = std::make_unique<VextoCMD>(eventManager.get(), dataStore);
    auto ui = std::make_unique<UI>();
    // The window sends requests and profile choices to provisioning, and closing it frees the
    // provisioning object.
    QObject::connect(ui.get(), &UI::provisioningRequest, provisioningUser, &ProvisioningUser::request);
    QObject::connect(ui.get(), &UI::selectProfile, provisioningUser, &ProvisioningUser::selectAccount);
    QObject::connect(ui.get(), &UI::provisioningUiClosed, provisioningUser, &QObject::deleteLater);
    QObject::connect(provisioningUser, &ProvisioningUser::response, ui.get(), &UI::provisioningResponse);
    // Requests on either HTTP server reach both the shell and the screen pop.
    QObject::connect(http.get(), &HttpServer::request, ui.get(), &UI::httpServerRequest);
    connectShell(ui.get(), plainWebSocket.get());
    QObject::connect(ui.get(), &UI::screenPopTest, screenPop.get(), &ScreenPop::screenPopTest);
    QObject::connect(screenPop.get(), &ScreenPop::sessionPageScreenPop, ui.get(), &UI::sessionPageScreenPop);
    QObject::connect(screenPop.get(), &ScreenPop::homePageScreenPop, ui.get(), &UI::homePageScreenPop);
    QObject::connect(ui.get(), &UI::screenPop, screenPop.get(), &ScreenPop::screenPop);
    QObject::connect(http.get(), &HttpServer::request, screenPop.get(), &ScreenPop::httpServerRequest);
    // The player's work and its reports go through the event loop.
    QObject::connect(ui.get(), &UI::rescanAudioDevices, audioDevice.get(), &AudioDevice::rescanAudioDevices,
                     Qt::QueuedConnection);
    QObject::connect(ui.get(), &UI::changeRingState, audioDevice.get(),
                     qOverload<AudioDevice::ERingState, QString>(&AudioDevice::changeRingState), Qt::QueuedConnection);
    QObject::connect(audioDevice.get(), &AudioDevice::ringStateChanged, ui.get(), &UI::ringStateChanged,
                     Qt::QueuedConnection);
    // Provisioning status also reaches the audio device and the remote command handler.
    QObject::connect(provisioningUser.data(), &ProvisioningUser::status, audioDevice.get(),
                     &AudioDevice::provisioningStatus);
    QObject::connect(provisioningUser, &ProvisioningUser::response, agentManager.get(),
                     &AgentManager::provisioningStatus);
    connectAgentManager(agentManager.get(), ui.get());
    connectAgentManager(agentManager.get(), plainWebSocket.get());
    QObject::connect(agentManager.get(), &AgentManager::screenPop, screenPop.get(), &ScreenPop::screenPop);
    connectShell(ui.get(), secureWebSocket.get());
    connectAgentManager(agentManager.get(), secureWebSocket.get());
    QObject::connect(https.get(), &HttpServer::request, ui.get(), &UI::httpServerRequest);
    QObject::connect(https.get(), &HttpServer::request, screenPop.get(), &ScreenPop::httpServerRequest);
    QObject::connect(vextoCmd.get(), &VextoCMD::pushNotification, ui.get(), &UI::pushNotification);
    QObject::connect(provisioningUser.data(), &ProvisioningUser::status, vextoCmd.get(),
                     &VextoCMD::onProvisioningStatus);
    // A quit request ends the loop through QCoreApplication::exit, and its code decides below
    // whether a restart follows.
    QObject::connect(vextoCmd.get(), &VextoCMD::quitRequested, &app, &QCoreApplication::exit);

    // Called before exec(), so the window it shows appears once the loop runs.
    logInFromCommandLine(*commandLine, provisioningUser, ui.get(), logger);

    const int exitCode = QApplication::exec();

    // Servers close first, so no client traffic reaches objects being destroyed and their ports
    // are free before any restart is launched.
    plainWebSocket->close();
    http->stop();
    secureWebSocket->close();
    https->stop();
    // Plugins go before the event manager they were created with.
    pluginFactory.reset();
    eventManager.reset();
    logger->write(LogLevel::Info, MainTag,
                  QStringLiteral("Core Application Shutting-Down with error code : ") + QString::number(exitCode));
    // Only RestartCode starts another process, and only after the local ports are released.
    if (exitCode == AppIdentity::RestartCode)
        restart(arguments, *commandLine, logger);
    // The shell goes after the plugins: their dock widgets stay valid, their code stays mapped.
    ui.reset();
    // Already null if a closed window or a NONE login deleted it.
    delete provisioningUser;
    vextoCmd.reset();
    agentManager.reset();
    audioDevice.reset();
    screenPop.reset();
    http.reset();
    https.reset();
    plainWebSocket.reset();
    secureWebSocket.reset();
    allowedOrigins.reset();
    commandLine.reset();
    // The logger goes last, so every step before it can still write.
    delete logger;
    return exitCode;
}
