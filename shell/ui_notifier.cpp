#include "ui_notifier.h"

#include "shellsignatures.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>

namespace {
constexpr char ListName[] = "notifications";
} // namespace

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
    dropOldest();
}

void UI_Notifier::dropOldest()
{
    QObject *list = rootObject() ? rootObject()->findChild<QObject *>(QLatin1String(ListName)) : nullptr;
    if (!list || list->property("count").toInt() <= MaxSavedNotifications)
        return;
    // The page's list model removes rows only through its script methods.
    QQmlExpression trim(qmlContext(list), list,
                        QStringLiteral("remove(0, count - %1)").arg(MaxSavedNotifications));
    trim.evaluate();
    if (trim.hasError())
        qWarning("Notification list not trimmed: %s", qUtf8Printable(trim.error().toString()));
}
