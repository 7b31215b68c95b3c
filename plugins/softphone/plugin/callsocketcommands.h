#ifndef CALLSOCKETCOMMANDS_H
#define CALLSOCKETCOMMANDS_H

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

class Voxdock;

namespace softphone {

// The local web socket commands of event class "call": each request gets one
// reply envelope for the sending socket.
class CallSocketCommands
{
public:
    explicit CallSocketCommands(Voxdock *plugin);

    // The reply, or a null document for a message that is not a call command.
    // The sending socket hears later of a blind transfer that was not made.
    QJsonDocument handle(const QUuid &socketId, const QJsonDocument &message);

private:
    QJsonDocument makeCall(const QString &name, const QJsonObject &payload);
    QJsonDocument createConference(const QString &name, const QJsonObject &payload);
    QJsonDocument memberCommand(const QString &name, const QJsonObject &payload);
    QJsonDocument roomCommand(const QString &name, const QJsonObject &payload);
    QJsonDocument callCommand(const QUuid &socketId, const QString &name, const QJsonObject &payload);

    Voxdock *m_plugin;
};

} // namespace softphone

#endif // CALLSOCKETCOMMANDS_H
