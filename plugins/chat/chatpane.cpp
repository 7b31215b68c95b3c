#include "chatpane.h"

#include "chatwidget.h"
#include "chatwords.h"
#include "protocol/localapiwords.h"
#include "protocol/offerwords.h"
#include "qhttprequest.h"
#include "socketenvelope.h"

#include <QJsonObject>

namespace {

QString word(const char *text)
{
    return QLatin1String(text);
}

bool isTranscriptRoute(const qhttp::server::QHttpRequest *req)
{
    const QStringList parts = HttpRoute::segments(req);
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
    for (auto it = openChats.begin(); it != openChats.end();)
        it = it->isNull() ? openChats.erase(it) : std::next(it);
    openChats.insert(QUuid(offerInfo.object().value(word(OfferKey::ItemUuid)).toString()), widget);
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
    HttpRoute::serve(req, resp, "POST", this, [this, req](const QJsonObject &request, const HttpRoute::Reply &reply) {
        onTranscriptRequest(request, req, reply);
    });
}

void Chatpane::onTranscriptRequest(const QJsonObject &request, qhttp::server::QHttpRequest *req,
                                   const HttpRoute::Reply &reply)
{
    if (request.value(word(LocalApi::EventClassKey)).toString() != word(ChatWords::RouteChat)
        || request.value(word(LocalApi::EventNameKey)).toString() != word(ChatWords::RouteTranscript)) {
        reply.send(buildUnservedRouteReply(request));
        return;
    }
    const QUuid chatId(
        request.value(word(LocalApi::PayloadKey)).toObject().value(word(OfferKey::ItemUuid)).toString());
    if (chatId.isNull()) {
        reply.send(buildRouteReply(SocketStatus::MissingField, word(ChatWords::RouteChat),
                                   word(ChatWords::RouteTranscript), QJsonObject(), word(ChatWords::ItemUuidMissing)));
        return;
    }
    // The chat's own page answers; without one, nobody will.
    const ChatWidget *chat = openChats.value(chatId);
    const char *refusal = !chat ? ChatWords::NoChatOpen : !chat->page() ? ChatWords::ChatPageNotLoaded : nullptr;
    if (refusal) {
        reply.refuse(qhttp::ESTATUS_SERVICE_UNAVAILABLE,
                     QByteArray(refusal) + ' ' + chatId.toString(QUuid::WithoutBraces).toLatin1());
        return;
    }
    emit _getTranscriptHttpRequest(req, reply.response(), chatId);
}
