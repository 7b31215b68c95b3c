/*
 * Declares the core listener that the stack calls for registration, presence, message, NOTIFY,
 * call state, call statistics and transfer events. Each override passes its arguments, minus the
 * core, to one public std::function field. The engine assigns those fields to receive the events,
 * and an unset field makes its event a no-op.
 */
#ifndef CVOCORELISTENER_H
#define CVOCORELISTENER_H

#include <linphone++/call.hh>
#include <linphone++/core_listener.hh>

#include <functional>

// Hands the stack's core events to the engine. The stack calls it on the
// thread that iterates the core, which is the engine's own.
class CVoCoreListener : public linphone::CoreListener
{
public:
    // The registration state of one account, with the stack's text for the change.
    std::function<void(const std::shared_ptr<linphone::Account> &, linphone::RegistrationState, const std::string &)>
        registrationChanged;
    std::function<void(const std::shared_ptr<linphone::Friend> &)> presenceReceived;
    std::function<void(const std::shared_ptr<linphone::ChatRoom> &, const std::shared_ptr<linphone::ChatMessage> &)>
        messageReceived;
    std::function<void(const std::shared_ptr<linphone::Event> &, const std::string &,
                       const std::shared_ptr<const linphone::Content> &)>
        notifyReceived;
    // Carries the stack's own enum; CVoCall::onCallState takes this value as an int.
    std::function<void(const std::shared_ptr<linphone::Call> &, linphone::Call::State)> callStateChanged;
    // The statistics come as a shared pointer to const, so handlers read them and cannot change
    // them.
    std::function<void(const std::shared_ptr<linphone::Call> &, const std::shared_ptr<const linphone::CallStats> &)>
        callStatsUpdated;
    // How the party of a call that sent a REFER got on with the transfer.
    std::function<void(const std::shared_ptr<linphone::Call> &, linphone::Call::State)> transferStateChanged;

    // Every override drops its core argument, so no handler can tell which core raised an event.
    void onAccountRegistrationStateChanged(const std::shared_ptr<linphone::Core> &core,
                                           const std::shared_ptr<linphone::Account> &account,
                                           linphone::RegistrationState state, const std::string &message) override;
    void onNotifyPresenceReceived(const std::shared_ptr<linphone::Core> &core,
                                  const std::shared_ptr<linphone::Friend> &linphoneFriend) override;
    void onMessageReceived(const std::shared_ptr<linphone::Core> &core, const std::shared_ptr<linphone::ChatRoom> &room,
                           const std::shared_ptr<linphone::ChatMessage> &message) override;
    void onNotifyReceived(const std::shared_ptr<linphone::Core> &core, const std::shared_ptr<linphone::Event> &event,
                          const std::string &notifiedEvent,
                          const std::shared_ptr<const linphone::Content> &body) override;
    // `message` is not passed on; callStateChanged has no parameter for it.
    void onCallStateChanged(const std::shared_ptr<linphone::Core> &core, const std::shared_ptr<linphone::Call> &call,
                            linphone::Call::State state, const std::string &message) override;
    void onCallStatsUpdated(const std::shared_ptr<linphone::Core> &core, const std::shared_ptr<linphone::Call> &call,
                            const std::shared_ptr<const linphone::CallStats> &stats) override;
    void onTransferStateChanged(const std::shared_ptr<linphone::Core> &core,
                                const std::shared_ptr<linphone::Call> &transfered,
                                linphone::Call::State callState) override;
};

#endif // CVOCORELISTENER_H
