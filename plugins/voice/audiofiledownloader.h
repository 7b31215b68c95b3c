#ifndef AUDIOFILEDOWNLOADER_H
#define AUDIOFILEDOWNLOADER_H

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class QTimer;

// Fetches one audio file by GET into the recordings folder and reports the end
// once with downloadComplete. The data goes to a temporary file that replaces
// the named file only when the download succeeded, so a failed download keeps
// the file that was there. A later download of the same name ends this one.
// A download stops, and says why, when the file grows past the size limit,
// when a write fails, when no byte arrives for the stall time-out, when less
// than the rate floor arrives over a window (a server that drips bytes), or
// when its average since the start falls under the minimum rate once a grace
// has passed: its deadline grows with what it has brought, so a file of known
// length must be done by the grace plus the time its length takes at that rate.
class AudioFileDownloader : public QObject
{
    Q_OBJECT
public:
    AudioFileDownloader(QNetworkAccessManager *manager, QUrl url, QString fileName, QObject *parent = nullptr);
    ~AudioFileDownloader() override;

    QString fileName() const { return m_fileName; }
    QUrl url() const { return m_url; }

    // Both taken at the start.
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }
    void setRateFloor(qint64 bytesPerSecond, int windowMs);
    void setMinimumRate(qint64 bytesPerSecond, int graceMs);
    // How long the whole download may take at the most, from its start: the
    // size limit at the minimum rate.
    qint64 deadlineMs() const;

    void startDownload();

    // Texts of downloadComplete.
    static QString createFailure(const QString &target);
    static QString downloadFailure(const QString &errorText);
    // A download this side ended: too large, not writable, stalled.
    static QString stoppedFailure(const QString &reason);
    static bool isStoppedFailure(const QString &message);

    static constexpr int DefaultStallTimeoutMs = 30000;
    // Slower than this on average since its start, past the grace, a download is given up.
    static constexpr qint64 MinimumBytesPerSecond = 256 * 1024;
    static constexpr int DefaultGraceMs = 30000;
    // Less than this many bytes a second over a window of this length, and the download stops.
    static constexpr qint64 DefaultRateFloor = 16 * 1024;
    static constexpr int DefaultRateWindowMs = 30000;

signals:
    void downloadComplete(bool downloaded, QString message);

private slots:
    void onHttpFinished();
    void onHttpReadyRead();
    void onMetaDataChanged();
    void onStalled();
    void onDeadline();
    void onRateWindow();

private:
    QString target() const;
    bool openTemporaryFile();
    bool writeAll(const QByteArray &chunk);
    void takeOverName();
    QString replyFailure() const;
    bool commit();
    void dropReply();
    void stop(const QString &reason);
    QString tooLarge() const;
    void finish(bool downloaded, const QString &message);
    // When the average since the start falls under the minimum rate, at the bytes received so far.
    qint64 dueMs() const;

    QTemporaryFile *m_file = nullptr;
    QNetworkAccessManager *m_networkManager;
    QString m_fileName;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_stallTimer = nullptr;
    QTimer *m_deadline = nullptr;
    QTimer *m_rateWindow = nullptr;
    qint64 m_sizeLimit;
    qint64 m_received = 0;
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    qint64 m_rateFloor = DefaultRateFloor;
    int m_rateWindowMs = DefaultRateWindowMs;
    // Bytes received when the current rate window began.
    qint64 m_receivedAtWindow = 0;
    qint64 m_minimumRate = MinimumBytesPerSecond;
    int m_graceMs = DefaultGraceMs;
    QElapsedTimer m_clock;
    bool m_finished = false;
};

#endif // AUDIOFILEDOWNLOADER_H
