/*
 * Passes each core event from the stack to the matching handler field of CVoCoreListener, dropping
 * the core argument and, for call state changes, the stack's message text. The handlers are not
 * called while they are unset, so the engine can set only the ones it needs and ignore the other
 * events.
 */
#include "cvocorelistener.h"

void CVoCoreListener::onAccountRegistrationStateChanged(const std::shared_ptr<linphone::Core> &,
                                                        const std::shared_ptr<linphone::Account> &account,
                                                        linphone::RegistrationState state, const std::string &message)
{
    // Testing the std::function first avoids calling an empty target, which would throw
    // std::bad_function_call on the stack's thread.
    if (registrationChanged)
        registrationChanged(account, state, message);
}

void CVoCoreListener::onNotifyPresenceReceived(const std::shared_ptr<linphone::Core> &,
                                               const std::shared_ptr<linphone::Friend> &linphoneFriend)
{
    if (presenceReceived)
        presenceReceived(linphoneFriend);
}

void CVoCoreListener::onMessageReceived(const std::shared_ptr<linphone::Core> &,
                                        const std::shared_ptr<linphone::ChatRoom> &room,
                                        const std::shared_ptr<linphone::ChatMessage> &message)
{
    if (messageReceived)
        messageReceived(room, message);
}

void CVoCoreListener::onNotifyReceived(const std::shared_ptr<linphone::Core> &,
                                       const std::shared_ptr<linphone::Event> &event, const std::string &notifiedEvent,
                                       const std::shared_ptr<const linphone::Content> &body)
{
    if (notifyReceived)
        notifyReceived(event, notifiedEvent, body);
}

void CVoCoreListener::onCallStateChanged(const std::shared_ptr<linphone::Core> &,
                                         const std::shared_ptr<linphone::Call> &call, linphone::Call::State state,
                                         const std::string &)
{
    // The stack's message string ends here: callStateChanged gets only the call and its new state.
    if (callStateChanged)
        callStateChanged(call, state);
}

void CVoCoreListener::onCallStatsUpdated(const std::shared_ptr<linphone::Core> &,
                                         const std::shared_ptr<linphone::Call> &call,
                                         const std::shared_ptr<const linphone::CallStats> &stats)
{
    if (callStatsUpdated)
        callStatsUpdated(call, stats);
}

void CVoCoreListener::onTransferStateChanged(const std::shared_ptr<linphone::Core> &,
                                             const std::shared_ptr<linphone::Call> &transfered,
                                             linphone::Call::State callState)
{
    // The state passed on is the one the stack reports for the transfer of `transfered`,
    // unchanged.
    if (transferStateChanged)
        transferStateChanged(transfered, callState);
}
