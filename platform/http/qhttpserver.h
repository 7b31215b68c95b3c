#ifndef QHTTPSERVER_H
#define QHTTPSERVER_H

#include "qhttpfwd.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"

#include "connectiongate.h"

#include <QSslConfiguration>
#include <QTcpServer>

namespace qhttp {
namespace server {

// Listens for HTTP/1.1 clients, or HTTPS ones once a TLS configuration is
// set, and announces every request as soon as its head has arrived.
class QHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit QHttpServer(QObject *parent = nullptr);
    ~QHttpServer() override;

    // QTcpServer::listen with the system's longest queue of new connections:
    // Qt's own 50 overflows in a burst of clients, and each client whose
    // connection the system then drops waits a second before it tries again.
    bool listen(const QHostAddress &address = QHostAddress::Any, quint16 port = 0);

    // A connection whose request is not answered, or that stays idle, this
    // long is closed. Applies to connections accepted afterwards; 0 disables.
    void setTimeOut(int milliseconds) { m_timeOutMs = milliseconds; }
    int timeOut() const { return m_timeOutMs; }

    // Serves HTTPS with this configuration (certificate, key, protocols).
    void setSslConfiguration(const QSslConfiguration &configuration);
    bool isSecure() const { return m_secure; }

    // Clients kept at once (ConnectionGate's default); a newcomer to a full
    // server takes the place of every client that waited past the gate's hold
    // without being served, or is answered 503 when every client is being served.
    void setConnectionLimit(int total) { m_gate->setLimit(total); }
    int connectionCount() const { return m_gate->count(); }

signals:
    void newRequest(qhttp::server::QHttpRequest *request, qhttp::server::QHttpResponse *response);
    // A client's connection has gone with everything it held.
    void connectionClosed();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void onAcceptError(QAbstractSocket::SocketError error);

    ConnectionGate *m_gate;
    // Every client's refusals, so that a flood of clients writes two lines.
    FloodLog *m_floodLog;
    QSslConfiguration m_sslConfiguration;
    int m_timeOutMs = 30000;
    bool m_secure = false;
};

} // namespace server
} // namespace qhttp

#endif // QHTTPSERVER_H
