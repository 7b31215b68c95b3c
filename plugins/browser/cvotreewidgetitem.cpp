/*
 * Builds the bookmark tree's items: a folder shows an icon and text in column 0, a bookmark its
 * name and url in columns 0 and 1.
 */
#include "cvotreewidgetitem.h"

CVoTreeWidgetItem::CVoTreeWidgetItem(QTreeWidgetItem *parent, const QString &text, const QIcon &icon)
    : QTreeWidgetItem(parent, Type)
{
    setIcon(0, icon);
    setText(0, text);
}

CVoTreeWidgetItem::CVoTreeWidgetItem(QTreeWidgetItem *parent, QUuid id, const QString &name, const QString &url)
    : QTreeWidgetItem(parent, Type)
    , m_bookmarkId(id)
    , m_isBookmark(true)
{
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    setText(0, name);
    setText(1, url);
}
