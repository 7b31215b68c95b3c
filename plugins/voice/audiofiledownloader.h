#ifndef AUDIOFILEDOWNLOADER_H
#define AUDIOFILEDOWNLOADER_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

// Fetches one audio file by GET into the recordings folder and reports the end
// once with downloadComplete. The data goes to a temporary file that replaces
// the named file only when the download succeeded, so a failed download keeps
// the file that was there. A later download of the same name ends this one.
class AudioFileDownloader : public QObject
{
    Q_OBJECT
public:
    AudioFileDownloader(QNetworkAccessManager *manager, QUrl url, QString fileName, QObject *parent = nullptr);
    ~AudioFileDownloader() override;

    QString fileName() const { return m_fileName; }
    QUrl url() const { return m_url; }

    void startDownload();

    // Texts of downloadComplete.
    static QString createFailure(const QString &target);
    static QString downloadFailure(const QString &errorText);

signals:
    void downloadComplete(bool downloaded, QString message);

private slots:
    void onHttpFinished();
    void onHttpReadyRead();

private:
    QString target() const;
    bool openTemporaryFile();
    void takeOverName();
    QString replyFailure() const;
    bool commit();
    void finish(bool downloaded, const QString &message);

    QTemporaryFile *m_file = nullptr;
    QNetworkAccessManager *m_networkManager;
    QString m_fileName;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    bool m_writeFailed = false;
    bool m_finished = false;
};

#endif // AUDIOFILEDOWNLOADER_H
