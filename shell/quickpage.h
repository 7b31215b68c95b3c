#ifndef QUICKPAGE_H
#define QUICKPAGE_H

#include <QString>

class QQuickWidget;

// What the four QML windows share: how a window is dressed before it loads its
// page, and how a page that failed to load is reported.
namespace QuickPage {

// Sizes the root item to the view and sets title and icon.
void dress(QQuickWidget *window, const QString &title, const QString &icon);

// Logs the QML errors of a page that could not be loaded.
void logErrors(const QQuickWidget *window, const QString &writerTag);

} // namespace QuickPage

#endif // QUICKPAGE_H
