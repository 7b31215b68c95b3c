#ifndef ENGINECHANNEL_H
#define ENGINECHANNEL_H

#include "engineframe.h"

#include <QByteArray>
#include <QList>
#include <QLocalSocket>
#include <QObject>

namespace softphone {

// The stream between the softphone and its engine's worker, over one end of a
// socket pair: frames out, frames in, in order.
class EngineChannel : public QObject
{
    Q_OBJECT
public:
    // Takes over the socket descriptor.
    EngineChannel(int descriptor, QObject *parent = nullptr);

    bool isOpen() const;
    void send(const EngineFrame &frame);
    // The frames read so far, oldest first; they are the caller's now.
    QList<EngineFrame> takeFrames();
    // Waits up to `ms` for more frames without running the event loop; false
    // when none came or the channel is lost.
    bool waitForFrames(int ms);
    // Reads what the other end has sent so far, without waiting.
    void poll();
    void close();

signals:
    // Frames wait to be taken.
    void framesArrived();
    // The other end is gone, or sent what is no frame.
    void lost(QString reason);

private:
    void readAvailable();
    void lose(const QString &reason);

    QLocalSocket m_socket;
    QByteArray m_buffer;
    QList<EngineFrame> m_frames;
    bool m_lost = false;
};

} // namespace softphone

#endif // ENGINECHANNEL_H
