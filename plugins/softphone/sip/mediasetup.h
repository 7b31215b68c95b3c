#ifndef MEDIASETUP_H
#define MEDIASETUP_H

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct EngineError;

namespace linphone {
class Core;
}

namespace softphone {

// The sound devices and audio codecs of the stack's core: devices by the
// stack's unique ids (one list serves capture and playback), codecs as
// "mime/rate/channels".
class MediaSetup
{
public:
    using ErrorLine = std::function<void(const QString &message)>;

    explicit MediaSetup(std::shared_ptr<linphone::Core> core);

    QStringList deviceIds() const;
    // Selects the device at `index` for capture or playback; a device the
    // sound library cannot use for that is refused.
    bool selectDevice(int index, bool capture, EngineError &error);

    QStringList codecs() const;
    // Offers the listed codecs in that order, enabled, and disables every
    // other; each codec that cannot be offered is reported to `errorLine`.
    // Returns the summary of what is offered.
    QString setCodecs(const QStringList &order, const ErrorLine &errorLine);

private:
    std::shared_ptr<linphone::Core> m_core;
};

} // namespace softphone

#endif // MEDIASETUP_H
