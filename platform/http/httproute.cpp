#include "httproute.h"

#include "qhttprequest.h"
#include "qhttpresponse.h"

#include <QJsonDocument>

namespace HttpRoute {

namespace {
// Set on every answer: made once, names in the kit's lower case.
const QByteArray ConnectionHeader(qhttp::HeaderName::Connection);
const QByteArray Close = QByteArrayLiteral("close");
const QByteArray ContentTypeHeader = QByteArrayLiteral("content-type");
const QByteArray ApplicationJson = QByteArrayLiteral("application/json");
const QByteArray AllowHeader = QByteArrayLiteral("allow");
const QByteArray TextPlain = QByteArrayLiteral("text/plain");
} // namespace

QStringList segments(const qhttp::server::QHttpRequest *req)
{
    return req->targetSegments();
}

void begin(qhttp::server::QHttpResponse *resp)
{
    resp->setStatusCode(qhttp::ESTATUS_OK);
    resp->addHeader(ConnectionHeader, Close);
    resp->addHeader(ContentTypeHeader, ApplicationJson);
}

Reply::Reply(qhttp::server::QHttpResponse *resp)
    : m_response(resp)
{
}

bool Reply::isOpen() const
{
    return m_response && !m_response->isFinished();
}

void Reply::send(const QByteArray &body) const
{
    if (isOpen())
        m_response->end(body);
}

void serve(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp, const QByteArray &allow,
           QObject *context, JsonHandler handler)
{
    begin(resp);
    if (req->method() == qhttp::EHTTP_OPTIONS) {
        resp->addHeader(AllowHeader, allow);
        resp->end();
        return;
    }
    if (req->method() != qhttp::EHTTP_POST) {
        resp->setStatusCode(qhttp::ESTATUS_METHOD_NOT_ALLOWED);
        resp->addHeader(AllowHeader, allow);
        resp->addHeader(ContentTypeHeader, TextPlain);
        resp->end(QByteArrayLiteral("Method not allowed\n"));
        return;
    }
    req->collectData(qhttp::MaxCommandBodyBytes);
    const Reply reply(resp);
    QObject::connect(req, &qhttp::server::QHttpRequest::end, context, [req, reply, handler] {
        if (reply.isOpen())
            handler(QJsonDocument::fromJson(req->collectedData()).object(), reply);
    });
}

} // namespace HttpRoute
