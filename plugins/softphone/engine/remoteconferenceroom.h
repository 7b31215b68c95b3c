#ifndef REMOTECONFERENCEROOM_H
#define REMOTECONFERENCEROOM_H

#include "conferenceroom.h"

#include <QPointer>
#include <QUuid>

namespace softphone {

class RemoteSipEngine;

// A conference room mixed by the engine's worker: its operations cross the
// channel to the room there; deleting it closes that room.
class RemoteConferenceRoom : public ConferenceRoom
{
    Q_OBJECT
public:
    RemoteConferenceRoom(const QUuid &roomId, const QList<QUuid> &callIds, RemoteSipEngine *engine, QObject *parent);

    QUuid roomId() const override { return m_roomId; }
    QList<QUuid> callIds() const override { return m_callIds; }
    bool addCall(const QUuid &callId) override;
    bool removeCall(const QUuid &callId) override;
    bool hasLiveCall() const override;
    void holdAll() override;
    void unholdAll() override;
    void muteMySelf(bool mute) override;

    // For the engine: a log line of the room in the worker.
    void reportLog(QvSIP::ELogLevel level, const QString &writtenBy, const QString &message);
    // For the engine: the worker that mixed the room has ended, and the room's calls with it.
    void engineLost();

private:
    QUuid m_roomId;
    // The members as asked for here; a call that ended stays listed, it
    // reports nothing more.
    QList<QUuid> m_callIds;
    QPointer<RemoteSipEngine> m_engine;
};

} // namespace softphone

#endif // REMOTECONFERENCEROOM_H
