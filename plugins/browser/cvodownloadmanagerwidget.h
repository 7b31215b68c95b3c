#ifndef CVODOWNLOADMANAGERWIDGET_H
#define CVODOWNLOADMANAGERWIDGET_H

#include <QWidget>

class CVoDownloadWidget;
class QWebEngineDownloadItem;

namespace Ui {
class DownloadManagerWidget;
}

// The one downloads window of every browser and profile: asks where to save,
// accepts the download and lists it, newest first. The Save dialog is modal to
// the browser window of the page that started the download; while it is open
// further downloads are refused, and so are a page's downloads past a few in
// a row that no click or key of the agent in its window started.
class CVoDownloadManagerWidget : public QWidget
{
    Q_OBJECT
public:
    // Downloads in a row without the agent's input before the rest are refused; input
    // this long before a download counts for it.
    static constexpr int MaxDownloadsWithoutGesture = 3;
    static constexpr int GestureMs = 10000;

    explicit CVoDownloadManagerWidget(QWidget *parent = nullptr);
    ~CVoDownloadManagerWidget() override;

public slots:
    void downloadRequested(QWebEngineDownloadItem *download);

private slots:
    void removeDownloadWidget(CVoDownloadWidget *row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // False (and logged) when the download is refused without asking.
    bool mayAsk(QWidget *browser, QWebEngineDownloadItem *download);

    Ui::DownloadManagerWidget *ui;
    bool m_asking = false;
    int downloadCount = 0;
};

#endif // CVODOWNLOADMANAGERWIDGET_H
