#ifndef FIXTURESERVER_H
#define FIXTURESERVER_H

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

class QTcpSocket;

// The listening side every HTTP fixture shares: 127.0.0.1, plain or TLS, each
// accepted connection's bytes gathered for the fixture to read its requests from.
class FixtureServer : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

    // Serves TLS with this certificate and key (PEM files); plain without.
    bool useTls(const QString &certificatePath, const QString &keyPath);
    bool start(quint16 port = 0);
    // Every accepted connection, also those whose TLS handshake failed.
    int connectionCount() const { return m_connections; }

protected:
    bool isSecure() const { return !m_certificate.isNull(); }
    // "http" or "https".
    QString scheme() const;
    // New bytes arrived; `buffer` holds all the connection has sent and not been taken.
    virtual void onReadyRead(QTcpSocket *socket, QByteArray &buffer) = 0;
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_connections = 0;
};

#endif // FIXTURESERVER_H
