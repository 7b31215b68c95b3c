/*
 * Names the event-bus peer and event class of remote commands, the four command names, and the
 * keys of their payloads; being inline, each QString is one object shared by every file that
 * includes this.
 */
#ifndef VEXTOCMDPROTOCOL_H
#define VEXTOCMDPROTOCOL_H

#include <QString>

// Remote commands as they arrive on the event bus.
namespace VextoCmdProtocol {
// The bus name and the event class are the same text.
inline const QString BusName = QStringLiteral("VEXTO_CMD");
inline const QString EventClass = QStringLiteral("VEXTO_CMD");
inline const QString Exit = QStringLiteral("EXIT");
inline const QString Restart = QStringLiteral("RESTART");
inline const QString Notify = QStringLiteral("NOTIFY");
inline const QString Alert = QStringLiteral("ALERT");
inline const QString Timestamp = QStringLiteral("timestamp");
inline const QString Message = QStringLiteral("message");
inline const QString SenderId = QStringLiteral("sender_id");
inline const QString SenderName = QStringLiteral("sender_name");
}

#endif // VEXTOCMDPROTOCOL_H
