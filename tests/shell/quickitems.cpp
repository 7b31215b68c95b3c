#include "quickitems.h"

#include <QImage>

#include <QAbstractItemModel>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

// The scene's items: delegates, loaded pages and popups (which live in the
// window's overlay) are found by their visual parents, not their QObject ones.
void collect(QQuickItem *item, const QString &objectName, QList<QQuickItem *> *found)
{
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

} // namespace

namespace QuickItems {

QQuickItem *find(const QQuickWidget *window, const QString &objectName)
{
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
    std::sort(items.begin(), items.end(), [](const QQuickItem *a, const QQuickItem *b) {
        return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    return items;
}

QObject *findObject(const QQuickWidget *window, const QString &objectName)
{
    if (QQuickItem *item = find(window, objectName))
        return item;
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
    const QPointF scene = item->mapToScene(at) * frame.devicePixelRatio();
    return frame.pixelColor(scene.toPoint());
}

void click(QQuickWidget *window, const QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(item));
}

void settle(QQuickWidget *window)
{
    QSignalSpy rendered(window->quickWindow(), &QQuickWindow::afterRendering);
    window->quickWindow()->update();
    rendered.wait(2000);
}

QVariantList column(const QAbstractItemModel *model, const QByteArray &role)
{
    QVariantList values;
    if (!model)
        return values;
    const int roleId = model->roleNames().key(role, -1);
    if (roleId < 0)
        return values;
    for (int row = 0; row < model->rowCount(); ++row)
        values << model->data(model->index(row, 0), roleId);
    return values;
}

QVariantList column(const QObject *model, const QByteArray &role)
{
    return column(qobject_cast<const QAbstractItemModel *>(model), role);
}

} // namespace QuickItems
