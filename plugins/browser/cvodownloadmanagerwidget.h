#ifndef CVODOWNLOADMANAGERWIDGET_H
#define CVODOWNLOADMANAGERWIDGET_H

#include <QWidget>

class CVoDownloadWidget;
class QWebEngineDownloadItem;

namespace Ui {
class DownloadManagerWidget;
}

// The one downloads window of every browser and profile: asks where to save,
// accepts the download and lists it, newest first.
class CVoDownloadManagerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CVoDownloadManagerWidget(QWidget *parent = nullptr);
    ~CVoDownloadManagerWidget() override;

public slots:
    void downloadRequested(QWebEngineDownloadItem *download);

private slots:
    void removeDownloadWidget(CVoDownloadWidget *row);

private:
    Ui::DownloadManagerWidget *ui;
    int downloadCount = 0;
};

#endif // CVODOWNLOADMANAGERWIDGET_H
