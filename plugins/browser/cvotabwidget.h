#ifndef CVOTABWIDGET_H
#define CVOTABWIDGET_H

#include <QIcon>
#include <QTabWidget>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

class CVoBrowserWindow;
class CVoWebView;
class QWebEngineProfile;

// The tabs of a browser window, one web view each; re-emits the current
// tab's state for the window and never stays empty.
class CVoTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    CVoTabWidget(CVoBrowserWindow *window, QWebEngineProfile *profile, QWidget *parent = nullptr);

    CVoWebView *currentWebView() const;
    // Asked before each tab a page asks for; a tab it denies is not opened.
    void setPageTabGate(std::function<bool()> gate) { pageTabGate = std::move(gate); }

signals:
    void linkHovered(QString link);
    void loadProgress(int progress);
    void titleChanged(QString title);
    void urlChanged(QUrl url);
    void favIconChanged(QIcon icon);
    void webActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled);
    void devToolsRequested(QWebEnginePage *source);
    void addNewBookmark();
    // A page opened this tab (window.open, a link to a new window), not the agent.
    void tabOpenedByPage(CVoWebView *view);

public slots:
    void setUrl(const QUrl &url);
    void triggerWebPageAction(QWebEnginePage::WebAction action);
    CVoWebView *createTab();
    // A foreground tab that loads `url` from the start, without the new-tab page first;
    // in `spare` when given (see createSpareView).
    CVoWebView *openTab(const QUrl &url, CVoWebView *spare = nullptr);
    // A view for a later openTab, outside the tabs in `holder`, whose renderer
    // starts now on an empty page.
    CVoWebView *createSpareView(QWidget *holder);
    CVoWebView *createBackgroundTab();
    // A tab a page asked for: in the foreground, or in the background without a
    // window; null when the gate denies it.
    CVoWebView *createTabForPage(bool foreground);
    void closeTab(int index);
    void nextTab();
    void previousTab();

private slots:
    void handleCurrentChanged(int index);
    void handleContextMenuRequested(const QPoint &pos);
    void cloneTab(int index);
    void closeOtherTabs(int index);
    void reloadAllTabs();
    void reloadTab(int index);
    void onAddNewBookmark();

private:
    CVoWebView *webView(int index) const;
    CVoWebView *newView();
    CVoWebView *makeView();
    CVoWebView *addView(CVoWebView *view);
    void setupView(CVoWebView *view);
    bool eventFilter(QObject *watched, QEvent *event) override;

    CVoBrowserWindow *browserWindow;
    QWebEngineProfile *webProfile;
    std::function<bool()> pageTabGate;
};

#endif // CVOTABWIDGET_H
