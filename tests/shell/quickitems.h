#ifndef QUICKITEMS_H
#define QUICKITEMS_H

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QList>
#include <QString>
#include <QVariantList>

class QAbstractItemModel;
class QObject;
class QQuickItem;
class QQuickWidget;

// Reaching into the QML pages of the shell's windows: items by object name,
// clicks on them, and the contents of their list models.
namespace QuickItems {

// The first item of that object name under the window's root, or null.
QQuickItem *find(const QQuickWidget *window, const QString &objectName);
// Every visible item of that object name, top to bottom.
QList<QQuickItem *> findAll(const QQuickWidget *window, const QString &objectName);
// Any object (models and timers included) of that object name under the root.
QObject *findObject(const QQuickWidget *window, const QString &objectName);

// A left click in the middle of the item, through the window.
void click(QQuickWidget *window, const QQuickItem *item);
// Lets the scene render once: layouts place their items then, so a control that has just
// become visible is found where it is drawn. Events run meanwhile, so look items up after it.
void settle(QQuickWidget *window);
// The item's centre in the window's coordinates.
QPoint centre(const QQuickItem *item);
// The colour the window shows at a point of the item (item coordinates), as rendered now.
QColor shownColour(QQuickWidget *window, const QQuickItem *item, const QPointF &at);
// The colour the display shows at a point of the item, in a view or a widget: read from
// the screen, so a frame the renderer failed to redraw is seen as the user sees it.
QColor onScreen(const QQuickItem *item, const QPointF &at);
// What the display shows over the whole item, read from the screen in the same way.
QImage onScreen(const QQuickItem *item);
// False where the screen cannot be read back: on the offscreen platform, scenes drawn with
// OpenGL reach no screen image.
bool screenShowsScenes();
// Clicks the last tab of a tab bar, then the first, with the mouse kept still after each
// click, and checks that the underline follows and every other tab is drawn plain again:
// no press or hover shade stays behind. Fails the running test otherwise.
void checkTabsLeaveNothingBehind(QQuickItem *tabBar);

// One role of every row of a list model.
QVariantList column(const QAbstractItemModel *model, const QByteArray &role);
QVariantList column(const QObject *model, const QByteArray &role);

} // namespace QuickItems

#endif // QUICKITEMS_H
