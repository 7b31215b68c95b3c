/*
 * Turns the engine's headers, call statistics, audio states and id lists into QVariant hashes and
 * fixed-order lists for EngineFrame args, and back. Each from/to pair must keep the same field
 * order; the to-functions fall back to default values when the variant has the wrong shape.
 */
#include "enginevalues.h"

#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

namespace softphone {

namespace EngineValues {

QVariant fromHeaders(const SipHeader &headers)
{
    QVariantHash hash;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        hash.insert(it.key(), it.value());
    return hash;
}

SipHeader toHeaders(const QVariant &value)
{
    SipHeader headers;
    const QVariantHash hash = value.toHash();
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        headers.insert(it.key(), it.value().toString());
    return headers;
}

QVariant fromStats(const CVoCall::CallStats &stats)
{
    // The position of each field is the wire format. toStats reads the fields back by index, so a
    // field added here needs the same index there and a new count in place of 13.
    return QVariantList{stats.valid,        stats.txbps,        stats.rxbps,        stats.txPkt,
                        stats.rxPkt,        stats.txPayload,    stats.rxPayload,    stats.txLossRate,
                        stats.rxLossRate,   stats.txJitterMean, stats.rxJitterMean, stats.rttMean,
                        stats.codecInUse};
}

CVoCall::CallStats toStats(const QVariant &value)
{
    const QVariantList list = value.toList();
    CVoCall::CallStats stats;
    // A list of any other length, including the empty answer of a request that failed, yields a
    // default-constructed stats value.
    if (list.size() != 13)
        return stats;
    stats.valid = list.at(0).toBool();
    stats.txbps = list.at(1).toString();
    stats.rxbps = list.at(2).toString();
    stats.txPkt = list.at(3).toUInt();
    stats.rxPkt = list.at(4).toUInt();
    stats.txPayload = list.at(5).toUInt();
    stats.rxPayload = list.at(6).toUInt();
    stats.txLossRate = list.at(7).toDouble();
    stats.rxLossRate = list.at(8).toDouble();
    stats.txJitterMean = list.at(9).toUInt();
    stats.rxJitterMean = list.at(10).toUInt();
    stats.rttMean = list.at(11).toUInt();
    stats.codecInUse = list.at(12).toString();
    return stats;
}

QVariant fromAudioState(const CVoAccount::AudioState &state)
{
    return QVariantList{state.callFound, state.success,  state.playing, state.message,
                        state.position,  state.length,   state.file};
}

CVoAccount::AudioState toAudioState(const QVariant &value)
{
    const QVariantList list = value.toList();
    CVoAccount::AudioState state;
    // An empty answer, as request() gives when the worker is down or silent, becomes a state with
    // this message and default flags.
    if (list.size() != 7) {
        state.message = QStringLiteral("the phone engine did not answer");
        return state;
    }
    state.callFound = list.at(0).toBool();
    state.success = list.at(1).toBool();
    state.playing = list.at(2).toBool();
    state.message = list.at(3).toString();
    state.position = list.at(4).toUInt();
    state.length = list.at(5).toUInt();
    state.file = list.at(6).toString();
    return state;
}

QVariant fromIds(const QList<QUuid> &ids)
{
    QVariantList list;
    for (const QUuid &id : ids)
        list.append(id);
    return list;
}

// Entries that do not convert become null QUuids in place rather than being dropped, so positions
// match the input list.
QList<QUuid> toIds(const QVariant &value)
{
    QList<QUuid> ids;
    const QVariantList list = value.toList();
    for (const QVariant &id : list)
        ids.append(id.toUuid());
    return ids;
}

} // namespace EngineValues

} // namespace softphone
