#include "ui_notifier.h"

#include "pluginconnect.h"
#include "quickpage.h"
#include "shellsignatures.h"

#include <QQuickItem>

namespace {

const QString WriterTag = QStringLiteral("UI_Notifier_Class");

} // namespace

UI_Notifier::UI_Notifier(QWidget *parent)
    : MovableWidget(parent)
{
    QuickPage::dress(this, QStringLiteral("Notification"), QStringLiteral(":/icon/bell.png"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setMinimumSize(350, 500);
    connect(this, &QQuickWidget::statusChanged, this, &UI_Notifier::onStatusChange);
    setSource(QUrl(QStringLiteral("qrc:/pages/Notification.qml")));
}

void UI_Notifier::onStatusChange(QQuickWidget::Status status)
{
    if (status == QQuickWidget::Error)
        QuickPage::logErrors(this, WriterTag);
    if (status != QQuickWidget::Ready)
        return;
    using namespace ShellSignature;
    const QObject *page = rootObject();
    PluginConnect::connect(page, NotificationPage::CloseNotify, this, Window::Close, WriterTag);
    PluginConnect::connect(this, NotifierWindow::AddNotification, page, NotificationPage::AddNotification, WriterTag);
    PluginConnect::connect(page, NotificationPage::MoveWidget, this, NotifierWindow::OnPressed, WriterTag);
}

void UI_Notifier::addNotification(QString message)
{
    emit _addNotification(QVariant(message));
}
