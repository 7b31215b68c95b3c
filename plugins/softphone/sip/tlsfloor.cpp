#include "tlsfloor.h"

#include <linphone++/linphone.hh>
#include <linphone/core.h>
#include <mbedtls/ssl.h>

namespace softphone {

struct TlsFloor::Config
{
    mbedtls_ssl_config ssl;
};

TlsFloor::TlsFloor()
    : m_config(std::make_unique<Config>())
{
    mbedtls_ssl_config_init(&m_config->ssl);
    // The stack still installs its own random source, CA chain and certificate check on it.
    m_ready = mbedtls_ssl_config_defaults(&m_config->ssl, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                          MBEDTLS_SSL_PRESET_DEFAULT) == 0;
    if (!m_ready)
        return;
    mbedtls_ssl_conf_min_version(&m_config->ssl, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_authmode(&m_config->ssl, MBEDTLS_SSL_VERIFY_REQUIRED);
    // As the stack's own client settings: no renegotiation, no session tickets.
    mbedtls_ssl_conf_renegotiation(&m_config->ssl, MBEDTLS_SSL_RENEGOTIATION_DISABLED);
    mbedtls_ssl_conf_session_tickets(&m_config->ssl, MBEDTLS_SSL_SESSION_TICKETS_DISABLED);
}

TlsFloor::~TlsFloor()
{
    mbedtls_ssl_config_free(&m_config->ssl);
}

void TlsFloor::applyTo(const std::shared_ptr<linphone::Core> &core)
{
    if (!m_ready || !core)
        return;
    auto *cCore = static_cast<LinphoneCore *>(linphone::Object::sharedPtrToCPtr(core));
    linphone_core_set_ssl_config(cCore, &m_config->ssl);
}

} // namespace softphone
