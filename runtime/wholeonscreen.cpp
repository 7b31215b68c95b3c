#include "wholeonscreen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// The screen the agent works on: the window's own once it has been shown, else the pointer's.
QScreen *screenOf(const QWidget *window)
{
    if (window->isVisible())
        return window->screen();
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

int within(int start, int length, int areaStart, int areaLength)
{
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

} // namespace

void WholeOnScreen::place(QWidget *window)
{
    QScreen *screen = window ? screenOf(window) : nullptr;
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // With its frame once it has one; a top-level window's position is its frame's.
    QRect outer = window->frameGeometry();
    if (!window->testAttribute(Qt::WA_Moved))
        outer.moveCenter(area.center());
    outer.moveTo(within(outer.x(), outer.width(), area.x(), area.width()),
                 within(outer.y(), outer.height(), area.y(), area.height()));
    window->move(outer.topLeft());
}
