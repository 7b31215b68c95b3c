#include "enginechannel.h"

#include <QDeadlineTimer>

namespace softphone {

EngineChannel::EngineChannel(int descriptor, QObject *parent)
    : QObject(parent)
{
    m_socket.setSocketDescriptor(descriptor);
    connect(&m_socket, &QLocalSocket::readyRead, this, [this] {
        const int before = m_frames.size();
        readAvailable();
        if (m_frames.size() > before)
            emit framesArrived();
    });
    connect(&m_socket, &QLocalSocket::disconnected, this,
            [this] { lose(QStringLiteral("the other end closed the channel")); });
}

bool EngineChannel::isOpen() const
{
    return !m_lost && m_socket.state() == QLocalSocket::ConnectedState;
}

void EngineChannel::send(const EngineFrame &frame)
{
    if (!isOpen())
        return;
    m_socket.write(frame.encode());
    m_socket.flush();
}

QList<EngineFrame> EngineChannel::takeFrames()
{
    return std::exchange(m_frames, {});
}

bool EngineChannel::waitForFrames(int ms)
{
    const QDeadlineTimer deadline(ms);
    const int before = m_frames.size();
    while (isOpen() && m_frames.size() == before) {
        const int left = int(deadline.remainingTime());
        if (left <= 0 || !m_socket.waitForReadyRead(left))
            break;
        readAvailable();
    }
    if (m_socket.state() != QLocalSocket::ConnectedState)
        lose(QStringLiteral("the other end closed the channel"));
    return m_frames.size() > before;
}

void EngineChannel::poll()
{
    if (isOpen())
        m_socket.waitForReadyRead(0);
}

void EngineChannel::close()
{
    m_lost = true;
    m_socket.abort();
}

void EngineChannel::readAvailable()
{
    m_buffer += m_socket.readAll();
    if (!EngineFrame::take(m_buffer, m_frames))
        lose(QStringLiteral("the other end sent what is no frame"));
}

void EngineChannel::lose(const QString &reason)
{
    if (m_lost)
        return;
    m_lost = true;
    m_socket.abort();
    emit lost(reason);
}

} // namespace softphone
