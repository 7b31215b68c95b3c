#ifndef UI_NOTIFIER_H
#define UI_NOTIFIER_H

#include "movablewidget.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>

class QQmlExpression;

// The frameless window of the notifications saved during this run.
class UI_Notifier : public MovableWidget
{
    Q_OBJECT
public:
    // The list keeps the newest this many; older ones are dropped.
    static constexpr int MaxSavedNotifications = 500;

    explicit UI_Notifier(QWidget *parent = nullptr);
    ~UI_Notifier() override;

signals:
    void _addNotification(QVariant data);

public slots:
    void addNotification(QString message);

protected:
    void wirePage(QQuickItem *page) override;

private:
    void dropOldest();

    // Found and compiled once: a burst of notifications trims after each one.
    QPointer<QObject> m_list;
    std::unique_ptr<QQmlExpression> m_trim;
};

#endif // UI_NOTIFIER_H
