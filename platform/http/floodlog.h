#ifndef FLOODLOG_H
#define FLOODLOG_H

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>

// Keeps what an outside party can make the log write to two lines a flood,
// however long it lasts: the first event's own line, and once no event of its
// kind has come for `quietMs`, one line that counts them. Each kind of event
// (the fixed words of its line) has floods of its own.
class FloodLog : public QObject
{
    Q_OBJECT
public:
    static constexpr int QuietMs = 5000;
    enum class CountLine { Written, LeftToReceiver };

    // With `LeftToReceiver` only `over` tells the count, for a line of the receiver's own.
    explicit FloodLog(QObject *parent = nullptr, CountLine countLine = CountLine::Written, int quietMs = QuietMs);

    // Counts an event of `kind`: true when it begins a flood, and the caller writes its line whole.
    bool note(const char *kind);

signals:
    // A flood of more than one event is over; `seconds` from its first event to its last.
    void over(const QByteArray &kind, quint64 events, double seconds);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Flood {
        qint64 firstMs = 0;
        qint64 lastMs = 0;
        quint64 events = 0;
    };

    void endQuietFloods();
    void say(const QByteArray &kind, const Flood &flood);

    QHash<QByteArray, Flood> m_floods;
    QElapsedTimer m_clock;
    QBasicTimer m_quiet;
    const CountLine m_countLine;
    const int m_quietMs;
};

#endif // FLOODLOG_H
