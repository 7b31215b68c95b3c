#ifndef CVOWEBVIEW_H
#define CVOWEBVIEW_H

#include <QIcon>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

class CVoBrowserWindow;

// The view of one browser tab: load progress and icon, navigation action
// states, new windows as tabs, the dead-renderer question and the start of
// the page automation after every finished load.
class CVoWebView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit CVoWebView(QWidget *parent = nullptr);
    ~CVoWebView() override;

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
    // Also once a failed load's page is told apart (see checkFailedLoad), changed or not.
    void favIconChanged(QIcon icon);
    void devToolsRequested(QWebEnginePage *source);

protected:
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void createWebActionTrigger(QWebEnginePage *page, QWebEnginePage::WebAction action);
    void onLoadFinished(bool ok);
    // A load the engine called failed may have shown the server's own page (a 401, a 404):
    // that page has loaded. Only the engine's error page is a failed load.
    void checkFailedLoad();
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void startAutomation();

    CVoBrowserWindow *browserWindow = nullptr;
    int progress = 100;
    bool shownPageLoaded = true;
    // Counts the loads started, so an answer about an earlier one is dropped.
    int loadsStarted = 0;
    // False once the view is going: its page, deleted after it, still answers its scripts.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool asksOnRendererEnd = true;
};

#endif // CVOWEBVIEW_H
