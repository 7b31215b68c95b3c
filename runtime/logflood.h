#ifndef LOGFLOOD_H
#define LOGFLOOD_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Bounds the lines that one outside source (a page, a server's refusals) can
// make the log write: at most `lines` lines and `chars` characters a window;
// past that a flood is on, and every line is counted instead of written until
// the source has been quiet for a whole window, when `floodEnded` gives the
// count (for one line that says so).
class LogFlood : public QObject
{
    Q_OBJECT
public:
    LogFlood(int lines, int chars, int windowMs, QObject *parent = nullptr);

    // True when a line of `chars` characters may be written now; false when it is counted.
    bool admit(int chars = 0);

signals:
    void floodEnded(int dropped);

private:
    void onQuiet();

    const int m_maxLines;
    const int m_maxChars;
    const int m_windowMs;
    QElapsedTimer m_window;
    int m_lines = 0;
    int m_chars = 0;
    int m_dropped = 0;
    QTimer m_quiet;
};

#endif // LOGFLOOD_H
