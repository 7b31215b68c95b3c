#ifndef DESKTOP_H
#define DESKTOP_H

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

// The program's windows on the display, driven the way the agent does: with
// the mouse and the keyboard, through xdotool.
namespace Desktop {

struct Window {
    QString id;
    QRect geometry;
};

// Runs xdotool; its output, trimmed.
QString xdotool(const QStringList &arguments);
// The largest shown window of the program: the main window.
Window mainWindow();
// Clicks at this place of the main window, from its top left.
void clickInMainWindow(const QPoint &place);
// Gives the main window the keyboard focus and types these key
// combinations, one after the other.
void keysInMainWindow(const QStringList &keys);

} // namespace Desktop

#endif // DESKTOP_H
