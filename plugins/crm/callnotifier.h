#ifndef CALLNOTIFIER_H
#define CALLNOTIFIER_H

#include "homeplugininterface.h"
#include "logtag.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

namespace crm {

class ZohoClient;

// Keeps a record per call from the softphone's call events and reports each
// step of the call to PhoneBridge; its session table lets the CRM name a call
// by the session id it was told.
class CallNotifier : public QObject
{
    Q_OBJECT
public:
    struct Agent {
        QString agentId;
        QString zohoUserId;
        QString recordUrl;
    };

    CallNotifier(ZohoClient *client, QObject *parent = nullptr);

    void setAgent(const Agent &agent);
    void setUrls(const QUrl &notify, const QUrl &dialError);
    // The call of a session, or the null UUID.
    QUuid callOfSession(const QUuid &sessionId) const;

    void onEvents(const QString &eventName, const QVariantMap &info);

signals:
    void logMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);

private:
    using Pairs = QList<QPair<QString, QString>>;

    void makeRecord(const QUuid &call, const QVariantMap &record, const QString &sessionId);
    void onOutgoingCall(const QUuid &call, const QVariantMap &info);
    void onIncomingCall(const QUuid &call, const QVariantMap &info);
    void handleCallState(const QUuid &call, int state, const QString &remarks, unsigned sipCode);
    void handleDialedEnd(const QUuid &call, const QString &remarks, unsigned sipCode);
    void handleReceivedEnd(const QUuid &call, unsigned sipCode);
    void setState(const QUuid &call, const char *state);

    void notifyIncomingCall(const QUuid &call, const QString &callerNumber);
    void notifyCallDialed(const QUuid &call);
    void notifyCallAnswered(const QUuid &call);
    void notifyCallHungup(const QUuid &call);
    void notifyCallMissed(const QUuid &call);
    void notifyCallUnattended(const QUuid &call);
    // A call that did not take place, reported with the time of sending.
    void notifyEndedNow(const QUuid &call, const QString &type, const QString &logLine);
    void notifyDialError(const QUuid &call, const QString &remarks);

    static QString typeOf(const QVariantMap &record);
    static Pairs commonPairs(const QVariantMap &record, const QString &type);
    void send(const QUrl &url, const QByteArray &contentTypeName, const QString &logLine, const Pairs &pairs);

    ZohoClient *client;
    Agent agent;
    QUrl notifyUrl;
    QUrl dialErrorUrl;
    QMap<QUuid, QVariantMap> calls;
    QMap<QUuid, QUuid> sessionCalls;
    LogTag logTag;
};

} // namespace crm

#endif // CALLNOTIFIER_H
