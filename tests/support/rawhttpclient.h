#ifndef RAWHTTPCLIENT_H
#define RAWHTTPCLIENT_H

#include <QByteArray>
#include <QHash>
#include <QTcpSocket>

// One HTTP/1.1 response as read off the wire; header names in lower case.
struct WireResponse {
    int status = 0;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};

// A client that writes raw bytes to a loopback port and reads the responses
// (Content-Length framed) back, for tests that need exact control of the wire.
class RawHttpClient
{
public:
    // How long a wait lasts unless the caller says: generous, for a busy machine.
    static constexpr int DefaultWaitMs = 30000;

    explicit RawHttpClient(quint16 port);

    // A request's bytes: a GET with optional extra header lines, a POST with its body.
    static QByteArray get(const QByteArray &path, const QByteArray &extraHeaders = QByteArray());
    static QByteArray post(const QByteArray &path, const QByteArray &body);

    void send(const QByteArray &bytes);
    // Waits (spinning the event loop) for the next complete response;
    // `headOnly` for the answer to a HEAD request.
    bool next(WireResponse &response, int timeoutMs = DefaultWaitMs, bool headOnly = false);
    // Waits until the server has closed the connection.
    bool waitClosed(int timeoutMs = DefaultWaitMs);

    QTcpSocket socket;
    // Bytes received and not yet taken as a response.
    QByteArray buffer;

private:
    bool take(WireResponse &response, bool headOnly);
};

#endif // RAWHTTPCLIENT_H
