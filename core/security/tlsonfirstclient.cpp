#include "security/tlsonfirstclient.h"

TlsOnFirstClient::TlsOnFirstClient(qintptr listeningSocket, std::function<void()> onKnock, QObject *parent)
    : QObject(parent)
    , m_notifier(listeningSocket, QSocketNotifier::Read)
    , m_onKnock(std::move(onKnock))
{
    connect(&m_notifier, &QSocketNotifier::activated, this, &TlsOnFirstClient::onActivated);
}

void TlsOnFirstClient::onActivated()
{
    // Off before the server's own notifier on the same socket comes back.
    m_notifier.setEnabled(false);
    m_onKnock();
    deleteLater();
}
