/*
 * Drives the program's windows through the xdotool command. Windows are found by class name, the
 * largest visible one is taken as the main window, and clicks and keys are sent relative to it or
 * to its focus.
 */
#include "desktop.h"

#include <QHash>
#include <QProcess>

namespace Desktop {

QString xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start("xdotool", arguments);
    // Waits at most 5 s; a tool that is missing or still running yields whatever output arrived,
    // often nothing.
    tool.waitForFinished(5000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

Window mainWindow()
{
    Window largest;
    const QStringList windows = xdotool({"search", "--onlyvisible", "--classname", "Vexto"}).split('\n');
    for (const QString &window : windows) {
        QHash<QString, int> shell;
        for (const QString &line : xdotool({"getwindowgeometry", "--shell", window}).split('\n'))
            shell.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        const QRect geometry(shell.value("X"), shell.value("Y"), shell.value("WIDTH"), shell.value("HEIGHT"));
        // A window without a parsed geometry has an area of 0 and never replaces the empty
        // default, so when nothing matches the id comes back empty.
        if (geometry.width() * geometry.height() > largest.geometry.width() * largest.geometry.height())
            largest = {window, geometry};
    }
    return largest;
}

void clickInMainWindow(const QPoint &place)
{
    const QPoint screen = mainWindow().geometry.topLeft() + place;
    xdotool({"mousemove", QString::number(screen.x()), QString::number(screen.y()), "click", "1"});
}

void keysInMainWindow(const QStringList &keys)
{
    const Window main = mainWindow();
    if (main.id.isEmpty())
        return;
    xdotool({"windowfocus", "--sync", main.id});
    // Time for the window to act on each key before the next.
    xdotool(QStringList{"key", "--clearmodifiers", "--delay", "200"} + keys);
}

} // namespace Desktop
