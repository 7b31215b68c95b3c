/*
 * Builds a browser main window around one tab widget. Unless the window is bare, it adds a
 * navigation toolbar, a bookmarks bar, a one-pixel progress strip and File, Edit, View, Window and
 * Bookmarks menus, all of which act on the current tab through the tab widget. The tab widget's
 * signals drive the window title, address field, fav icon, stop/reload button and the enabled
 * state of the page actions. Bar buttons come from model rows whose location starts with the
 * bookmarks-bar location, and later additions arrive through the model's bookmarkAdded signal.
 */
#include "cvobrowserwindow.h"

#include "addbookmarkdialog.h"
#include "bookmarkmodel.h"
#include "bookmarksbutton.h"
#include "browserwords.h"
#include "cvobookmark.h"
#include "cvotabwidget.h"
#include "cvowebview.h"
#include "dialogrow.h"
#include "modal.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QSqlRecord>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineProfile>

namespace {

// Added to or taken from the current zoom factor, so two Zoom In presses from 1.0 give 1.2.
constexpr qreal ZoomStep = 0.1;

// Toggles a bar and names what the next trigger will do.
void toggleBar(QAction *action, QWidget *bar, const QString &showText, const QString &hideText)
{
    // The text names the opposite of the new state: hiding the bar sets showText.
    if (bar->isVisible()) {
        action->setText(showText);
        bar->close();
    } else {
        action->setText(hideText);
        bar->show();
    }
}

// Removes every binding whose first key is Backspace. With ignoreModifiers set, modifier bits are
// masked off first, so Alt+Backspace goes too; otherwise only a bare Backspace is removed.
QList<QKeySequence> withoutBackspace(QList<QKeySequence> keys, bool ignoreModifiers)
{
    for (auto it = keys.begin(); it != keys.end();) {
        const int first = (*it)[0];
        const bool backspace = ignoreModifiers ? (first & ~Qt::KeyboardModifierMask) == Qt::Key_Backspace
                                               : first == Qt::Key_Backspace;
        // erase returns the next element, so the iterator advances only when nothing was removed.
        it = backspace ? keys.erase(it) : it + 1;
    }
    return keys;
}

} // namespace

CVoBrowserWindow::CVoBrowserWindow(QWebEngineProfile *profile, BookmarkModel *model, bool bareWindow)
    : webProfile(profile)
    , m_tabWidget(new CVoTabWidget(this, profile, this))
    , m_dialogRow(new DialogRow(this))
    , bookmarkModel(model)
{
    // Closing the window deletes it.
    setAttribute(Qt::WA_DeleteOnClose, true);
    setFocusPolicy(Qt::ClickFocus);

    // Order matters here. createToolBar must run before the urlChanged and favIconChanged
    // connections below, which use urlLineEdit and favAction. The bookmarks bar must exist before
    // createBookmarksMenu hides it and adds buttons to it.
    if (!bareWindow) {
        progressBar = new QProgressBar(this);
        QToolBar *toolbar = createToolBar();
        addToolBar(toolbar);
        addToolBarBreak();
        bookmarksToolBar = new QToolBar(tr("Bookmark"));
        bookmarksToolBar->setMovable(false);
        // With its toggle action disabled, the main window's own toolbar menu cannot hide the bar;
        // the Bookmarks menu toggles it instead.
        bookmarksToolBar->toggleViewAction()->setEnabled(false);
        bookmarksToolBar->setStyleSheet(QStringLiteral("color:rgb(201, 201, 201)"));
        addToolBar(bookmarksToolBar);
        menuBar()->addMenu(createFileMenu());
        menuBar()->addMenu(createEditMenu());
        menuBar()->addMenu(createViewMenu(toolbar));
        menuBar()->addMenu(createWindowMenu());
        menuBar()->addMenu(createBookmarksMenu());
    }
    // Connected whatever the kind of window; onBookmarkAdded checks for the bar itself.
    connect(bookmarkModel, &BookmarkModel::bookmarkAdded, this, &CVoBrowserWindow::onBookmarkAdded);

    auto *centralWidget = new QWidget(this);
    auto *layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!bareWindow) {
        addToolBarBreak();
        // A one-pixel strip above the tabs, with no text, used only as a load indicator.
        progressBar->setMaximumHeight(1);
        progressBar->setTextVisible(false);
        progressBar->setStyleSheet(
            QStringLiteral("QProgressBar {border: 0px} QProgressBar::chunk {background-color: #da4453}"));
        layout->addWidget(progressBar);
    }
    layout->addWidget(m_tabWidget);
    centralWidget->setLayout(layout);
    setCentralWidget(centralWidget);

    connect(m_tabWidget, &CVoTabWidget::titleChanged, this, &CVoBrowserWindow::handleWebViewTitleChanged);
    connect(m_tabWidget, &CVoTabWidget::addNewBookmark, this, &CVoBrowserWindow::onAddNewBookmark);
    if (!bareWindow) {
        connect(m_tabWidget, &CVoTabWidget::linkHovered, this,
                [this](const QString &url) { statusBar()->showMessage(url); });
        connect(m_tabWidget, &CVoTabWidget::loadProgress, this, &CVoBrowserWindow::handleWebViewLoadProgress);
        connect(m_tabWidget, &CVoTabWidget::webActionEnabledChanged, this,
                &CVoBrowserWindow::handleWebActionEnabledChanged);
        connect(m_tabWidget, &CVoTabWidget::urlChanged, this, [this](const QUrl &url) {
            // The new-tab page's own address stays hidden.
            urlLineEdit->setText(url.toString().startsWith(QLatin1String(browser::QrcScheme)) ? QString()
                                                                                              : url.toDisplayString());
        });
        connect(m_tabWidget, &CVoTabWidget::favIconChanged, favAction, &QAction::setIcon);
        // Typed text goes through fromUserInput, so a bare host name is given a scheme and a local
        // path becomes a file URL.
        connect(urlLineEdit, &QLineEdit::returnPressed, this,
                [this]() { m_tabWidget->setUrl(QUrl::fromUserInput(urlLineEdit->text())); });
        auto *focusUrlLineEditAction = new QAction(this);
        addAction(focusUrlLineEditAction);
        // Ctrl+L moves focus to the address field from anywhere in the window.
        focusUrlLineEditAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
        connect(focusUrlLineEditAction, &QAction::triggered, this,
                [this]() { urlLineEdit->setFocus(Qt::ShortcutFocusReason); });
    }

    // Called with an empty title so the window shows the browser title, with the incognito suffix
    // for an off-the-record profile, before any page loads.
    handleWebViewTitleChanged(QString());
    // Every window starts with one new tab.
    m_tabWidget->createTab();
}

CVoBrowserWindow::~CVoBrowserWindow()
{
    // The bookmark manager is made without a parent, so the window frees it here along with the
    // bookmarks bar.
    delete bookmarkManager;
    delete bookmarksToolBar;
}

QSize CVoBrowserWindow::sizeHint() const
{
    // Half the primary screen in each direction, rounded; a 1920x1080 screen gives 960x540.
    const QRect desktopRect = QGuiApplication::primaryScreen()->geometry();
    return QSize(qRound(desktopRect.width() / 2.0), qRound(desktopRect.height() / 2.0));
}

CVoTabWidget *CVoBrowserWindow::tabWidget() const
{
    return m_tabWidget;
}

QMenu *CVoBrowserWindow::createFileMenu()
{
    auto *fileMenu = new QMenu(tr("&File"), this);
    // New Tab also puts focus in the address field so that an address can be typed at once.
    fileMenu->addAction(tr("New &Tab"), this, [this]() {
        m_tabWidget->createTab();
        urlLineEdit->setFocus();
    }, QKeySequence::AddTab);
    fileMenu->addAction(tr("&Open File..."), this, &CVoBrowserWindow::handleFileOpenTriggered, QKeySequence::Open);
    fileMenu->addSeparator();
    // Closes whichever tab is current when the action is triggered.
    fileMenu->addAction(tr("&Close Tab"), this, [this]() { m_tabWidget->closeTab(m_tabWidget->currentIndex()); },
                        QKeySequence::Close);
    return fileMenu;
}

QMenu *CVoBrowserWindow::createEditMenu()
{
    auto *editMenu = new QMenu(tr("&Edit"), this);
    QAction *findAction = editMenu->addAction(tr("&Find"));
    findAction->setShortcuts(QKeySequence::Find);
    connect(findAction, &QAction::triggered, this, &CVoBrowserWindow::handleFindActionTriggered);

    QAction *findNextAction = editMenu->addAction(tr("Find &Next"));
    findNextAction->setShortcut(QKeySequence::FindNext);
    // Find Next and Find Previous repeat the last search silently; only a search started from the
    // Find dialog reports a miss.
    connect(findNextAction, &QAction::triggered, this, [this]() { find({}, false); });

    QAction *findPreviousAction = editMenu->addAction(tr("Find &Previous"));
    findPreviousAction->setShortcut(QKeySequence::FindPrevious);
    connect(findPreviousAction, &QAction::triggered, this, [this]() { find(QWebEnginePage::FindBackward, false); });
    return editMenu;
}

QMenu *CVoBrowserWindow::createViewMenu(QToolBar *toolbar)
{
    auto *viewMenu = new QMenu(tr("&View"), this);
    // stopAction and reloadAction are kept so that handleWebActionEnabledChanged can enable them
    // as the current page allows.
    stopAction = viewMenu->addAction(tr("&Stop"));
    stopAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Period), QKeySequence(Qt::Key_Escape)});
    connect(stopAction, &QAction::triggered, this, [this]() { m_tabWidget->triggerWebPageAction(QWebEnginePage::Stop); });

    reloadAction = viewMenu->addAction(tr("Reload Page"));
    reloadAction->setShortcuts(QKeySequence::Refresh);
    connect(reloadAction, &QAction::triggered, this,
            [this]() { m_tabWidget->triggerWebPageAction(QWebEnginePage::Reload); });

    QAction *zoomIn = viewMenu->addAction(tr("Zoom &In"));
    zoomIn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
    connect(zoomIn, &QAction::triggered, this, [this]() { zoomBy(ZoomStep); });

    QAction *zoomOut = viewMenu->addAction(tr("Zoom &Out"));
    zoomOut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    connect(zoomOut, &QAction::triggered, this, [this]() { zoomBy(-ZoomStep); });

    QAction *resetZoom = viewMenu->addAction(tr("Reset &Zoom"));
    resetZoom->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(resetZoom, &QAction::triggered, this, [this]() {
        if (CVoWebView *view = m_tabWidget->currentWebView())
            view->setZoomFactor(1.0);
    });

    viewMenu->addSeparator();
    // The text starts as Hide because the toolbar starts visible; toggleBar flips it on each
    // trigger.
    QAction *viewToolbarAction = new QAction(tr("Hide Toolbar"), this);
    viewToolbarAction->setShortcut(tr("Ctrl+|"));
    connect(viewToolbarAction, &QAction::triggered, this, [this, toolbar, viewToolbarAction]() {
        toggleBar(viewToolbarAction, toolbar, tr("Show Toolbar"), tr("Hide Toolbar"));
    });
    viewMenu->addAction(viewToolbarAction);

    // The same for the status bar, which statusBar() creates on first use.
    QAction *viewStatusbarAction = new QAction(tr("Hide Status Bar"), this);
    viewStatusbarAction->setShortcut(tr("Ctrl+/"));
    connect(viewStatusbarAction, &QAction::triggered, this, [this, viewStatusbarAction]() {
        toggleBar(viewStatusbarAction, statusBar(), tr("Show Status Bar"), tr("Hide Status Bar"));
    });
    viewMenu->addAction(viewStatusbarAction);
    return viewMenu;
}

QMenu *CVoBrowserWindow::createWindowMenu()
{
    auto *windowMenu = new QMenu(tr("&Window"), this);
    auto *nextTabAction = new QAction(tr("Show Next Tab"), this);
    nextTabAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_BraceRight), QKeySequence(Qt::CTRL | Qt::Key_PageDown),
                                 QKeySequence(Qt::CTRL | Qt::Key_BracketRight), QKeySequence(Qt::CTRL | Qt::Key_Less)});
    connect(nextTabAction, &QAction::triggered, m_tabWidget, &CVoTabWidget::nextTab);

    auto *previousTabAction = new QAction(tr("Show Previous Tab"), this);
    previousTabAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_BraceLeft), QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                                     QKeySequence(Qt::CTRL | Qt::Key_BracketLeft),
                                     QKeySequence(Qt::CTRL | Qt::Key_Greater)});
    connect(previousTabAction, &QAction::triggered, m_tabWidget, &CVoTabWidget::previousTab);

    // The menu is refilled each time it opens. clear deletes only actions the menu owns; these two
    // belong to the window, so they survive and are added back.
    connect(windowMenu, &QMenu::aboutToShow, this, [windowMenu, nextTabAction, previousTabAction]() {
        windowMenu->clear();
        windowMenu->addAction(nextTabAction);
        windowMenu->addAction(previousTabAction);
        windowMenu->addSeparator();
    });
    return windowMenu;
}

QMenu *CVoBrowserWindow::createBookmarksMenu()
{
    auto *bookmarksMenu = new QMenu(tr("&Bookmarks"), this);
    // One manager is created per window, without a parent, so it opens as a top-level window of
    // its own; Bookmark Manager only shows it.
    bookmarkManager = new CVoBookMark(bookmarkModel);
    connect(bookmarkManager, &CVoBookMark::openBookmark, this, &CVoBrowserWindow::onOpenBookmark);
    bookmarksMenu->addAction(tr("Bookmark Manager"), bookmarkManager, &QWidget::show);

    // The bar starts hidden, and addBookmarkButton shows it as soon as one bar bookmark is added,
    // in the loop below or later.
    bookmarksToolBar->close();
    QAction *barAction = bookmarksMenu->addAction(tr("Hide Bookmarks Bar"));
    connect(barAction, &QAction::triggered, this, [this, barAction]() {
        toggleBar(barAction, bookmarksToolBar, tr("Show Bookmarks Bar"), tr("Hide Bookmarks Bar"));
    });
    QAction *addAction = bookmarksMenu->addAction(tr("Add Bookmark"));
    addAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(addAction, &QAction::triggered, this, &CVoBrowserWindow::onAddNewBookmark);

    // The test is a prefix, so a location "Bookmarks Bar/Work" also gets a button on the bar.
    for (int row = 0; row < bookmarkModel->rowCount(); ++row) {
        const QSqlRecord record = bookmarkModel->record(row);
        if (record.value(browser::LocationColumn).toString().startsWith(QLatin1String(browser::BookmarksBarLocation)))
            addBookmarkButton(QUuid(record.value(browser::IdColumn).toString()),
                              record.value(browser::NameColumn).toString(), record.value(browser::UrlColumn).toString());
    }
    return bookmarksMenu;
}

QToolBar *CVoBrowserWindow::createToolBar()
{
    auto *navigationBar = new QToolBar(tr("Navigation"));
    navigationBar->setMovable(false);
    navigationBar->toggleViewAction()->setEnabled(false);

    historyBackAction = new QAction(this);
    // Back keeps the platform's Back bindings except a bare Backspace and adds the hardware Back
    // key. Forward below drops Backspace even with modifiers.
    QList<QKeySequence> backShortcuts = withoutBackspace(QKeySequence::keyBindings(QKeySequence::Back), false);
    backShortcuts.append(QKeySequence(Qt::Key_Back));
    historyBackAction->setShortcuts(backShortcuts);
    historyBackAction->setIconVisibleInMenu(false);
    historyBackAction->setIcon(QIcon(QLatin1String(browser::BackIcon)));
    historyBackAction->setToolTip(tr("Go back in history"));
    connect(historyBackAction, &QAction::triggered, this,
            [this]() { m_tabWidget->triggerWebPageAction(QWebEnginePage::Back); });
    navigationBar->addAction(historyBackAction);

    historyForwardAction = new QAction(this);
    QList<QKeySequence> forwardShortcuts = withoutBackspace(QKeySequence::keyBindings(QKeySequence::Forward), true);
    forwardShortcuts.append(QKeySequence(Qt::Key_Forward));
    historyForwardAction->setShortcuts(forwardShortcuts);
    historyForwardAction->setIconVisibleInMenu(false);
    historyForwardAction->setIcon(QIcon(QLatin1String(browser::ForwardIcon)));
    historyForwardAction->setToolTip(tr("Go forward in history"));
    connect(historyForwardAction, &QAction::triggered, this,
            [this]() { m_tabWidget->triggerWebPageAction(QWebEnginePage::Forward); });
    navigationBar->addAction(historyForwardAction);

    // One button serves as both stop and reload. Its data holds the web action to trigger, is set
    // by handleWebViewLoadProgress, and is read at each trigger.
    stopReloadAction = new QAction(this);
    connect(stopReloadAction, &QAction::triggered, this, [this]() {
        m_tabWidget->triggerWebPageAction(QWebEnginePage::WebAction(stopReloadAction->data().toInt()));
    });
    navigationBar->addAction(stopReloadAction);

    urlLineEdit = new QLineEdit(this);
    favAction = new QAction(this);
    // The fav icon sits at the start of the address field and follows the tab widget's
    // favIconChanged.
    urlLineEdit->addAction(favAction, QLineEdit::LeadingPosition);
    urlLineEdit->setClearButtonEnabled(true);
    navigationBar->addWidget(urlLineEdit);

    auto *downloadsAction = new QAction(this);
    downloadsAction->setIcon(QIcon(QLatin1String(browser::DownloadIcon)));
    downloadsAction->setToolTip(tr("Show downloads"));
    navigationBar->addAction(downloadsAction);
    connect(downloadsAction, &QAction::triggered, this, &CVoBrowserWindow::showDownloadWindow);
    return navigationBar;
}

void CVoBrowserWindow::addBookmarkButton(const QUuid &id, const QString &name, const QString &url)
{
    // The button is a child of the bar, so it goes with the bar. It removes itself when the model
    // reports its bookmark deleted.
    auto *button = new BookmarksButton(id, name, url, bookmarksToolBar);
    bookmarksToolBar->addAction(button);
    connect(bookmarkModel, &BookmarkModel::bookmarkRemoved, button, &BookmarksButton::bookmarkRemoved);
    connect(button, &BookmarksButton::openBookMark, this, &CVoBrowserWindow::onOpenBookmark);
    // Any new bar button makes a hidden bar visible, including one hidden from the Bookmarks menu.
    if (bookmarksToolBar->isHidden())
        bookmarksToolBar->show();
}

void CVoBrowserWindow::onBookmarkAdded(QUuid bookmark_id, QString name, QString location, QString url, int isFromProv)
{
    Q_UNUSED(isFromProv)
    // A bare window has no bar to add to.
    if (!bookmarksToolBar || !location.startsWith(QLatin1String(browser::BookmarksBarLocation)))
        return;
    addBookmarkButton(bookmark_id, name, url);
}

void CVoBrowserWindow::onOpenBookmark(const QUrl &url, const QString &name)
{
    // Loaded at once: no navigation to the new-tab page to start and drop first.
    CVoWebView *view = m_tabWidget->openTab(url);
    view->setWindowTitle(name);
}

void CVoBrowserWindow::onAddNewBookmark()
{
    CVoWebView *view = m_tabWidget->currentWebView();
    // The dialog is prefilled with the current tab's address, or left empty when there is no view.
    // It has no parent and deletes itself when done.
    auto *dialog = new addBookmarkDialog(view ? view->url().toString() : QString());
    // Accepting stores a new bookmark through saveBookmark, whose bookmarkAdded signal then
    // reaches every connected bar and bookmark manager.
    connect(dialog, &addBookmarkDialog::addBookMark, bookmarkModel, &BookmarkModel::saveBookmark);
    dialog->setModal(true);
    browser::Modal::exec(dialog);
}

void CVoBrowserWindow::handleWebViewTitleChanged(const QString &title)
{
    // The title reads "page - browser title", or just the browser title when the page title is
    // empty; an off-the-record profile appends the incognito suffix.
    QString suffix = tr(browser::BrowserTitle);
    if (webProfile->isOffTheRecord())
        suffix += tr(browser::IncognitoSuffix);
    setWindowTitle(title.isEmpty() ? suffix : title + QStringLiteral(" - ") + suffix);
}

void CVoBrowserWindow::handleWebViewLoadProgress(int progress)
{
    // Function statics: the icons are loaded once and shared by every window.
    static const QIcon stopIcon(QLatin1String(browser::StopIcon));
    static const QIcon reloadIcon(QLatin1String(browser::ReloadIcon));
    // From 1 to 99 the page is loading, so the button becomes Stop and the strip shows progress.
    // Both 0 and 100 count as idle, giving Reload and an empty strip.
    if (0 < progress && progress < 100) {
        stopReloadAction->setData(QWebEnginePage::Stop);
        stopReloadAction->setIcon(stopIcon);
        stopReloadAction->setToolTip(tr("Stop loading the current page"));
        progressBar->setValue(progress);
        return;
    }
    stopReloadAction->setData(QWebEnginePage::Reload);
    stopReloadAction->setIcon(reloadIcon);
    stopReloadAction->setToolTip(tr("Reload the current page"));
    progressBar->setValue(0);
}

void CVoBrowserWindow::handleWebActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled)
{
    switch (action) {
    case QWebEnginePage::Back:
        historyBackAction->setEnabled(enabled);
        break;
    case QWebEnginePage::Forward:
        historyForwardAction->setEnabled(enabled);
        break;
    case QWebEnginePage::Reload:
        reloadAction->setEnabled(enabled);
        break;
    case QWebEnginePage::Stop:
        stopAction->setEnabled(enabled);
        break;
    default:
        // Other web actions are not tracked by this window and are only logged.
        qWarning("Unhandled webActionChanged signal");
    }
}

void CVoBrowserWindow::handleFindActionTriggered()
{
    if (!m_tabWidget->currentWebView())
        return;
    // The previous search prefills the prompt; an empty answer leaves lastSearch as it was.
    const QString search = browser::Modal::text(this, tr("Find"), tr("Find:"), lastSearch);
    if (search.isEmpty())
        return;
    lastSearch = search;
    // A search started from the dialog reports a miss in the status bar.
    find({}, true);
}

void CVoBrowserWindow::find(QWebEnginePage::FindFlags flags, bool report)
{
    CVoWebView *view = m_tabWidget->currentWebView();
    if (!view || lastSearch.isEmpty())
        return;
    if (!report) {
        view->findText(lastSearch, flags);
        return;
    }
    // The callback runs when the page answers and reads lastSearch at that moment, not at the time
    // of the call.
    view->findText(lastSearch, flags, [this](bool found) {
        if (!found)
            statusBar()->showMessage(tr("\"%1\" not found.").arg(lastSearch));
    });
}

void CVoBrowserWindow::zoomBy(qreal step)
{
    if (CVoWebView *view = m_tabWidget->currentWebView())
        view->setZoomFactor(view->zoomFactor() + step);
}

void CVoBrowserWindow::handleFileOpenTriggered()
{
    // An empty URL means no file was chosen. The file replaces the current tab's page rather than
    // opening a new tab.
    const QUrl url = browser::Modal::openFileUrl(
        this, tr("Open Web Resource"), tr("Web Resources (*.html *.htm *.svg *.png *.gif *.svgz);;All files (*.*)"));
    if (url.isEmpty())
        return;
    if (CVoWebView *view = m_tabWidget->currentWebView())
        view->setUrl(url);
}

void CVoBrowserWindow::closeEvent(QCloseEvent *event)
{
    // Closing asks only when more than one tab is open; No, the default button, cancels the close.
    if (m_tabWidget->count() > 1) {
        browser::ModalRequest request;
        request.parent = this;
        request.icon = QMessageBox::Warning;
        request.title = tr("Confirm close");
        request.text = tr("Are you sure you want to close the window ?\nThere are %1 tabs open.").arg(m_tabWidget->count());
        request.buttons = QMessageBox::Yes | QMessageBox::No;
        request.defaultButton = QMessageBox::No;
        if (browser::Modal::question(request) == QMessageBox::No) {
            event->ignore();
            return;
        }
    }
    // An accepted close also schedules the window's deletion.
    event->accept();
    deleteLater();
}
