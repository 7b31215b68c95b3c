#ifndef QVNJSFILEMANAGER_H
#define QVNJSFILEMANAGER_H

#include <QAuthenticator>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QSslError>
#include <QString>

class QNetworkReply;

// Uploads the files an agent attaches in a chat panel to the chat media server
// (one multipart POST per file) and hands the server's answer to the panel.
class QvNjsFileManager : public QObject
{
    Q_OBJECT
public:
    explicit QvNjsFileManager(QObject *parent = nullptr);

    // A file name as it goes into Content-Disposition: quotes and backslashes escaped.
    static QString quotedFileName(const QString &path);

signals:
    void uploadStatus(QString response);

public slots:
    void uploadFile(QString filePath, QString tenant, QString bearerToken, QString uploadPath);

private slots:
    void onReplyFinished(QNetworkReply *reply);
    void onSslErrors(QNetworkReply *reply, QList<QSslError> errors);
    void onProxyAuthenticationRequired(QNetworkProxy proxy, QAuthenticator *authenticator);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);

private:
    QNetworkAccessManager *network;
};

#endif // QVNJSFILEMANAGER_H
