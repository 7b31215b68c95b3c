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
    explicit JsonClient(const QUrl &url, const QByteArray &origin = QByteArray(),
                        const QSslConfiguration &tls = QSslConfiguration::defaultConfiguration());

    bool waitConnected();
    bool waitForMessages(int count);
    void send(const QJsonObject &object);

    QWebSocket socket;
    QList<QJsonObject> received;
    QList<QAbstractSocket::SocketError> errors;
};

#endif // JSONCLIENT_H
