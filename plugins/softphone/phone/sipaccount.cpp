#include "sipaccount.h"

namespace {

const QString KeyName = QStringLiteral("name");
const QString KeyDisplayName = QStringLiteral("display_name");
const QString KeyDomain = QStringLiteral("domain");
const QString KeyUser = QStringLiteral("user_id");
const QString KeyPassword = QStringLiteral("password");
const QString KeyPriority = QStringLiteral("priority");
const QString KeyProxy = QStringLiteral("proxy");
const QString KeyTopology = QStringLiteral("topology");
const QString KeyAccountId = QStringLiteral("account_id");
const QString KeyStatusText = QStringLiteral("status_text");
const QString KeyCurrentStatus = QStringLiteral("current_status");
const QString KeyDefault = QStringLiteral("default_account");
const QString KeyTimeout = QStringLiteral("timeOut");

const QString TopologyStun = QStringLiteral("STUN");
const QString TopologyTurn = QStringLiteral("TURN");
const QString TopologyIce = QStringLiteral("ICE");
const QString TopologyNone = QStringLiteral("None");

} // namespace

SipAccount SipAccount::fromJson(const QJsonObject &object)
{
    SipAccount account;
    account.accountName = object.value(KeyName).toString();
    account.displayName = object.value(KeyDisplayName).toString();
    account.sipDomain = object.value(KeyDomain).toString();
    account.sipUser = object.value(KeyUser).toString();
    account.sipPass = object.value(KeyPassword).toString();
    // Provisioning may send the priority as text.
    account.priority = object.value(KeyPriority).toVariant().toInt();
    account.setProxy(object.value(KeyProxy).toString());
    account.natMethod = natMethodFromText(object.value(KeyTopology).toString());
    return account;
}

QJsonObject SipAccount::toJson() const
{
    QJsonObject object = toPublicJson();
    object.insert(KeyPassword, sipPass);
    return object;
}

QJsonObject SipAccount::toPublicJson() const
{
    return QJsonObject{
        {KeyName, accountName},
        {KeyUser, sipUser},
        {KeyDomain, sipDomain},
        {KeyDisplayName, displayName},
        {KeyProxy, proxyAddr},
        {KeyTopology, natMethodText(natMethod)},
        {KeyAccountId, accountId.toString()},
        {KeyStatusText, statusText},
        {KeyCurrentStatus, registered},
        {KeyDefault, isDefault},
        {KeyTimeout, timeout},
        {KeyPriority, priority},
    };
}

SipAccount::NatMethod SipAccount::natMethodFromText(const QString &text)
{
    if (text == TopologyIce)
        return ICE;
    if (text == TopologyStun)
        return STUN;
    if (text == TopologyTurn)
        return TURN;
    return NONE;
}

QString SipAccount::natMethodText(NatMethod method)
{
    switch (method) {
    case STUN:
        return TopologyStun;
    case TURN:
        return TopologyTurn;
    case ICE:
        return TopologyIce;
    case NONE:
        break;
    }
    return TopologyNone;
}

void SipAccount::setProxy(const QString &proxy)
{
    hasProxy = !proxy.isEmpty();
    proxyAddr = hasProxy ? proxy : QString();
}
