#ifndef HTTPSERVER_H
#define HTTPSERVER_H

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class AllowedOrigins;
class FloodLog;
class TlsOnFirstClient;

namespace qhttp {
namespace server {
class QHttpServer;
class QHttpRequest;
class QHttpResponse;
} // namespace server
} // namespace qhttp

// The local HTTP(S) interface: stamps every response with the common headers
// and hands every request to every receiver; each answers its own first path
// segment; a request that no receiver takes (sets a status or ends) is
// answered 404 at once. Requests from web pages whose origin is not allowed (by Origin, else
// by Referer, with or without fetch metadata), requests a browser marks
// cross-site that name no page, and requests for a host name other than
// loopback are refused with 403 before anyone sees them.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int RequestTimeOutMs = 30000;

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    void setCertificateFile(QString path);
    void setKeyFile(QString path);
    // Without one, only requests that carry no Origin are served.
    void setAllowedOrigins(AllowedOrigins *allowedOrigins);
    // How long a request may stay unanswered before its connection is closed.
    void setTimeOut(int milliseconds);

    // `secure` 1 for HTTPS, 0 for HTTP. False, with the reason in
    // errorString(), when it does not listen; an HTTPS server whose
    // certificate or key cannot be read does not.
    bool listen(const QHostAddress &address, quint16 port, int secure);
    QString errorString() const { return m_error; }
    void stop();
    bool isListening() const { return m_listening; }
    quint16 serverPort() const;

signals:
    void request(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);

private:
    void onNewRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);

    QString m_certificateFile;
    QString m_keyFile;
    qhttp::server::QHttpServer *m_server = nullptr;
    QPointer<TlsOnFirstClient> m_tlsSetUp;
    bool m_listening = false;
    QString m_error;
    QPointer<AllowedOrigins> m_allowedOrigins;
    // Pages of other sites may send refused requests without end: a flood writes two lines.
    FloodLog *m_floodLog;
    int m_timeOutMs = RequestTimeOutMs;
};

#endif // HTTPSERVER_H
