#include "localapi/httpserver.h"

#include "floodlog.h"
#include "httproute.h"
#include "memorytrim.h"
#include "protocol/localapiwords.h"
#include "qhttpserver.h"
#include "security/allowedorigins.h"
#include "security/localtls.h"

#include <QPointer>

using qhttp::server::QHttpRequest;
using qhttp::server::QHttpResponse;
using qhttp::server::QHttpServer;

namespace {
// Looked up and set on every request: made once (names in the kit's lower case),
// not converted from the words each time.
const QByteArray HostHeader(LocalApi::HostRequestHeader);
const QByteArray OriginHeader(LocalApi::OriginRequestHeader);
const QByteArray FetchSiteHeader(LocalApi::FetchSiteRequestHeader);
const QByteArray AllowOrigin = QByteArray(LocalApi::AllowOriginHeader).toLower();
const QByteArray AllowHeaders = QByteArray(LocalApi::AllowHeadersHeader).toLower();
const QByteArray ContentType = QByteArray(LocalApi::ContentTypeHeader).toLower();
const QByteArray ContentTypeOptions = QByteArray(LocalApi::ContentTypeOptionsHeader).toLower();
const QByteArray Mode(LocalApi::ModeHeader);
const QByteArray Any(LocalApi::AnyValue);
const QByteArray Text(LocalApi::TextPlain);
const QByteArray NoSniff(LocalApi::NoSniff);
const QByteArray NoCors(LocalApi::NoCors);
const QByteArray NoRoute = QByteArrayLiteral("No such route");

QUrl referer(const QHttpRequest &req)
{
    return QUrl(QString::fromLatin1(req.headers().value(LocalApi::RefererRequestHeader)), QUrl::StrictMode);
}

// The origin a page-made request comes from: its Origin, else its Referer's.
QByteArray claimedOrigin(const QHttpRequest &req)
{
    const QByteArray origin = req.headers().value(OriginHeader);
    if (!origin.isEmpty())
        return origin;
    const QUrl page = referer(req);
    if (!page.isValid() || page.host().isEmpty())
        return QByteArray();
    return page.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toEncoded();
}

// A Referer names the page only when no Origin does; one that names no page
// at all (no scheme, bad escapes) cannot be told apart from a foreign one.
bool hasUnreadableReferer(const QHttpRequest &req)
{
    if (!req.headers().value(OriginHeader).isEmpty() || req.headers().value(LocalApi::RefererRequestHeader).isEmpty())
        return false;
    const QUrl page = referer(req);
    return !page.isValid() || page.host().isEmpty();
}

// A page on another site made the browser send this (an image, a script, a
// link). Requests without fetch metadata come from programs or older engines,
// "none" from what the agent typed.
bool isCrossSiteRequest(const QHttpRequest &req)
{
    const QByteArray site = req.headers().value(FetchSiteHeader).trimmed().toLower();
    return !site.isEmpty() && site != LocalApi::FetchSiteNone && site != LocalApi::FetchSiteSameOrigin;
}

void refuse(QHttpResponse *resp, const QByteArray &why)
{
    resp->setStatusCode(qhttp::ESTATUS_FORBIDDEN);
    resp->addHeader(LocalApi::ContentTypeHeader, LocalApi::TextPlain);
    resp->addHeader("Connection", "close");
    resp->end(why + '\n');
}
} // namespace

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
    , m_floodLog(new FloodLog(this))
{
}

HttpServer::~HttpServer() = default;

void HttpServer::setCertificateFile(QString path)
{
    m_certificateFile = path;
}

void HttpServer::setKeyFile(QString path)
{
    m_keyFile = path;
}

void HttpServer::setAllowedOrigins(AllowedOrigins *allowedOrigins)
{
    m_allowedOrigins = allowedOrigins;
}

void HttpServer::setTimeOut(int milliseconds)
{
    m_timeOutMs = milliseconds;
    if (m_server)
        m_server->setTimeOut(milliseconds);
}

bool HttpServer::listen(const QHostAddress &address, quint16 port, int secure)
{
    m_error = secure == 1 ? LocalTls::unreadable(m_certificateFile, m_keyFile) : QString();
    if (!m_error.isEmpty()) {
        m_listening = false;
        return false;
    }
    delete m_server;
    m_server = new QHttpServer(this);
    connect(m_server, &QHttpServer::newRequest, this, &HttpServer::onNewRequest);
    // A client's requests and answers are many small blocks: freed, the allocator would keep them.
    connect(m_server, &QHttpServer::connectionClosed, this, [] { MemoryTrim::soon(); });
    m_server->setTimeOut(m_timeOutMs);
    m_listening = m_server->listen(address, port);
    if (!m_listening)
        m_error = m_server->errorString();
    if (m_listening && secure == 1)
        m_tlsSetUp =
            LocalTls::configureOnFirstClient(m_server, m_server->socketDescriptor(), m_certificateFile, m_keyFile);
    return m_listening;
}

void HttpServer::stop()
{
    delete m_tlsSetUp;
    if (m_server && m_server->isListening())
        m_server->close();
    m_listening = false;
}

quint16 HttpServer::serverPort() const
{
    return m_server && m_server->isListening() ? m_server->serverPort() : 0;
}

void HttpServer::onNewRequest(QHttpRequest *req, QHttpResponse *resp)
{
    const QByteArray host = req->headers().value(HostHeader);
    if (!AllowedOrigins::isLocalHost(host)) {
        if (m_floodLog->note("Local HTTP request for another host refused"))
            qWarning("Local HTTP request refused: host \"%s\" is not a loopback name", host.left(200).constData());
        refuse(resp, "Host not allowed");
        return;
    }
    if (hasUnreadableReferer(*req)) {
        if (m_floodLog->note("Local HTTP request of an unreadable Referer refused"))
            qWarning("Local HTTP request refused: its Referer \"%s\" names no page",
                     req->headers().value(LocalApi::RefererRequestHeader).left(200).constData());
        refuse(resp, "Origin not allowed");
        return;
    }
    // Older engines send no fetch metadata, so a Referer alone names the page too.
    const QByteArray claimed = claimedOrigin(*req);
    if (claimed.isEmpty() && isCrossSiteRequest(*req)) {
        if (m_floodLog->note("Local HTTP request of another site naming no origin refused"))
            qWarning("Local HTTP request refused: sent for a page of another site that names no origin");
        refuse(resp, "Cross-site request not allowed");
        return;
    }
    if (!claimed.isEmpty() && !(m_allowedOrigins && m_allowedOrigins->allows(claimed))) {
        if (m_floodLog->note("Local HTTP request of an origin not allowed refused"))
            qWarning("Local HTTP request refused: sent for a page of \"%s\", which is not allowed",
                     claimed.left(200).constData());
        refuse(resp, "Origin not allowed");
        return;
    }
    const QByteArray origin = req->headers().value(OriginHeader);
    // A browser's origin is echoed (never "*") so only allowed pages read answers.
    if (origin.isEmpty()) {
        resp->addHeader(AllowOrigin, Any);
    } else {
        resp->addHeader(AllowOrigin, origin);
        resp->addHeader(LocalApi::VaryHeader, LocalApi::OriginValue);
    }
    resp->addHeader(AllowHeaders, Any);
    resp->addHeader(ContentType, Text);
    resp->addHeader(ContentTypeOptions, NoSniff);
    resp->addHeader(Mode, NoCors);
    const QPointer<QHttpResponse> answer(resp);
    emit request(req, resp);
    // Every receiver has seen it: a request nobody took is answered now, not left to the time-out.
    if (answer && !answer->isTaken())
        HttpRoute::refuse(answer, qhttp::ESTATUS_NOT_FOUND, NoRoute);
}
