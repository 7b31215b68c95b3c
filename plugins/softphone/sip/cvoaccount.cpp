#include "cvoaccount.h"

#include "qvsip.h"
#include "sipwords.h"

#include <linphone++/linphone.hh>

#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>

namespace {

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
    explicit PagerStateListener(std::function<void(const std::shared_ptr<linphone::ChatMessage> &)> done)
        : m_done(std::move(done))
    {
    }

    void onMsgStateChanged(const std::shared_ptr<linphone::ChatMessage> &message,
                           linphone::ChatMessage::State state) override
    {
        using S = linphone::ChatMessage::State;
        if (state == S::NotDelivered) {
            // The stack often leaves the reason of a refused MESSAGE empty.
            auto info = message->getErrorInfo();
            QString reason = info ? QString::fromStdString(info->getPhrase()) : QString();
            if (reason.isEmpty())
                reason = QStringLiteral("not delivered");
            qInfo().noquote() << QStringLiteral("Error in sending message,Error: ") + reason;
        }
        if (state == S::NotDelivered || state == S::Delivered || state == S::DeliveredToUser
            || state == S::Displayed)
            m_done(message);
    }
    // Pagers carry text only.
    std::shared_ptr<linphone::Buffer> onFileTransferSend(const std::shared_ptr<linphone::ChatMessage> &,
                                                         const std::shared_ptr<linphone::Content> &, size_t,
                                                         size_t) override
    {
        return nullptr;
    }

private:
    std::function<void(const std::shared_ptr<linphone::ChatMessage> &)> m_done;
};

} // namespace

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
    return quotedDisplayName(m_displayName) + QStringLiteral(" <sip:") + m_user + QLatin1Char('@') + m_domain
        + QLatin1Char('>');
}

bool CVoAccount::create(const QString &password)
{
    auto core = m_core.lock();
    QString failure;
    auto params = core ? core->createAccountParams() : nullptr;
    auto identity = params ? core->createAddress(identityUri().toStdString()) : nullptr;
    const QString transport = QStringLiteral(";transport=") + SipWords::transportName(m_transportType);
    auto server = identity
        ? core->createAddress((QStringLiteral("sip:") + m_registrarHost + transport).toStdString())
        : nullptr;
    if (!params)
        failure = QStringLiteral("the stack is not running");
    else if (!identity)
        failure = QStringLiteral("invalid identity ") + identityUri();
    else if (!server)
        failure = QStringLiteral("invalid registrar sip:") + m_registrarHost;
    else if (params->setIdentityAddress(identity) != 0 || params->setServerAddress(server) != 0)
        failure = QStringLiteral("the stack refused the identity or the registrar");

    if (failure.isEmpty() && m_useProxy) {
        auto route = core->createAddress(
            (QStringLiteral("<sip:") + m_proxy + transport + QStringLiteral(";lr>")).toStdString());
        if (!route || params->setRoutesAddresses({route}) != 0)
            failure = QStringLiteral("invalid outbound proxy ") + m_proxy;
    }
    if (failure.isEmpty()) {
        params->enableRegister(true);
        params->enablePublish(false);
        if (m_timeoutSec > 0)
            params->setExpires(m_timeoutSec);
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

    log(QvSIP::LOG_ERROR, QLatin1String(SipWords::WriterAccount), QStringLiteral("Failed to create account,Error : ") + failure);
    report(false, QStringLiteral("Failed to create account"));
    return false;
}

void CVoAccount::shutdown(bool keepCredentials)
{
    report(false, QLatin1String(SipWords::Unregistered));
    m_ownBuddy = nullptr;
    m_buddies.clear();
    for (const auto &message : m_pendingPagers)
        message->removeListener(m_pagerListener);
    m_pendingPagers.clear();
    auto core = m_core.lock();
    if (core && m_friendList)
        core->removeFriendList(m_friendList);
    m_friendList.reset();
    if (core && m_account)
        core->removeAccount(m_account);
    if (core && m_authInfo && !keepCredentials)
        core->removeAuthInfo(m_authInfo);
    m_account.reset();
    m_authInfo.reset();
    m_registrationSlot = nullptr;
    m_logSlot = nullptr;
    m_instantMessageSlot = nullptr;
    m_messageWaitingSlot = nullptr;
    m_presenceSlot = nullptr;
}

bool CVoAccount::owns(const std::shared_ptr<linphone::Account> &account) const
{
    return m_account && account && m_account->cPtr() == account->cPtr();
}

void CVoAccount::log(int level, const QString &writtenBy, const QString &message) const
{
    if (m_logSlot)
        m_logSlot(level, writtenBy, message);
}

void CVoAccount::report(bool active, const QString &statusText)
{
    if (!m_registrationSlot)
        return;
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
    if (state != S::Failed && state != S::Cleared)
        return;
    auto info = m_account ? m_account->getErrorInfo() : nullptr;
    const std::string phrase = info && !info->getPhrase().empty() ? info->getPhrase() : message;
    report(false, QString::fromStdString(phrase));
}

void CVoAccount::onInstantMessage(const QString &fromUri, const QString &body)
{
    if (m_instantMessageSlot)
        m_instantMessageSlot(fromUri, body);
}

void CVoAccount::onMwiInfo(const QString &wholeMsg)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r?\n"));
    const QStringList lines = wholeMsg.split(lineEnd, Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!line.contains(QLatin1Char(':')))
            continue;
        const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
        QString value = line.section(QLatin1Char(':'), 1, 1).trimmed();
        if (name == QLatin1String(SipWords::MessagesWaitingHeader)) {
            if (value != QLatin1String(SipWords::MessagesWaitingNo))
                continue;
            if (m_messageWaitingSlot)
                m_messageWaitingSlot(m_id, 0);
            return;
        }
        if (name != QLatin1String(SipWords::VoiceMessageHeader))
            continue;
        if (value.contains(QLatin1Char('(')))
            value = value.left(value.indexOf(QLatin1Char('('))).trimmed();
        const int count = value.section(QLatin1Char('/'), 0, 0).toInt();
        if (m_messageWaitingSlot)
            m_messageWaitingSlot(m_id, count);
    }
}

bool CVoAccount::onBuddyState(const std::shared_ptr<linphone::Friend> &linphoneFriend)
{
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
    if (!m_friendList) {
        m_friendList = core->createFriendList();
        core->addFriendList(m_friendList);
    }
    auto buddy = std::make_unique<CVoBuddy>(m_friendList, uri, user);
    if (!buddy->isSubscribed())
        return nullptr;
    buddy->setPresenceSlot([this](const QString &stateName, const QString &watched, int code) {
        if (m_presenceSlot)
            m_presenceSlot(stateName, watched, code);
    });
    m_buddies.push_back(std::move(buddy));
    return m_buddies.back().get();
}

void CVoAccount::addBuddy(const QString &user)
{
    if (user == m_user)
        return;
    subscribe(QStringLiteral("<sip:") + user + QLatin1Char('@') + m_domain + QLatin1Char('>'), user);
}

void CVoAccount::subscribeOwnPresence()
{
    if (m_ownBuddy)
        return;
    m_ownBuddy = subscribe(identityUri(), m_user);
}

bool CVoAccount::sendInstantMessage(const QString &destUri, const QString &text)
{
    auto core = m_core.lock();
    auto peer = core ? core->createAddress(destUri.toStdString()) : nullptr;
    auto local = m_account ? m_account->getParams()->getIdentityAddress() : nullptr;
    if (!peer || !local) {
        qInfo().noquote() << QStringLiteral("Error in sending message,Error: ")
                + (peer ? QStringLiteral("the account is not in the stack") : QStringLiteral("invalid destination ") + destUri);
        return false;
    }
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
        m_pagerListener = std::make_shared<PagerStateListener>([this](const std::shared_ptr<linphone::ChatMessage> &done) {
            m_pendingPagers.erase(std::remove(m_pendingPagers.begin(), m_pendingPagers.end(), done),
                                  m_pendingPagers.end());
        });
    }
    message->addListener(m_pagerListener);
    m_pendingPagers.push_back(message);
    message->send();
    return true;
}
