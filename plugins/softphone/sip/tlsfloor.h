#pragma once

#include <memory>

namespace linphone {
class Core;
}

namespace softphone {

// The TLS client settings handed to the stack so that it never settles below TLS 1.2.
// The stack borrows them: they must outlive every core they were given to.
class TlsFloor
{
public:
    TlsFloor();
    ~TlsFloor();
    TlsFloor(const TlsFloor &) = delete;
    TlsFloor &operator=(const TlsFloor &) = delete;

    bool isReady() const { return m_ready; }
    void applyTo(const std::shared_ptr<linphone::Core> &core);

private:
    struct Config;
    std::unique_ptr<Config> m_config;
    bool m_ready = false;
};

} // namespace softphone
