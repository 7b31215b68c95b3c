#include "rawhttpclient.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTest>

QByteArray RawHttpClient::get(const QByteArray &path, const QByteArray &extraHeaders)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

QByteArray RawHttpClient::post(const QByteArray &path, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

RawHttpClient::RawHttpClient(quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(DefaultWaitMs);
}

void RawHttpClient::send(const QByteArray &bytes)
{
    socket.write(bytes);
    socket.flush();
}

bool RawHttpClient::next(WireResponse &response, int timeoutMs, bool headOnly)
{
    QElapsedTimer clock;
    clock.start();
    while (!take(response, headOnly)) {
        if (clock.elapsed() > timeoutMs)
            return false;
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            return false;
        QTest::qWait(5);
        buffer += socket.readAll();
    }
    return true;
}

bool RawHttpClient::waitClosed(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        QTest::qWait(5);
        buffer += socket.readAll();
    }
    buffer += socket.readAll();
    return socket.state() != QAbstractSocket::ConnectedState;
}

bool RawHttpClient::take(WireResponse &response, bool headOnly)
{
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    WireResponse parsed;
    parsed.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        parsed.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const int length = headOnly ? 0 : parsed.headers.value("content-length", "0").toInt();
    if (buffer.size() < headEnd + 4 + length)
        return false;
    parsed.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    response = parsed;
    return true;
}
