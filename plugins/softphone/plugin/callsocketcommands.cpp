#include "callsocketcommands.h"

#include "conferenceroom.h"
#include "phone.h"
#include "protocol/buswords.h"
#include "socketenvelope.h"
#include "voxdock.h"

#include <QJsonArray>

namespace softphone {

namespace {

const QString EventClass = QStringLiteral("call");
const QStringList CallCommands{QStringLiteral("get_sipheader"), QStringLiteral("accept"), QStringLiteral("reject"),
                               QStringLiteral("hangup"), QStringLiteral("unhold"), QStringLiteral("hold"),
                               QStringLiteral("mute"), QStringLiteral("unmute"), QStringLiteral("blind_transfer")};

QJsonDocument ok(const QString &name, const QJsonObject &payload = {})
{
    return buildSocketReply(SocketStatus::Ok, EventClass, name, payload, QString());
}

QJsonDocument fail(int code, const QString &name, const QString &message, const QJsonObject &payload = {})
{
    return buildSocketReply(code, EventClass, name, payload, message);
}

QString bare(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

QUuid uuidOf(const QJsonValue &value)
{
    return QUuid(value.toString());
}

} // namespace

CallSocketCommands::CallSocketCommands(Voxdock *plugin)
    : m_plugin(plugin)
{
}

QJsonDocument CallSocketCommands::handle(const QUuid &socketId, const QJsonDocument &message)
{
    const QJsonObject request = message.object();
    if (request.value(QStringLiteral("event_class")).toString() != EventClass)
        return {};
    const QString name = request.value(QStringLiteral("event_name")).toString();
    const QJsonObject payload = request.value(QStringLiteral("payload")).toObject();
    if (name == QLatin1String(AgentBus::MakeCall))
        return makeCall(name, payload);
    if (name == QLatin1String("hangup_all_calls")) {
        m_plugin->phone()->hangupAll();
        return ok(name);
    }
    if (name == QLatin1String("create_conference"))
        return createConference(name, payload);
    if (name == QLatin1String("add_call_conference") || name == QLatin1String("remove_call_conference"))
        return memberCommand(name, payload);
    if (name == QLatin1String("mute_myself_conference") || name == QLatin1String("unmute_myself_conference")
        || name == QLatin1String("drop_call_conference"))
        return roomCommand(name, payload);
    if (CallCommands.contains(name))
        return callCommand(socketId, name, payload);
    return fail(SocketStatus::Error, name, QStringLiteral("Invalid request"));
}

QJsonDocument CallSocketCommands::makeCall(const QString &name, const QJsonObject &payload)
{
    const QJsonValue destination = payload.value(QStringLiteral("destination_number"));
    if (destination.isUndefined())
        return fail(SocketStatus::MissingField, name, QStringLiteral("Missing fields, destination_number"));
    if (destination.toString().isEmpty())
        return fail(SocketStatus::MissingField, name, QStringLiteral("Destination number is empty"));
    if (!m_plugin->phone()->isStackRunning())
        return fail(SocketStatus::Failure, name, QStringLiteral("Phone is not running,Please check sip  status"));
    // Taken as unsigned: a negative type counts as too large.
    const double typeValue = payload.value(QStringLiteral("call_type")).toDouble(0);
    const quint64 callType = typeValue < 0 ? quint64(-1) : static_cast<quint64>(typeValue);
    if (callType == 2) {
        const QUuid session = uuidOf(payload.value(QStringLiteral("session_uuid")));
        if (session.isNull())
            return fail(SocketStatus::Error, name, QStringLiteral("Invalid or empty session_uuid"));
        // The session answers at once; a refusal is the caller's to know.
        const QString refusal = m_plugin->sendSessionCall(session, destination.toString());
        if (!refusal.isEmpty())
            return fail(SocketStatus::Failure, name, refusal);
        return ok(name);
    }
    if (callType > 2)
        return fail(SocketStatus::Error, name, QStringLiteral("Invalid call type, Call type must be 0-2 (number)"));
    QHash<QString, QString> headers;
    const QJsonObject given = payload.value(QStringLiteral("sip_header")).toObject();
    for (auto it = given.constBegin(); it != given.constEnd(); ++it)
        headers.insert(it.key(), it.value().toVariant().toString());
    const QUuid callId = m_plugin->makeCall(destination.toString(), headers, QUuid(), callType == 0, QUuid(),
                                            payload.value(QStringLiteral("user_name")).toString());
    if (callId.isNull())
        return fail(SocketStatus::Failure, name, QStringLiteral("Failed to initiate call"));
    return ok(name, {{QStringLiteral("item_uuid"), bare(callId)}});
}

QJsonDocument CallSocketCommands::createConference(const QString &name, const QJsonObject &payload)
{
    QList<QUuid> kept;
    QJsonArray keptTexts;
    const QJsonArray given = payload.value(QStringLiteral("call_uuids")).toArray();
    for (const QJsonValue &value : given) {
        const QUuid id = uuidOf(value);
        if (!id.isNull() && m_plugin->offeredCalls().contains(id)) {
            kept.append(id);
            keptTexts.append(bare(id));
        }
    }
    QString refusal;
    const QUuid roomId = m_plugin->addConference(kept, &refusal);
    QJsonObject reply{{QStringLiteral("call_uuids"), keptTexts},
                      {QStringLiteral("created_by"),
                       payload.contains(QStringLiteral("created_by")) ? payload.value(QStringLiteral("created_by"))
                                                                      : QJsonValue(QJsonValue::Null)}};
    if (roomId.isNull())
        return fail(SocketStatus::Failure, name, refusal, reply);
    reply.insert(QStringLiteral("conference_uuid"), bare(roomId));
    return ok(name, reply);
}

QJsonDocument CallSocketCommands::memberCommand(const QString &name, const QJsonObject &payload)
{
    const QJsonObject echo{{QStringLiteral("call_uuids"), payload.value(QStringLiteral("call_uuids")).toString()},
                           {QStringLiteral("conference_uuid"),
                            payload.value(QStringLiteral("conference_uuid")).toString()}};
    const QUuid callId = uuidOf(payload.value(QStringLiteral("call_uuids")));
    const QUuid roomId = uuidOf(payload.value(QStringLiteral("conference_uuid")));
    if (callId.isNull() || roomId.isNull())
        return fail(SocketStatus::MissingField, name, QStringLiteral(" call_uuids or conference_uuid is invalid or missing "),
                    echo);
    ConferenceRoom *room = m_plugin->conference(roomId);
    if (!room)
        return fail(SocketStatus::Error, name, QStringLiteral("Requested conference room not exist"), echo);
    if (!m_plugin->offeredCalls().contains(callId))
        return fail(SocketStatus::Error, name, QStringLiteral("Call is not active or not exist"), echo);
    const bool adding = name == QLatin1String("add_call_conference");
    if (adding ? !room->addCall(callId) : !room->removeCall(callId))
        return fail(SocketStatus::Failure, name,
                    adding ? QStringLiteral("Failed to add call to conference room")
                           : QStringLiteral("Failed to remove call from conference room"),
                    echo);
    return ok(name, echo);
}

QJsonDocument CallSocketCommands::roomCommand(const QString &name, const QJsonObject &payload)
{
    const QJsonObject echo{{QStringLiteral("call_uuids"), payload.value(QStringLiteral("call_uuids")).toString()},
                           {QStringLiteral("conference_uuid"),
                            payload.value(QStringLiteral("conference_uuid")).toString()}};
    const QUuid roomId = uuidOf(payload.value(QStringLiteral("conference_uuid")));
    if (roomId.isNull())
        return fail(SocketStatus::MissingField, name, QStringLiteral("conference_uuid is invalid or missing "), echo);
    ConferenceRoom *room = m_plugin->conference(roomId);
    if (!room)
        return fail(SocketStatus::Error, name, QStringLiteral("Requested conference room not exist"), echo);
    if (name == QLatin1String("drop_call_conference"))
        m_plugin->dropConference(roomId); // released as the bus "drop" does, before the reply
    else
        m_plugin->phone()->muteMySelf(room, name == QLatin1String("mute_myself_conference"));
    return ok(name, echo);
}

QJsonDocument CallSocketCommands::callCommand(const QUuid &socketId, const QString &name, const QJsonObject &payload)
{
    const QUuid callId = uuidOf(payload.value(QStringLiteral("item_uuid")));
    if (callId.isNull())
        return fail(SocketStatus::Error, name, QStringLiteral("Invalid item_uuid"));
    Phone *phone = m_plugin->phone();
    if (name == QLatin1String("get_sipheader")) {
        const auto offered = m_plugin->offeredCalls().constFind(callId);
        if (offered == m_plugin->offeredCalls().constEnd())
            return fail(SocketStatus::Error, name,
                        QStringLiteral("Call is not exist, You can't access the sipheader if call is not available or "
                                       "its diconnectd"),
                        {{QStringLiteral("item_uuid"), bare(callId)}});
        QJsonObject headers;
        for (auto it = offered->headers.cbegin(); it != offered->headers.cend(); ++it)
            headers.insert(it.key(), it.value());
        return ok(name, {{QStringLiteral("item_uuid"), bare(callId)}, {QStringLiteral("sip_header"), headers}});
    }
    if (name == QLatin1String("accept"))
        phone->sendAcceptCall(callId);
    else if (name == QLatin1String("reject"))
        phone->sendRejectCall(callId);
    else if (name == QLatin1String("hangup"))
        phone->startHangup(callId);
    else if (name == QLatin1String("unhold"))
        phone->startUnhold(callId);
    else if (name == QLatin1String("hold"))
        phone->startHold(callId);
    else if (name == QLatin1String("mute"))
        phone->startMute(callId);
    else if (name == QLatin1String("unmute"))
        phone->startUnmute(callId);
    else
        m_plugin->blindTransferForSocket(socketId, callId,
                                         payload.value(QStringLiteral("destination_number")).toString());
    return ok(name);
}

} // namespace softphone
