#ifndef CONFERENCEROOM_H
#define CONFERENCEROOM_H

#include "qvsip.h"

#include <QList>
#include <QObject>
#include <QUuid>

// Calls of the softphone mixed together, as the controller and the plugin see
// them: the engine mixes the calls, the room's operations reach it. Deleting
// the room takes its calls out of the mix.
class ConferenceRoom : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QUuid roomId() const = 0;
    // The calls made members and not removed since.
    virtual QList<QUuid> callIds() const = 0;
    // Adds the call to the members and connects it; false when it could not be connected (yet).
    virtual bool addCall(const QUuid &callId) = 0;
    // Removes the call's first entry from the members and disconnects it.
    virtual bool removeCall(const QUuid &callId) = 0;
    // Whether a member's call is still up.
    virtual bool hasLiveCall() const = 0;
    virtual void holdAll() = 0;
    virtual void unholdAll() = 0;
    // Mutes or unmutes the agent's microphone in every member call.
    virtual void muteMySelf(bool mute) = 0;

signals:
    void logMessage(QvSIP::ELogLevel level, QString writtenBy, QString message);
    // Every member's call has ended: the room has nothing left to mix.
    void callsEnded(QUuid roomId);
};

#endif // CONFERENCEROOM_H
