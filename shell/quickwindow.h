#ifndef QUICKWINDOW_H
#define QUICKWINDOW_H

#include <QQuickWidget>
#include <QString>

class QQuickItem;

// What the QML windows share: the root item sized to the view, title and icon
// set before the page loads, a page that fails to load logged with its QML
// errors, and the page wired by signature strings once it is ready.
class QuickWindow : public QQuickWidget
{
    Q_OBJECT
public:
    QuickWindow(const QString &title, const QString &icon, const QString &writerTag, QWidget *parent = nullptr);

protected:
    // Loads the page; call it last in the window's constructor, so that
    // wirePage() reaches the window's own override.
    void load(const QUrl &page);
    // Connects the ready page to the window; the default connects nothing.
    virtual void wirePage(QQuickItem *page);
    // A signature-string connection; one that Qt refuses is logged under the window's tag.
    void wire(const QObject *sender, const char *signal, const QObject *receiver, const char *method) const;

private:
    void onStatusChanged(QQuickWidget::Status status);
    void logErrors() const;

    QString m_writerTag;
};

#endif // QUICKWINDOW_H
