#ifndef ENGINEHOST_H
#define ENGINEHOST_H

#include "engineframe.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

class ConferenceRoom;
class QvSIP;

namespace softphone {

class EngineChannel;

// The worker's side of the channel: runs each operation the softphone sends
// on the engine, answers it when asked, and sends the engine's reports back
// in the order they were emitted.
class EngineHost : public QObject
{
    Q_OBJECT
public:
    EngineHost(QvSIP *engine, EngineChannel *channel, QObject *parent = nullptr);

    // Tells the softphone the worker is up.
    void greet();

    static constexpr int RuleAnswerMs = 5000;

private:
    void onFramesArrived();
    void runFrames();
    void run(const EngineFrame &frame);
    QVariantList perform(quint16 op, const QVariantList &args);
    QVariantList performRoom(quint16 op, const QVariantList &args);
    void relayReports();
    void relayRoom(ConferenceRoom *room);
    void report(quint16 code, const QVariantList &args);
    bool askRule(QString &number);
    void holdAway(const QVariantList &entries);

    QvSIP *m_engine;
    EngineChannel *m_channel;
    QHash<QUuid, QPointer<ConferenceRoom>> m_rooms;
    // Frames read while the engine waited for the rule's answer.
    QList<EngineFrame> m_waiting;
    bool m_asking = false;
    quint32 m_serial = 0;
};

} // namespace softphone

#endif // ENGINEHOST_H
