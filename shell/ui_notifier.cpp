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

UI_Notifier::~UI_Notifier() = default;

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
    if (!m_list) {
        m_list = rootObject() ? rootObject()->findChild<QObject *>(QLatin1String(ListName)) : nullptr;
        if (!m_list)
            return;
        // The page's list model removes rows only through its script methods.
        m_trim = std::make_unique<QQmlExpression>(qmlContext(m_list), m_list,
                                                  QStringLiteral("remove(0, count - %1)").arg(MaxSavedNotifications));
    }
    if (m_list->property("count").toInt() <= MaxSavedNotifications)
        return;
    m_trim->evaluate();
    if (m_trim->hasError()) {
        qWarning("Notification list not trimmed: %s", qUtf8Printable(m_trim->error().toString()));
        m_trim->clearError();
    }
}
