#ifndef SHELLROUTES_H
#define SHELLROUTES_H

#include "httproute.h"
#include "logtag.h"
#include "ringtone/audiodevice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

class SessionManager;

// The requests the shell answers for outside applications: the local HTTP routes
// /session, /update and /audio, and the session, notification and wake-up
// messages of the local web sockets.
class ShellRoutes : public QObject
{
    Q_OBJECT
public:
    ShellRoutes(SessionManager *sessions, LogTag log, QObject *parent);

    // Named in the "channel_info" reply.
    void addChannel(const QString &homePluginName);
    // Where /update redirects to.
    void setRepository(const QString &repository) { m_repository = repository; }

    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);
    void socketMessage(QUuid socketId, const QJsonDocument &message);

signals:
    void pushNotification(QString message, bool save);
    void changeRingState(AudioDevice::ERingState ringState, QString audioFile);
    void signalToSocket(QUuid socketId, QJsonDocument message);
    void wakeUp();

private:
    void sessionRoute(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);
    void onSessionRequest(const QJsonObject &request, const HttpRoute::Reply &routeReply);
    void updateRoute(const QStringList &segments, const QUrl &requested, qhttp::server::QHttpResponse *resp);
    void audioRoute(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);
    void onAudioRequest(const QJsonObject &request, const HttpRoute::Reply &reply);
    void closeSessionMessage(QUuid socketId, const QJsonObject &payload);

    SessionManager *m_sessions;
    LogTag m_log;
    QStringList m_channels;
    QString m_repository;
};

#endif // SHELLROUTES_H
