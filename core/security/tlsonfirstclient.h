#ifndef TLSONFIRSTCLIENT_H
#define TLSONFIRSTCLIENT_H

#include <QObject>
#include <QSocketNotifier>

#include <functional>

// Waits for the first client to knock at a listening socket whose server has
// paused accepting, then runs `onKnock` once (which sets the server up and lets
// it accept) and goes. Knocking clients wait in the listen queue meanwhile.
class TlsOnFirstClient : public QObject
{
    Q_OBJECT
public:
    TlsOnFirstClient(qintptr listeningSocket, std::function<void()> onKnock, QObject *parent);

private:
    void onActivated();

    QSocketNotifier m_notifier;
    std::function<void()> m_onKnock;
};

#endif // TLSONFIRSTCLIENT_H
