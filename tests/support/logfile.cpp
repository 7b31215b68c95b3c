#include "logfile.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace LogFile {

QStringList files(const QString &folder)
{
    QStringList paths;
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Time);
    for (const QFileInfo &entry : entries)
        paths << entry.absoluteFilePath();
    return paths;
}

QString ofProcess(const QString &folder, qint64 pid)
{
    return folder
        + QStringLiteral("/Vexto_%1__%2.log").arg(pid).arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

QStringList lines(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList result = text.split(QStringLiteral("\r\n"));
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

QString waitForLine(const QString &folder, const QRegularExpression &pattern, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QStringList logs = files(folder);
        for (const QString &log : logs) {
            const QStringList content = lines(log);
            for (const QString &line : content) {
                if (pattern.match(line).hasMatch())
                    return line;
            }
        }
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return {};
}

Tail::Tail(const QString &filePath)
    : m_filePath(filePath)
    , m_start(QFileInfo(filePath).size())
{
}

QString Tail::text() const
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList Tail::messages(const QString &fragment) const
{
    QStringList found;
    const QStringList lines = text().split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        if (line.contains(fragment))
            found << line.section(QStringLiteral(" | "), 3).trimmed();
    }
    return found;
}

} // namespace LogFile
