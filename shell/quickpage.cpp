/*
 * Two helpers for QQuickWidget windows: one sets the resize mode, title and icon, and the other
 * logs a failed page's source together with its QML errors.
 */
#include "quickpage.h"

#include "logger.h"

#include <QIcon>
#include <QQmlError>
#include <QQuickWidget>

namespace QuickPage {

void dress(QQuickWidget *window, const QString &title, const QString &icon)
{
    window->setResizeMode(QQuickWidget::SizeRootObjectToView);
    window->setWindowTitle(title);
    window->setWindowIcon(QIcon(icon));
}

void logErrors(const QQuickWidget *window, const QString &writerTag)
{
    Logger *logger = Logger::instance();
    if (!logger)
        return;
    // Every QML error is added behind " : ", so a single log line carries them all; with no
    // logger, nothing is built.
    QString text = QStringLiteral("Failed to load the page ") + window->source().toString();
    const QList<QQmlError> errors = window->errors();
    for (const QQmlError &error : errors)
        text += QStringLiteral(" : ") + error.toString();
    logger->write(LogLevel::Error, writerTag, text);
}

} // namespace QuickPage
