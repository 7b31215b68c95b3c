#include "ui_notifier.h"

#include "shellsignatures.h"

#include <QQuickItem>

UI_Notifier::UI_Notifier(QWidget *parent)
    : MovableWidget(QStringLiteral("Notification"), QStringLiteral(":/icon/bell.png"),
                    QStringLiteral("UI_Notifier_Class"), parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setMinimumSize(350, 500);
    load(QUrl(QStringLiteral("qrc:/pages/Notification.qml")));
}

void UI_Notifier::wirePage(QQuickItem *page)
{
    using namespace ShellSignature;
    wire(page, NotificationPage::CloseNotify, this, Window::Close);
    wire(this, NotifierWindow::AddNotification, page, NotificationPage::AddNotification);
    wire(page, NotificationPage::MoveWidget, this, NotifierWindow::OnPressed);
}

void UI_Notifier::addNotification(QString message)
{
    emit _addNotification(QVariant(message));
}
