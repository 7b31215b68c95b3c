/*
 * A QQuickWidget base for the QML windows. The constructor sets the resize mode, title and icon.
 * load() watches the page's status and then sets the source: Ready hands the root item to the
 * virtual wirePage(), and Error logs the QML errors under the window's tag. Subclasses connect
 * through wire(), which logs refused connections under that same tag.
 */
#include "quickwindow.h"

#include "logging/logger.h"
#include "pluginconnect.h"

#include <QIcon>
#include <QQmlError>
#include <QQuickItem>

QuickWindow::QuickWindow(const QString &title, const QString &icon, const QString &writerTag, QWidget *parent)
    : QQuickWidget(parent)
    , m_writerTag(writerTag)
{
    setResizeMode(QQuickWidget::SizeRootObjectToView);
    setWindowTitle(title);
    setWindowIcon(QIcon(icon));
}

void QuickWindow::load(const QUrl &page)
{
    // This is connected before setSource() because loading may change the status during that call,
    // and a change emitted before the connection would be missed.
    connect(this, &QQuickWidget::statusChanged, this, &QuickWindow::onStatusChanged);
    setSource(page);
}

void QuickWindow::wirePage(QQuickItem *) { }

void QuickWindow::wire(const QObject *sender, const char *signal, const QObject *receiver, const char *method) const
{
    PluginConnect::connect(sender, signal, receiver, method, m_writerTag);
}

void QuickWindow::onStatusChanged(QQuickWidget::Status status)
{
    if (status == QQuickWidget::Error)
        logErrors();
    if (status == QQuickWidget::Ready)
        wirePage(rootObject());
}

void QuickWindow::logErrors() const
{
    Logger *logger = Logger::instance();
    if (!logger)
        return;
    QString text = QStringLiteral("Failed to load the page ") + source().toString();
    const QList<QQmlError> pageErrors = errors();
    for (const QQmlError &error : pageErrors)
        text += QStringLiteral(" : ") + error.toString();
    logger->write(LogLevel::Error, m_writerTag, text);
}
