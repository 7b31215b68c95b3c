#include "httproute.h"

#include "localapiwords.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "routewords.h"
#include "socketenvelope.h"

#include <QPointer>

namespace HttpRoute {

QStringList segments(const qhttp::server::QHttpRequest *req)
{
    return req->url().toString().split(QLatin1Char('/'));
}

void begin(qhttp::server::QHttpResponse *resp)
{
    resp->setStatusCode(qhttp::ESTATUS_OK);
    resp->addHeader(RouteWord::ConnectionHeader, RouteWord::Close);
    resp->addHeader(LocalApi::ContentTypeHeader, RouteWord::ApplicationJson);
}

void serve(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp, const QByteArray &allow,
           QObject *context, BodyHandler handler)
{
    begin(resp);
    if (req->method() == qhttp::EHTTP_OPTIONS) {
        resp->addHeader(RouteWord::AllowHeader, allow);
        resp->end();
        return;
    }
    if (req->method() != qhttp::EHTTP_POST)
        return;
    req->collectData(RouteWord::MaxBodyBytes);
    QPointer<qhttp::server::QHttpResponse> response(resp);
    QObject::connect(req, &qhttp::server::QHttpRequest::end, context, [req, response, handler] {
        if (response)
            handler(req->collectedData(), response);
    });
}

QByteArray reply(int statusCode, const QString &reqEventClass, const QString &reqEventName,
                 const QJsonObject &payload, const QString &errorMessage)
{
    QJsonObject envelope = buildSocketReply(statusCode, reqEventClass, reqEventName, payload, errorMessage).object();
    if (statusCode != SocketStatus::Ok)
        envelope.remove(QLatin1String(LocalApi::PayloadKey));
    return QJsonDocument(envelope).toJson(QJsonDocument::Indented);
}

} // namespace HttpRoute
