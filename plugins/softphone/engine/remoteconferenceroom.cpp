/*
 * Passes each room operation to RemoteSipEngine with the room id in front. Queries wait for the
 * worker's reply, and the other operations are posted without one. Once the engine is gone or
 * engineLost() has run, queries return false and posts do nothing.
 */
#include "remoteconferenceroom.h"

#include "remotesipengine.h"

namespace softphone {

RemoteConferenceRoom::RemoteConferenceRoom(const QUuid &roomId, const QList<QUuid> &callIds, RemoteSipEngine *engine,
                                           QObject *parent)
    : ConferenceRoom(parent)
    , m_roomId(roomId)
    , m_callIds(callIds)
    , m_engine(engine)
{
}

bool RemoteConferenceRoom::addCall(const QUuid &callId)
{
    m_callIds.append(callId);
    // The id is listed here before the worker is asked, and stays listed even when the answer is
    // false.
    return m_engine && m_engine->roomRequest(EngineWords::RoomAddCall, m_roomId, {callId}).value(0).toBool();
}

bool RemoteConferenceRoom::removeCall(const QUuid &callId)
{
    m_callIds.removeOne(callId);
    return m_engine && m_engine->roomRequest(EngineWords::RoomRemoveCall, m_roomId, {callId}).value(0).toBool();
}

bool RemoteConferenceRoom::hasLiveCall() const
{
    return m_engine && m_engine->roomRequest(EngineWords::RoomHasLiveCall, m_roomId).value(0).toBool();
}

void RemoteConferenceRoom::holdAll()
{
    if (m_engine)
        m_engine->roomPost(EngineWords::RoomHoldAll, m_roomId);
}

void RemoteConferenceRoom::unholdAll()
{
    if (m_engine)
        m_engine->roomPost(EngineWords::RoomUnholdAll, m_roomId);
}

void RemoteConferenceRoom::muteMySelf(bool mute)
{
    if (m_engine)
        m_engine->roomPost(EngineWords::RoomMuteMySelf, m_roomId, {mute});
}

void RemoteConferenceRoom::reportLog(QvSIP::ELogLevel level, const QString &writtenBy, const QString &message)
{
    emit logMessage(level, writtenBy, message);
}

void RemoteConferenceRoom::engineLost()
{
    m_engine = nullptr;
    // Reported as if the worker had ended the room's calls; after this the room reaches no engine.
    emit callsEnded(m_roomId);
}

} // namespace softphone
