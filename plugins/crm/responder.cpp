#include "responder.h"

#include "callnotifier.h"
#include "crmwords.h"
#include "eventmanager.h"
#include "protocol/buswords.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "signallogtag.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

using qhttp::server::QHttpRequest;
using qhttp::server::QHttpResponse;

namespace {

// Fields of a form body; "+" stays a plus, as the CRM sends dial strings.
QHash<QString, QString> parseForm(const QByteArray &body)
{
    QHash<QString, QString> fields;
    const QStringList parts = QString::fromUtf8(body).split(QLatin1Char('&'));
    for (const QString &part : parts) {
        const QStringList pieces = part.split(QLatin1Char('='));
        if (pieces.size() != 2)
            continue;
        fields.insert(QUrl::fromPercentEncoding(pieces.at(0).toUtf8()),
                      QUrl::fromPercentEncoding(pieces.at(1).toUtf8()));
    }
    return fields;
}

struct Command {
    const char *action;
    const char *eventName;
};

const Command Commands[] = {
    {crm::Route::ClickToDial, AgentBus::MakeCall}, {crm::Route::HungUp, crm::Bus::Hangup},
    {crm::Route::Answer, crm::Bus::Accept},        {crm::Route::Mute, crm::Bus::Mute},
    {crm::Route::Unmute, crm::Bus::Unmute},        {crm::Route::Hold, crm::Bus::Hold},
    {crm::Route::Unhold, crm::Bus::Unhold},        {crm::Route::KeyPress, crm::Bus::SendDtmf},
};

const char *eventOf(const QString &action)
{
    for (const Command &command : Commands) {
        if (action == QLatin1String(command.action))
            return command.eventName;
    }
    return nullptr;
}

QByteArray successBody()
{
    const QJsonObject reply{{QLatin1String(crm::Route::ReplyCode), QLatin1String(crm::Route::Success)},
                            {QLatin1String(crm::Route::ReplyMessage), QLatin1String(crm::Route::Done)},
                            {QLatin1String(crm::Route::ReplyStatus), QLatin1String(crm::Route::SuccessStatus)}};
    return QJsonDocument(reply).toJson(QJsonDocument::Indented);
}

} // namespace

Responder::Responder(QHttpRequest *req, QHttpResponse *resp, EventManager *manager, const QUuid &address,
                     crm::CallNotifier *sessions)
    : sessionCalls(sessions)
    , request(req)
    , response(resp)
    , eventManager(manager)
    , ownAddress(address)
    , logTag(crm::signalLogTag(crm::Identity::ResponderTag, this))
{
    if (manager)
        callAddress = manager->registeredNames().value(QLatin1String(AgentBus::CallName));
}

void Responder::start()
{
    if (!request || !response) {
        deleteLater();
        return;
    }
    requestUrl = request->url().toString();
    // Freed with its exchange too: a client that leaves takes the objects along.
    connect(response, &QObject::destroyed, this, &QObject::deleteLater);
    connect(response, &QHttpResponse::done, this, &Responder::onResDone);
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QLatin1String(crm::Route::Pattern)));
    if (!pattern.match(requestUrl).hasMatch()) {
        refuse();
        return;
    }
    accept();
}

void Responder::refuse()
{
    response->setStatusCode(qhttp::ESTATUS_FORBIDDEN);
    response->end(crm::Route::Refusal);
}

void Responder::accept()
{
    response->setStatusCode(qhttp::ESTATUS_OK);
    response->addHeader(crm::Http::ContentType, crm::Http::Json);
    response->addHeader(crm::Route::AllowOrigin, crm::Route::Any);
    response->addHeader(crm::Route::AllowHeaders, crm::Route::Any);
    response->addHeader(crm::Route::ContentTypeOptions, crm::Route::NoSniff);
    response->addHeader(crm::Route::Mode, crm::Route::NoCors);
    // The whole body is read once at its end, so a form split over packets is one command.
    request->collectData(crm::Route::MaxBodyBytes);
    connect(request, &QHttpRequest::end, this, &Responder::onReqEnd);
}

void Responder::onReqEnd()
{
    if (!request || !response)
        return;
    dispatch(request->collectedData());
    response->end(successBody());
}

void Responder::dispatch(const QByteArray &body)
{
    if (body.isEmpty())
        return;
    const QHash<QString, QString> fields = parseForm(body);
    const QString action = requestUrl.split(QLatin1Char('/')).value(2);
    const QUuid sessionId = QUuid::fromString(fields.value(QLatin1String(crm::Route::CallRefId)));
    logTag.debug(QStringLiteral("Zoho API request received, Request : %1 , Session reference ID : %2 ")
                     .arg(action, sessionId.toString(QUuid::WithoutBraces)));
    const char *eventName = eventOf(action);
    if (!eventName) {
        logTag.warn(QStringLiteral("Unhandled api request, URI : ") + requestUrl);
        return;
    }
    const QUuid call = sessionCalls ? sessionCalls->callOfSession(sessionId) : QUuid();
    QVariantMap info{{QLatin1String(crm::Bus::CallUuid), call}};
    if (action == QLatin1String(crm::Route::ClickToDial)) {
        info.insert(QLatin1String(AgentBus::DestNum), fields.value(QLatin1String(crm::Route::ToNumber)));
        info.insert(QLatin1String(crm::Bus::CallType), 0);
    } else if (action == QLatin1String(crm::Route::KeyPress)) {
        info.insert(QLatin1String(crm::Bus::DtmfValue), fields.value(QLatin1String(crm::Route::Digit)));
    }
    if (eventManager)
        eventManager->sendEvent(callAddress, ownAddress, QLatin1String(crm::Bus::CommandClass),
                                QLatin1String(eventName), info);
}

void Responder::onResDone(bool)
{
    // Released whatever the keep-alive flag: nothing else would free it.
    deleteLater();
}

