#ifndef MOVABLEWIDGET_H
#define MOVABLEWIDGET_H

#include "quickwindow.h"

// A QML window without a frame: its page asks to be moved while the mouse
// drags the page's title, and the window follows the cursor.
class MovableWidget : public QuickWindow
{
    Q_OBJECT
public:
    using QuickWindow::QuickWindow;

public slots:
    // The window's top-left corner goes to the cursor.
    void onPressed(bool status);
};

#endif // MOVABLEWIDGET_H
