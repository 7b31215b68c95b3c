#include "cvodownloadmanagerwidget.h"

#include "cvodownloadwidget.h"
#include "modal.h"
#include "ui_cvodownloadmanagerwidget.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadItem>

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

} // namespace

CVoDownloadManagerWidget::CVoDownloadManagerWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::DownloadManagerWidget)
{
    ui->setupUi(this);
}

CVoDownloadManagerWidget::~CVoDownloadManagerWidget()
{
    delete ui;
}

void CVoDownloadManagerWidget::downloadRequested(QWebEngineDownloadItem *download)
{
    const QString suggested = QDir(startFolder(download->downloadDirectory())).filePath(download->downloadFileName());
    const QString path = browser::Modal::saveFileName(this, tr("Save as"), suggested);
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
