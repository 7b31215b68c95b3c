#ifndef UI_NOTIFIER_H
#define UI_NOTIFIER_H

#include "movablewidget.h"

#include <QString>
#include <QVariant>

// The frameless window of the notifications saved during this run.
class UI_Notifier : public MovableWidget
{
    Q_OBJECT
public:
    // The list keeps the newest this many; older ones are dropped.
    static constexpr int MaxSavedNotifications = 500;

    explicit UI_Notifier(QWidget *parent = nullptr);

signals:
    void _addNotification(QVariant data);

public slots:
    void addNotification(QString message);

protected:
    void wirePage(QQuickItem *page) override;

private:
    void dropOldest();
};

#endif // UI_NOTIFIER_H
