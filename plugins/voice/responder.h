#ifndef RESPONDER_H
#define RESPONDER_H

#include "homeplugininterface.h"
#include "httproute.h"
#include "logtag.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>

class QNetworkAccessManager;
namespace qhttp::server {
class QHttpRequest;
class QHttpResponse;
} // namespace qhttp::server

// Serves one request of the route "/talkrelay": the body is read whole, its
// command becomes a download or commands to the softphone, and the answer is
// written when the outcome is known (the download's end, or the softphone's
// bus event that follows the command, or its failure once the softphone has
// been silent for SoftphoneWaitMs). Freed when answered or when the request
// goes away.
class Responder : public QObject
{
    Q_OBJECT
public:
    Responder(qhttp::server::QHttpRequest *request, qhttp::server::QHttpResponse *response, QString pathPrefix,
              QMap<QUuid, bool> activeCalls, QObject *parent = nullptr);

    ~Responder() override;

    void start();
    // Largest file a download may bring, in bytes.
    void setDownloadLimit(qint64 bytes) { m_downloadLimit = bytes; }
    // A download slower than this over each window is stopped (AudioFileDownloader's defaults unless set).
    void setRateFloor(qint64 bytesPerSecond, int windowMs);
    // A download slower than this on average once the grace has passed is stopped (the downloader's defaults unless set).
    void setMinimumRate(qint64 bytesPerSecond, int graceMs);
    // Without the softphone on the bus, commands for calls are refused with 503 at once.
    void setSoftphonePresent(bool present) { m_softphonePresent = present; }

    // Downloads of the route running at once; past it a download is refused with 503.
    static constexpr int MaxDownloads = 4;
    static int runningDownloads();
    // The softphone answers a command on the GUI thread, at once or a turn of the event loop
    // later: silence this long means it never will (hung, the event lost, the call gone), and
    // it is still well inside the server's 30 s idle time-out that would close on the client.
    static constexpr int SoftphoneWaitMs = 5000;

signals:
    void sendEventsByID(QString eventClass, QString eventName, QVariantMap info);
    void logMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);

public slots:
    void events(QString eventClass, QString eventName, QUuid from, QVariantMap info);

private slots:
    void onEnd();
    void onDestroyed();
    void onDownloadComplete(bool downloaded, QString message);
    void onSoftphoneSilent();

private:
    enum class Stage { WaitingForBody, Downloading, WaitingForSoftphone, Answered };

    void serve(const QJsonObject &body);
    void downloadFile(const QJsonObject &body);
    void playFile(const QJsonObject &body, QVariantMap values);
    void stopFile(QVariantMap values);
    void setMicrophone(bool live);
    void awaitSoftphone(const char *failure);
    void onMediaState(const QUuid &callId, int state);
    void reply(const QJsonObject &answer);
    void replyStatus(int status, const QString &message);
    void refuse(int status, const QByteArray &reason);
    void endDownload();

    QMap<QUuid, bool> m_activeCalls;
    QString m_pathPrefix;
    QPointer<qhttp::server::QHttpRequest> m_request;
    QPointer<qhttp::server::QHttpResponse> m_response;
    HttpRoute::Reply m_reply;
    QTimer m_softphoneWait;
    // The failure text of the command sent to the softphone.
    const char *m_failure = nullptr;
    QNetworkAccessManager *m_networkManager = nullptr;
    Stage m_stage = Stage::WaitingForBody;
    qint64 m_downloadLimit = 0;
    qint64 m_rateFloor = 0;
    int m_rateWindowMs = 0;
    qint64 m_minimumRate = 0;
    int m_graceMs = 0;
    bool m_softphonePresent = true;
    bool m_downloading = false;
    LogTag m_log;
};

#endif // RESPONDER_H
