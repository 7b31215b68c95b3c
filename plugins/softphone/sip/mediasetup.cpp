/*
 * Wraps the stack's core for sound-device and audio-codec control. Devices are listed and chosen
 * by the core's string ids. Codecs are named by codecId and reordered by rebuilding the core's
 * payload list. selectDevice checks a device against the sound library's card list before setting
 * it for one direction, so a refused device leaves the earlier choice in place. setCodecs walks
 * the requested order, enables and moves out each match, disables the rest, and hands the whole
 * rebuilt list back to the core, whose order becomes the offer order.
 */
#include "mediasetup.h"

#include "engineerror.h"
#include "sipwords.h"

#include <linphone++/linphone.hh>
#include <linphone/core.h>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/mssndcard.h>

#include <algorithm>
#include <list>

namespace softphone {

namespace {

// A codec as "mime/rate/channels".
QString codecId(const std::shared_ptr<linphone::PayloadType> &payload)
{
    // The rate part comes from SipWords::nominalClockRate given the mime type, not straight from
    // the payload; codecs() and setCodecs both build ids here, so the ids a caller reads back are
    // the ones setCodecs matches.
    const QString mime = QString::fromStdString(payload->getMimeType());
    return QStringLiteral("%1/%2/%3")
        .arg(mime)
        .arg(SipWords::nominalClockRate(mime, payload->getClockRate()))
        .arg(payload->getChannels());
}

// What the sound library found the device able to do. The stack's own device
// object leaves its capabilities unset when that is nothing (ALSA's default
// with no card behind it), so they would differ from build to build.
bool soundCardCan(const std::shared_ptr<linphone::Core> &core, const std::string &deviceId, bool capture)
{
    // Without a factory or card manager there is no card to ask, and the device counts as unable.
    MSFactory *factory = linphone_core_get_ms_factory(core->cPtr());
    MSSndCardManager *cards = factory ? ms_factory_get_snd_card_manager(factory) : nullptr;
    if (!cards)
        return false;
    // Only the bit of the asked direction is tested: a card with both bits passes either check.
    const unsigned int wanted = capture ? MS_SND_CARD_CAP_CAPTURE : MS_SND_CARD_CAP_PLAYBACK;
    for (const MSList *item = ms_snd_card_manager_get_list(cards); item; item = item->next) {
        const auto *card = static_cast<const MSSndCard *>(item->data);
        // The core's device id is compared with each card's string id; the first card that matches
        // decides.
        if (deviceId == ms_snd_card_get_string_id(card))
            return (ms_snd_card_get_capabilities(card) & wanted) != 0;
    }
    // A device id that no card carries is refused.
    return false;
}

} // namespace

MediaSetup::MediaSetup(std::shared_ptr<linphone::Core> core)
    : m_core(std::move(core))
{
}

QStringList MediaSetup::deviceIds() const
{
    QStringList ids;
    // One list for both directions; the positions here are the indexes selectDevice takes.
    for (const auto &device : m_core->getExtendedAudioDevices())
        ids.append(QString::fromStdString(device->getId()));
    return ids;
}

bool MediaSetup::selectDevice(int index, bool capture, EngineError &error)
{
    const QString title = capture ? QStringLiteral("setCaptureDev") : QStringLiteral("setPlaybackDev");
    const auto devices = m_core->getExtendedAudioDevices();
    // The index is checked against the list fetched here, not the one deviceIds returned. With 3
    // devices, index 3 fails as "no sound device at index 3 of 3".
    if (index < 0 || index >= int(devices.size())) {
        error = {title, QStringLiteral("no sound device at index %1 of %2").arg(index).arg(devices.size()), -1};
        return false;
    }
    // The list is walked from its front with std::next rather than indexed.
    const auto device = *std::next(devices.begin(), index);
    if (!soundCardCan(m_core, device->getId(), capture)) {
        error = {title,
                 QStringLiteral("%1 cannot %2").arg(QString::fromStdString(device->getId()),
                                                    capture ? QStringLiteral("capture") : QStringLiteral("play")),
                 -1};
        return false;
    }
    // Both the default and the current device of the chosen direction are set to the same device.
    if (capture) {
        m_core->setDefaultInputAudioDevice(device);
        m_core->setInputAudioDevice(device);
    } else {
        m_core->setDefaultOutputAudioDevice(device);
        m_core->setOutputAudioDevice(device);
    }
    return true;
}

QStringList MediaSetup::codecs() const
{
    QStringList ids;
    for (const auto &payload : m_core->getAudioPayloadTypes())
        ids.append(codecId(payload));
    return ids;
}

// The stack offers its enabled codecs in list order: the listed ones go first,
// enabled, in the given order; every other one follows, disabled.
QString MediaSetup::setCodecs(const QStringList &order, const ErrorLine &errorLine)
{
    // Matches are moved out of remaining, so an id named twice in order finds nothing the second
    // time and is reported as missing.
    auto remaining = m_core->getAudioPayloadTypes();
    std::list<std::shared_ptr<linphone::PayloadType>> offered;
    QString summary;
    // Priority counts down once per entry, failed ones included: for order A, B, C, A gets 3, B 2
    // and C 1, even when B fails.
    int priority = order.size();
    for (const QString &id : order) {
        const auto found = std::find_if(remaining.begin(), remaining.end(),
                                        [&id](const auto &payload) { return codecId(payload) == id; });
        // A non-zero result of enable counts as failure; the codec then stays in remaining and
        // ends up disabled with the others.
        if (found == remaining.end() || (*found)->enable(true) != 0) {
            const QString reason = found == remaining.end() ? QStringLiteral("the stack has no such codec")
                                                            : QStringLiteral("the stack cannot enable it");
            errorLine(QStringLiteral("Failed to set codec:") + id + QStringLiteral(" ,Priority") + QString::number(priority)
                      + QStringLiteral(",Error") + reason);
            --priority;
            continue;
        }
        offered.push_back(*found);
        remaining.erase(found);
        summary += id + QStringLiteral(" (Priority : ") + QString::number(priority) + QStringLiteral("), ");
        --priority;
    }
    // Codecs not named are disabled but still appended after the named ones, so the core keeps its
    // whole list.
    for (const auto &payload : remaining) {
        if (payload->enable(false) != 0)
            errorLine(QStringLiteral("Failed to clear codec ") + codecId(payload));
        offered.push_back(payload);
    }
    // The rebuilt list replaces the core's list in one call; the summary keeps a trailing ", "
    // after its last entry.
    m_core->setAudioPayloadTypes(offered);
    return summary;
}

} // namespace softphone
