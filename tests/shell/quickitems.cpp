/*
 * Helpers for shell tests that drive QML scenes. They find items by objectName through the visual
 * item tree, send mouse input to the widget or window hosting an item, and read colours back from
 * the widget's framebuffer or from the screen. The tab-bar check builds on these: it learns the
 * plain and accent colours from the screen, then clicks tabs and waits until only the current tab
 * is underlined. For a scene shown in a QQuickWidget, QTest events and screen grabs go through
 * that widget and its top-level window, not through the quick window.
 */
#include "quickitems.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <algorithm>

namespace {

// The scene's items: delegates, loaded pages and popups (which live in the
// window's overlay) are found by their visual parents, not their QObject ones.
void collect(QQuickItem *item, const QString &objectName, QList<QQuickItem *> *found)
{
    // Depth-first, so a parent comes before its children in the result.
    if (item->objectName() == objectName)
        found->append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collect(child, objectName, found);
}

QList<QQuickItem *> collectAll(const QQuickWidget *window, const QString &objectName)
{
    QList<QQuickItem *> found;
    if (window->quickWindow() && window->quickWindow()->contentItem())
        collect(window->quickWindow()->contentItem(), objectName, &found);
    return found;
}

// The widget that shows a scene, or null when the scene has a window of its own.
QQuickWidget *hostOf(const QQuickItem *item)
{
    // Matches on the quick window the widget renders into; an item in a standalone QQuickWindow
    // matches no widget.
    const QList<QWidget *> widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        auto *view = qobject_cast<QQuickWidget *>(widget);
        if (view && view->quickWindow() == item->window())
            return view;
    }
    return nullptr;
}

void clickAt(const QQuickItem *item, const QPointF &at)
{
    const QPoint scene = item->mapToScene(at).toPoint();
    // A QQuickWidget's scene coordinates equal the widget's own coordinates, so the click goes to
    // the widget at that point.
    if (QQuickWidget *view = hostOf(item))
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, scene);
    else
        QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, scene);
}

void moveTo(const QQuickItem *item, const QPointF &at)
{
    const QPoint scene = item->mapToScene(at).toPoint();
    if (QQuickWidget *view = hostOf(item))
        QTest::mouseMove(view, scene);
    else
        QTest::mouseMove(item->window(), scene);
}

QQuickItem *tabAt(QQuickItem *tabBar, int index)
{
    QQuickItem *tab = nullptr;
    // Calls the TabBar's itemAt from QML; tab stays null when the index is out of range or the
    // call fails.
    QMetaObject::invokeMethod(tabBar, "itemAt", Q_RETURN_ARG(QQuickItem *, tab), Q_ARG(int, index));
    return tab;
}

// True once the bar's underline has stopped under the current tab (it slides
// there when the current tab changes).
bool underlineSettled(QQuickItem *tabBar)
{
    auto *list = tabBar->property("contentItem").value<QQuickItem *>();
    if (!list)
        return false;
    auto *underline = list->property("highlightItem").value<QQuickItem *>();
    auto *current = list->property("currentItem").value<QQuickItem *>();
    // qFuzzyCompare cannot match a value against zero, and the first tab sits at x 0, so both x
    // values are shifted by one first.
    return underline && current && qFuzzyCompare(underline->x() + 1, current->x() + 1)
        && qFuzzyCompare(underline->width(), current->width());
}

QString colourNames(QQuickItem *tabBar, const QColor &plain, const QColor &accent)
{
    QStringList seen;
    const int count = tabBar->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *tab = tabAt(tabBar, i);
        // Records each tab's face and underline colours for the failure message.
        seen << QuickItems::onScreen(tab, QPointF(6, 6)).name() + QLatin1Char('/')
                + QuickItems::onScreen(tab, QPointF(tab->width() / 2, tab->height() - 1)).name();
    }
    return QStringLiteral("plain %1, accent %2; each tab's face/underline: %3")
        .arg(plain.name(), accent.name(), seen.join(QLatin1String(", ")));
}

// True when the tab at index carries the underline and every other tab shows the plain colour.
bool onlyUnderlined(QQuickItem *tabBar, int index, const QColor &plain, const QColor &accent)
{
    const int count = tabBar->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *tab = tabAt(tabBar, i);
        // Only the current tab's underline and the other tabs' faces are sampled.
        if (i == index && QuickItems::onScreen(tab, QPointF(tab->width() / 2, tab->height() - 1)) != accent)
            return false;
        if (i != index && QuickItems::onScreen(tab, QPointF(6, 6)) != plain)
            return false;
    }
    return true;
}

} // namespace

namespace QuickItems {

QQuickItem *find(const QQuickWidget *window, const QString &objectName)
{
    // Returns the first match in tree order, visible or not, or null when there is none.
    return collectAll(window, objectName).value(0);
}

QList<QQuickItem *> findAll(const QQuickWidget *window, const QString &objectName)
{
    QList<QQuickItem *> items;
    const QList<QQuickItem *> all = collectAll(window, objectName);
    for (QQuickItem *item : all) {
        if (item->isVisible())
            items << item;
    }
    // Sorted top to bottom by scene y, so callers can index rows in the order they appear.
    std::sort(items.begin(), items.end(), [](const QQuickItem *a, const QQuickItem *b) {
        return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    return items;
}

QObject *findObject(const QQuickWidget *window, const QString &objectName)
{
    if (QQuickItem *item = find(window, objectName))
        return item;
    // Falls back to non-item children of the root, which the item tree walk cannot reach.
    QQuickItem *root = window->rootObject();
    return root ? root->findChild<QObject *>(objectName) : nullptr;
}

QPoint centre(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QColor shownColour(QQuickWidget *window, const QQuickItem *item, const QPointF &at)
{
    const QImage frame = window->grabFramebuffer();
    // The framebuffer is in device pixels, so scene points are scaled by its ratio. At ratio 2,
    // scene point (10, 4) reads pixel (20, 8).
    const QPointF scene = item->mapToScene(at) * frame.devicePixelRatio();
    return frame.pixelColor(scene.toPoint());
}

QColor onScreen(const QQuickItem *item, const QPointF &at)
{
    const QPoint scene = item->mapToScene(at).toPoint();
    QQuickWidget *view = hostOf(item);
    // Screen grabs take coordinates in the top-level window, so a point in a widget-hosted scene
    // is first mapped through the widget.
    const QPoint shown = view ? view->mapTo(view->window(), scene) : scene;
    const WId window = view ? view->window()->winId() : item->window()->winId();
    return QGuiApplication::primaryScreen()->grabWindow(window, shown.x(), shown.y(), 1, 1).toImage().pixelColor(0, 0);
}

QImage onScreen(const QQuickItem *item)
{
    const QRect scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
    QQuickWidget *view = hostOf(item);
    const QPoint shown = view ? view->mapTo(view->window(), scene.topLeft()) : scene.topLeft();
    const WId window = view ? view->window()->winId() : item->window()->winId();
    return QGuiApplication::primaryScreen()
        ->grabWindow(window, shown.x(), shown.y(), scene.width(), scene.height())
        .toImage();
}

bool screenShowsScenes()
{
    // The offscreen platform counts only with the software scene graph backend; every other
    // platform counts.
    return QGuiApplication::platformName() != QLatin1String("offscreen")
        || QQuickWindow::sceneGraphBackend() == QLatin1String("software");
}

void checkTabsLeaveNothingBehind(QQuickItem *tabBar)
{
    QVERIFY(tabBar);
    const int last = tabBar->property("count").toInt() - 1;
    // Needs at least two tabs, because the first and the last are compared.
    QVERIFY(last > 0);
    QQuickItem *first = tabAt(tabBar, 0);
    QQuickItem *other = tabAt(tabBar, last);
    QVERIFY(first && other);
    const QPointF underline(first->width() / 2, first->height() - 1);
    // A pointer left over the bar by an earlier case would shade the tab under it.
    moveTo(tabBar, QPointF(tabBar->width() / 2, tabBar->height() + 8));
    // Drawn once the bar is on screen and still: the first tab underlined, the others plain.
    QTRY_VERIFY(underlineSettled(tabBar) && onScreen(first, QPointF(6, 6)) == onScreen(other, QPointF(6, 6))
                && onScreen(first, underline) != onScreen(other, underline));
    // Colours are read from the screen rather than fixed, so the check does not depend on the
    // theme's values.
    const QColor plain = onScreen(other, QPointF(6, 6));
    const QColor accent = onScreen(first, underline);

    // The tab left behind may keep its hover shade until the next frame: a shade that
    // stays until the mouse moves never clears within the wait.
    clickAt(other, QPointF(other->width() / 2, other->height() / 2));
    QTRY_VERIFY2(onlyUnderlined(tabBar, last, plain, accent), qPrintable(colourNames(tabBar, plain, accent)));
    clickAt(first, QPointF(first->width() / 2, first->height() / 2));
    QTRY_VERIFY2(onlyUnderlined(tabBar, 0, plain, accent), qPrintable(colourNames(tabBar, plain, accent)));
}

void click(QQuickWidget *window, const QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(item));
}

void settle(QQuickWidget *window)
{
    QSignalSpy rendered(window->quickWindow(), &QQuickWindow::afterRendering);
    window->quickWindow()->update();
    // Asks for a frame and waits up to two seconds for it to render; a timeout is not reported.
    rendered.wait(2000);
}

QVariantList column(const QAbstractItemModel *model, const QByteArray &role)
{
    QVariantList values;
    if (!model)
        return values;
    // roleNames maps ids to names, so key() finds the id from the name, giving -1 when the model
    // has no such role.
    const int roleId = model->roleNames().key(role, -1);
    if (roleId < 0)
        return values;
    // Reads column 0 of each top-level row.
    for (int row = 0; row < model->rowCount(); ++row)
        values << model->data(model->index(row, 0), roleId);
    return values;
}

QVariantList column(const QObject *model, const QByteArray &role)
{
    // A QObject that is not an item model casts to null and so gives an empty list.
    return column(qobject_cast<const QAbstractItemModel *>(model), role);
}

} // namespace QuickItems
