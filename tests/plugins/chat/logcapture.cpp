/*
 * Collects the text of each Qt log message into a static list, cleared per instance, while still
 * passing each message to the handler installed before.
 */
#include "logcapture.h"

QStringList LogCapture::s_lines;
QtMessageHandler LogCapture::s_previous = nullptr;

LogCapture::LogCapture()
{
    s_lines.clear();
    s_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(s_previous);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_lines.append(message);
    if (s_previous)
        s_previous(type, context, message);
}
