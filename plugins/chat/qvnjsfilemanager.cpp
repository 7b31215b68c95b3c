#include "qvnjsfilemanager.h"

#include "chatwords.h"
#include "linksecurity.h"
#include "logtag.h"
#include "replylimit.h"

#include <QDebug>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const QString Writer = QStringLiteral("QvNjsFileManager");

QString failureAnswer()
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QLatin1String(ChatWords::MessageKey), QLatin1String(ChatWords::UploadFailed)}})
            .toJson(QJsonDocument::Compact));
}

} // namespace

QvNjsFileManager::QvNjsFileManager(QObject *parent)
    : QObject(parent)
    , network(new QNetworkAccessManager(this))
{
    connect(network, &QNetworkAccessManager::finished, this, &QvNjsFileManager::onReplyFinished);
    connect(network, &QNetworkAccessManager::sslErrors, this, &QvNjsFileManager::onSslErrors);
    connect(network, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &QvNjsFileManager::onProxyAuthenticationRequired);
    connect(network, &QNetworkAccessManager::authenticationRequired, this,
            &QvNjsFileManager::onAuthenticationRequired);
}

QString QvNjsFileManager::quotedFileName(const QString &path)
{
    QString escaped = path;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

void QvNjsFileManager::uploadFile(QString filePath, QString tenant, QString bearerToken, QString uploadPath)
{
    const QString localPath = QUrl(filePath).toLocalFile();
    auto *file = new QFile(localPath);
    if (!file->open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "QvNjsFileManager : Failed to read file" << file->errorString();
        delete file;
        return;
    }
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QString(QStringLiteral("form-data; name=\"file\"; filename=") + quotedFileName(localPath)).toUtf8());
    part.setBodyDevice(file);
    file->setParent(multiPart);
    multiPart->append(part);

    const QUrl url(uploadPath, QUrl::TolerantMode);
    chat::LinkSecurity::warnIfPlainRemote(url, Writer);
    QNetworkRequest request(url);
    request.setSslConfiguration(chat::LinkSecurity::sslConfiguration());
    request.setRawHeader(ChatWords::TenantHeader, tenant.toUtf8());
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(bearerToken).toUtf8());
    QNetworkReply *reply = network->post(request, multiPart);
    ReplyLimit::apply(reply);
    multiPart->setParent(reply);
}

void QvNjsFileManager::onReplyFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qInfo() << "QvNjsFileManager : Error Code : "
                << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qInfo() << "QvNjsFileManager : Error Enum : " << reply->error();
        qInfo().noquote() << "QvNjsFileManager : Reply Body : " + LogTag::clipped(QString::fromUtf8(reply->readAll()));
        const QString error = ReplyLimit::exceeded(reply) ? ReplyLimit::reason() : reply->errorString();
        qCritical().noquote() << QStringLiteral("QvNjsFileManager : Upload failed, Error : %1").arg(error);
        emit uploadStatus(failureAnswer());
        return;
    }
    const QByteArray body = reply->readAll();
    if (reply->header(QNetworkRequest::ContentTypeHeader).toString().startsWith(QLatin1String("application/json")))
        emit uploadStatus(QString::fromUtf8(body));
    else
        emit uploadStatus(failureAnswer());
}

void QvNjsFileManager::onSslErrors(QNetworkReply *, QList<QSslError> errors)
{
    // The request carries the bearer token: an unverified server gets nothing.
    for (const QSslError &error : qAsConst(errors))
        qWarning().noquote() << "SSL Error : " + error.errorString();
}

void QvNjsFileManager::onProxyAuthenticationRequired(QNetworkProxy, QAuthenticator *)
{
    qInfo() << "Proxy Authentication Required";
}

void QvNjsFileManager::onAuthenticationRequired(QNetworkReply *, QAuthenticator *)
{
    qInfo() << "Authentication Required";
}
