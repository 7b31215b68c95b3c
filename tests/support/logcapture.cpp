#include "logcapture.h"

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

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_lines.append(message);
    if (type == QtWarningMsg)
        s_warnings.append(message);
    if (s_previous)
        s_previous(type, context, message);
}
