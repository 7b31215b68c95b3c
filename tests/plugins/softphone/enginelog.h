/*
 * Declares a QObject that keeps each engine log line as a level, writer and message, in arrival
 * order, so tests can query or clear them.
 */
#ifndef ENGINELOG_H
#define ENGINELOG_H

#include "qvsip.h"

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>

// Collects the log lines an engine emits.
class EngineLog : public QObject
{
    Q_OBJECT
public:
    struct Line
    {
        QvSIP::ELogLevel level;
        QString writtenBy;
        QString message;
    };

    explicit EngineLog(QvSIP *engine);

    const QList<Line> &lines() const { return m_lines; }
    bool has(QvSIP::ELogLevel level, const QString &writtenBy, const QString &message) const;
    bool hasMatch(QvSIP::ELogLevel level, const QString &writtenBy, const QRegularExpression &pattern) const;
    // Lines containing `text`, whoever wrote them.
    int countContaining(const QString &text) const;
    void clear() { m_lines.clear(); }

private:
    // Grows with each emitted line until clear(); a reference from lines() sees later appends.
    QList<Line> m_lines;
};

#endif // ENGINELOG_H
