#include "httproute.h"

#include "qhttprequest.h"
#include "qhttpresponse.h"

#include <QJsonDocument>

namespace HttpRoute {

namespace {
constexpr char Close[] = "close";
constexpr char ContentTypeHeader[] = "Content-Type";
constexpr char ApplicationJson[] = "application/json";
constexpr char AllowHeader[] = "Allow";
} // namespace

QStringList segments(const qhttp::server::QHttpRequest *req)
{
    return req->url().toString().split(QLatin1Char('/'));
}

void begin(qhttp::server::QHttpResponse *resp)
{
    resp->setStatusCode(qhttp::ESTATUS_OK);
    resp->addHeader(qhttp::HeaderName::Connection, Close);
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
    if (req->method() != qhttp::EHTTP_POST)
        return;
    req->collectData(qhttp::MaxCommandBodyBytes);
    const Reply reply(resp);
    QObject::connect(req, &qhttp::server::QHttpRequest::end, context, [req, reply, handler] {
        if (reply.isOpen())
            handler(QJsonDocument::fromJson(req->collectedData()).object(), reply);
    });
}

} // namespace HttpRoute
