#include "jsonclient.h"

#include <QJsonDocument>
#include <QTest>

JsonClient::JsonClient(const QUrl &url, const QByteArray &origin, const QSslConfiguration &tls)
    : socket(QString::fromLatin1(origin))
{
    connect(&socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { received.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
    connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) { errors.append(error); });
    socket.setSslConfiguration(tls);
    socket.open(url);
}

bool JsonClient::waitConnected(int timeoutMs)
{
    // A refused or broken handshake ends the wait at once.
    const bool settled = QTest::qWaitFor(
        [this] {
            return socket.state() == QAbstractSocket::ConnectedState
                || (!errors.isEmpty() && socket.state() == QAbstractSocket::UnconnectedState);
        },
        timeoutMs);
    return settled && socket.state() == QAbstractSocket::ConnectedState;
}

bool JsonClient::waitForMessages(int count, int timeoutMs)
{
    return QTest::qWaitFor([this, count] { return received.size() >= count; }, timeoutMs);
}

void JsonClient::send(const QJsonObject &object)
{
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}
