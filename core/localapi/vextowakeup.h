#ifndef VEXTOWAKEUP_H
#define VEXTOWAKEUP_H

#include "logtag.h"
#include "protocol/localapiwords.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QWebSocket>

class Logger;

// A second instance's client that asks the running instance to show its main
// window. The whole exchange runs inside the constructor.
class VextoWakeUp : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 RunningInstancePort = LocalApi::PlainWebSocketPort;
    static constexpr int TimeoutMs = 5000;

    explicit VextoWakeUp(Logger *logger, QObject *parent = nullptr, quint16 port = RunningInstancePort);

private slots:
    void onConnected();
    void onDisconnected();
    void onTimeout();

private:

    LogTag m_log;
    QWebSocket m_socket;
    QEventLoop m_loop;
    QTimer m_timeout;
    bool m_sent = false;
};

#endif // VEXTOWAKEUP_H
