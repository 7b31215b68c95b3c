#ifndef ENGINEVALUES_H
#define ENGINEVALUES_H

#include "cvoaccount.h"
#include "cvocall.h"

#include <QList>
#include <QUuid>
#include <QVariant>

namespace softphone {

// The engine's own value types as plain variants for the channel to its
// worker, and back.
namespace EngineValues {

QVariant fromHeaders(const SipHeader &headers);
SipHeader toHeaders(const QVariant &value);
QVariant fromStats(const CVoCall::CallStats &stats);
CVoCall::CallStats toStats(const QVariant &value);
QVariant fromAudioState(const CVoAccount::AudioState &state);
CVoAccount::AudioState toAudioState(const QVariant &value);
QVariant fromIds(const QList<QUuid> &ids);
QList<QUuid> toIds(const QVariant &value);

} // namespace EngineValues

} // namespace softphone

#endif // ENGINEVALUES_H
