/*
 * Wraps one SIP account of the stack and turns the stack's callbacks into the program's slots.
 * `create` registers the identity, the registrar and an optional outbound route. After that, the
 * stack's events reach `onRegState`, `onIncomingCall`, `onCallState`, `onTransferState`,
 * `onMwiInfo` and `onBuddyState`, and each is passed on through the slot the engine set. Calls
 * live in `m_calls` as `CVoCall` objects keyed by a QUuid the program makes itself, and every
 * call-level request looks its call up by that id before acting on it. Blind transfers are tracked
 * in `m_blindTransfers`, and the legs they leave behind are queued in `m_legsToEnd` and hung up by
 * `expireTransfers`. `shutdown` removes the account, its credentials and its friend list from the
 * stack and clears every slot.
 */
#include "cvoaccount.h"

#include "logtag.h"
#include "sipenums.h"
#include "sipwords.h"
#include "transferwatch.h"

#include <belle-sip/belle-sip.h>
#include <linphone++/linphone.hh>

#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>

// Exported by liblinphone without a public declaration: the whole received
// INVITE behind a call's remote parameters, as a belle-sip message.
extern "C" const void *linphone_call_params_get_custom_headers(const struct _LinphoneCallParams *params);

using softphone::SipEnums;

namespace {

// A header value as written after the colon, with the blanks before it dropped
// (a header written "X-Name:value" keeps its whole value).
QString withoutLeadingBlanks(const QString &value)
{
    // Only spaces and tabs are skipped. For example, "  \tabc" gives start 3 and "abc", and a
    // value made only of blanks gives an empty string.
    int start = 0;
    while (start < value.size() && (value.at(start) == QLatin1Char(' ') || value.at(start) == QLatin1Char('\t')))
        ++start;
    return value.mid(start);
}

// The "X-" headers of the INVITE that created `call`, in message order: a
// repeated name keeps its last value. The prefix is case-sensitive.
SipHeader receivedCustomHeaders(const std::shared_ptr<linphone::Call> &call)
{
    // Stays empty when the call has no remote parameters or the stack keeps no received message
    // behind them.
    SipHeader headers;
    auto params = std::const_pointer_cast<linphone::CallParams>(call->getRemoteParams());
    const auto *message =
        params ? static_cast<const belle_sip_message_t *>(linphone_call_params_get_custom_headers(params->cPtr()))
               : nullptr;
    if (!message)
        return headers;
    // The list is built for this call and freed below with belle_sip_list_free, which releases
    // only the list nodes; the headers themselves stay with the message.
    belle_sip_list_t *all = belle_sip_message_get_all_headers(message);
    for (belle_sip_list_t *item = all; item; item = item->next) {
        auto *header = static_cast<belle_sip_header_t *>(item->data);
        const QString name = QString::fromUtf8(belle_sip_header_get_name(header));
        // startsWith with its default case-sensitivity, so "x-" names are skipped.
        if (!name.startsWith(QLatin1String(SipWords::CustomHeaderPrefix)))
            continue;
        // The raw value text is used as received, not a parsed form, so any parameters in it stay
        // part of the value.
        headers.insert(name, withoutLeadingBlanks(QString::fromUtf8(belle_sip_header_get_unparsed_value(header))));
    }
    belle_sip_list_free(all);
    return headers;
}

// A header the program may put on the wire: a token as name, and a value that
// cannot end the header line (and so cannot add headers of its own).
bool isSendableHeader(const QString &name, const QString &value)
{
    // Compiled once for all calls. The anchors make the whole name match, and "+" rejects an empty
    // name: "X-Agent" passes, while "X Agent" fails on its space.
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9!%'*+\\-.^_`|~]+$"));
    // Only CR and LF are refused in the value; every other character is sent as given.
    return token.match(name).hasMatch() && !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'));
}

// Used by `placeCall` to catch a call the stack had already ended or refused inside
// `inviteAddressWithParams`.
bool hasEnded(const std::shared_ptr<linphone::Call> &call)
{
    using S = linphone::Call::State;
    const S state = call->getState();
    return state == S::End || state == S::Error || state == S::Released;
}

// A display name goes between double quotes: its own quotes and backslashes are
// escaped so that it cannot change the address around it.
QString quotedDisplayName(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    name.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Reports a MESSAGE that the stack could not deliver, and lets the account
// drop the message once its fate is known.
class PagerStateListener : public linphone::ChatMessageListener
{
public:
    // `done` is called once a message reaches a final state, so the account can forget it.
    explicit PagerStateListener(std::function<void(const std::shared_ptr<linphone::ChatMessage> &)> done)
        : m_done(std::move(done))
    {
    }

    void onMsgStateChanged(const std::shared_ptr<linphone::ChatMessage> &message,
                           linphone::ChatMessage::State state) override
    {
        using S = linphone::ChatMessage::State;
        // Only an undelivered message is logged; a delivered one is dropped silently.
        if (state == S::NotDelivered) {
            // The stack often leaves the reason of a refused MESSAGE empty.
            auto info = message->getErrorInfo();
            QString reason = info ? QString::fromStdString(info->getPhrase()) : QString();
            if (reason.isEmpty())
                reason = QStringLiteral("not delivered");
            qInfo().noquote() << QStringLiteral("Error in sending message,Error: ") + reason;
        }
        // These four states end the message's tracking. Other states, such as one still in
        // progress, keep it in the account's pending list.
        if (state == S::NotDelivered || state == S::Delivered || state == S::DeliveredToUser
            || state == S::Displayed)
            m_done(message);
    }
    // Pagers carry text only.
    std::shared_ptr<linphone::Buffer> onFileTransferSend(const std::shared_ptr<linphone::ChatMessage> &,
                                                         const std::shared_ptr<linphone::Content> &, size_t,
                                                         size_t) override
    {
        // Returning no buffer means no file data is ever supplied for a pager.
        return nullptr;
    }

private:
    std::function<void(const std::shared_ptr<linphone::ChatMessage> &)> m_done;
};

} // namespace

// The registrar host is the proxy when a proxy is used, and the account's domain otherwise; both
// `create` and `placeCall` build their addresses on it.
CVoAccount::CVoAccount(const std::shared_ptr<linphone::Core> &core, const Settings &settings, const QUuid &accountId)
    : m_core(core)
    , m_proxy(settings.proxy)
    , m_registrarHost(settings.useProxy ? settings.proxy : settings.domain)
    , m_user(settings.user)
    , m_domain(settings.domain)
    , m_displayName(settings.displayName)
    , m_id(accountId)
    , m_useProxy(settings.useProxy)
    , m_transportType(settings.transportType)
    , m_srtp(settings.srtp)
    , m_timeoutSec(settings.timeoutSec)
{
}

CVoAccount::~CVoAccount() = default;

QString CVoAccount::identityUri() const
{
    // With display name Ann, user 100 and domain d, this gives "Ann" <sip:100@d> with the name
    // quoted and escaped.
    return quotedDisplayName(m_displayName) + QStringLiteral(" <sip:") + m_user + QLatin1Char('@') + m_domain
        + QLatin1Char('>');
}

bool CVoAccount::create(const QString &password)
{
    // The core is held weakly and may be gone; each step below then yields null, and the first
    // missing object picks the failure message.
    auto core = m_core.lock();
    QString failure;
    auto params = core ? core->createAccountParams() : nullptr;
    auto identity = params ? core->createAddress(identityUri().toStdString()) : nullptr;
    // The same transport parameter goes on the registrar address and on the proxy route, so both
    // are reached over the chosen transport.
    const QString transport = QStringLiteral(";transport=") + SipWords::transportName(m_transportType);
    auto server = identity
        ? core->createAddress((QStringLiteral("sip:") + m_registrarHost + transport).toStdString())
        : nullptr;
    // Failures are checked in the order the objects were built, so only the first one is reported.
    if (!params)
        failure = QStringLiteral("the stack is not running");
    else if (!identity)
        failure = QStringLiteral("invalid identity ") + identityUri();
    else if (!server)
        failure = QStringLiteral("invalid registrar sip:") + m_registrarHost;
    else if (params->setIdentityAddress(identity) != 0 || params->setServerAddress(server) != 0)
        failure = QStringLiteral("the stack refused the identity or the registrar");

    // A route with ";lr" is added only when a proxy is used; without one, requests go straight to
    // the registrar host.
    if (failure.isEmpty() && m_useProxy) {
        auto route = core->createAddress(
            (QStringLiteral("<sip:") + m_proxy + transport + QStringLiteral(";lr>")).toStdString());
        if (!route || params->setRoutesAddresses({route}) != 0)
            failure = QStringLiteral("invalid outbound proxy ") + m_proxy;
    }
    if (failure.isEmpty()) {
        params->enableRegister(true);
        params->enablePublish(false);
        // Calls name the account they go out on by this key.
        params->setIdkey(m_id.toString(QUuid::WithoutBraces).toStdString());
        // A time-out of zero or less keeps the stack's own registration expiry.
        if (m_timeoutSec > 0)
            params->setExpires(m_timeoutSec);
        // Username, password, realm and domain are set, with realm and domain both taken from the
        // account's domain. The handle is kept so that `shutdown` can remove exactly these
        // credentials.
        m_authInfo = linphone::Factory::get()->createAuthInfo(m_user.toStdString(), std::string(),
                                                              password.toStdString(), std::string(),
                                                              m_domain.toStdString(), m_domain.toStdString());
        core->addAuthInfo(m_authInfo);
        // Media encryption is core-wide in this stack; the engine's flag is the same for every account.
        core->setMediaEncryption(m_srtp ? linphone::MediaEncryption::SRTP : linphone::MediaEncryption::None);
        core->setMediaEncryptionMandatory(m_srtp);
        auto account = core->createAccount(params);
        if (!account || core->addAccount(account) != 0)
            failure = QStringLiteral("the stack refused the account");
        else
            m_account = account;
    }
    if (failure.isEmpty())
        return true;

    // `report` reaches the engine only when a registration slot is set.
    log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), QStringLiteral("Failed to create account,Error : ") + failure);
    report(false, QStringLiteral("Failed to create account"));
    return false;
}

void CVoAccount::shutdown(bool keepCredentials)
{
    // Reported first, while the slots are still set: the engine hears "unregistered" before the
    // account goes quiet.
    report(false, QLatin1String(SipWords::Unregistered));
    m_ownBuddy = nullptr;
    m_buddies.clear();
    // Each pending message loses the shared listener, so a late delivery report cannot call back
    // into this account after it is torn down.
    for (const auto &message : m_pendingPagers)
        message->removeListener(m_pagerListener);
    m_pendingPagers.clear();
    // The stack's calls must not outlive it in the program's hands.
    m_calls.clear();
    auto core = m_core.lock();
    if (core && m_friendList)
        core->removeFriendList(m_friendList);
    m_friendList.reset();
    if (core && m_account)
        core->removeAccount(m_account);
    // With `keepCredentials`, the stack keeps the auth info, but this object forgets its handle
    // either way.
    if (core && m_authInfo && !keepCredentials)
        core->removeAuthInfo(m_authInfo);
    m_account.reset();
    m_authInfo.reset();
    // All slots are cleared last. Every forwarder checks its slot before calling it, so any later
    // callback from the stack or a call becomes a no-op.
    m_registrationSlot = nullptr;
    m_logSlot = nullptr;
    m_instantMessageSlot = nullptr;
    m_messageWaitingSlot = nullptr;
    m_pagerDoneSlot = nullptr;
    m_presenceSlot = nullptr;
    m_incomingCallSlot = nullptr;
    m_callStateSlot = nullptr;
    m_mediaStateSlot = nullptr;
    m_transferRequestSlot = nullptr;
    m_audioFileStoppedSlot = nullptr;
    m_transferFailedSlot = nullptr;
    m_blindTransferFailedSlot = nullptr;
}

bool CVoAccount::owns(const std::shared_ptr<linphone::Account> &account) const
{
    // Compares the underlying C objects rather than the wrappers, so two wrappers around the same
    // stack account count as one.
    return m_account && account && m_account->cPtr() == account->cPtr();
}

void CVoAccount::log(int level, const QString &writtenBy, const QString &message) const
{
    if (m_logSlot)
        m_logSlot(level, writtenBy, message);
}

void CVoAccount::report(bool active, const QString &statusText)
{
    // With no slot, `m_registered` is not updated either; a later failure then cannot trigger a
    // resend.
    if (!m_registrationSlot)
        return;
    // `m_registered` records the last reported state; `onRegState` reads it to decide whether a
    // failed refresh is sent again.
    m_registered = active;
    m_registrationSlot(m_id, active, statusText);
}

void CVoAccount::onRegState(linphone::RegistrationState state, const std::string &message)
{
    using S = linphone::RegistrationState;
    if (state == S::Ok) {
        report(true, QLatin1String(SipWords::RegistrationOk));
        return;
    }
    // Progress and other intermediate states are ignored; only success, failure and clearing are
    // reported.
    if (state != S::Failed && state != S::Cleared)
        return;
    auto info = m_account ? m_account->getErrorInfo() : nullptr;
    // No SIP answer at all: the stack says "io error" or "timeout", a SIP
    // stack's own time-out says 408.
    const bool unanswered = state == S::Failed
        && (!info || info->getProtocolCode() == 0 || info->getReason() == linphone::Reason::IOError);
    // When the state is Failed and `unanswered` is false, `info` is non-null, because a null
    // `info` would have made `unanswered` true.
    const bool timedOut = unanswered || (state == S::Failed && info->getProtocolCode() == 408);
    // A refresh of a live registration lost in a flood is sent again at once
    // (once: a registrar that stays silent is left to the stack's own retries),
    // so that the agent does not stay unreachable until the stack's next try.
    const bool resend = timedOut && m_registered && m_account;
    // The stack's phrase is preferred; the callback's message is used when no phrase is available.
    const std::string phrase = info && !info->getPhrase().empty() ? info->getPhrase() : message;
    // An unanswered failure gets the program's own time-out text, whatever phrase the stack gave.
    report(false, unanswered ? QLatin1String(SipWords::RequestTimeout) : QString::fromStdString(phrase));
    if (resend)
        m_account->refreshRegister();
}

void CVoAccount::onInstantMessage(const QString &fromUri, const QString &origin, const QString &body)
{
    if (m_instantMessageSlot)
        m_instantMessageSlot(fromUri, origin, body);
}

void CVoAccount::onMwiInfo(const QString &wholeMsg)
{
    // Splits on LF or CRLF and skips empty lines; lines without a colon are skipped below.
    static const QRegularExpression lineEnd(QStringLiteral("\r?\n"));
    const QStringList lines = wholeMsg.split(lineEnd, Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!line.contains(QLatin1Char(':')))
            continue;
        // `section(':', 1, 1)` takes only the text between the first and second colon. For
        // example, the line "Name: 2/8 (0/2)" gives the name "Name" and the value "2/8 (0/2)".
        const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
        QString value = line.section(QLatin1Char(':'), 1, 1).trimmed();
        // The waiting header reports 0 and stops parsing only when its value is the "no" word; any
        // other value lets the loop go on to the count line.
        if (name == QLatin1String(SipWords::MessagesWaitingHeader)) {
            if (value != QLatin1String(SipWords::MessagesWaitingNo))
                continue;
            if (m_messageWaitingSlot)
                m_messageWaitingSlot(m_id, 0);
            return;
        }
        if (name != QLatin1String(SipWords::VoiceMessageHeader))
            continue;
        // Whatever is in brackets is cut off: "2/8 (0/2)" becomes "2/8".
        if (value.contains(QLatin1Char('(')))
            value = value.left(value.indexOf(QLatin1Char('('))).trimmed();
        // The count is the part before the slash, so "2/8" gives 2; text that is not a number
        // gives 0 through toInt.
        const int count = value.section(QLatin1Char('/'), 0, 0).toInt();
        if (m_messageWaitingSlot)
            m_messageWaitingSlot(m_id, count);
    }
}

bool CVoAccount::onBuddyState(const std::shared_ptr<linphone::Friend> &linphoneFriend)
{
    // The first buddy that watches the friend handles it; true tells the caller that the friend
    // belongs to this account.
    for (const auto &buddy : m_buddies) {
        if (buddy->watches(linphoneFriend)) {
            buddy->onBuddyState();
            return true;
        }
    }
    return false;
}

CVoBuddy *CVoAccount::subscribe(const QString &uri, const QString &user)
{
    auto core = m_core.lock();
    if (!core)
        return nullptr;
    // The friend list is made on the first subscription and kept until `shutdown` removes it from
    // the stack.
    if (!m_friendList) {
        m_friendList = core->createFriendList();
        core->addFriendList(m_friendList);
    }
    auto buddy = std::make_unique<CVoBuddy>(m_friendList, uri, user);
    // A buddy whose subscription failed is destroyed here and never stored.
    if (!buddy->isSubscribed())
        return nullptr;
    // The lambda captures `this`. The buddy is owned by `m_buddies`, so it cannot outlive the
    // account's list.
    buddy->setPresenceSlot([this](const QString &stateName, const QString &watched, int code) {
        if (m_presenceSlot)
            m_presenceSlot(stateName, watched, code);
    });
    m_buddies.push_back(std::move(buddy));
    // The pointer stays valid while `m_buddies` holds the buddy, which lasts until `shutdown`
    // clears it.
    return m_buddies.back().get();
}

void CVoAccount::addBuddy(const QString &user)
{
    // The account's own user is never added as a buddy; `subscribeOwnPresence` covers it.
    if (user == m_user)
        return;
    subscribe(QStringLiteral("<sip:") + user + QLatin1Char('@') + m_domain + QLatin1Char('>'), user);
}

void CVoAccount::subscribeOwnPresence()
{
    // Subscribes only once. If the subscription fails, `m_ownBuddy` stays null and a later call
    // tries again.
    if (m_ownBuddy)
        return;
    m_ownBuddy = subscribe(identityUri(), m_user);
}

bool CVoAccount::sendInstantMessage(const QString &destUri, const QString &text)
{
    auto core = m_core.lock();
    auto peer = core ? core->createAddress(destUri.toStdString()) : nullptr;
    // The sender is the account's identity, so the message goes out as this account.
    auto local = m_account ? m_account->getParams()->getIdentityAddress() : nullptr;
    // When both are missing, the destination is the one named in the log.
    if (!peer || !local) {
        qInfo().noquote() << QStringLiteral("Error in sending message,Error: ")
                + (peer ? QStringLiteral("the account is not in the stack") : QStringLiteral("invalid destination ") + destUri);
        return false;
    }
    // A basic, unencrypted one-to-one room, so the text goes as a plain MESSAGE.
    auto params = core->createDefaultChatRoomParams();
    params->setBackend(linphone::ChatRoomBackend::Basic);
    params->enableEncryption(false);
    params->enableGroup(false);
    auto room = core->createChatRoom(params, local, std::list<std::shared_ptr<linphone::Address>>{peer});
    auto message = room ? room->createMessageFromUtf8(text.toStdString()) : nullptr;
    if (!message) {
        qInfo().noquote() << QStringLiteral("Error in sending message,Error: the stack refused the message");
        return false;
    }
    // The stack reports the message's fate only while the program holds it.
    if (!m_pagerListener) {
        // One listener is shared by every pending message of the account and is made on the first
        // send.
        m_pagerListener = std::make_shared<PagerStateListener>([this](const std::shared_ptr<linphone::ChatMessage> &done) {
            // The erase-remove idiom drops the message by shared_ptr equality, then the engine is
            // told which room finished.
            m_pendingPagers.erase(std::remove(m_pendingPagers.begin(), m_pendingPagers.end(), done),
                                  m_pendingPagers.end());
            auto room = done->getChatRoom();
            if (room && m_pagerDoneSlot)
                m_pagerDoneSlot(room);
        });
    }
    // The listener is added and the message stored before `send`, so no state change is missed.
    message->addListener(m_pagerListener);
    m_pendingPagers.push_back(message);
    message->send();
    return true;
}

bool CVoAccount::sendsThrough(const std::shared_ptr<linphone::ChatRoom> &room) const
{
    // Rooms are compared by their C objects, so a different wrapper around the same room still
    // matches.
    return std::any_of(m_pendingPagers.begin(), m_pendingPagers.end(), [&room](const auto &message) {
        const auto used = message->getChatRoom();
        return used && used->cPtr() == room->cPtr();
    });
}

void CVoAccount::installCallSlots(CVoCall *call, bool transferRequests)
{
    // Each forwarder reads the account's slot when it fires, so a slot set or cleared after
    // installation still takes effect.
    call->setCallStateSlot([this](const QUuid &callId, int inviteState, const QString &reason, uint code) {
        if (m_callStateSlot)
            m_callStateSlot(callId, inviteState, reason, code);
    });
    // A blind transfer's leg is the engine's own, shown nowhere: its media
    // reports would read as another call of the agent's taking the sound.
    if (call->direction() != CVoCall::TransferLeg) {
        call->setMediaStateSlot([this](const QUuid &callId, int mediaState, bool heldByParty, const QString &why) {
            if (m_mediaStateSlot)
                m_mediaStateSlot(callId, mediaState, heldByParty, why);
        });
    }
    call->setLogSlot([this](int level, const QString &writtenBy, const QString &message) {
        log(level, writtenBy, message);
    });
    // `onIncomingCall` passes false; placed and adopted calls take transfer requests.
    if (!transferRequests)
        return;
    call->setTransferRequestSlot([this](const QString &number, const QString &proxy, const QUuid &callId) {
        if (m_transferRequestSlot)
            m_transferRequestSlot(number, proxy, callId);
    });
}

void CVoAccount::onIncomingCall(const std::shared_ptr<linphone::Call> &stackCall)
{
    // The id is the program's own key; the SIP Call-ID is separate and is used by `findDialog`.
    const QUuid id = QUuid::createUuid();
    auto created = std::make_unique<CVoCall>(id, CVoCall::Incoming);
    // The stack sends its 180 (Ringing) once this handler returns: what it does delays the caller's ring.
    created->attach(stackCall);
    // The call is stored before its headers are read, so it stays in `m_calls` even if the steps
    // below return early.
    CVoCall *call = addCall(std::move(created));
    installCallSlots(call, false);

    SipHeader headers = receivedCustomHeaders(stackCall);
    // A session id is made when the INVITE carried none, so every incoming call has one.
    if (!headers.contains(QLatin1String(SipWords::SessionIdHeader)))
        headers.insert(QLatin1String(SipWords::SessionIdHeader), QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The call keeps the headers without the receiving-user key, which is added only for the
    // engine's slot.
    call->setHeaders(headers);
    headers.insert(QLatin1String(SipWords::ReceivingUserKey), m_user);

    auto remote = stackCall->getRemoteAddress();
    // Without a remote address, the call stays in `m_calls` but the engine is never told of it.
    if (!remote) {
        log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount),
            QStringLiteral("On 'onIncomingCall',Failed to get call info,Error:") + QStringLiteral("no remote address"));
        return;
    }
    if (m_incomingCallSlot)
        m_incomingCallSlot(m_id, id, QString::fromStdString(remote->asString()), headers);
}

CVoCall *CVoAccount::adoptCall(const std::shared_ptr<linphone::Call> &stackCall)
{
    const QUuid id = QUuid::createUuid();
    // An adopted stack call is treated as outgoing and can take transfer requests.
    auto adopted = std::make_unique<CVoCall>(id, CVoCall::Outgoing);
    adopted->attach(stackCall);
    installCallSlots(adopted.get(), true);
    return addCall(std::move(adopted));
}

CVoCall *CVoAccount::addCall(std::unique_ptr<CVoCall> call)
{
    // A new call starts at the levels last set through `setCaptureLevel` and `setPlaybackLevel`.
    call->setLevels(m_captureLevel, m_playbackLevel);
    CVoCall *added = call.get();
    // An entry with the same id would be replaced; ids come from createUuid.
    m_calls[added->id()] = std::move(call);
    return added;
}

CVoCall *CVoAccount::findCall(const std::shared_ptr<linphone::Call> &stackCall) const
{
    for (const auto &entry : m_calls) {
        // Matching is done by `CVoCall::is`; the first match wins.
        if (entry.second->is(stackCall))
            return entry.second.get();
    }
    return nullptr;
}

CVoCall *CVoAccount::findDialog(const QString &sipCallId) const
{
    // An empty Call-ID matches nothing, even though calls whose id is not yet known may hold an
    // empty one.
    if (sipCallId.isEmpty())
        return nullptr;
    for (const auto &entry : m_calls) {
        // Ended calls still in the map are skipped, so a dialog id shared with an ended call finds
        // only the live one.
        if (entry.second->isAlive() && entry.second->sipCallId() == sipCallId)
            return entry.second.get();
    }
    return nullptr;
}

void CVoAccount::onCallState(CVoCall *call, int stackState)
{
    // The id is copied because `call` is destroyed by the erase below.
    const QUuid id = call->id();
    // The call takes its new state first, so `followBlindTransfer` sees the updated invite state
    // before the entry is removed.
    call->onCallState(stackState);
    followBlindTransfer(call, stackState);
    if (call->inviteState() != CVoCall::Disconnected)
        return;
    // Ended by its party after the REFER went, the call may have been transferred.
    const bool cutShort = call->referWaits() || call->endedHere();
    // An attended transfer is reported failed only when a REFER was waiting or the call was ended
    // here.
    const QUuid destination = cutShort ? call->transferDestination() : QUuid();
    const char *reason = call->referWaits() ? SipWords::TransferredCallEnded : SipWords::TransferredCallEndedHere;
    // The watch forgets the dialog before the call goes.
    if (m_transferWatch)
        m_transferWatch->forget(call->sipCallId());
    m_calls.erase(id);
    // Reported after the erase, using only copied ids, so the engine's handler no longer finds the
    // ended call.
    if (!destination.isNull())
        failTransfer(id, destination, QLatin1String(reason));
}

CVoCall *CVoAccount::liveCall(const QUuid &callId) const
{
    CVoCall *found = call(callId);
    // An ended call still in the map is treated as not found.
    return found && found->isAlive() ? found : nullptr;
}

QUuid CVoAccount::makeCall(const QString &number, const SipHeader &headers)
{
    return placeCall(number, headers, CVoCall::Outgoing, nullptr);
}

QUuid CVoAccount::placeCall(const QString &number, const SipHeader &headers, CVoCall::Direction direction,
                            const std::shared_ptr<linphone::Call> &transferred)
{
    // This id is returned only when the stack took the call; every failure returns a null QUuid.
    const QUuid id = QUuid::createUuid();
    // For a transfer leg, the transferred stack call is passed on to the new call.
    auto call = std::make_unique<CVoCall>(id, direction, transferred);
    installCallSlots(call.get(), true);
    call->setHeaders(headers);

    auto core = m_core.lock();
    // The number only ever becomes the user part: text pasted into the URI could change its host.
    const QString uri = QStringLiteral("sip:") + m_registrarHost;
    // An empty number leaves `address` null and ends with "invalid address".
    auto address = core && !number.isEmpty() ? core->createAddress(uri.toStdString()) : nullptr;
    // The number becomes the user part of sip:<registrar host>; for example, "100" calls user 100
    // at the registrar host.
    if (address)
        address->setUsername(number.toStdString());
    auto params = address ? core->createCallParams(nullptr) : nullptr;
    QString failure;
    if (!core)
        failure = QStringLiteral("the stack is not running");
    else if (!address)
        failure = QStringLiteral("invalid address ") + uri;
    else if (!params)
        failure = QStringLiteral("no call parameters");
    if (failure.isEmpty()) {
        // Each header is checked on its own: a refused header is logged and left out, and the call
        // is placed anyway.
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            if (isSendableHeader(it.key(), it.value())) {
                params->addCustomHeader(it.key().toStdString(), it.value().toStdString());
                continue;
            }
            log(SipEnums::LOG_WARN, QLatin1String(SipWords::WriterAccount),
                QStringLiteral("Custom header not sent, it is no valid SIP header: ") + it.key());
        }
        // The key matches the one `create` set with `setIdkey`, so the call leaves on this
        // account's configuration.
        if (auto proxyConfig = core->getProxyConfigByIdkey(m_id.toString(QUuid::WithoutBraces).toStdString()))
            params->setProxyConfig(proxyConfig);
        // The stack reports the first states of the call before it returns it;
        // none of them is reported further.
        auto stackCall = core->inviteAddressWithParams(address, params);
        if (!stackCall) {
            failure = QStringLiteral("the stack refused to call ") + uri;
        } else if (hasEnded(stackCall)) {
            auto info = stackCall->getErrorInfo();
            failure = info && !info->getPhrase().empty() ? QString::fromStdString(info->getPhrase())
                                                         : QStringLiteral("the call ended at once");
        } else {
            // On success, the call is attached and stored; on every other path the unique_ptr
            // destroys the unused call.
            call->attach(stackCall);
            addCall(std::move(call));
            return id;
        }
    }
    log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), QStringLiteral("Failed to make call,Error:") + failure);
    return QUuid();
}

void CVoAccount::acceptCall(const QUuid &callId)
{
    CVoCall *call = liveCall(callId);
    if (!call)
        return;
    // Only incoming calls can be accepted; for any other direction, a warning is logged and
    // nothing else is done.
    if (call->direction() != CVoCall::Incoming) {
        log(SipEnums::LOG_WARN, QLatin1String(SipWords::WriterAccount),
            QStringLiteral("Invalid operation on outgoing call,you can't send accept signal to outgoing call"));
        return;
    }
    QString reason;
    if (!call->answer(reason))
        log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), QStringLiteral("Failed to AcceptCall,Error:") + reason);
}

void CVoAccount::endCall(const QUuid &callId, const char *failureText)
{
    CVoCall *call = liveCall(callId);
    if (!call)
        return;
    QString reason;
    // The call may be gone once hangup returns.
    if (!call->hangup(reason))
        log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), QLatin1String(failureText) + reason);
}

void CVoAccount::rejectCall(const QUuid &callId)
{
    endCall(callId, "Failed to RejectCall,Error:");
}

void CVoAccount::hangupCall(const QUuid &callId)
{
    endCall(callId, "Failed to HangupCall,Error:");
}

void CVoAccount::hangupAllCalls()
{
    // The ids are copied first because a hangup can end a call and erase it from `m_calls` while
    // it is being walked.
    std::vector<QUuid> ids;
    for (const auto &entry : m_calls)
        ids.push_back(entry.first);
    for (const QUuid &callId : ids)
        hangupCall(callId);
}

void CVoAccount::declineRingingCalls()
{
    std::vector<QUuid> ids;
    // Only live calls ringing here are declined; calls that are answered or still being placed are
    // left alone.
    for (const auto &entry : m_calls) {
        if (entry.second->isAlive() && entry.second->isRingingHere())
            ids.push_back(entry.first);
    }
    for (const QUuid &callId : ids)
        hangupCall(callId);
}

void CVoAccount::endUnansweredCalls(qint64 limitMs)
{
    // The calls are listed before any is ended, so `m_calls` is not walked while it changes.
    std::vector<CVoCall *> calls;
    for (const auto &entry : m_calls) {
        if (entry.second->isAlive() && entry.second->ringingMs() > limitMs)
            calls.push_back(entry.second.get());
    }
    for (CVoCall *call : calls)
        endUnanswered(call);
}

void CVoAccount::endUnanswered(CVoCall *call)
{
    // Seconds are whole: 45900 ms is logged as 45 s.
    log(LogLevel::Info, QLatin1String(SipWords::WriterAccount),
        QStringLiteral("Incoming call not answered after %1 s, ending it as missed, Call ID : %2")
            .arg(call->ringingMs() / 1000)
            .arg(call->id().toString()));
    QString reason;
    // The call may be gone once endUnanswered returns.
    if (!call->endUnanswered(reason))
        log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount),
            QStringLiteral("Failed to end an unanswered call,Error:") + reason);
}

void CVoAccount::holdCall(const QUuid &callId)
{
    CVoCall *call = liveCall(callId);
    // A call already on hold is told to stay held, and nothing else happens.
    if (call && call->isOnHold())
        call->keepHeld();
    if (!call || call->isOnHold())
        return;
    QString reason;
    // A mixed call is held inside its room without a stack pause, so it is reported held at once.
    if (call->isMixed()) {
        call->holdInMix();
        call->reportMedia(SipEnums::ON_HOLD);
        return;
    }
    // Reported held once the stack has paused the call (at once when it has already).
    if (call->hold(reason)) {
        // Otherwise, the report waits for the stack's paused state unless the call has reached it
        // already.
        if (call->isPausedByStack())
            call->reportMedia(SipEnums::ON_HOLD);
        return;
    }
    log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), QStringLiteral("Failed to HoldCall,Error:") + reason);
    // The engine gets MEDIA_ERROR with the stack's reason, and the call stays as it was.
    call->reportMedia(SipEnums::MEDIA_ERROR, reason);
}

void CVoAccount::unholdCall(const QUuid &callId, CVoCall::MixResume resumeInMix)
{
    CVoCall *call = liveCall(callId);
    if (!call || !call->isOnHold())
        return;
    // The room takes the agent back into the mix once it has mixed the calls
    // that joined it meanwhile (a consultation added).
    if (call->isMixed()) {
        // Reported active first, then NO_MEDIA when muted, so the engine ends on the muted state.
        call->unholdInMix();
        call->reportMedia(SipEnums::ACTIVE);
        if (call->isMuted())
            call->reportMedia(SipEnums::NO_MEDIA);
        return;
    }
    // Reported active once the stack runs the call's streams again.
    QString reason;
    if (call->unhold(reason, std::move(resumeInMix))) {
        // After a successful resume, any other call the stack paused to make way is followed as
        // held.
        followPausesForResume(call);
        return;
    }
    log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), QStringLiteral("Failed to UnholdCall,Error:") + reason);
    call->reportMedia(SipEnums::MEDIA_ERROR, reason);
}

// Whatever its media resource mode, the stack pauses the call it holds as
// current to resume another out of any room: that call is held as if the
// agent had held it.
void CVoAccount::followPausesForResume(CVoCall *resumed)
{
    // Nothing is done unless the resumed call reports that the stack resumed it.
    if (!resumed->takeStackResume())
        return;
    for (const auto &entry : m_calls) {
        CVoCall *other = entry.second.get();
        // Only calls pausing without a request from the agent are followed.
        if (!other->isPausingUnasked())
            continue;
        log(LogLevel::Info, QLatin1String(SipWords::WriterAccount),
            QStringLiteral("Call held by the stack to resume another, CallId :") + other->id().toString(QUuid::WithoutBraces).left(8));
        other->followStackPause();
    }
}

void CVoAccount::muteCall(const QUuid &callId)
{
    CVoCall *call = liveCall(callId);
    // Calls without audio media are ignored, with no report.
    if (!call || !call->hasAudioMedia())
        return;
    call->setMuted(true);
    call->reportMedia(SipEnums::NO_MEDIA);
}

void CVoAccount::unmuteCall(const QUuid &callId)
{
    CVoCall *call = liveCall(callId);
    if (!call || !call->hasAudioMedia())
        return;
    call->setMuted(false);
    call->reportMedia(SipEnums::ACTIVE);
}

void CVoAccount::sendDtmf(const QUuid &callId, const QString &digits)
{
    CVoCall *call = liveCall(callId);
    QString reason;
    // An unknown or ended call is ignored silently; only a refused send is logged.
    if (call && !call->sendDtmf(digits, reason))
        log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), QStringLiteral("Failed to send DTMF") + reason);
}

void CVoAccount::sendQueuedDtmf()
{
    for (const auto &entry : m_calls) {
        CVoCall *call = entry.second.get();
        QString reason;
        // Only live calls with digits queued are sent; a refusal is logged, and the other calls
        // still go.
        if (call->isAlive() && call->hasQueuedDtmf() && !call->sendQueuedDtmf(reason))
            log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount),
                QStringLiteral("Failed to send DTMF") + reason);
    }
}

void CVoAccount::retryReinvites()
{
    std::vector<CVoCall *> calls;
    // The calls are listed first, and each is retried and then checked for calls the stack paused
    // because of its resume.
    for (const auto &entry : m_calls)
        calls.push_back(entry.second.get());
    for (CVoCall *call : calls) {
        call->retryReinvite();
        followPausesForResume(call);
    }
}

void CVoAccount::sendWaitingRefers()
{
    for (const auto &entry : m_calls) {
        CVoCall *call = entry.second.get();
        QString reason;
        // A REFER that cannot go ends the attended transfer and tells the engine why.
        if (!call->sendWaitingRefer(reason))
            dropTransfer(call, reason);
    }
}

void CVoAccount::blindTransfer(const QUuid &callId, const QString &number, const SipHeader &headers)
{
    CVoCall *call = liveCall(callId);
    if (!call)
        return;
    SipHeader legHeaders = headers;
    // When enabled, the transferred call's own headers are merged into the leg's set through
    // `addMissingHeaders`.
    if (m_carryCallHeaders)
        addMissingHeaders(legHeaders, call->headers());
    // Asked for again, the transfer starts afresh.
    watchTransfer(call);
    // An earlier leg for the same call is queued to end, and its entry is dropped before the new
    // leg is placed.
    const auto earlier = m_blindTransfers.find(callId);
    if (earlier != m_blindTransfers.end()) {
        endLeg(earlier->second.leg);
        m_blindTransfers.erase(earlier);
    }
    // The leg is a new call to `number` that carries the transferred call's stack call, so the leg
    // can send the REFER.
    const QUuid leg = placeCall(number, legHeaders, CVoCall::TransferLeg, call->stackCall());
    // When the leg cannot be placed, `failBlindTransfer` gives the call back and tells the engine.
    if (leg.isNull()) {
        failBlindTransfer(callId, QLatin1String(SipWords::TransferTargetNotCalled));
        return;
    }
    // `operator[]` creates the entry; its clock is what `expireTransfers` measures against its
    // limit.
    BlindTransfer &transfer = m_blindTransfers[callId];
    transfer.leg = leg;
    transfer.clock.start();
}

// A blind transfer follows its leg and the transferred call. The leg rings or is
// answered and sends its REFER; a target that answers the leg after the REFER
// went would talk to nobody, and a leg that ends before its REFER went leaves
// nothing to transfer to. The transferred call's party ending that call after
// the REFER has replaced it.
void CVoAccount::followBlindTransfer(CVoCall *call, int stackState)
{
    using S = linphone::Call::State;
    const bool ended = call->inviteState() == CVoCall::Disconnected;
    if (call->direction() == CVoCall::TransferLeg) {
        const auto transfer = std::find_if(m_blindTransfers.begin(), m_blindTransfers.end(),
                                           [call](const auto &entry) { return entry.second.leg == call->id(); });
        // A leg with no transfer left that connects is queued for hangup, so the target is not
        // left on a call nobody hears.
        if (transfer == m_blindTransfers.end()) {
            if (S(stackState) == S::Connected)
                endLeg(call->id());
            return;
        }
        // `referSent` is latched and never cleared, while `referredEarlier` keeps the value from
        // before this report.
        const bool referredEarlier = transfer->second.referSent;
        transfer->second.referSent = referredEarlier || call->transferSent();
        // Three outcomes: the target answered after an earlier REFER, the leg connected without
        // sending its REFER, or the leg ended before any REFER went. Each outcome fails the
        // transfer.
        if (S(stackState) == S::Connected && referredEarlier)
            failBlindTransfer(transfer->first, QLatin1String(SipWords::TransferTargetAnswered));
        else if (S(stackState) == S::Connected && !call->transferSent())
            failBlindTransfer(transfer->first, QLatin1String(SipWords::TransferReferNotSent));
        else if (ended && !transfer->second.referSent)
            failBlindTransfer(transfer->first, QLatin1String(SipWords::TransferTargetEnded) + call->lastReason());
        return;
    }
    // From here, `call` is the transferred call, and only its end decides the outcome.
    const auto transfer = m_blindTransfers.find(call->id());
    if (!ended || transfer == m_blindTransfers.end())
        return;
    // The party ended the call after the REFER went, so the transfer counts as made with the
    // call's last code.
    if (transfer->second.referSent && !call->endedHere()) {
        blindTransferMade(call->id(), call->lastCode());
        return;
    }
    // Ended before any REFER went, or ended by the agent here: the transfer fails.
    failBlindTransfer(call->id(), QLatin1String(call->endedHere() ? SipWords::TransferredCallEndedHere
                                                                  : SipWords::TransferredCallEnded));
}

void CVoAccount::blindTransferMade(const QUuid &callId, uint code)
{
    const auto transfer = m_blindTransfers.find(callId);
    if (transfer == m_blindTransfers.end())
        return;
    log(SipEnums::LOG_TRACE, QLatin1String(SipWords::WriterCall),
        QLatin1String(SipWords::BlindTransferMade) + QString::number(code));
    // The leg is queued for hangup, not ended here, and the entry goes.
    endLeg(transfer->second.leg);
    m_blindTransfers.erase(transfer);
}

// The call is the agent's again; the leg goes with the transfer. The id is a
// copy: callers may name it by the entry that goes here.
void CVoAccount::failBlindTransfer(QUuid callId, const QString &reason)
{
    // `call(callId)` may be null when the call is already gone; `giveUpTransfer` then does
    // nothing.
    giveUpTransfer(call(callId));
    const auto transfer = m_blindTransfers.find(callId);
    if (transfer != m_blindTransfers.end()) {
        endLeg(transfer->second.leg);
        m_blindTransfers.erase(transfer);
    }
    log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount),
        QLatin1String(SipWords::BlindTransferFailed) + reason);
    // The engine gets the copied id, which stays valid after the entry is erased.
    if (m_blindTransferFailedSlot)
        m_blindTransferFailedSlot(callId, reason);
}

// Not inside the stack's callback that decided it.
void CVoAccount::endLeg(const QUuid &legId)
{
    // A null id is skipped; queued ids are hung up the next time `expireTransfers` runs.
    if (!legId.isNull())
        m_legsToEnd.push_back(legId);
}

void CVoAccount::expireTransfers(qint64 limitMs)
{
    // Ids are collected first because `failBlindTransfer` erases entries from `m_blindTransfers`.
    std::vector<QUuid> lateBlind;
    for (const auto &entry : m_blindTransfers) {
        if (entry.second.clock.elapsed() > limitMs)
            lateBlind.push_back(entry.first);
    }
    for (const QUuid &callId : lateBlind)
        failBlindTransfer(callId, QLatin1String(SipWords::TransferOutcomeMissing));
    // Attended transfers are timed by each live call's own wait and are dropped once past the same
    // limit.
    std::vector<CVoCall *> lateAttended;
    for (const auto &entry : m_calls) {
        if (entry.second->isAlive() && entry.second->transferWaitMs() > limitMs)
            lateAttended.push_back(entry.second.get());
    }
    for (CVoCall *call : lateAttended)
        dropTransfer(call, QLatin1String(SipWords::TransferOutcomeMissing));
    // The vector is moved out and then cleared, leaving it empty. Legs queued by the hangups below
    // wait for the next round.
    const std::vector<QUuid> legs = std::move(m_legsToEnd);
    m_legsToEnd.clear();
    for (const QUuid &legId : legs)
        hangupCall(legId);
}

// The stack sends no custom headers with a REFER: the source call's headers stay behind.
void CVoAccount::attendedTransfer(const QUuid &sourceCallId, const QUuid &destCallId)
{
    CVoCall *source = liveCall(sourceCallId);
    CVoCall *destination = liveCall(destCallId);
    if (!source || !destination) {
        // A missing source is reported as the transferred call ended; otherwise the destination is
        // named as ended.
        failTransfer(sourceCallId, destCallId,
                     QLatin1String(source ? SipWords::TransferDestinationEnded : SipWords::TransferredCallEnded));
        return;
    }
    QString reason;
    // The watch starts before the REFER, so a failure answer is already being read.
    watchTransfer(source);
    if (!source->transferTo(*destination, reason))
        dropTransfer(source, reason);
}

// The REFER was answered with an error, or the party's NOTIFY reported that
// its call to the destination failed, or that it is made (the stack then ends
// the transferred call).
void CVoAccount::onTransferState(CVoCall *call, int stackState)
{
    using S = linphone::Call::State;
    // A blind transfer is checked first; the stack's Connected report counts as made, with code
    // 200.
    if (m_blindTransfers.count(call->id())) {
        if (S(stackState) == S::Error)
            failBlindTransfer(call->id(), transferFailure(call));
        else if (S(stackState) == S::Connected)
            blindTransferMade(call->id(), 200);
        return;
    }
    // A call with no attended transfer pending ignores the report.
    if (call->transferDestination().isNull())
        return;
    if (S(stackState) == S::Error)
        dropTransfer(call, transferFailure(call));
    else if (S(stackState) == S::Connected)
        call->endTransfer();
}

// The call keeps no transfer once the requester is told.
void CVoAccount::dropTransfer(CVoCall *call, const QString &reason)
{
    // The destination is read before `endTransfer`, so it can still be reported after the call's
    // transfer state is cleared.
    const QUuid destination = call->transferDestination();
    call->endTransfer();
    giveUpTransfer(call);
    failTransfer(call->id(), destination, reason);
}

void CVoAccount::watchTransfer(const CVoCall *call)
{
    if (m_transferWatch)
        m_transferWatch->start(call->sipCallId());
}

// The agent is told the transfer was not made: a late report of it made must
// not end the call the agent has taken back.
void CVoAccount::giveUpTransfer(const CVoCall *call)
{
    if (m_transferWatch && call)
        m_transferWatch->giveUp(call->sipCallId());
}

// The stack reports a failed transfer without the party's answer: the watch read it.
QString CVoAccount::transferFailure(const CVoCall *call) const
{
    // Without a watch, or with nothing read, the generic not-completed text is used.
    const QString why = m_transferWatch ? m_transferWatch->failure(call->sipCallId()) : QString();
    return why.isEmpty() ? QLatin1String(SipWords::TransferNotCompleted) : why;
}

void CVoAccount::failTransfer(const QUuid &sourceCallId, const QUuid &destCallId, const QString &reason)
{
    log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount),
        QLatin1String(SipWords::AttendedTransferFailed) + reason);
    if (m_transferFailedSlot)
        m_transferFailedSlot(sourceCallId, destCallId, reason);
}

CVoCall *CVoAccount::call(const QUuid &callId) const
{
    const auto found = m_calls.find(callId);
    return found != m_calls.end() ? found->second.get() : nullptr;
}

void CVoAccount::collectMixedCalls(const std::shared_ptr<linphone::Conference> &conference, const CVoCall *except,
                                   std::vector<CVoCall *> &calls) const
{
    for (const auto &entry : m_calls) {
        CVoCall *call = entry.second.get();
        // The excepted call and calls without a stack call are skipped; calls are matched by their
        // conference's C object.
        const auto mixedIn = call != except && call->stackCall() ? call->stackCall()->getConference() : nullptr;
        if (mixedIn && mixedIn->cPtr() == conference->cPtr())
            calls.push_back(call);
    }
}

// Every call takes the level, so that one whose audio starts later starts at it.
void CVoAccount::setCaptureLevel(float level)
{
    // Stored so that calls added later start at this level through `addCall`.
    m_captureLevel = level;
    for (const auto &entry : m_calls) {
        QString reason;
        // A refusal is logged only for calls that have audio media.
        if (!entry.second->setCaptureLevel(level, reason) && entry.second->hasAudioMedia())
            qInfo().noquote() << QStringLiteral("Error in setting CaptureDeviceVol") + reason;
    }
}

void CVoAccount::setPlaybackLevel(float level)
{
    m_playbackLevel = level;
    for (const auto &entry : m_calls) {
        QString reason;
        if (!entry.second->setPlaybackLevel(level, reason) && entry.second->hasAudioMedia())
            qInfo().noquote() << QStringLiteral("Error in setting PlaybackDeviceVol") + reason;
    }
}

CVoAccount::AudioState CVoAccount::playAudioFile(const QUuid &callId, const QString &file, quint32 position)
{
    // Starts as a failed result naming the file; an unknown id returns it with `callFound` still
    // false.
    AudioState state;
    state.file = file;
    CVoCall *target = call(callId);
    if (!target)
        return state;
    state.callFound = true;
    // An ended call returns `callFound` true with no message.
    if (!target->isAlive())
        return state;
    if (target->isOnHold()) {
        state.message = QStringLiteral("Failed to play audio,Error :Call is on hold");
        return state;
    }
    if (!target->hasAudioMedia())
        return state;
    // The stack aborts the process when a file plays into a mixed call.
    if (target->stackCall()->getConference()) {
        state.message = QStringLiteral("Failed to play audio file , Error : the call is mixed in a conference room");
        log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), state.message);
        return state;
    }
    target->dropPlayer();

    auto player = std::make_unique<CVoAudioMediaPlayer>(callId, file);
    player->setStopSlot([this](const QUuid &stoppedCall, const QString &stoppedFile, const QString &message) {
        if (m_audioFileStoppedSlot)
            m_audioFileStoppedSlot(stoppedCall, stoppedFile, message);
    });
    QString reason;
    if (player->create(m_core.lock(), target->stackCall(), reason)) {
        state.length = player->sizeSamples();
        // Position and length are both in samples: with a length of 8000, position 8000 is refused
        // and 7999 plays. A refused player is destroyed.
        if (position >= state.length) {
            state.message = QStringLiteral("Invalid seek_position, Max seek position : ") + QString::number(state.length);
            return state;
        }
        // The file plays at the current capture level. Only a started player is handed to the
        // call, with its file name.
        if (player->start(position, m_captureLevel, reason)) {
            target->setPlayer(std::move(player));
            target->setFile(file);
            state.success = true;
            state.playing = true;
            state.message = QStringLiteral("Playing audio file");
            return state;
        }
    }
    // The reason comes from whichever of `create` or `start` failed.
    state.message = QStringLiteral("Failed to play audio file , Error : ") + reason;
    log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), state.message);
    return state;
}

CVoAccount::AudioState CVoAccount::pauseAudioFile(const QUuid &callId)
{
    AudioState state;
    if (CVoCall *target = call(callId)) {
        state.callFound = true;
        state.file = target->file();
        // Only a live call's player counts; a player at its end is treated as no playback.
        CVoAudioMediaPlayer *player = target->isAlive() ? target->player() : nullptr;
        if (player && !player->atEnd()) {
            // The position and length are taken before the player is dropped, so the engine can
            // pass the position back to `playAudioFile` later.
            state.position = player->position();
            state.length = player->sizeSamples();
            state.success = true;
            state.message = QStringLiteral("Stoped");
            target->dropPlayer();
            return state;
        }
        // A finished player, or one on an ended call, is dropped as well.
        target->dropPlayer();
    }
    state.message = QStringLiteral("No playback active");
    log(SipEnums::LOG_ERROR, QLatin1String(SipWords::WriterAccount), state.message);
    return state;
}

bool CVoAccount::callStats(const QUuid &callId, CVoCall::CallStats &stats) const
{
    CVoCall *call = liveCall(callId);
    if (!call)
        return false;
    // The stats are copied out only for a live call; otherwise `stats` is left untouched.
    stats = call->stats();
    return true;
}
