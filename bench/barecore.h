#ifndef BARECORE_H
#define BARECORE_H

#include <linphone++/linphone.hh>

#include <QString>

#include <functional>
#include <memory>
#include <string>

// A bare liblinphone core, set up as the SIP engine sets up its own, for the
// benchmarks that time the engine beside the stack alone. Its owner iterates
// it on a timer of this period, as the engine does.
constexpr int BareCoreIterateMs = 20;

// The core on this UDP port of every address; a phone plays files in place of a sound card.
inline std::shared_ptr<linphone::Core> createBareCore(quint16 port, bool useFiles)
{
    auto factory = linphone::Factory::get();
    auto config = factory->createConfigFromString(std::string());
    config->setString("storage", "uri", ":memory:");
    config->setString("storage", "call_logs_db_uri", ":memory:");
    config->setString("storage", "zrtp_secrets_db_uri", ":memory:");
    auto core = factory->createCoreWithConfig(config, nullptr);
    core->enableIpv6(false);
    core->enableVideoCapture(false);
    core->enableVideoDisplay(false);
    core->setUseFiles(useFiles);
    core->setMediaResourceMode(linphone::MediaResourceMode::SharedMediaResources);
    auto transports = factory->createTransports();
    transports->setUdpPort(port);
    transports->setTcpPort(0);
    transports->setTlsPort(0);
    core->setTransports(transports);
    core->start();
    return core;
}

// Registers user@domain through the outbound proxy "host:port" over UDP, as
// the engine registers an account with a proxy; false when the stack refused it.
inline bool registerBareCore(const std::shared_ptr<linphone::Core> &core, const QString &proxy, const QString &user,
                             const QString &password, const QString &domain)
{
    auto params = core->createAccountParams();
    auto identity = core->createAddress(QStringLiteral("sip:%1@%2").arg(user, domain).toStdString());
    auto server = core->createAddress(QStringLiteral("sip:%1;transport=udp").arg(proxy).toStdString());
    auto route = core->createAddress(QStringLiteral("<sip:%1;transport=udp;lr>").arg(proxy).toStdString());
    if (!params || !identity || !server || !route || params->setIdentityAddress(identity) != 0
        || params->setServerAddress(server) != 0 || params->setRoutesAddresses({route}) != 0)
        return false;
    params->enableRegister(true);
    params->enablePublish(false);
    core->addAuthInfo(linphone::Factory::get()->createAuthInfo(user.toStdString(), std::string(),
                                                               password.toStdString(), std::string(),
                                                               domain.toStdString(), domain.toStdString()));
    auto account = core->createAccount(params);
    return account && core->addAccount(account) == 0;
}

// Reports a core's calls and registrations: its incoming calls, when its calls
// are over, and when an account has registered.
class BareCoreListener : public linphone::CoreListener
{
public:
    std::function<void()> incoming;
    std::function<void()> released;
    std::function<void()> registered;

    void onCallStateChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &,
                            linphone::Call::State state, const std::string &) override
    {
        if (state == linphone::Call::State::IncomingReceived && incoming)
            incoming();
        if (state == linphone::Call::State::Released && released)
            released();
    }

    void onAccountRegistrationStateChanged(const std::shared_ptr<linphone::Core> &,
                                           const std::shared_ptr<linphone::Account> &,
                                           linphone::RegistrationState state, const std::string &) override
    {
        if (state == linphone::RegistrationState::Ok && registered)
            registered();
    }
};

#endif // BARECORE_H
