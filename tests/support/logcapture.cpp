#include "logcapture.h"

#include <algorithm>

QStringList LogCapture::s_lines;
QStringList LogCapture::s_warnings;
QtMessageHandler LogCapture::s_previous = nullptr;

LogCapture::LogCapture()
{
    s_lines.clear();
    s_warnings.clear();
    s_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(s_previous);
}

int LogCapture::linesWith(const QString &part) const
{
    return int(
        std::count_if(s_lines.cbegin(), s_lines.cend(), [&part](const QString &line) { return line.contains(part); }));
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_lines.append(message);
    if (type == QtWarningMsg)
        s_warnings.append(message);
    if (s_previous)
        s_previous(type, context, message);
}
