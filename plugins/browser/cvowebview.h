#ifndef CVOWEBVIEW_H
#define CVOWEBVIEW_H

#include <QIcon>
#include <QWebEnginePage>
#include <QWebEngineView>

class CVoBrowserWindow;

// The view of one browser tab: load progress and icon, navigation action
// states, new windows as tabs, the dead-renderer question and the start of
// the page automation after every finished load.
class CVoWebView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit CVoWebView(QWidget *parent = nullptr);

    void setPage(QWebEnginePage *page);
    void setBrowserWindow(CVoBrowserWindow *window);
    int loadProgress() const;
    QIcon favIcon() const;
    bool isWebActionEnabled(QWebEnginePage::WebAction action) const;
    // Plugins, the PDF viewer and DNS prefetch, on for every page of the browser.
    void enablePageFeatures();
    // Off for a view kept out of sight: nobody would see the question.
    void setAsksOnRendererEnd(bool ask) { asksOnRendererEnd = ask; }
    // The last load became a download: the engine reported it failed, but the
    // page on screen is the one before it.
    void loadBecameDownload();

signals:
    void webActionEnabledChanged(QWebEnginePage::WebAction webAction, bool enabled);
    void favIconChanged(QIcon icon);
    void devToolsRequested(QWebEnginePage *source);

protected:
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void createWebActionTrigger(QWebEnginePage *page, QWebEnginePage::WebAction action);
    void onLoadFinished(bool ok);
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void startAutomation();

    CVoBrowserWindow *browserWindow = nullptr;
    int progress = 100;
    bool shownPageLoaded = true;
    bool asksOnRendererEnd = true;
};

#endif // CVOWEBVIEW_H
