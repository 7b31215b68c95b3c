#ifndef USERSTATUSREGISTRY_H
#define USERSTATUSREGISTRY_H

#include <QHash>
#include <QObject>
#include <QString>

class UserStatus;

// The process-wide map from a contact number to its presence object. The
// registry owns the objects, so an entry lives as long as the registry, whoever
// asked for it first; entries are never removed.
class UserStatusRegistry : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A contact number as the registry keys it: decimal text read as a 32-bit
    // signed integer; anything else, also a number too large, gives 0.
    static qint32 keyOf(const QString &number);

    // The entry of `key`, or nullptr.
    UserStatus *find(qint32 key) const;
    // The entry of `key`; a new one (state -1, named `name`) when there is none.
    UserStatus *obtain(qint32 key, const QString &name);

private:
    QHash<qint32, UserStatus *> m_entries;
};

UserStatusRegistry *userStatusRegistry();

#endif // USERSTATUSREGISTRY_H
