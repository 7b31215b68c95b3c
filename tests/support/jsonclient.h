#ifndef JSONCLIENT_H
#define JSONCLIENT_H

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocket>

// A client of a local web socket server that records every text message it
// receives (as JSON objects) and every socket error.
class JsonClient : public QObject
{
public:
    static constexpr int DefaultWaitMs = 60000;

    explicit JsonClient(const QUrl &url, const QByteArray &origin = QByteArray(),
                        const QSslConfiguration &tls = QSslConfiguration::defaultConfiguration());

    // Both wait at most `timeoutMs`: a program still loading its plugins
    // handshakes only once its event loop runs again. The connection wait
    // ends early when the socket gives up.
    bool waitConnected(int timeoutMs = DefaultWaitMs);
    bool waitForMessages(int count, int timeoutMs = DefaultWaitMs);
    void send(const QJsonObject &object);

    QWebSocket socket;
    QList<QJsonObject> received;
    QList<QAbstractSocket::SocketError> errors;
};

#endif // JSONCLIENT_H
