/*
 * Decides whether this process may run by starting the plain web socket server on its fixed port,
 * or on any port under allowMulti. A port already held is traced to its owning user. For another
 * user a notice is logged and shown; for this user the agent is asked whether to bring the running
 * program forward. main turns the returned Outcome into going on or an exit code.
 */
#include "singleinstance.h"

#include "localapi/portowner.h"
#include "localapi/vextowakeup.h"
#include "localapi/websocketserver.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "modalquestion.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"

#include <QHostAddress>

#include <unistd.h>

namespace {

constexpr char AnotherUserText[] =
    "Vexto is running for another user on this computer; its local services cannot start here";

// The ports are machine-wide: another user's program is told apart by the
// listener's owner. Beside it, an instance on free ports still leaves the fixed
// HTTP ports, where the integrations call, to that program.
bool heldByAnotherUser()
{
    for (const quint16 port : {LocalApi::PlainWebSocketPort, LocalApi::HttpPort, LocalApi::HttpsPort}) {
        const qint64 owner = PortOwner::listeningUser(port);
        // A negative owner is taken to mean nobody was found listening on that port.
        if (owner >= 0 && owner != qint64(::geteuid()))
            return true;
    }
    return false;
}

SingleInstance::Outcome tellAnotherUser(Logger *logger, const QString &tag)
{
    logger->write(LogLevel::Error, tag, QLatin1String(AnotherUserText));
    ModalQuestion notice;
    notice.text = QLatin1String(AnotherUserText);
    notice.buttons = {{QString(), QMessageBox::AcceptRole, QMessageBox::Ok}};
    notice.ask();
    return SingleInstance::Outcome::RunningForAnotherUser;
}

} // namespace

SingleInstance::Outcome SingleInstance::claim(WebSocketServer *server, bool allowMulti, Logger *logger)
{
    const QString tag = QLatin1String(WriterTags::Main);
    // Under allowMulti the start binds a free port and cannot reveal another user's program, so
    // that program is looked for first.
    if (allowMulti && heldByAnotherUser())
        return tellAnotherUser(logger, tag);
    if (server->start(QLatin1String(AppIdentity::Application), QWebSocketServer::NonSecureMode,
                      QHostAddress(QHostAddress::LocalHost), allowMulti ? 0 : LocalApi::PlainWebSocketPort)
        == 0) {
        logger->write(LogLevel::Info, tag,
                      QStringLiteral("Vexto WebSocket-Server (WS) is running ws://127.0.0.1:")
                          + QString::number(server->serverPort()));
        return Outcome::Claimed;
    }
    logger->write(LogLevel::Error, tag, QStringLiteral("Failed to start WebSocket-Server (WS) Server"));
    // Under allowMulti a failed start is logged yet still counts as Claimed, and the program runs
    // without this server.
    if (allowMulti) {
        logger->write(LogLevel::Info, tag, QStringLiteral("Running on allow multi"));
        return Outcome::Claimed;
    }
    if (heldByAnotherUser())
        return tellAnotherUser(logger, tag);
    // On a display nobody watches (xvfb-run) the question waits unseen: the log and the terminal say why.
    logger->write(LogLevel::Info, tag,
                  QStringLiteral("Vexto is already running for this user: asking whether to bring it forward"));
    ModalQuestion question;
    question.text = QStringLiteral(
        "<font color='black'> Vexto is already running, Would you like to open already running vexto </font>");
    question.buttons = {{QString(), QMessageBox::YesRole, QMessageBox::Yes},
                        {QString(), QMessageBox::NoRole, QMessageBox::No}};
    // Index 0 is Yes and is the default; ask() returning 0 means the agent chose it.
    question.defaultButton = 0;
    if (question.ask() == 0)
        delete new VextoWakeUp(logger);
    return Outcome::RunningForThisUser;
}
