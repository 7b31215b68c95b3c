#include "singleinstance.h"

#include "localapi/vextowakeup.h"
#include "localapi/websocketserver.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "modalquestion.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"

#include <QHostAddress>

bool SingleInstance::claim(WebSocketServer *server, bool allowMulti, Logger *logger)
{
    const QString tag = QLatin1String(WriterTags::Main);
    if (server->start(QLatin1String(AppIdentity::Application), QWebSocketServer::NonSecureMode,
                      QHostAddress(QHostAddress::LocalHost), allowMulti ? 0 : LocalApi::PlainWebSocketPort)
        == 0) {
        logger->write(LogLevel::Info, tag,
                      QStringLiteral("Vexto WebSocket-Server (WS) is running ws://127.0.0.1:")
                          + QString::number(server->serverPort()));
        return true;
    }
    logger->write(LogLevel::Error, tag, QStringLiteral("Failed to start WebSocket-Server (WS) Server"));
    if (allowMulti) {
        logger->write(LogLevel::Info, tag, QStringLiteral("Running on allow multi"));
        return true;
    }
    ModalQuestion question;
    question.text = QStringLiteral(
        "<font color='black'> Vexto is already running, Would you like to open already running vexto </font>");
    question.buttons = {{QString(), QMessageBox::YesRole, QMessageBox::Yes},
                        {QString(), QMessageBox::NoRole, QMessageBox::No}};
    question.defaultButton = 0;
    if (question.ask() == 0)
        delete new VextoWakeUp(logger);
    return false;
}
