#ifndef SIPACCOUNT_H
#define SIPACCOUNT_H

#include <QJsonObject>
#include <QString>
#include <QUuid>

// One of the agent's SIP accounts as the controller keeps it.
struct SipAccount
{
    enum NatMethod { NONE = 0, STUN = 1, TURN = 2, ICE = 3 };

    int timeout = 120;
    int priority = 0;
    bool isDefault = false;
    bool hasProxy = false;
    bool registered = false;
    QUuid accountId;
    QString accountName;
    QString displayName;
    QString sipUser;
    QString sipPass;
    QString sipDomain;
    QString statusText;
    QString proxyAddr;
    NatMethod natMethod = NONE;
    int voicemailCount = 0;

    // The stored form's keys that describe the account; state is not read back.
    static SipAccount fromJson(const QJsonObject &object);
    // All thirteen keys of the stored form, the password included.
    QJsonObject toJson() const;
    // The stored form without the password, for pages that show the list.
    QJsonObject toPublicJson() const;

    static NatMethod natMethodFromText(const QString &text);
    static QString natMethodText(NatMethod method);
    void setProxy(const QString &proxy);
};

#endif // SIPACCOUNT_H
