#include "logflood.h"

LogFlood::LogFlood(int lines, int chars, int windowMs, QObject *parent)
    : QObject(parent)
    , m_maxLines(lines)
    , m_maxChars(chars)
    , m_windowMs(windowMs)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(windowMs);
    connect(&m_quiet, &QTimer::timeout, this, &LogFlood::onQuiet);
}

bool LogFlood::admit(int chars)
{
    if (!m_window.isValid() || m_window.elapsed() >= m_windowMs) {
        m_window.start();
        m_lines = 0;
        m_chars = 0;
    }
    if (m_dropped == 0 && m_lines < m_maxLines && m_chars + chars <= m_maxChars) {
        ++m_lines;
        m_chars += chars;
        return true;
    }
    ++m_dropped;
    m_quiet.start();
    return false;
}

void LogFlood::onQuiet()
{
    const int dropped = m_dropped;
    m_dropped = 0;
    m_window.invalidate();
    emit floodEnded(dropped);
}
