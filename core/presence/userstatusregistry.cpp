/*
 * Keeps one lazily created UserStatus per integer key in a process-wide registry that
 * Q_GLOBAL_STATIC builds on first use.
 */
#include "presence/userstatusregistry.h"

#include "presence/userstatus.h"

#include <QQmlEngine>

Q_GLOBAL_STATIC(UserStatusRegistry, s_userStatusRegistry)

UserStatusRegistry *userStatusRegistry()
{
    return s_userStatusRegistry();
}

qint32 UserStatusRegistry::keyOf(const QString &number)
{
    bool ok = false;
    const int key = number.toInt(&ok, 10);
    // "123" gives 123, while "12a" and "" both give 0, so every unreadable number shares the entry
    // of key 0.
    return ok ? key : 0;
}

UserStatus *UserStatusRegistry::find(qint32 key) const
{
    return m_entries.value(key, nullptr);
}

UserStatus *UserStatusRegistry::obtain(qint32 key, const QString &name)
{
    if (UserStatus *existing = find(key))
        return existing;
    // The registry is the parent, so the entry is deleted together with the registry.
    auto *status = new UserStatus(this);
    // QML pages receive it through an invokable; they must never delete it.
    QQmlEngine::setObjectOwnership(status, QQmlEngine::CppOwnership);
    status->setState(-1);
    status->setName(name);
    m_entries.insert(key, status);
    return status;
}
