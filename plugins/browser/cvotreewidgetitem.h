#ifndef CVOTREEWIDGETITEM_H
#define CVOTREEWIDGETITEM_H

#include <QIcon>
#include <QTreeWidgetItem>
#include <QUuid>

// A folder or a bookmark in the bookmark manager's tree.
class CVoTreeWidgetItem : public QTreeWidgetItem
{
public:
    // A folder: not editable, null id.
    CVoTreeWidgetItem(QTreeWidgetItem *parent, const QString &text, const QIcon &icon);
    // A bookmark: name and url editable in place.
    CVoTreeWidgetItem(QTreeWidgetItem *parent, QUuid id, const QString &name, const QString &url);

    QUuid bookmarkId() const { return m_bookmarkId; }
    bool isBookmark() const { return m_isBookmark; }
    QString name() const { return text(0); }
    QString url() const { return text(1); }

private:
    QUuid m_bookmarkId;
    bool m_isBookmark = false;
};

#endif // CVOTREEWIDGETITEM_H
