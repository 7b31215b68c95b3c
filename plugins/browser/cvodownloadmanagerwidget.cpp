#include "cvodownloadmanagerwidget.h"

#include "browserwords.h"
#include "cvobrowserwindow.h"
#include "cvodownloadwidget.h"
#include "cvowebview.h"
#include "modal.h"
#include "ui_cvodownloadmanagerwidget.h"
#include "wholeonscreen.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>

namespace {

// The engine suggests a Downloads folder also where there is none, and a file dialog
// started in a missing folder opens in the program's working folder.
QString startFolder(const QString &suggested)
{
    if (!suggested.isEmpty() && QDir(suggested).exists())
        return suggested;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return QDir(downloads).exists() ? downloads : QDir::homePath();
}

using browser::LastGestureProperty;
// On each browser window: the downloads its pages started since the agent last
// clicked or typed in it.
constexpr char WithoutGestureProperty[] = "vexto_downloads_without_gesture";
// On each browser window (on the manager for pages without one): its Save dialog is open.
constexpr char AskingProperty[] = "vexto_asking_where_to_save";
// The folder downloads arrive in before the agent has said where they go; only its
// owner may read it.
constexpr char TemporaryTemplate[] = "vexto-downloads-XXXXXX";
constexpr char TemporaryFileName[] = "download";

CVoBrowserWindow *browserOf(QObject *object)
{
    for (; object; object = object->parent()) {
        if (auto *window = qobject_cast<CVoBrowserWindow *>(object))
            return window;
    }
    return nullptr;
}

CVoWebView *viewOf(QWebEngineDownloadItem *download)
{
    QWebEnginePage *page = download->page();
    return page ? qobject_cast<CVoWebView *>(page->view()) : nullptr;
}

CVoBrowserWindow *browserOf(QWebEngineDownloadItem *download)
{
    QWebEnginePage *page = download->page();
    return page ? browserOf(page->view()) : nullptr;
}

// Counts a download of the browser window's pages; false past the ones allowed
// without the agent's click or key.
bool withinGestureLimit(QObject *browser)
{
    const QVariant lastGesture = browser->property(LastGestureProperty);
    if (lastGesture.isValid()
        && QDateTime::currentMSecsSinceEpoch() - lastGesture.toLongLong() < CVoDownloadManagerWidget::GestureMs)
        return true;
    const int withoutGesture = browser->property(WithoutGestureProperty).toInt() + 1;
    browser->setProperty(WithoutGestureProperty, withoutGesture);
    return withoutGesture <= CVoDownloadManagerWidget::MaxDownloadsWithoutGesture;
}

QString shownUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// The Save dialog has asked the agent before replacing a file.
void makeRoomFor(const QString &target)
{
    if (QFileInfo::exists(target))
        QFile::remove(target);
}

} // namespace

CVoDownloadManagerWidget::CVoDownloadManagerWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::DownloadManagerWidget)
    , m_boundsTimer(new QTimer(this))
{
    ui->setupUi(this);
    m_boundsTimer->setInterval(BoundsCheckMs);
    connect(m_boundsTimer, &QTimer::timeout, this, &CVoDownloadManagerWidget::checkUnsavedBounds);
    qApp->installEventFilter(this);
}

CVoDownloadManagerWidget::~CVoDownloadManagerWidget()
{
    delete ui;
}

bool CVoDownloadManagerWidget::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress) {
        if (CVoBrowserWindow *window = browserOf(watched)) {
            window->setProperty(LastGestureProperty, QDateTime::currentMSecsSinceEpoch());
            window->setProperty(WithoutGestureProperty, 0);
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool CVoDownloadManagerWidget::mayAsk(QObject *asker, QWebEngineDownloadItem *download)
{
    // Counted first: a download refused while the agent is asked still came without input.
    if (asker != this && !withinGestureLimit(asker)) {
        qWarning("Download of %s refused: its browser's pages started more than %d downloads in a row without the "
                 "agent's click",
                 qPrintable(shownUrl(download->url())), MaxDownloadsWithoutGesture);
        return false;
    }
    if (asker->property(AskingProperty).toBool()) {
        qWarning("Download of %s refused: the agent is still asked where to save another one",
                 qPrintable(shownUrl(download->url())));
        return false;
    }
    return true;
}

bool CVoDownloadManagerWidget::acceptIntoTemporary(QWebEngineDownloadItem *download)
{
    if (!m_temporary)
        m_temporary = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(TemporaryTemplate));
    if (!m_temporary->isValid()) {
        qWarning("Download of %s refused: no temporary folder to receive it (%s)",
                 qPrintable(shownUrl(download->url())), qPrintable(m_temporary->errorString()));
        return false;
    }
    // A folder of its own, so whatever the engine leaves of it goes with the folder;
    // names of our own: the server's suggestion never makes a path.
    const QString folder = QString::number(++m_temporaryFiles);
    if (!QDir(m_temporary->path()).mkdir(folder)) {
        qWarning("Download of %s refused: no folder to receive it in %s", qPrintable(shownUrl(download->url())),
                 qPrintable(m_temporary->path()));
        return false;
    }
    download->setDownloadDirectory(QDir(m_temporary->path()).filePath(folder));
    download->setDownloadFileName(QLatin1String(TemporaryFileName));
    connect(download, &QWebEngineDownloadItem::finished, this, [this, download] { downloadFinished(download); });
    connect(download, &QObject::destroyed, this, [this, download] {
        m_targets.remove(download);
        m_stopped.remove(download);
    });
    download->accept();
    m_unsaved.append(download);
    m_boundsTimer->start();
    return true;
}

void CVoDownloadManagerWidget::downloadRequested(QWebEngineDownloadItem *download)
{
    // The engine ends the navigation as failed just before it asks.
    if (CVoWebView *view = viewOf(download))
        view->loadBecameDownload();
    if (acceptAgain(download))
        return;
    CVoBrowserWindow *browser = browserOf(download);
    QObject *asker = browser ? static_cast<QObject *>(browser) : this;
    if (!mayAsk(asker, download))
        return;
    // Read before the download is pointed at the temporary folder.
    const QString suggested = QDir(startFolder(download->downloadDirectory())).filePath(download->downloadFileName());
    // Not accepted: the engine drops the download.
    if (!acceptIntoTemporary(download))
        return;
    asker->setProperty(AskingProperty, true);
    const QPointer<QObject> askerGuard(asker);
    const QPointer<CVoDownloadManagerWidget> self(this);
    const QPointer<QWebEngineDownloadItem> item(download);
    browser::Modal::askSaveFileName(browser ? browser->window() : this, tr("Save as"), suggested, browser,
                                    [askerGuard, self, item](const QString &path) {
                                        if (askerGuard)
                                            askerGuard->setProperty(AskingProperty, false);
                                        if (self && item)
                                            self->placeChosen(item, path);
                                    });
}

void CVoDownloadManagerWidget::placeChosen(QWebEngineDownloadItem *download, const QString &target)
{
    if (m_stopped.remove(download)) {
        if (!target.isEmpty())
            downloadAgain(download, target);
        return;
    }
    if (!target.isEmpty())
        addRow(download, QFileInfo(target).fileName());
    if (download->isFinished()) {
        place(download, target);
        return;
    }
    m_targets.insert(download, target);
    if (target.isEmpty())
        download->cancel();
}

void CVoDownloadManagerWidget::downloadFinished(QWebEngineDownloadItem *download)
{
    const bool answered = m_targets.contains(download);
    const QString target = m_targets.take(download);
    // Not answered yet: a completed file waits for the answer, anything else goes now.
    if (answered || download->state() != QWebEngineDownloadItem::DownloadCompleted)
        place(download, target);
}

void CVoDownloadManagerWidget::place(QWebEngineDownloadItem *download, const QString &target)
{
    QDir folder(download->downloadDirectory());
    // Only a folder of ours inside the temporary folder is ever removed.
    const bool ours =
        m_temporary && QFileInfo(folder.absolutePath()).absolutePath() == QDir(m_temporary->path()).absolutePath();
    auto removeFolder = qScopeGuard([&folder, ours] {
        // The engine deletes a cancelled download's partial file on a thread of its own:
        // a file gone under the first pass leaves the folder for a second.
        if (ours && !folder.removeRecursively())
            folder.removeRecursively();
    });
    if (target.isEmpty() || download->state() != QWebEngineDownloadItem::DownloadCompleted)
        return;
    makeRoomFor(target);
    QFile file(folder.filePath(download->downloadFileName()));
    if (file.rename(target))
        return;
    qWarning("Download of %s could not be saved as %s: %s", qPrintable(shownUrl(download->url())), qPrintable(target),
             qPrintable(file.errorString()));
    browser::ModalRequest request;
    request.parent = this;
    request.icon = QMessageBox::Warning;
    request.title = tr("Save as");
    request.text = tr("The download could not be saved as %1: %2").arg(target, file.errorString());
    browser::Modal::notice(request);
}

void CVoDownloadManagerWidget::setUnsavedBounds(qint64 maxBytes, qint64 reserveBytes)
{
    m_maxUnsavedBytes = maxBytes;
    m_reserveBytes = reserveBytes;
}

qint64 CVoDownloadManagerWidget::arrivedBytes(QWebEngineDownloadItem *download)
{
    qint64 onDisk = 0;
    const QFileInfoList files =
        QDir(download->downloadDirectory()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files)
        onDisk += file.size();
    return qMax(download->receivedBytes(), onDisk);
}

QString CVoDownloadManagerWidget::pastUnsavedBounds(QWebEngineDownloadItem *download, qint64 arrived) const
{
    if (arrived > m_maxUnsavedBytes)
        return tr("no more than %1 may arrive before you choose where to save it")
            .arg(CVoDownloadWidget::withUnit(m_maxUnsavedBytes));
    const QStorageInfo disk(download->downloadDirectory());
    if (!disk.isValid() || !disk.isReady())
        return QString();
    const qint64 reserve = qMax(m_reserveBytes, disk.bytesTotal() / 100 * ReservePercent);
    if (disk.bytesAvailable() >= reserve)
        return QString();
    return tr("the disk it arrived on had %1 free, and %2 stay free for the rest of the system")
        .arg(CVoDownloadWidget::withUnit(disk.bytesAvailable()), CVoDownloadWidget::withUnit(reserve));
}

void CVoDownloadManagerWidget::checkUnsavedBounds()
{
    // Placed by the agent, stopped already, or over: no bound of ours applies.
    const auto unbounded = [this](const QPointer<QWebEngineDownloadItem> &download) {
        return !download || m_targets.contains(download) || m_stopped.contains(download) || download->isFinished();
    };
    m_unsaved.erase(std::remove_if(m_unsaved.begin(), m_unsaved.end(), unbounded), m_unsaved.end());
    if (m_unsaved.isEmpty()) {
        m_boundsTimer->stop();
        return;
    }
    // A copy: the stop's notice may let other downloads start meanwhile.
    const QList<QPointer<QWebEngineDownloadItem>> unsaved = m_unsaved;
    for (const QPointer<QWebEngineDownloadItem> &download : unsaved) {
        if (download)
            stopPastBounds(download);
    }
}

void CVoDownloadManagerWidget::stopPastBounds(QWebEngineDownloadItem *download)
{
    // Measured once: listing the download's folder is the check's cost.
    const qint64 arrived = arrivedBytes(download);
    const QString why = pastUnsavedBounds(download, arrived);
    if (why.isEmpty())
        return;
    m_stopped.insert(download);
    qWarning("Download of %s stopped at %lld bytes before the agent chose where to save it: %s",
             qPrintable(shownUrl(download->url())), arrived, qPrintable(why));
    // Pausing leaves the transfer running; the cancelled download's folder is removed
    // once it has finished.
    download->cancel();
    tellStopped(download, why);
}

void CVoDownloadManagerWidget::tellStopped(QWebEngineDownloadItem *download, const QString &why)
{
    CVoBrowserWindow *browser = browserOf(download);
    browser::ModalRequest request;
    request.parent = browser ? browser->window() : this;
    request.scope = browser;
    request.icon = QMessageBox::Warning;
    request.title = tr("Save as");
    request.text = tr("The download of %1 was stopped and what had arrived was removed: %2. Choose where to save it "
                      "and it starts again.")
                       .arg(shownUrl(download->url()), why);
    browser::Modal::notice(request);
}

void CVoDownloadManagerWidget::downloadAgain(QWebEngineDownloadItem *stopped, const QString &target)
{
    QWebEnginePage *page = stopped->page();
    if (!page) {
        qWarning("Download of %s not started again: its page is gone", qPrintable(shownUrl(stopped->url())));
        return;
    }
    m_restartTargets.insert(stopped->url(), target);
    page->download(stopped->url());
}

bool CVoDownloadManagerWidget::acceptAgain(QWebEngineDownloadItem *download)
{
    const auto again = m_restartTargets.find(download->url());
    if (again == m_restartTargets.end())
        return false;
    const QFileInfo target(again.value());
    m_restartTargets.erase(again);
    makeRoomFor(target.filePath());
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    download->accept();
    addRow(download, target.fileName());
    return true;
}

void CVoDownloadManagerWidget::addRow(QWebEngineDownloadItem *download, const QString &fileName)
{
    auto *row = new CVoDownloadWidget(download, fileName);
    connect(row, &CVoDownloadWidget::removeClicked, this, &CVoDownloadManagerWidget::removeDownloadWidget);
    ui->m_itemsLayout->insertWidget(0, row, 0, Qt::AlignTop);
    if (downloadCount++ == 0)
        ui->m_zeroItemsLabel->hide();
    WholeOnScreen::place(this);
    show();
}

void CVoDownloadManagerWidget::removeDownloadWidget(CVoDownloadWidget *row)
{
    ui->m_itemsLayout->removeWidget(row);
    row->deleteLater();
    if (--downloadCount == 0)
        ui->m_zeroItemsLabel->show();
}
