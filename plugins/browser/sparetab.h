#ifndef SPARETAB_H
#define SPARETAB_H

#include <QObject>
#include <QPointer>
#include <QTimer>

class CVoTabWidget;
class CVoWebView;
class QWidget;

// The view the next pop's tab takes, made ahead with its renderer started on an
// empty page, so the caller's page does not wait for a renderer process. It
// waits in a holder that is never shown, so it covers nothing until a tab takes
// it. One at a time: the next is made once the page the browser was loading is
// in, and made again when its renderer ends.
class SpareTab : public QObject
{
    Q_OBJECT
public:
    // The holder is a child of `owner`: its view goes with the owner's views.
    SpareTab(CVoTabWidget *tabs, QWidget *owner);

    // Makes the next spare once `loading` (if any) has loaded and painted.
    void prepareAfter(CVoWebView *loading);
    // Hands the spare over to be put in a tab; null when there is none.
    CVoWebView *take();
    CVoWebView *view() const { return spare; }
    // No more spares: the web engine is shutting down.
    void stop();

    // How long after a page has loaded the spare is made: its renderer's start
    // would hold up that page's first paint.
    static constexpr int DelayMs = 1000;

private:
    void make();
    void onRendererEnded();

    CVoTabWidget *tabs;
    QWidget *holder;
    QPointer<CVoWebView> spare;
    QPointer<CVoWebView> awaited;
    QMetaObject::Connection awaitedLoad;
    QTimer timer;
    bool stopped = false;
};

#endif // SPARETAB_H
