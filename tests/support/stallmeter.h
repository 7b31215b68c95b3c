#ifndef STALLMETER_H
#define STALLMETER_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The longest time the event loop went without turning, as a window would
// freeze: a 5 ms timer notes every turn while the meter runs. On a busy
// machine that time grows with what else runs; the most processor time this
// thread spent between two turns is what its own work cost, and the bound a
// test can hold on any machine.
class StallMeter : public QObject
{
    Q_OBJECT
public:
    explicit StallMeter(QObject *parent = nullptr);

    void start();
    void stop() { m_timer.stop(); }
    qint64 longestMs() const { return m_longestMs; }
    qint64 longestBusyMs() const { return m_longestBusyMs; }

private:
    void onTick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastMs = 0;
    qint64 m_longestMs = 0;
    qint64 m_lastBusyMs = 0;
    qint64 m_longestBusyMs = 0;
};

#endif // STALLMETER_H
