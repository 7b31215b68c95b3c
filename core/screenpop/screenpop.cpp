/*
 * Runs the screen-pop rules kept in the settings. reload rebuilds the agent's placeholder values
 * and the enabled rules when the screen-pop or account settings change. screenPop matches an
 * event's channel and event type against each rule; fire fills the rule's condition and command
 * through a PlaceholderFiller, evaluates the condition in a fresh script engine, then starts a
 * program, emits a signal for an in-app page or opens the external browser. The same class serves
 * a local HTTP route that triggers pops and opens web pages, answering with route envelopes.
 */
#include "screenpop/screenpop.h"

#include "datastore.h"
#include "httproute.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "process/detachedprocess.h"
#include "protocol/localapiwords.h"
#include "protocol/screenpopwords.h"
#include "protocol/settingskeys.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "screenpop/placeholderfiller.h"
#include "security/agenttoken.h"
#include "socketenvelope.h"

#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace RuleKey = ScreenPopRuleKey;
namespace Route = ScreenPopRoute;
using qhttp::server::QHttpRequest;
using qhttp::server::QHttpResponse;

namespace {

constexpr int RuleNameLength = 20;
const QString Mask = QStringLiteral("****");
const QString PasswordKey = QStringLiteral("p");
const QString AgentKey = QStringLiteral("a");

// Rules saved by the rule editor use these spellings; the channels report the others.
QString canonicalChannel(const QString &channelType)
{
    // Applied to both sides of the comparison in screenPop, so either spelling matches the other.
    return channelType == ScreenPopTrigger::ChannelAgentState ? ScreenPopTrigger::ChannelAgentStates : channelType;
}

QString canonicalEvent(const QString &event)
{
    return event == ScreenPopTrigger::EventOutgoingReleasedEditor ? ScreenPopTrigger::EventOutgoingReleased : event;
}

ScreenPopKind kindOf(const QJsonObject &rule)
{
    // Anything that is neither an application nor a home or session page opens in the external
    // browser, a missing or unknown web-pop value included.
    if (rule.value(RuleKey::PopupType).toString() == RuleKey::PopupTypeApp)
        return POP_APPLICATION;
    const QString webPop = rule.value(RuleKey::WebPop).toString();
    if (webPop == RuleKey::WebPopHomePage)
        return POP_HOME_PAGE;
    if (webPop == RuleKey::WebPopSessionPage)
        return POP_SESSION_PAGE;
    return POP_EXTERNAL_BROWSER;
}

// Split at every single blank, empty pieces kept; no arguments for an empty text.
QStringList splitArguments(const QString &arguments)
{
    // Example: "-a  b" gives "-a", "" and "b"; quotes get no special treatment, so no argument can
    // hold a blank.
    return arguments.isEmpty() ? QStringList() : arguments.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

ScreenPopRule ruleFrom(const QJsonObject &object)
{
    ScreenPopRule rule;
    // Trimmed and cut to 20 characters; the name shows in logs and in the page signals.
    rule.name = object.value(RuleKey::Name).toString().trimmed().left(RuleNameLength);
    rule.channelType = object.value(RuleKey::ChannelType).toString();
    rule.eventType = object.value(RuleKey::EventType).toString();
    rule.command = object.value(RuleKey::Command).toString();
    rule.condition = object.value(RuleKey::PopCondition).toString();
    rule.popKind = kindOf(object);
    if (rule.popKind == POP_APPLICATION)
        rule.arguments = splitArguments(object.value(RuleKey::Arguments).toString());
    return rule;
}

// The route's replies carry the envelope's members but no payload.
QByteArray reply(int statusCode, const QString &eventClass, const QString &eventName, const QString &error)
{
    return buildRouteReply(statusCode, eventClass, eventName, {}, error, RoutePayload::Never);
}

QJsonArray ruleArray(const QVariant &stored)
{
    // Rules come as a list or as JSON text; text that is not a JSON array gives an empty list, so
    // no rules.
    if (stored.userType() == QMetaType::QVariantList)
        return QJsonArray::fromVariantList(stored.toList());
    return QJsonDocument::fromJson(stored.toString().toUtf8()).array();
}

} // namespace

ScreenPop::ScreenPop(QObject *parent)
    : QObject(parent)
    , m_log(Logger::tag(Logger::instance(), QLatin1String(WriterTags::ScreenPop)))
    , m_dataStore(DataStore::current())
{
    // Without a store nothing is watched and reload is never called.
    if (!m_dataStore)
        return;
    connect(m_dataStore, &DataStore::keyValueChanged, this, &ScreenPop::onKeyValueChanged);
    connect(m_dataStore, &DataStore::pageValueChanged, this, &ScreenPop::onPageValueChanged);
}

void ScreenPop::onKeyValueChanged(QString groupName, QString keyName, QString)
{
    // Account values feed the placeholders, so any account change reloads too.
    if ((groupName == SettingsKeys::ScreenPopupGroup && keyName == SettingsKeys::ScreenPopupKey) || groupName == SettingsKeys::AccountInfoGroup)
        reload();
}

void ScreenPop::onPageValueChanged(QString groupName, QString)
{
    if (groupName == SettingsKeys::AccountInfoGroup || groupName == SettingsKeys::ScreenPopupGroup)
        reload();
}

void ScreenPop::reload()
{
    rebuildPlaceholders();
    loadRules();
}

void ScreenPop::rebuildPlaceholders()
{
    m_placeholders.clear();
    auto fromStore = [this](const QString &group, const QString &key) {
        return m_dataStore->getData(group, key).toString();
    };
    m_placeholders.insert(SettingsKeys::RtiWsPortKey, fromStore(SettingsKeys::RtiInfoGroup, SettingsKeys::RtiWsPortKey));
    m_placeholders.insert(SettingsKeys::RtiWssPortKey, fromStore(SettingsKeys::RtiInfoGroup, SettingsKeys::RtiWssPortKey));
    m_placeholders.insert(AgentKey, fromStore(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentIdKey));
    m_placeholders.insert(PasswordKey, fromStore(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentPasswordKey));
    m_placeholders.insert(QStringLiteral("f"), fromStore(SettingsKeys::AccountInfoGroup, SettingsKeys::FirstNameKey));
    m_placeholders.insert(QStringLiteral("l"), fromStore(SettingsKeys::AccountInfoGroup, SettingsKeys::LastNameKey));
    m_placeholders.insert(QStringLiteral("e"), fromStore(SettingsKeys::AccountInfoGroup, SettingsKeys::EmailIdKey));
    m_placeholders.insert(QStringLiteral("w"), fromStore(SettingsKeys::AccountInfoGroup, SettingsKeys::SystemLoginKey));
    m_placeholders.insert(QStringLiteral("t"), fromStore(SettingsKeys::AccountInfoGroup, SettingsKeys::TenantKey));
    // Taken at reload, so "{{d}}" holds the day of the last settings change, not the day of the
    // pop.
    m_placeholders.insert(QStringLiteral("d"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    m_placeholders.insert(QStringLiteral("app_path"), QCoreApplication::applicationDirPath());
}

void ScreenPop::loadRules()
{
    const QVariant stored = m_dataStore->getData(SettingsKeys::ScreenPopupGroup, SettingsKeys::ScreenPopupKey);
    // An invalid value keeps the rules loaded before, while the placeholders have already been
    // rebuilt.
    if (!stored.isValid()) {
        m_log.warn(QStringLiteral("Failed to load screen pop data, Error : Invalid Data"));
        return;
    }
    m_rules.clear();
    const QJsonArray rules = ruleArray(stored);
    for (const QJsonValue &value : rules) {
        const QJsonObject object = value.toObject();
        // Disabled rules are dropped here and are never matched.
        if (object.value(RuleKey::IsEnabled).toBool())
            m_rules.append(ruleFrom(object));
    }
}

void ScreenPop::screenPop(QString channelType, QString event, QHash<QString, QString> popCommandReplaceMap,
                          QUuid itemId)
{
    m_log.trace(QStringLiteral("Processing ScreenPop Request, ChannelType:") + channelType
                               + QStringLiteral(", Event:") + event);
    const QString channel = canonicalChannel(channelType);
    const QString eventName = canonicalEvent(event);
    // A copy: a pop may lead to a settings write that reloads the rules.
    const QList<ScreenPopRule> rules = m_rules;
    for (const ScreenPopRule &rule : rules) {
        // Every matching rule fires, in stored order, so one event can open several pops.
        if (canonicalChannel(rule.channelType) == channel && canonicalEvent(rule.eventType) == eventName)
            fire(rule, popCommandReplaceMap, itemId);
    }
}

void ScreenPop::fire(const ScreenPopRule &rule, const QHash<QString, QString> &event, const QUuid &itemId)
{
    // Made only for rules that ask for it: it costs a cipher run.
    const QString tokenPlaceholder = QStringLiteral("{{%1}}").arg(ScreenPopTrigger::SecretToken);
    // The token is made from the agent id placeholder.
    const QString token = rule.command.contains(tokenPlaceholder) || rule.condition.contains(tokenPlaceholder)
        ? AgentToken::make(m_placeholders.value(AgentKey))
        : QString();
    const PlaceholderFiller filler(m_placeholders, token, event);
    // The condition is filled by the filler that holds the token; a refused or false condition
    // fires nothing.
    if (!conditionHolds(rule.condition.trimmed(), filler))
        return;
    if (rule.popKind == POP_APPLICATION) {
        // The token is not handed to programs.
        startApplication(rule.command.trimmed(), rule.arguments, PlaceholderFiller(m_placeholders, QString(), event));
        return;
    }
    popPage(rule.popKind, rule.command.trimmed(), filler, itemId, rule.name, token);
}

bool ScreenPop::conditionHolds(const QString &condition, const PlaceholderFiller &filler) const
{
    // An empty condition always holds.
    if (condition.isEmpty())
        return true;
    QString script;
    if (!filler.fillCondition(condition, &script))
        return false;
    // A new engine for each evaluation: no script state passes from one rule or pop to the next.
    QJSEngine engine;
    const QJSValue result = engine.evaluate(script, QString(), 1);
    // Only a result whose string form is "true" counts: the boolean true or the string "true"; an
    // error, 1 or "yes" all fail.
    return !result.isError() && result.toString() == QLatin1String("true");
}

void ScreenPop::popPage(ScreenPopKind kind, const QString &command, const PlaceholderFiller &filler,
                        const QUuid &itemId, const QString &name, const QString &token)
{
    QString url;
    // A refusal means an outside value would have set a scheme other than http or https.
    if (!filler.fillUrl(command, &url)) {
        m_log.warn(QStringLiteral("Screen pop refused, an event value set a URL scheme other than http or "
                                             "https, Rule:")
                                  + name);
        return;
    }
    switch (kind) {
    case POP_SESSION_PAGE:
        // The text as filled, so that the secrets are found and masked in the form they were inserted.
        m_log.debug(masked(QStringLiteral("Screen pop in In-Browser, Url:: ") + url, token));
        emit sessionPageScreenPop(QUrl(url, QUrl::TolerantMode), itemId, name);
        break;
    case POP_HOME_PAGE:
        emit homePageScreenPop(QUrl(url, QUrl::TolerantMode), itemId, name);
        break;
    default:
        // The external-browser kind lands here.
        openExternal(url, token);
        break;
    }
}

void ScreenPop::openExternal(const QString &url, const QString &token)
{
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
    m_log.debug(masked(QStringLiteral("Screen pop in Ex-Browser, Url:: ") + url, token));
}

void ScreenPop::startApplication(const QString &command, const QStringList &arguments,
                                 const PlaceholderFiller &filler)
{
    // The program comes from the agent's own profile only; event values reach it as
    // separate arguments, never through a shell.
    QString program = PlaceholderFiller(m_placeholders, QString(), {}).fillText(command);
    // Older editors stored the chosen file as a URL.
    if (program.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        program = QUrl(program).toLocalFile();
    // Each argument is filled on its own, so a value with blanks stays one argument.
    QStringList filled;
    filled.reserve(arguments.size());
    for (const QString &argument : arguments)
        filled.append(filler.fillText(argument));
    DetachedProcess::start(program, filled);
    // No token was inserted here, so only the password needs masking.
    m_log.debug(masked(QStringLiteral("Open application Path:") + program + QStringLiteral(", Arguments : ")
                                      + filled.join(QLatin1Char(' ')),
                                  QString()));
}

QString ScreenPop::masked(QString text, const QString &token) const
{
    // Each secret is masked both percent-encoded and as it is, since fillUrl may have inserted it
    // either way; an empty secret is skipped.
    for (const QString &secret : {m_placeholders.value(PasswordKey), token}) {
        if (secret.isEmpty())
            continue;
        text.replace(QString::fromLatin1(QUrl::toPercentEncoding(secret)), Mask);
        text.replace(secret, Mask);
    }
    return text;
}

void ScreenPop::screenPopTest(QVariant screenPopData)
{
    // Tests use the profile placeholders only, with no event values, no token and no condition; a
    // web rule always opens in the external browser, whatever its web-pop kind.
    const QJsonObject rule = QJsonDocument::fromJson(screenPopData.toString().toUtf8()).object();
    const QString command = rule.value(RuleKey::Command).toString().trimmed();
    const PlaceholderFiller filler(m_placeholders, QString(), {});
    if (rule.value(RuleKey::PopupType).toString() == RuleKey::PopupTypeApp) {
        startApplication(command, splitArguments(rule.value(RuleKey::Arguments).toString()), filler);
        return;
    }
    openExternal(filler.fillText(command), QString());
}

void ScreenPop::httpServerRequest(QHttpRequest *req, QHttpResponse *resp)
{
    const QStringList pieces = HttpRoute::segments(req);
    // Other segments get no reply from here.
    if (pieces.size() < 2 || pieces.at(1) != Route::Segment)
        return;
    // A GET answers with the program's version as plain text; other methods go through
    // HttpRoute::serve with the lambda below, which sends routeReply's envelope.
    if (req->method() == qhttp::EHTTP_GET) {
        HttpRoute::begin(resp);
        resp->end(QByteArrayLiteral("Vexto App Version ") + QCoreApplication::applicationVersion().toUtf8());
        return;
    }
    HttpRoute::serve(req, resp, QByteArrayLiteral("GET,POST"), this,
                     [this](const QJsonObject &request, const HttpRoute::Reply &reply) {
                         reply.send(routeReply(request));
                     });
}

QByteArray ScreenPop::routeReply(const QJsonObject &request)
{
    const QString eventName = request.value(QLatin1String(LocalApi::EventNameKey)).toString();
    const QJsonObject payload = request.value(QLatin1String(LocalApi::PayloadKey)).toObject();
    // The event class must name this route's segment before the event name is looked at.
    if (request.value(QLatin1String(LocalApi::EventClassKey)).toString() != Route::Segment)
        return reply(SocketStatus::Error, QString(), QString(), Route::InvalidEventClass);
    if (eventName == Route::Trigger)
        return triggerPops(payload);
    if (eventName == Route::OpenUrl)
        return openUrl(payload);
    return reply(SocketStatus::Error, Route::Segment, QString(), Route::InvalidEventName);
}

QByteArray ScreenPop::triggerPops(const QJsonObject &payload)
{
    // All four fields must be present, whatever their types; a Headers value that is not an object
    // gives no headers.
    for (const QString &key : {Route::ItemUuid, Route::ChannelType, Route::Event, Route::Headers}) {
        if (!payload.contains(key))
            return reply(SocketStatus::MissingField, Route::Segment, Route::Trigger, Route::MissingTriggerField);
    }
    QHash<QString, QString> headers;
    const QJsonObject given = payload.value(Route::Headers).toObject();
    // A value that is not a string becomes an empty string.
    for (auto it = given.constBegin(); it != given.constEnd(); ++it)
        headers.insert(it.key(), it.value().toString());
    screenPop(payload.value(Route::ChannelType).toString(), payload.value(Route::Event).toString(), headers,
              QUuid(payload.value(Route::ItemUuid).toString()));
    // Ok whether or not any rule matched.
    return reply(SocketStatus::Ok, Route::Segment, Route::Trigger, QString());
}

QByteArray ScreenPop::openUrl(const QJsonObject &payload)
{
    const QString type = payload.value(Route::ScreenPopType).toString();
    if (type != Route::HomePage && type != Route::SessionPage)
        return reply(SocketStatus::Error, Route::Segment, Route::OpenUrl, Route::InvalidScreenPopType);
    const QString text = payload.value(Route::Url).toString();
    const QUrl url(text, QUrl::TolerantMode);
    // Outside callers may show web pages only.
    if (!PlaceholderFiller::isWebUrl(url))
        return reply(SocketStatus::Error, Route::Segment, Route::OpenUrl, Route::InvalidUrl);
    // A missing or malformed id gives a null QUuid.
    const QUuid itemId(payload.value(Route::ItemUuid).toString());
    const QString name = payload.value(Route::Name).toString();
    if (type == Route::HomePage) {
        emit homePageScreenPop(url, itemId, name);
    } else {
        // Session pages are logged, home pages are not; the caller's URL carries no token, so only
        // the password is masked.
        m_log.debug(masked(QStringLiteral("Screen pop in In-Browser, Url:: ") + text, QString()));
        emit sessionPageScreenPop(url, itemId, name);
    }
    return reply(SocketStatus::Ok, Route::Segment, Route::OpenUrl, QString());
}
