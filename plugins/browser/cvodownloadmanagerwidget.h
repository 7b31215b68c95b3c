#ifndef CVODOWNLOADMANAGERWIDGET_H
#define CVODOWNLOADMANAGERWIDGET_H

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <memory>

class CVoDownloadWidget;
class QTemporaryDir;
class QTimer;
class QWebEngineDownloadItem;

namespace Ui {
class DownloadManagerWidget;
}

// The one downloads window of every browser and profile. A download is accepted
// at once into a private temporary folder (the engine drops one not accepted
// while it asks), then the agent is asked where to save it with a Save dialog
// that waits for nobody, modal to the browser window of the page that started
// it; the file moves there once both are done, and a cancelled dialog cancels
// the download and removes its file. Saved downloads are listed, newest first.
// While a browser window's Save dialog is open its pages' further downloads are
// refused, and so are a page's downloads past a few in a row that no click or
// key of the agent in its window started. Until the agent has chosen where a
// download goes it may write only so much, and never into the free space the
// rest of the system needs: past that it is stopped and its file removed, and
// the agent's Save starts it again into the chosen place.
class CVoDownloadManagerWidget : public QWidget
{
    Q_OBJECT
public:
    // Downloads in a row without the agent's input before the rest are refused; input
    // this long before a download counts for it.
    static constexpr int MaxDownloadsWithoutGesture = 3;
    static constexpr int GestureMs = 10000;
    // What a download may write before the agent has said where it goes, and the free
    // space it leaves on the file system it arrives in: the larger of the two reserves.
    static constexpr qint64 DefaultMaxUnsavedBytes = qint64(256) << 20;
    static constexpr qint64 DefaultReserveBytes = qint64(1) << 30;
    static constexpr int ReservePercent = 5;
    // The engine reports a download's progress seconds apart, and behind what its file
    // holds, while data keeps coming: the files of unplaced downloads are measured this often.
    static constexpr int BoundsCheckMs = 100;

    explicit CVoDownloadManagerWidget(QWidget *parent = nullptr);
    ~CVoDownloadManagerWidget() override;

    // Tests set smaller bounds; a reserve of 0 keeps only the percentage.
    void setUnsavedBounds(qint64 maxBytes, qint64 reserveBytes);

public slots:
    void downloadRequested(QWebEngineDownloadItem *download);

private slots:
    void removeDownloadWidget(CVoDownloadWidget *row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // False (and logged) when the download is refused without asking; `asker` is the
    // browser window or, for a page without one, the manager.
    bool mayAsk(QObject *asker, QWebEngineDownloadItem *download);
    // Starts the download into a file of its own in the temporary folder.
    bool acceptIntoTemporary(QWebEngineDownloadItem *download);
    // The agent's answer to the Save dialog: the file to save as, or empty.
    void placeChosen(QWebEngineDownloadItem *download, const QString &target);
    void downloadFinished(QWebEngineDownloadItem *download);
    // Moves a completed download's file to `target`, or removes it when there is none.
    void place(QWebEngineDownloadItem *download, const QString &target);
    void addRow(QWebEngineDownloadItem *download, const QString &fileName);
    // Stops the downloads the agent has not placed yet that passed their bounds.
    void checkUnsavedBounds();
    void stopPastBounds(QWebEngineDownloadItem *download);
    // What a download not placed yet has written: the engine's count or, when larger,
    // the size of the files in its folder.
    static qint64 arrivedBytes(QWebEngineDownloadItem *download);
    // Why an unplaced download that has written `arrived` bytes must stop now, or empty.
    QString pastUnsavedBounds(QWebEngineDownloadItem *download, qint64 arrived) const;
    void tellStopped(QWebEngineDownloadItem *download, const QString &why);
    // Downloads again, straight into `target`, what was stopped before it was placed.
    void downloadAgain(QWebEngineDownloadItem *stopped, const QString &target);
    // A download the agent asked for again: accepted into its place without asking.
    bool acceptAgain(QWebEngineDownloadItem *download);

    Ui::DownloadManagerWidget *ui;
    std::unique_ptr<QTemporaryDir> m_temporary;
    int m_temporaryFiles = 0;
    // The downloads whose Save dialog was answered before they ended: where each goes
    // (empty: nowhere).
    QHash<QWebEngineDownloadItem *, QString> m_targets;
    int downloadCount = 0;
    qint64 m_maxUnsavedBytes = DefaultMaxUnsavedBytes;
    qint64 m_reserveBytes = DefaultReserveBytes;
    // Downloads started into the temporary folder, measured until placed, stopped or ended.
    QList<QPointer<QWebEngineDownloadItem>> m_unsaved;
    QTimer *m_boundsTimer;
    // Downloads stopped at their bounds before the agent placed them.
    QSet<QWebEngineDownloadItem *> m_stopped;
    // Downloads asked for again: the file each address goes to.
    QHash<QUrl, QString> m_restartTargets;
};

#endif // CVODOWNLOADMANAGERWIDGET_H
