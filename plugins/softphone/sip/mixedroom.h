#ifndef MIXEDROOM_H
#define MIXEDROOM_H

#include "conferenceroom.h"
#include "logtag.h"
#include "qvsip.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

// Calls of the softphone mixed together: every member hears every other
// member, and the agent hears and speaks to all of them. The room follows its
// members' call and media states: a member that ends leaves it, one that is
// muted is left as it is, one held takes the agent out of the mix (the others
// go on hearing each other), one whose audio becomes active joins the mix and
// brings the agent back. A room left with one call in the mix gives it back to the agent as
// an ordinary call. Deleting the room takes its calls out of the mix.
namespace softphone {

class MixedRoom : public ConferenceRoom
{
    Q_OBJECT
public:
    // Created by QvSIP::conferenceCall; the calls join in order.
    MixedRoom(const QList<QUuid> &callIds, QvSIP *engine, QObject *parent, const QUuid &roomId);
    ~MixedRoom() override;

    QUuid roomId() const override { return m_roomId; }
    QList<QUuid> callIds() const override { return m_members; }
    bool addCall(const QUuid &callId) override;
    bool removeCall(const QUuid &callId) override;
    bool hasLiveCall() const override;
    void holdAll() override;
    void unholdAll() override;
    void muteMySelf(bool mute) override;
    // Takes a held member off hold into the mix when another member is live;
    // false when there is none to mix with (or the stack refused).
    bool resumeIntoMix(CVoCall *call);

public slots:
    void callStateChanged(QUuid callId, QvSIP::ECallState callState, QString remarks, uint sipcode);
    void mediaStateChanged(QUuid callId, QvSIP::EMediaState mediaState, QString remarks);

private:
    enum class Direction { Connect, Disconnect };
    bool connectCall(const QUuid &source);
    bool disconnectCall(const QUuid &source);
    bool rewire(const QUuid &source, Direction direction);
    bool mix(CVoCall *source, CVoCall *sink, bool connecting, QString &reason);
    void releaseLoneCall();
    // Takes the call out of the room's mix, if it is in it.
    void leaveMix(CVoCall *call);
    CVoCall *findCall(const QUuid &callId) const;
    // Whether the call is active and not on hold, as a source or sink must be.
    static bool isLive(const CVoCall *call);
    QString describe(const CVoCall *call, const QUuid &callId) const;
    QString describePair(const CVoCall *source, const QUuid &sourceId, const CVoCall *sink, const QUuid &sinkId) const;
    LogTag m_log;
    QUuid m_roomId;
    QList<QUuid> m_members;
    QPointer<QvSIP> m_engine;
};

} // namespace softphone

#endif // MIXEDROOM_H
