#ifndef SERVERCONNECTION_H
#define SERVERCONNECTION_H

#include "logtag.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>

class QTimer;
class QWebSocket;

// The web socket to the contact-centre server: opened with the server's
// certificate checked, reopened on a timer after it drops, and pinged so that a
// dead link is noticed.
class ServerConnection : public QObject
{
    Q_OBJECT
public:
    ServerConnection(LogTag log, QObject *parent);

    void setServerUrl(const QUrl &url) { m_serverUrl = url; }
    const QUrl &serverUrl() const { return m_serverUrl; }
    void setReconnectSeconds(int seconds);
    int reconnectSeconds() const { return m_reconnectSeconds; }
    // 0: no pings.
    void setPingSeconds(int seconds) { m_pingSeconds = seconds; }
    // The CAs trusted besides the system's; whether an untrusted server is talked to anyway.
    void setTls(bool ignoreErrors, const QList<QSslCertificate> &caCertificates);
    void setAutoReconnect(bool enabled) { m_autoReconnect = enabled; }

    void open();
    bool isOpen() const;
    // Dropped while the socket is not open: the server would never see it.
    void send(const QString &text);
    // Ends pings without a log line, before a restart.
    void stopPings();
    // Closes the socket and opens it again on the reconnect timer.
    void restart();
    // Closes the socket for good.
    void shutDown();

signals:
    void connected();
    void disconnected();
    void textMessageReceived(QString message);
    void pushNotification(QString message, bool save);

private:
    void onConnected();
    void onDisconnected();
    void onReconnect();
    void onPingTimeOut();
    void onSslErrors(const QList<QSslError> &errors);
    void sendPing();
    void stopHeartBeats();
    QString closeDetails() const;

    LogTag m_log;
    QWebSocket *m_webSocket = nullptr;
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_pingTimer = nullptr;
    QUrl m_serverUrl;
    int m_reconnectSeconds = 10000;
    int m_pingSeconds = 0;
    bool m_autoReconnect = true;
    bool m_disconnectLogged = false;
    bool m_pongReceived = false;
    bool m_ignoreSslErrors = false;
    QList<QSslCertificate> m_caCertificates;
};

#endif // SERVERCONNECTION_H
