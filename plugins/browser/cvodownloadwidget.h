#ifndef CVODOWNLOADWIDGET_H
#define CVODOWNLOADWIDGET_H

#include <QFrame>
#include <QTime>

class QWebEngineDownloadItem;

namespace Ui {
class CVoDownloadWidget;
}

// One row of the download list: file, source, progress with sizes and speed,
// and a button that cancels a running download and removes a finished one.
class CVoDownloadWidget : public QFrame
{
    Q_OBJECT
public:
    // `fileName`: the name the file is saved under (the download itself may arrive elsewhere first).
    CVoDownloadWidget(QWebEngineDownloadItem *download, const QString &fileName, QWidget *parent = nullptr);
    ~CVoDownloadWidget() override;

    // A byte count with its binary unit, in the current locale.
    static QString withUnit(qreal bytes);

signals:
    void removeClicked(CVoDownloadWidget *self);

private slots:
    void updateWidget();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onButtonClicked();
    // The source address fitted to its label, cut in the middle with an ellipsis.
    void elideSource();

    Ui::CVoDownloadWidget *ui;
    QWebEngineDownloadItem *download;
    QTime timeAdded;
    // The engine reports 0 bytes once a download is cancelled: what had arrived is kept here.
    qint64 bytesSeen = 0;
    // Finished before it was listed: the agent chose where to save it later.
    bool finishedBeforeListed = false;
};

#endif // CVODOWNLOADWIDGET_H
