/*
 * Frames are written as a 4-byte big-endian body length followed by a QDataStream (Qt 5.15 format)
 * of kind, serial, code and args. take() parses such a stream piece by piece, consuming only
 * complete frames and refusing oversized lengths or malformed fields.
 */
#include "engineframe.h"

#include <QDataStream>
#include <QtEndian>

namespace softphone {

namespace {
constexpr int HeaderBytes = sizeof(quint32);
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_5_15;
} // namespace

QByteArray EngineFrame::encode() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << quint8(kind) << serial << code << args;
    QByteArray frame(HeaderBytes, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), frame.data());
    return frame + body;
}

// Walks forward by an offset and removes the consumed bytes once at the end, so a partial frame
// stays in the buffer for the next read. On false the buffer is left as it was, but frames already
// appended stay in `frames`.
bool EngineFrame::take(QByteArray &buffer, QList<EngineFrame> &frames)
{
    int offset = 0;
    while (buffer.size() - offset >= HeaderBytes) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData() + offset);
        // Checked before waiting for the body, so a bad header cannot make the reader wait for a
        // body of up to 4 GiB.
        if (length > MaxBytes)
            return false;
        if (quint32(buffer.size() - offset - HeaderBytes) < length)
            break;
        QDataStream in(QByteArray::fromRawData(buffer.constData() + offset + HeaderBytes, int(length)));
        in.setVersion(StreamVersion);
        EngineFrame frame;
        quint8 kind = 0;
        in >> kind >> frame.serial >> frame.code >> frame.args;
        if (in.status() != QDataStream::Ok || kind < Request || kind > Pong)
            return false;
        frame.kind = Kind(kind);
        frames.append(frame);
        offset += HeaderBytes + int(length);
    }
    buffer.remove(0, offset);
    return true;
}

} // namespace softphone
