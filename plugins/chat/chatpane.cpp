#include "chatpane.h"

#include "chatwidget.h"
#include "chatwords.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "socketenvelope.h"

#include <QJsonObject>
#include <QPointer>

namespace {

constexpr int MaxBodyBytes = 8 * 1024 * 1024;

QString word(const char *text)
{
    return QLatin1String(text);
}

bool isTranscriptRoute(const qhttp::server::QHttpRequest *req)
{
    const QStringList parts = req->url().toString().split(QLatin1Char('/'));
    return parts.size() >= 3 && parts.at(1) == word(ChatWords::RouteChat)
           && parts.at(2) == word(ChatWords::RouteTranscript);
}

} // namespace

Chatpane::Chatpane(QObject *parent)
    : SessionPluginInterface(parent)
{
}

QString Chatpane::pluginName()
{
    return QStringLiteral("Chatpane");
}

QWidget *Chatpane::createSessionWidget(QJsonDocument offerInfo, QUuid, QWidget *)
{
    auto *widget = new ChatWidget(offerInfo.object());
    connect(this, &Chatpane::_offerDialogueStatus, widget, &ChatWidget::onOfferDialogueStatus);
    connect(this, &Chatpane::_getTranscriptHttpRequest, widget, &ChatWidget::onGetTranscriptHttpRequest);
    return widget;
}

int Chatpane::sessionWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

void Chatpane::offerDialogueStatus(QJsonDocument status)
{
    emit _offerDialogueStatus(status);
}

void Chatpane::activeSessionChanged(QUuid sessionId, SessionPluginInterface::ReasonOfChange status)
{
    emit activeSession(sessionId, status);
}

void Chatpane::sessionPluginLoadStatus(SessionPluginInterface::Status) {}

void Chatpane::signalFromSockets(QUuid, QJsonDocument) {}

void Chatpane::httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp)
{
    if (!isTranscriptRoute(req))
        return;
    resp->setStatusCode(qhttp::ESTATUS_OK);
    resp->addHeader("connection", "close");
    resp->addHeader("Content-Type", "application/json");
    if (req->method() == qhttp::EHTTP_OPTIONS) {
        resp->addHeader("Allow", "POST");
        resp->end();
        return;
    }
    if (req->method() != qhttp::EHTTP_POST)
        return;
    // The kit answers a longer body with 413 and never emits end().
    req->collectData(MaxBodyBytes);
    QPointer<qhttp::server::QHttpResponse> response(resp);
    connect(req, &qhttp::server::QHttpRequest::end, this, [this, req, response] {
        if (response)
            onTranscriptRequest(req->collectedData(), req, response);
    });
}

void Chatpane::onTranscriptRequest(const QByteArray &body, qhttp::server::QHttpRequest *req,
                                   qhttp::server::QHttpResponse *resp)
{
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    if (request.value(word(ChatWords::EventClassKey)).toString() != word(ChatWords::RouteChat)
        || request.value(word(ChatWords::EventNameKey)).toString() != word(ChatWords::RouteTranscript))
        return;
    const QUuid chatId(request.value(word(ChatWords::PayloadKey))
                           .toObject()
                           .value(word(ChatWords::ItemUuid))
                           .toString());
    if (chatId.isNull()) {
        QJsonObject reply = buildSocketReply(SocketStatus::MissingField, word(ChatWords::RouteChat),
                                             word(ChatWords::RouteTranscript), QJsonObject(),
                                             word(ChatWords::ItemUuidMissing))
                                .object();
        reply.remove(word(ChatWords::PayloadKey));
        resp->end(QJsonDocument(reply).toJson(QJsonDocument::Indented));
        return;
    }
    emit _getTranscriptHttpRequest(req, resp, chatId);
}
