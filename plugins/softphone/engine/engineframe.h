#ifndef ENGINEFRAME_H
#define ENGINEFRAME_H

#include <QByteArray>
#include <QList>
#include <QVariantList>

namespace softphone {

// One message between the softphone and the worker process that runs its SIP
// engine: an operation and its answer, a report of the engine, a question of
// the engine's transfer rule and its answer, or a sign of life. Written as its
// length, then a QDataStream of its fields.
struct EngineFrame
{
    enum Kind : quint8 { Request = 1, Reply, Report, RuleAsk, RuleAnswer, Ping, Pong };

    Kind kind = Request;
    // Pairs an answer with its question.
    quint32 serial = 0;
    // The operation or report (EngineWords).
    quint16 code = 0;
    QVariantList args;

    QByteArray encode() const;
    // Moves the whole frames at the front of `buffer` to `frames`; false when
    // the stream holds something that is no frame (the channel is then lost).
    static bool take(QByteArray &buffer, QList<EngineFrame> &frames);

    // Far more than any operation or report carries.
    static constexpr quint32 MaxBytes = 16 * 1024 * 1024;
};

} // namespace softphone

#endif // ENGINEFRAME_H
