#ifndef CVOBROWSERWINDOW_H
#define CVOBROWSERWINDOW_H

#include <QMainWindow>
#include <QUuid>
#include <QWebEnginePage>

class BookmarkModel;
class CVoBookMark;
class CVoTabWidget;
class DialogRow;
class QLineEdit;
class QMenu;
class QProgressBar;
class QToolBar;
class QWebEngineProfile;

// A browser: tabs under a thin progress bar, navigation and bookmarks bars,
// menus, find, and the window title of the current tab.
class CVoBrowserWindow : public QMainWindow
{
    Q_OBJECT
public:
    CVoBrowserWindow(QWebEngineProfile *profile, BookmarkModel *model, bool bareWindow = false);
    ~CVoBrowserWindow() override;

    QSize sizeHint() const override;
    CVoTabWidget *tabWidget() const;
    // The dialogs all pages of this window asked for in a row.
    DialogRow *dialogRow() const { return m_dialogRow; }

    // The page automation's flow and engine texts, read by the web views.
    QString rpaFlowData;
    QString rpaEngineScript;

signals:
    void showDownloadWindow();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void handleFileOpenTriggered();
    void handleFindActionTriggered();
    void handleWebViewLoadProgress(int progress);
    void handleWebViewTitleChanged(const QString &title);
    void handleWebActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled);
    void onOpenBookmark(const QUrl &url, const QString &name);
    void onAddNewBookmark();
    void onBookmarkAdded(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv);

private:
    QToolBar *createToolBar();
    QMenu *createFileMenu();
    QMenu *createEditMenu();
    QMenu *createViewMenu(QToolBar *toolbar);
    QMenu *createWindowMenu();
    QMenu *createBookmarksMenu();
    void addBookmarkButton(const QUuid &id, const QString &name, const QString &url);
    void find(QWebEnginePage::FindFlags flags, bool report);
    void zoomBy(qreal step);

    QWebEngineProfile *webProfile;
    CVoTabWidget *m_tabWidget;
    DialogRow *m_dialogRow;
    QProgressBar *progressBar = nullptr;
    QAction *historyBackAction = nullptr;
    QAction *historyForwardAction = nullptr;
    QAction *stopAction = nullptr;
    QAction *reloadAction = nullptr;
    QAction *stopReloadAction = nullptr;
    QLineEdit *urlLineEdit = nullptr;
    QAction *favAction = nullptr;
    QString lastSearch;
    CVoBookMark *bookmarkManager = nullptr;
    QToolBar *bookmarksToolBar = nullptr;
    BookmarkModel *bookmarkModel;
};

#endif // CVOBROWSERWINDOW_H
