#ifndef QUITSIGNALWATCHER_H
#define QUITSIGNALWATCHER_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the event loop (exit
// code 0), so a session logout or Ctrl+C runs the normal shutdown.
class QuitSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignalWatcher(QObject *parent = nullptr);
    ~QuitSignalWatcher() override;

private slots:
    void onSignal();

private:
    static void handle(int signal);

    QSocketNotifier *m_notifier = nullptr;
};

#endif // QUITSIGNALWATCHER_H
