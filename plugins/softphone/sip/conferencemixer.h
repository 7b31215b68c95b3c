#ifndef CONFERENCEMIXER_H
#define CONFERENCEMIXER_H

#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CVoCall;

namespace linphone {
class Conference;
class Core;
}

namespace softphone {

// The conference rooms' mixes: one local conference of the stack per mixing
// room, made when its first two calls meet. The agent takes part in it, and
// the agent's voice can be in one mix only: while a room mixes, another
// room's calls are not mixed.
class ConferenceMixer
{
public:
    // The engine's calls mixed in a conference, but one.
    using MixedCalls = std::function<std::vector<CVoCall *>(const std::shared_ptr<linphone::Conference> &conference,
                                                            const CVoCall *except)>;

    ConferenceMixer(std::shared_ptr<linphone::Core> core, MixedCalls mixedCalls);

    // Puts the call into the room's mix; `accountHost` is the host of the
    // domain of the account that holds it (empty: unknown). False with
    // `reason` when refused.
    bool join(const QUuid &roomId, CVoCall *call, const QString &accountHost, QString &reason);
    // Takes the call out of the room's mix; the calls that would be left
    // alone in it come out too, in `stranded`, for the engine to hold.
    bool leave(const QUuid &roomId, CVoCall *call, std::vector<CVoCall *> &stranded, QString &reason);
    void close(const QUuid &roomId);
    // Ends every mix with all its calls at once.
    void endAll();
    void clear();

private:
    static void endEmpty(const std::shared_ptr<linphone::Conference> &conference);

    std::shared_ptr<linphone::Core> m_core;
    MixedCalls m_mixedCalls;
    std::map<QUuid, std::shared_ptr<linphone::Conference>> m_rooms;
};

} // namespace softphone

#endif // CONFERENCEMIXER_H
