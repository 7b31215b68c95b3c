#ifndef REGISTEREDAGENT_H
#define REGISTEREDAGENT_H

#include "cvocall.h"

#include <QString>
#include <QUuid>
#include <QVariantList>

class QSignalSpy;
class QvSIP;
class SipPeerCore;

namespace RegisteredAgent {

// Starts `engine` on a free port and registers the agent "agent1" of `domain`
// at the registrar `proxy`: the account id once the registrar accepted it,
// else a null id.
QUuid start(QvSIP *engine, const QString &proxy, const QString &domain);
// As start(), over TCP when `tcp` (else UDP), with the stack's timers short,
// on a port it tries again with while the one chosen was taken meanwhile;
// the port in `port`.
QUuid startOn(QvSIP *engine, bool tcp, const QString &proxy, const QString &domain, quint16 &port);
// "agent1" of `domain` registered at `proxy` by the running `engine`: the
// account id once the registrar accepted it, else a null id.
QUuid registered(QvSIP *engine, const QString &proxy, const QString &domain);

// The last report about `callId` in a spy on one of the engine's call signals
// (the call id first), or an empty list.
QVariantList lastOf(const QSignalSpy &spy, const QUuid &callId);

// A call of the agent's `account` to `user`, answered by `peer`: its id once
// the engine reports its audio active in `media` (a spy on mediaStateChanged),
// else a null id.
QUuid answeredCall(QvSIP *engine, const QUuid &account, SipPeerCore *peer, const QString &user,
                   const QSignalSpy &media, const SipHeader &headers = {});

} // namespace RegisteredAgent

#endif // REGISTEREDAGENT_H
