#include "mixedroom.h"

#include "sipwords.h"

#include <algorithm>

namespace {

QString shortId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).section(QLatin1Char('-'), 0, 0);
}

// The texts of connecting and disconnecting, which differ only in their words.
struct RewireTexts
{
    const char *sourceDead;
    const char *sourceNotLive;
    const char *sourceNoMedia;
    const char *sinkDead;
    const char *sinkNotLive;
    const char *sinkNoMedia;
    const char *working;
    const char *done;
    const char *failed;
};

const RewireTexts ConnectTexts{
    "Source call is dead & nullptr, failed connect , Source call ID : %1  Room ID: %2",
    "Source call is not ACTIVE or maybe on hold, failed connect ,  ",
    "Source call media is nullptr, failed connect ,  ",
    "Sink call is dead & nullptr, failed connect , Sink call ID : %1  Room ID: %2",
    "Sink call media is not ACTIVE or maybe on hold, failed connect , ",
    "Sink call media is nullptr, failed connect , ",
    "CONNECTING !!, ",
    "CONNECTED !!, ",
    "Error in connecting calls !!, error catch ",
};

const RewireTexts DisconnectTexts{
    "Source call is dead & nullptr, failed disconnect , Source call ID : %1  Room ID: %2",
    "Source call is not ACTIVE or maybe on hold, failed disconnect , ",
    "Source call media is nullptr, failed disconnect , ",
    "Sink call is dead & nullptr, failed disconnect , Sink call ID : %1  Room ID: %2",
    "Sink call media is not ACTIVE or maybe on hold, failed disconnect , ",
    "Sink call media is nullptr, failed disconnect , ",
    "Disconnecting !!, ",
    "Disconnected !!, ",
    "Error in disconnecting calls !!, error catch ",
};

} // namespace

namespace softphone {

MixedRoom::MixedRoom(const QList<QUuid> &callIds, QvSIP *engine, QObject *parent, const QUuid &roomId)
    : ConferenceRoom(parent)
    , m_log(QLatin1String(SipWords::WriterConferenceRoom),
            [this](LogLevel::Level level, const QString &writtenBy, const QString &message) {
                emit logMessage(QvSIP::ELogLevel(level), writtenBy, message);
            })
    , m_roomId(roomId)
    , m_engine(engine)
{
    connect(engine, &QvSIP::callStateChanged, this, &MixedRoom::callStateChanged, Qt::QueuedConnection);
    connect(engine, &QvSIP::mediaStateChanged, this, &MixedRoom::mediaStateChanged, Qt::QueuedConnection);
    for (const QUuid &callId : callIds)
        addCall(callId);
}

// Every member leaves the mix, the last one too: left inside the stack's
// conference, a call could not be held and would be heard only in bursts.
MixedRoom::~MixedRoom()
{
    while (!m_members.isEmpty()) {
        const QUuid callId = m_members.first();
        m_log.debug(QStringLiteral("Request to remove call from conference room, Call ID : ") + shortId(callId)
                + QStringLiteral(" Room ID: ") + shortId(m_roomId));
        m_members.removeFirst();
        disconnectCall(callId);
        if (CVoCall *call = findCall(callId))
            leaveMix(call);
    }
    m_log.trace(QStringLiteral("Closing conference room, Room ID:") + shortId(m_roomId));
    if (m_engine)
        m_engine->closeRoom(m_roomId);
}

CVoCall *MixedRoom::findCall(const QUuid &callId) const
{
    return m_engine ? m_engine->findCall(callId) : nullptr;
}

// Muted, a call still hears the room and is heard in it.
bool MixedRoom::isLive(const CVoCall *call)
{
    return (call->mediaState() == QvSIP::ACTIVE || call->mediaState() == QvSIP::NO_MEDIA) && !call->isOnHold();
}

QString MixedRoom::describe(const CVoCall *call, const QUuid &callId) const
{
    return QStringLiteral(" Source call ID : %1 ( %2 ) Room ID: %3")
        .arg(shortId(callId), call->remoteUri(), shortId(m_roomId));
}

QString MixedRoom::describePair(const CVoCall *source, const QUuid &sourceId, const CVoCall *sink,
                                     const QUuid &sinkId) const
{
    return QStringLiteral(" Connecting calls : %1 ( %2 ) <----> %3 ( %4 ), Room ID: %5")
        .arg(shortId(sourceId), source->remoteUri(), shortId(sinkId), sink->remoteUri(), shortId(m_roomId));
}

bool MixedRoom::addCall(const QUuid &callId)
{
    m_log.debug(QStringLiteral("Request to add call to conference room, Call ID : ") + shortId(callId)
            + QStringLiteral(" Room ID: ") + shortId(m_roomId));
    m_members.append(callId);
    return connectCall(callId);
}

bool MixedRoom::removeCall(const QUuid &callId)
{
    m_log.debug(QStringLiteral("Request to remove call from conference room, Call ID : ") + shortId(callId)
            + QStringLiteral(" Room ID: ") + shortId(m_roomId));
    m_members.removeOne(callId);
    return disconnectCall(callId);
}

bool MixedRoom::connectCall(const QUuid &source)
{
    return rewire(source, Direction::Connect);
}

bool MixedRoom::disconnectCall(const QUuid &source)
{
    return rewire(source, Direction::Disconnect);
}

// Connects the source with every live member in both directions, or
// disconnects it from them. The stack mixes a room as a whole: a call is in
// the room's mix or not, so connecting a pair puts both calls into the mix and
// disconnecting takes the source out of it.
bool MixedRoom::rewire(const QUuid &source, Direction direction)
{
    const bool connecting = direction == Direction::Connect;
    const RewireTexts &texts = connecting ? ConnectTexts : DisconnectTexts;
    CVoCall *sourceCall = findCall(source);
    if (!sourceCall) {
        m_log.trace(QString::fromLatin1(texts.sourceDead).arg(shortId(source), shortId(m_roomId)));
        return false;
    }
    const QString sourceText = describe(sourceCall, source);
    if (!isLive(sourceCall)) {
        m_log.trace(QLatin1String(texts.sourceNotLive) + sourceText);
        return false;
    }
    m_log.trace(QStringLiteral("Source call is ACTIVE & Not on hold, ") + sourceText);
    const auto hasMedia = [connecting](const CVoCall *call) {
        return connecting ? call->hasAudioMedia() : call->audioConnected();
    };
    if (!hasMedia(sourceCall)) {
        m_log.trace(QLatin1String(texts.sourceNoMedia) + sourceText);
        return false;
    }
    for (const QUuid &sink : qAsConst(m_members)) {
        if (sink == source)
            continue;
        CVoCall *sinkCall = findCall(sink);
        if (!sinkCall) {
            m_log.trace(QString::fromLatin1(texts.sinkDead).arg(shortId(sink), shortId(m_roomId)));
            continue;
        }
        const QString pairText = describePair(sourceCall, source, sinkCall, sink);
        if (!isLive(sinkCall)) {
            m_log.trace(QLatin1String(texts.sinkNotLive) + pairText);
            continue;
        }
        m_log.trace(QStringLiteral("Sink call is ACTIVE & Not on hold, ") + pairText);
        if (!hasMedia(sinkCall)) {
            m_log.trace(QLatin1String(texts.sinkNoMedia) + pairText);
            continue;
        }
        m_log.trace(QLatin1String(texts.working) + pairText);
        QString reason;
        if (!mix(sourceCall, sinkCall, connecting, reason)) {
            m_log.error(QLatin1String(texts.failed) + pairText + QStringLiteral(" , err.reason : ") + reason);
            continue;
        }
        // The pair is mixed once the stack has both calls' answers; their
        // next media reports connect them again.
        if (connecting && (sourceCall->isReinviting() || sinkCall->isReinviting())) {
            m_log.trace(QStringLiteral("Waiting for the calls' re-INVITEs, ") + pairText);
            continue;
        }
        m_log.trace(QLatin1String(texts.done) + pairText);
    }
    return true;
}

bool MixedRoom::mix(CVoCall *source, CVoCall *sink, bool connecting, QString &reason)
{
    if (!m_engine) {
        reason = QStringLiteral("the SIP engine is gone");
        return false;
    }
    if (!connecting)
        return m_engine->leaveRoom(m_roomId, source, reason);
    return m_engine->joinRoom(m_roomId, source, reason) && m_engine->joinRoom(m_roomId, sink, reason);
}

// Resumed on its own, the call would take the sound device from the live
// member (the stack holds it) and the mix would start from clashing
// re-INVITEs; joined while held, it is resumed by the stack into the mix.
bool MixedRoom::resumeIntoMix(CVoCall *call)
{
    if (!m_engine || !m_members.contains(call->id()))
        return false;
    for (const QUuid &member : qAsConst(m_members)) {
        CVoCall *partner = member == call->id() ? nullptr : findCall(member);
        if (!partner || !isLive(partner) || !partner->hasAudioMedia())
            continue;
        const QString pairText = describePair(call, call->id(), partner, member);
        QString reason;
        if (m_engine->joinRoom(m_roomId, partner, reason) && m_engine->joinRoom(m_roomId, call, reason)) {
            m_log.trace(QStringLiteral("Resumed into the mix, ") + pairText);
            return true;
        }
        m_log.error(QStringLiteral("Failed to resume into the mix, ") + pairText + QStringLiteral(" , err.reason : ")
                    + reason);
        return false;
    }
    return false;
}

void MixedRoom::callStateChanged(QUuid callId, QvSIP::ECallState callState, QString, uint)
{
    if (callState != QvSIP::DISCONNECTED || !m_members.contains(callId))
        return;
    m_log.trace(QStringLiteral("call is removed from conference duto call disconnected, Room ID:")
            + shortId(m_roomId) + QStringLiteral(" CallID's : ") + shortId(callId));
    m_members.removeOne(callId);
    if (m_members.isEmpty()) {
        emit callsEnded(m_roomId);
        return;
    }
    releaseLoneCall();
}

// A mix of one call is no conference: the call goes back to the agent as an
// ordinary call, which holds and resumes and carries the agent's voice alone.
void MixedRoom::releaseLoneCall()
{
    CVoCall *lone = nullptr;
    for (const QUuid &member : qAsConst(m_members)) {
        CVoCall *call = findCall(member);
        if (!call || !call->isMixed())
            continue;
        if (lone)
            return;
        lone = call;
    }
    if (!lone)
        return;
    m_log.trace(QStringLiteral("One call left in the mix, it goes back to the agent,") + describe(lone, lone->id()));
    leaveMix(lone);
}

void MixedRoom::leaveMix(CVoCall *call)
{
    QString reason;
    if (!call->isMixed() || !m_engine || m_engine->leaveRoom(m_roomId, call, reason))
        return;
    m_log.error(QStringLiteral("Failed to take the call out of the mix,") + describe(call, call->id())
                + QStringLiteral(" , err.reason : ") + reason);
}

void MixedRoom::mediaStateChanged(QUuid callId, QvSIP::EMediaState mediaState, QString)
{
    if (!m_members.contains(callId))
        return;
    // Reports reach the room queued: one the call has since moved on from
    // (a hold taken back at once) is followed by the call's own, and acted
    // on it would take a live call out of the mix.
    const CVoCall *reported = findCall(callId);
    if (reported && reported->mediaState() != mediaState)
        return;
    m_log.debug(QStringLiteral("Media state changed for call id,") + shortId(callId)
            + QStringLiteral(" Rewiring the conference room, Room ID: ") + shortId(m_roomId));
    if (mediaState != QvSIP::ACTIVE && mediaState != QvSIP::NO_MEDIA) {
        disconnectCall(callId);
        return;
    }
    connectCall(callId);
    // A member taken off hold brings the agent back, after a call that joined
    // meanwhile is mixed: the stack would hold that call for the agent otherwise.
    CVoCall *call = findCall(callId);
    if (call && call->isMixed() && !call->isOnHold())
        call->enterMix();
}

bool MixedRoom::hasLiveCall() const
{
    return std::any_of(m_members.cbegin(), m_members.cend(), [this](const QUuid &member) {
        const CVoCall *call = findCall(member);
        return call && call->isAlive();
    });
}

void MixedRoom::holdAll()
{
    m_log.debug(QStringLiteral("Trying to put all calls on hold, Room ID:") + shortId(m_roomId));
    const QList<QUuid> members = m_members;
    for (const QUuid &callId : members) {
        const CVoCall *call = findCall(callId);
        if (!call)
            continue;
        if (call->isOnHold()) {
            m_log.debug(QStringLiteral("Call ") + shortId(callId)
                    + QStringLiteral(" already on hold,No action required  Room ID:") + shortId(m_roomId));
            continue;
        }
        m_log.debug(QStringLiteral("Putting call ") + shortId(callId) + QStringLiteral(" on hold , Room ID:")
                + shortId(m_roomId));
        m_engine->holdCall(callId);
    }
}

void MixedRoom::unholdAll()
{
    m_log.debug(QStringLiteral("Trying to remove call from hold, Room ID:") + shortId(m_roomId));
    const QList<QUuid> members = m_members;
    for (const QUuid &callId : members) {
        const CVoCall *call = findCall(callId);
        if (!call)
            continue;
        if (!call->isOnHold()) {
            m_log.debug(QStringLiteral("Call ") + shortId(callId)
                    + QStringLiteral(" is not on hold, No action required  Room ID:") + shortId(m_roomId));
            continue;
        }
        m_log.debug(QStringLiteral("Removing call ") + shortId(callId) + QStringLiteral(" from hold , Room ID:")
                + shortId(m_roomId));
        m_engine->unholdCall(callId);
    }
}

void MixedRoom::muteMySelf(bool mute)
{
    const QList<QUuid> members = m_members;
    for (const QUuid &callId : members) {
        const CVoCall *call = findCall(callId);
        if (!call)
            continue;
        const bool active = call->mediaState() == QvSIP::ACTIVE;
        if (mute && active) {
            m_engine->muteCall(callId);
        } else if (mute) {
            m_log.debug(QStringLiteral("Failed to mute call in conference room, Call ID:") + shortId(callId));
        } else if (active) {
            m_log.debug(QStringLiteral("Failed to unmute call in conference room, Call ID:") + shortId(callId));
        } else {
            m_engine->unmuteCall(callId);
        }
    }
}

} // namespace softphone
