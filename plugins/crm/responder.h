#ifndef RESPONDER_H
#define RESPONDER_H

#include "homeplugininterface.h"
#include "logtag.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

class EventManager;
namespace crm {
class CallNotifier;
}

// Answers one CRM request on the local HTTP servers ("/zoho/<action>") and
// turns it into a command to the softphone. Lives until its response is out
// or the connection is gone.
class Responder : public QObject
{
    Q_OBJECT
public:
    // `sessions` is read when the command goes out, so it sees the current calls.
    Responder(qhttp::server::QHttpRequest *request, qhttp::server::QHttpResponse *response, EventManager *eventManager,
              const QUuid &ownAddress, crm::CallNotifier *sessions);

    void start();

signals:
    void logMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);

private slots:
    void onReqEnd();
    void onResDone(bool wasTheLastPacket);

private:
    void refuse();
    void accept();
    void dispatch(const QByteArray &body);

    QPointer<crm::CallNotifier> sessionCalls;
    QPointer<qhttp::server::QHttpRequest> request;
    QPointer<qhttp::server::QHttpResponse> response;
    QPointer<EventManager> eventManager;
    QString requestUrl;
    QUuid callAddress;
    QUuid ownAddress;
    LogTag logTag;
};

#endif // RESPONDER_H
