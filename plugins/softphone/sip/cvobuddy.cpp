/*
 * Watches one user's presence through an account's friend list and hands agent-state names found
 * in presence notes to the presence slot. The constructor keeps the friend only when the stack
 * creates it and the list accepts it. The destructor stops and removes it again. watches matches
 * notifications to this buddy by the stack's underlying object.
 */
#include "cvobuddy.h"

#include "agentstatecodes.h"
#include "sipwords.h"

#include <linphone++/core.hh>
#include <linphone++/friend.hh>
#include <linphone++/friend_list.hh>
#include <linphone++/presence_model.hh>
#include <linphone++/presence_note.hh>

CVoBuddy::CVoBuddy(const std::shared_ptr<linphone::FriendList> &list, const QString &uri, const QString &user)
    : m_list(list)
    , m_user(user)
{
    auto linphoneFriend = list->getCore()->createFriendWithAddress(uri.toStdString());
    if (!linphoneFriend)
        return;
    linphoneFriend->enableSubscribes(true);
    // Subscriptions of others are answered by the stack, never by a buddy.
    linphoneFriend->setIncSubscribePolicy(linphone::SubscribePolicy::SPDeny);
    // A friend the list refuses leaves m_friend null, so isSubscribed is false and the destructor
    // does nothing.
    if (list->addFriend(linphoneFriend) != linphone::FriendList::Status::OK)
        return;
    m_friend = linphoneFriend;
}

CVoBuddy::~CVoBuddy()
{
    if (!m_friend)
        return;
    m_friend->enableSubscribes(false);
    m_list->removeFriend(m_friend);
}

bool CVoBuddy::watches(const std::shared_ptr<linphone::Friend> &linphoneFriend) const
{
    // Compares the underlying C objects, so two wrappers of one friend match.
    return m_friend && linphoneFriend && m_friend->cPtr() == linphoneFriend->cPtr();
}

void CVoBuddy::onBuddyState()
{
    auto model = m_friend ? m_friend->getPresenceModel() : nullptr;
    auto note = model ? model->getNote(std::string()) : nullptr;
    const QString text = note ? QString::fromStdString(note->getContent()) : QString();
    const QString prefix = QLatin1String(SipWords::PresenceNotePrefix);
    if (!text.startsWith(prefix))
        return;
    // The state name is the note's text after the prefix.
    const QString stateName = text.mid(prefix.size());
    // A state name missing from agentStateCodes is reported with code -1.
    if (m_presenceSlot)
        m_presenceSlot(stateName, m_user, agentStateCodes().value(stateName, -1));
}
