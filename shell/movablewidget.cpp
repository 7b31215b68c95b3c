#include "movablewidget.h"

#include <QCursor>

void MovableWidget::onPressed(bool status)
{
    if (status)
        move(QCursor::pos());
}
