#include "cvodownloadmanagerwidget.h"

#include "browserwords.h"
#include "cvobrowserwindow.h"
#include "cvodownloadwidget.h"
#include "modal.h"
#include "ui_cvodownloadmanagerwidget.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineView>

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

CVoBrowserWindow *browserOf(QObject *object)
{
    for (; object; object = object->parent()) {
        if (auto *window = qobject_cast<CVoBrowserWindow *>(object))
            return window;
    }
    return nullptr;
}

CVoBrowserWindow *browserOf(QWebEngineDownloadItem *download)
{
    QWebEnginePage *page = download->page();
    return page ? browserOf(page->view()) : nullptr;
}

QString shownUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

CVoDownloadManagerWidget::CVoDownloadManagerWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::DownloadManagerWidget)
{
    ui->setupUi(this);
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

bool CVoDownloadManagerWidget::mayAsk(QWidget *browser, QWebEngineDownloadItem *download)
{
    if (m_asking) {
        qWarning("Download of %s refused: the agent is still asked where to save another one",
                 qPrintable(shownUrl(download->url())));
        return false;
    }
    if (!browser)
        return true;
    const QVariant lastGesture = browser->property(LastGestureProperty);
    if (lastGesture.isValid() && QDateTime::currentMSecsSinceEpoch() - lastGesture.toLongLong() < GestureMs)
        return true;
    const int withoutGesture = browser->property(WithoutGestureProperty).toInt() + 1;
    browser->setProperty(WithoutGestureProperty, withoutGesture);
    if (withoutGesture <= MaxDownloadsWithoutGesture)
        return true;
    qWarning("Download of %s refused: its browser's pages started more than %d downloads in a row without the "
             "agent's click",
             qPrintable(shownUrl(download->url())), MaxDownloadsWithoutGesture);
    return false;
}

void CVoDownloadManagerWidget::downloadRequested(QWebEngineDownloadItem *download)
{
    CVoBrowserWindow *browser = browserOf(download);
    if (!mayAsk(browser, download))
        return;
    const QString suggested = QDir(startFolder(download->downloadDirectory())).filePath(download->downloadFileName());
    m_asking = true;
    const QString path =
        browser::Modal::saveFileName(browser ? browser->window() : this, tr("Save as"), suggested, browser);
    m_asking = false;
    // Not accepted: the engine drops the download.
    if (path.isEmpty())
        return;
    const QFileInfo target(path);
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    download->accept();
    auto *row = new CVoDownloadWidget(download);
    connect(row, &CVoDownloadWidget::removeClicked, this, &CVoDownloadManagerWidget::removeDownloadWidget);
    ui->m_itemsLayout->insertWidget(0, row, 0, Qt::AlignTop);
    if (downloadCount++ == 0)
        ui->m_zeroItemsLabel->hide();
    show();
}

void CVoDownloadManagerWidget::removeDownloadWidget(CVoDownloadWidget *row)
{
    ui->m_itemsLayout->removeWidget(row);
    row->deleteLater();
    if (--downloadCount == 0)
        ui->m_zeroItemsLabel->show();
}
