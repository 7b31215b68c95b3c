#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Keeps every line written to Qt's message output while it lives (and still
// passes them on), so a test can look for what must never be logged.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QString text() const { return s_lines.join(QLatin1Char('\n')); }
    bool contains(const QString &part) const { return text().contains(part); }
    // How many lines hold `part`.
    int linesWith(const QString &part) const;
    // The lines written as warnings.
    const QStringList &warnings() const { return s_warnings; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    static QStringList s_lines;
    static QStringList s_warnings;
    static QtMessageHandler s_previous;
};

#endif // LOGCAPTURE_H
