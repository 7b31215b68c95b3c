#ifndef CVOBUDDY_H
#define CVOBUDDY_H

#include <QString>

#include <functional>
#include <memory>

namespace linphone {
class Friend;
class FriendList;
}

// A presence subscription of an account to one user. Reports the user's
// agent state when the presence note carries one.
class CVoBuddy
{
public:
    using PresenceSlot = std::function<void(const QString &stateName, const QString &user, int code)>;

    // Subscribes `uri` through the account's friend list and watches `user`.
    CVoBuddy(const std::shared_ptr<linphone::FriendList> &list, const QString &uri, const QString &user);
    ~CVoBuddy();
    CVoBuddy(const CVoBuddy &) = delete;
    CVoBuddy &operator=(const CVoBuddy &) = delete;

    bool isSubscribed() const { return bool(m_friend); }
    bool watches(const std::shared_ptr<linphone::Friend> &linphoneFriend) const;
    QString user() const { return m_user; }
    void setPresenceSlot(PresenceSlot slot) { m_presenceSlot = std::move(slot); }

    // The stack received a presence notification for this buddy.
    void onBuddyState();

private:
    std::shared_ptr<linphone::FriendList> m_list;
    std::shared_ptr<linphone::Friend> m_friend;
    QString m_user;
    PresenceSlot m_presenceSlot;
};

#endif // CVOBUDDY_H
