/*
 * Runs the chat home plugin: it opens the agent's main link to the chat server, turns the server's
 * offers into offers for the host, and sends the agent's answers back in order. The host's verdict
 * arrives in offerStatus, which queues an answer and sends it when the link allows. Each sent
 * answer carries a mark from the link; delivery reports drop answers from the front of the queue
 * and release accepted chats to their panels. A lost link marks every answer unsent again, and a
 * session the server ends drops them all. start runs once, after the host reports the plugin
 * loaded.
 */
#include "chatdock.h"

#include "chatanswers.h"
#include "chatwords.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "linksecurity.h"
#include "protocol/offerwords.h"
#include "protocol/screenpopwords.h"
#include "protocol/settingskeys.h"
#include "qvnjsfilemanager.h"

#include <QDateTime>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtQml/qqml.h>

namespace {

const QString WriterTag = QStringLiteral("Chatdock_Class");
const QString PluginVersion = QStringLiteral("2.5.2.0");
constexpr int MainReconnectSeconds = 3;

QString word(const char *text)
{
    return QLatin1String(text);
}

QString textAt(const QJsonObject &object, const char *key)
{
    return object.value(word(key)).toString();
}

// A field holding ChatWords::NullText counts as unset, like an empty one.
bool isUsable(const QString &text)
{
    return !text.isEmpty() && text != word(ChatWords::NullText);
}

// The customer's number if usable, else the email, else the sender of the chat; the last is taken
// as is, even when empty.
QString customerId(const QJsonObject &data, const QJsonObject &detail)
{
    if (isUsable(textAt(detail, ChatWords::QvNumber)))
        return textAt(detail, ChatWords::QvNumber);
    if (isUsable(textAt(detail, ChatWords::QvEmail)))
        return textAt(detail, ChatWords::QvEmail);
    return textAt(data, ChatWords::ChatFrom);
}

// Only a whole JSON number is taken: 30 gives 30, while 30.5, a string "30" or a missing field
// give ChatWords::DefaultOfferTimeout.
int offerTimeout(const QJsonObject &detail)
{
    const QJsonValue time = detail.value(word(ChatWords::ChatOfferTime));
    if (!time.isDouble())
        return ChatWords::DefaultOfferTimeout;
    const double seconds = time.toDouble();
    const int whole = static_cast<int>(seconds);
    return (whole == seconds) ? whole : ChatWords::DefaultOfferTimeout;
}

// Detail fields go in first, so a key that also appears among the fixed fields added after them is
// overwritten by those. The start time is the moment the pop is built.
QHash<QString, QString> popMap(const QJsonObject &data, const QJsonObject &detail, const QUuid &sessionId)
{
    QHash<QString, QString> map;
    for (auto it = detail.constBegin(); it != detail.constEnd(); ++it)
        map.insert(it.key(), it.value().toString());
    map.insert(word(ChatWords::PopStartTime), QDateTime::currentDateTime().toString(Qt::ISODate));
    map.insert(word(ChatWords::PopUuid), textAt(data, ChatWords::ChatId));
    for (const char *key : {ChatWords::ChatTo, ChatWords::ChatFrom, ChatWords::ChatQueue, ChatWords::ChatOfferType})
        map.insert(word(key), textAt(data, key));
    map.insert(word(ChatWords::PopSessionUuid), sessionId.toString(QUuid::WithoutBraces));
    return map;
}

} // namespace

// The bus address is made once here and used when start registers on the bus; the logger forwards
// each line to the host through logMessage.
Chatdock::Chatdock(QObject *parent)
    : HomePlugin(parent)
    , busAddress(QUuid::createUuid())
    , logger(WriterTag, [this](LogLevel::Level level, const QString &writtenBy, const QString &message) {
        emit logMessage(static_cast<HomePluginInterface::ELogLevel>(level), writtenBy, message);
    })
{
    // Makes these types creatable from QML under the given module names.
    qmlRegisterType<ConnectionManager>("Corvalent.ChatConnectionManager", 1, 0, "ChatConnectionManager");
    qmlRegisterType<QvNjsFileManager>("Corvalent.QvNjsFileManager", 1, 0, "QvNjsFileManager");
}

Chatdock::~Chatdock()
{
    logger.info(QStringLiteral("Shutting-Down Chat plugin"));
}

QStringList Chatdock::sessionActions()
{
    return {QStringLiteral("Start Chat")};
}

QString Chatdock::pluginName()
{
    return QStringLiteral("Chat");
}

QIcon Chatdock::pluginIcon()
{
    return QIcon(QStringLiteral(":/chat/resource/icons/chat.png"));
}

QString Chatdock::sessionPluginName()
{
    return QStringLiteral("Chatpane");
}

QString Chatdock::homeWidgetName()
{
    return QStringLiteral("Chat");
}

int Chatdock::homeWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

QString Chatdock::setting(const char *group, const char *key) const
{
    // With no data store every setting reads as empty, which makes start stop at its URL check.
    if (!dataStore)
        return QString();
    return dataStore->getGroupData(word(group)).value(word(key)).toString();
}

// ---- Start ----------------------------------------------------------------

void Chatdock::homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status)
{
    // started keeps start from running twice if the host reports the loaded state again.
    if (status != PLUGIN_LOADED || started)
        return;
    started = true;
    start();
}

void Chatdock::start()
{
    // Without an event manager the plugin still connects to the chat server, but bus events such
    // as StartChatEvent never reach onEvents.
    if (eventManager) {
        busEndpoint = eventManager->registerObject(busAddress, word(ChatWords::BusName), QString(), this);
        connect(eventManager, &EventManager::newObjectRegistered, this, &Chatdock::onNewObjectRegistered);
        if (busEndpoint)
            connect(busEndpoint, &EventObject::events, this, &Chatdock::onEvents);
    }
    agentId = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentIdKey);
    tenant = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::TenantKey);
    agentPassword = setting(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentPasswordKey);

    // The connection is created before the checks below, so it exists even when the link is never
    // opened.
    connection = new ConnectionManager(this);
    connect(connection, &ConnectionManager::message, this, &Chatdock::onMessage);
    connect(connection, &ConnectionManager::connetionState, this, &Chatdock::onConnetionState);
    connect(connection, &ConnectionManager::delivered, this, &Chatdock::onAnswersDelivered);

    const QString url = setting(SettingsKeys::ChatGroup, ChatWords::UrlKey).trimmed();
    mediaUrl = setting(SettingsKeys::ChatGroup, ChatWords::MediaUrlKey).trimmed();
    bearerToken = setting(SettingsKeys::ChatGroup, SettingsKeys::BearerTokenKey).trimmed();
    chat::LinkSecurity::setCaFile(setting(SettingsKeys::GeneralSettingGroup, SettingsKeys::ProvisioningCaFileKey));

    if (url.isEmpty()) {
        logger.warn(QStringLiteral("Chat server URL is empty"));
        return;
    }
    if (agentId.isEmpty() || tenant.isEmpty() || agentPassword.isEmpty()) {
        logger.warn(QStringLiteral("Agent information is missing in DataStore AgentId/Password/Tenant"));
        return;
    }
    // TolerantMode accepts a loosely written URL instead of failing it.
    chatUrl = QUrl(url, QUrl::TolerantMode);
    connection->createMainConnection(agentId, agentPassword, tenant, chatUrl, MainReconnectSeconds);
}

void Chatdock::pluginLoadingComplete()
{
    logger.info(QStringLiteral("Chat plugin is loaded, Version : %1 , Build Info : %3 - %4")
                      .arg(PluginVersion, QStringLiteral(__DATE__), QStringLiteral(__TIME__)));
}

// ---- Main link ------------------------------------------------------------

void Chatdock::onConnetionState(ConnectionManager::ServerState state)
{
    // Link loss and session end both affect queued answers: a plain disconnect resends them later,
    // while a session end drops them. SessionConnect is when queued answers can go out.
    switch (state) {
    case ConnectionManager::Connected:
        logger.debug(QStringLiteral("Chat Server Connected to ") + chat::LinkSecurity::loggable(chatUrl));
        break;
    case ConnectionManager::Disconnected:
        logger.warn(QStringLiteral("Chat Server Disconnected"));
        answersLost();
        break;
    case ConnectionManager::SessionConnect:
        logger.debug(QStringLiteral("Chat Server SessionConnect"));
        sendWaitingAnswers();
        break;
    case ConnectionManager::SessionDisconnected:
        logger.debug(QStringLiteral("Chat Server SessionDisconnected"));
        answersUndeliverable();
        break;
    }
}

// Offers and cancellations are handled, and Connected and Disconnected events are ignored here.
// Any other event is logged by class and name only.
void Chatdock::onMessage(QString eventName, QString eventClass, QJsonObject payload)
{
    if (eventName == word(ChatWords::ChatOffered)) {
        onChatOffered(payload);
    } else if (eventName == word(ChatWords::ChatCancelOffer)) {
        onChatCancelled(payload);
    } else if (eventName == word(ChatWords::AlarmSet)) {
        logger.trace(QStringLiteral("Sending 'ALARM_SET' request to Vexto from Chat Plugin"));
        emit pushNotification(QStringLiteral("Help Required for session id for one User"), true);
    } else if (eventName != word(ChatWords::Connected) && eventName != word(ChatWords::Disconnected)) {
        // The payload is the customer's business: it stays out of the log.
        logger.warn(QStringLiteral("Unknow event request recived from server for Main Socket, Event Class %1, "
                                     "Event Name %2 ")
                          .arg(eventClass, eventName));
    }
}

void Chatdock::onChatOffered(const QJsonObject &data)
{
    const QJsonObject detail = data.value(word(ChatWords::ChatDetail)).toObject();
    const QString chatId = textAt(data, ChatWords::ChatId);
    const QJsonObject offer{
        {word(OfferKey::ItemType), word(ChatWords::ChatItemType)},
        {word(OfferKey::ItemUuid), chatId},
        {word(ChatWords::ItemSubType), word(ChatWords::IncomingChat)},
        {word(OfferKey::ItemTimeout), offerTimeout(detail)},
        {word(OfferKey::CustId), customerId(data, detail)},
        {word(OfferKey::CustName), textAt(detail, ChatWords::QvName)},
        {word(OfferKey::Queue), textAt(data, ChatWords::ChatQueue)},
        {word(ChatWords::AccountName), QString()},
        {word(ChatWords::AccountId), QString()},
        {word(ChatWords::CustDbName), QString()},
        {word(ChatWords::AgentId), agentId},
        {word(ChatWords::TenantId), tenant},
        {word(ChatWords::SubTypeInfo), QJsonObject{{word(ChatWords::ChatOfferType), textAt(data, ChatWords::ChatOfferType)}}},
        {word(ChatWords::SessionToken), connection ? connection->getSessionToken() : QString()},
        {word(ChatWords::OriginUrl), textAt(data, ChatWords::ChatWsUri)},
        {word(ChatWords::CannedMessages), data.value(word(ChatWords::ChatCannedMessage)).toArray()},
        {word(ChatWords::OfferMessageBuffer), data.value(word(ChatWords::MessageBuffer)).toArray()},
        {word(ChatWords::Params), detail},
        {word(ChatWords::MediaUrl), mediaUrl},
        {word(ChatWords::BearerToken), bearerToken}};
    logger.trace(QStringLiteral("Sending 'CHAT_OFFERED' request to Vexto from Chat Plugin "));

    // A fresh session id per offer; the same id goes into the screen pop, tying both to one
    // session.
    const QUuid sessionId = QUuid::createUuid();
    // offerInFlight is set only for the duration of the emit. If the host answers inside it,
    // offerStatus sees the matching id and sets offerAnsweredInFlight, and the ring tone is not
    // started.
    offerInFlight = chatId;
    offerAnsweredInFlight = false;
    emit offerItem(QJsonDocument(offer), true, false, sessionId);
    offerInFlight.clear();
    // An offer the host answered at once (auto-answer) must not start ringing.
    if (!offerAnsweredInFlight)
        emit changeRingToneState(RING_PLAY, true, QString());
    // The screen pop carries the chat id both in its map and as the item's id.
    emit screenPop(ScreenPopTrigger::ChannelChat, word(ChatWords::PopOffered), popMap(data, detail, sessionId),
                   QUuid(chatId));
}

void Chatdock::onChatCancelled(const QJsonObject &data)
{
    logger.trace(QStringLiteral("Sending 'CHAT_CANCEL_OFFER' request to Vexto from Chat Plugin"));
    // Cancels the host's offer for that chat id and stops the ring tone.
    emit cancelOffer(QUuid(textAt(data, ChatWords::ChatId)));
    emit changeRingToneState(RING_STOP, false, QString());
}

// ---- Answers to offers ----------------------------------------------------

void Chatdock::offerStatus(QJsonDocument status)
{
    const QJsonObject record = status.object();
    // Only chat records are answered; any other item type is ignored.
    if (textAt(record, OfferKey::ItemType) != word(ChatWords::ChatItemType))
        return;
    const QString state = textAt(record, OfferKey::Status);
    const char *answer = nullptr;
    QString line;
    // Accepting and expanding the session both send ChatAccepted, while a rejection and a timeout
    // each have their own answer. Any other status is logged and sends nothing.
    if (state == word(OfferStatus::ItemAccepted)) {
        answer = ChatWords::ChatAccepted;
        line = QStringLiteral("Chat item accepted by the user");
    } else if (state == word(OfferStatus::SessionExpand)) {
        answer = ChatWords::ChatAccepted;
        line = QStringLiteral("Chat item expanded & accept by the user");
    } else if (state == word(OfferStatus::ItemRejected)) {
        answer = ChatWords::ChatRejected;
        line = QStringLiteral("Chat item rejected by the user");
    } else if (state == word(OfferStatus::ItemTimeout)) {
        answer = ChatWords::ChatOfferTimeout;
        line = QStringLiteral("Chat item offer timeout");
    }
    if (!answer) {
        logger.warn(QStringLiteral("Unknown event is received from Vexto, Message ")
                          + QString::fromUtf8(status.toJson(QJsonDocument::Compact)));
        return;
    }
    const QString chatId = textAt(record, OfferKey::ItemUuid);
    answerServer(answer, chatId);
    logger.trace(line);
    if (!offerInFlight.isEmpty() && chatId == offerInFlight)
        offerAnsweredInFlight = true;
    // The ring stops on every answered status, whether or not it had started.
    emit changeRingToneState(RING_STOP, false, QString());
}

// An answer counts once the server has it: written into a link that died
// without closing, it would be lost. The chat's panel joins an accepted chat
// only then (`ChatAnswers`).
void Chatdock::answerServer(const char *eventName, const QString &chatId)
{
    // connection exists only after start has run; before that the answer is dropped, neither
    // queued nor held.
    if (!connection)
        return;
    answers.append({eventName, chatId, 0});
    // Only an acceptance is held: the chat's panel waits for its release before joining.
    // Rejections and timeouts need no hold.
    if (qstrcmp(eventName, ChatWords::ChatAccepted) == 0)
        ChatAnswers::instance()->hold(chatId);
    sendWaitingAnswers();
    // The new answer is last in the queue. A mark still 0 means it was not written: sendTracked
    // refused it, or an earlier unsent answer stopped the loop.
    if (answers.constLast().mark != 0)
        return;
    logger.warn(QStringLiteral("Chat server is not connected, %1 for chat %2 is sent when it is back")
                    .arg(word(eventName), chatId));
    emit pushNotification(QStringLiteral("The chat server is not connected: your answer to the chat is sent "
                                         "as soon as it is back."),
                          false);
}

// In order: one answer that cannot go out holds back those after it.
void Chatdock::sendWaitingAnswers()
{
    // mark 0 means not yet written to the link; a nonzero mark, from sendTracked, is what
    // onAnswersDelivered compares against.
    for (Answer &answer : answers) {
        if (answer.mark != 0)
            continue;
        answer.mark = connection->sendTracked(word(answer.eventName), word(ChatWords::AgentClass),
                                              QJsonObject{{word(ChatWords::ChatId), answer.chatId}});
        // Stopping at the first failure keeps later answers unsent, so the server never gets them
        // out of order.
        if (answer.mark == 0)
            return;
    }
}

void Chatdock::onAnswersDelivered(qint64 mark)
{
    // Marks are compared as rising numbers: a delivery report for mark 5 removes every sent answer
    // at the front with a mark up to 5, and stops at the first unsent one. Releasing a chat that
    // was never held, such as a rejection, emits nothing.
    while (!answers.isEmpty() && answers.first().mark != 0 && answers.first().mark <= mark) {
        const Answer answer = answers.takeFirst();
        logger.info(QStringLiteral("The chat server has %1 for chat %2").arg(word(answer.eventName), answer.chatId));
        ChatAnswers::instance()->release(answer.chatId);
    }
}

// Sent but not proven to have arrived: it goes out again after the reconnect.
void Chatdock::answersLost()
{
    // Every mark returns to 0 so sendWaitingAnswers writes all of them again on SessionConnect.
    // The agent is told only if some answer had already been written.
    bool lost = false;
    for (Answer &answer : answers) {
        lost = lost || answer.mark != 0;
        answer.mark = 0;
    }
    if (!lost)
        return;
    logger.warn(QStringLiteral("The chat server link was lost before the server had every answer: they are sent "
                               "again when it is back"));
    emit pushNotification(QStringLiteral("The chat server link was lost before it took your answer to the chat: "
                                         "it is sent again as soon as the link is back."),
                          false);
}

// The server ended the agent's session: the link does not come back.
void Chatdock::answersUndeliverable()
{
    // One notification per dropped answer, then the queue is emptied, so a later reconnect has
    // nothing to resend.
    for (const Answer &answer : qAsConst(answers)) {
        logger.warn(QStringLiteral("The chat server ended the session, %1 for chat %2 was not delivered")
                        .arg(word(answer.eventName), answer.chatId));
        emit pushNotification(QStringLiteral("The chat server ended the session: your answer to the chat %1 "
                                             "could not be delivered.")
                                  .arg(answer.chatId),
                              true);
    }
    answers.clear();
}

// ---- Outgoing chats -------------------------------------------------------

QJsonObject Chatdock::outgoingOffer(const QString &customerId)
{
    // A new random item id each time, so every outgoing offer is a distinct item. The origin is
    // the main chat URL, as no server message gives one.
    return QJsonObject{
        {word(OfferKey::ItemType), word(ChatWords::ChatItemType)},
        {word(OfferKey::ItemUuid), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {word(ChatWords::ItemSubType), word(ChatWords::OutgoingChat)},
        {word(OfferKey::CustId), customerId},
        {word(OfferKey::CustName), QString()},
        {word(OfferKey::Queue), QString()},
        {word(ChatWords::AccountName), QString()},
        {word(ChatWords::AccountId), QString()},
        {word(ChatWords::CustDbName), QString()},
        {word(ChatWords::AgentId), agentId},
        {word(ChatWords::TenantId), tenant},
        {word(ChatWords::SubTypeInfo), QJsonObject{{word(ChatWords::ChatOfferType), word(ChatWords::NewOfferType)}}},
        {word(ChatWords::SessionToken), connection ? connection->getSessionToken() : QString()},
        {word(ChatWords::OriginUrl), chatUrl.toString()},
        {word(ChatWords::Params), QJsonObject()},
        {word(ChatWords::MediaUrl), mediaUrl},
        {word(ChatWords::BearerToken), bearerToken}};
}

void Chatdock::offerOutgoing(const QString &customerId)
{
    // Unlike an incoming offer, no ring tone or screen pop follows.
    emit offerItem(QJsonDocument(outgoingOffer(customerId)), false, true, QUuid::createUuid());
}

void Chatdock::onEvents(QString, QString eventName, QUuid, QVariantMap info)
{
    // Only StartChatEvent is handled; its StartChatId value is the customer id of the outgoing
    // chat, empty if absent.
    if (eventName != word(ChatWords::StartChatEvent))
        return;
    offerOutgoing(info.value(word(ChatWords::StartChatId)).toString());
}

void Chatdock::startSession()
{
    bool confirmed = false;
    const QString customer = QInputDialog::getText(nullptr, tr("Start Chat Session"), tr("Customer Id: "),
                                                   QLineEdit::Normal, QString(), &confirmed);
    // A cancelled dialog or an empty id starts nothing.
    if (confirmed && !customer.isEmpty())
        offerOutgoing(customer);
}

// ---- Slots without work here ------------------------------------------------

void Chatdock::onNewObjectRegistered(QUuid, QString) {}
