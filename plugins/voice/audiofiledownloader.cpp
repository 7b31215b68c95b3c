/*
 * Downloads an http or https URL into a temporary file and renames it to the requested name in the
 * recordings folder when the reply ends without error. While it runs, a stall timer, a deadline
 * held to a minimum average rate, a per-window rate floor and a size limit can each stop it. Every
 * outcome goes through finish, which emits downloadComplete only once. A process-wide table maps
 * each target path to the download writing it, so a newer download of the same name aborts the
 * older one.
 */
#include "audiofiledownloader.h"

#include "protocol/settingsschema.h"
#include "recordingsfolder.h"

#include <QDir>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>
#include <limits>

namespace {

// The download that currently writes each target path.
QHash<QString, QPointer<AudioFileDownloader>> &running()
{
    // Function-local static; a QPointer entry reads as null once its downloader is destroyed.
    static QHash<QString, QPointer<AudioFileDownloader>> downloads;
    return downloads;
}

bool isWebUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

bool isRedirect(int status)
{
    return status >= 300 && status < 400;
}

const QString StoppedPrefix = QStringLiteral("Download stopped : ");
constexpr qint64 ReadBufferBytes = 1 << 20;

} // namespace

AudioFileDownloader::AudioFileDownloader(QNetworkAccessManager *manager, QUrl url, QString fileName, QObject *parent)
    : QObject(parent)
    , m_networkManager(manager)
    , m_fileName(std::move(fileName))
    , m_url(std::move(url))
    , m_sizeLimit(qint64(SettingsSchema::DefaultRecordingDownloadLimitMb) * 1000 * 1000)
{
}

AudioFileDownloader::~AudioFileDownloader()
{
    // Ended by the owner's going: no report, nothing committed.
    dropReply();
}

void AudioFileDownloader::dropReply()
{
    if (m_reply) {
        // Disconnected first so the aborted reply's finished signal never reaches onHttpFinished.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // Removed only while this download still owns the path, so a newer one that took over keeps
    // its entry.
    if (running().value(target()) == this)
        running().remove(target());
}

QString AudioFileDownloader::createFailure(const QString &target)
{
    return QStringLiteral("Failed to create file in ") + target;
}

QString AudioFileDownloader::downloadFailure(const QString &errorText)
{
    return QStringLiteral("Failed to download file,Error : ") + errorText;
}

QString AudioFileDownloader::stoppedFailure(const QString &reason)
{
    return StoppedPrefix + reason;
}

bool AudioFileDownloader::isStoppedFailure(const QString &message)
{
    // Lets callers tell a download stopped here from other failures by its message.
    return message.startsWith(StoppedPrefix);
}

QString AudioFileDownloader::target() const
{
    return QDir(voice::RecordingsFolder::path()).absoluteFilePath(m_fileName);
}

void AudioFileDownloader::startDownload()
{
    // These checks run before takeOverName, so a download refused here never displaces one already
    // writing the name.
    if (!voice::RecordingsFolder::ensure() || m_fileName.isEmpty() || !voice::RecordingsFolder::isPlainName(m_fileName)
        || !openTemporaryFile()) {
        finish(false, createFailure(target()));
        return;
    }
    if (!isWebUrl(m_url)) {
        finish(false, downloadFailure(QStringLiteral("Protocol \"%1\" is unknown").arg(m_url.scheme())));
        return;
    }
    takeOverName();
    QNetworkRequest request(m_url);
    // Redirects are not followed; replyFailure turns a 3xx into a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_networkManager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &AudioFileDownloader::onHttpFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &AudioFileDownloader::onHttpReadyRead);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &AudioFileDownloader::onMetaDataChanged);
    // Data waits in the network layer, not in memory, while the disk is slower.
    m_reply->setReadBufferSize(ReadBufferBytes);
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, &AudioFileDownloader::onStalled);
    // Restarted on every chunk, so it fires only after a whole timeout without data.
    m_stallTimer->start(m_stallTimeoutMs);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &AudioFileDownloader::onDeadline);
    m_clock.start();
    // With nothing received yet the deadline is just the grace period; onDeadline pushes it out as
    // data arrives.
    m_deadline->start(int(qMin<qint64>(dueMs(), std::numeric_limits<int>::max())));
    m_rateWindow = new QTimer(this);
    connect(m_rateWindow, &QTimer::timeout, this, &AudioFileDownloader::onRateWindow);
    m_rateWindow->start(m_rateWindowMs);
}

void AudioFileDownloader::setRateFloor(qint64 bytesPerSecond, int windowMs)
{
    m_rateFloor = bytesPerSecond;
    m_rateWindowMs = windowMs;
}

void AudioFileDownloader::setMinimumRate(qint64 bytesPerSecond, int graceMs)
{
    // Clamped to 1 so dueMs and deadlineMs never divide by zero.
    m_minimumRate = qMax<qint64>(1, bytesPerSecond);
    m_graceMs = graceMs;
}

qint64 AudioFileDownloader::deadlineMs() const
{
    // Time allowed for a file of the full size limit.
    return m_graceMs + m_sizeLimit * 1000 / m_minimumRate;
}

qint64 AudioFileDownloader::dueMs() const
{
    // Example: a grace of 10000 ms and a minimum of 1000 B/s with 50000 bytes received make the
    // download due 60000 ms after the start.
    return m_graceMs + m_received * 1000 / m_minimumRate;
}

bool AudioFileDownloader::openTemporaryFile()
{
    // Parented to this; while auto-removal is on, deleting it drops the partial download.
    m_file = new QTemporaryFile(voice::RecordingsFolder::prefix() + QStringLiteral(".download-XXXXXX"), this);
    if (m_file->open())
        return true;
    delete m_file;
    m_file = nullptr;
    return false;
}

// Two downloads of one name would race for the file: the earlier one ends, failed.
void AudioFileDownloader::takeOverName()
{
    const QPointer<AudioFileDownloader> earlier = running().value(target());
    running().insert(target(), this);
    if (earlier && earlier->m_reply)
        earlier->m_reply->abort();
}

void AudioFileDownloader::onHttpReadyRead()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // The file is gone once finish has run.
    if (!m_file) {
        finish(false, QStringLiteral("Failed to load write file"));
        return;
    }
    const QByteArray chunk = reply->readAll();
    m_stallTimer->start(m_stallTimeoutMs);
    m_received += chunk.size();
    // The count is checked before writing, so no byte past the limit reaches the disk.
    if (m_received > m_sizeLimit) {
        stop(tooLarge());
        return;
    }
    // Flushed at once: a full disk shows at the first failed write, not after the whole transfer.
    if (!writeAll(chunk))
        stop(QStringLiteral("cannot write %1 : %2").arg(target(), m_file->errorString()));
}

// A short write, the disk filling up within it, sets no reason; writing what
// is left again fails outright, with the system's.
bool AudioFileDownloader::writeAll(const QByteArray &chunk)
{
    qint64 written = 0;
    while (written < chunk.size()) {
        const qint64 result = m_file->write(chunk.constData() + written, chunk.size() - written);
        if (result <= 0)
            return false;
        written += result;
    }
    while (m_file->bytesToWrite() > 0) {
        const qint64 left = m_file->bytesToWrite();
        // A flush that moves nothing fails; one that writes part of the buffer is tried again.
        if (!m_file->flush() && m_file->bytesToWrite() == left)
            return false;
    }
    return true;
}

// A length announced beyond the limit ends the download before its first byte.
void AudioFileDownloader::onMetaDataChanged()
{
    if (!m_reply)
        return;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // A missing header reads as 0 and passes.
    if (announced > m_sizeLimit)
        stop(tooLarge());
}

void AudioFileDownloader::onStalled()
{
    stop(QStringLiteral("no data for %1 s").arg(m_stallTimeoutMs / 1000.0));
}

// A floor that rises with time: just above the rate floor's window, a large
// file would otherwise hold its place for hours.
void AudioFileDownloader::onDeadline()
{
    // Example: due at 60000 ms with 45000 ms elapsed rearms for the 15000 ms left; data arriving
    // meanwhile moves the due time further out.
    const qint64 left = dueMs() - m_clock.elapsed();
    if (left > 0) {
        m_deadline->start(int(qMin<qint64>(left, std::numeric_limits<int>::max())));
        return;
    }
    stop(QStringLiteral("slower than %1 KiB/s on average").arg(m_minimumRate / 1024.0));
}

void AudioFileDownloader::onRateWindow()
{
    // Each window must bring at least floor × window bytes: 2048 B/s over 30000 ms needs 61440
    // bytes.
    if (m_received - m_receivedAtWindow < m_rateFloor * m_rateWindowMs / 1000) {
        stop(QStringLiteral("slower than %1 KiB/s over %2 s").arg(m_rateFloor / 1024.0).arg(m_rateWindowMs / 1000.0));
        return;
    }
    m_receivedAtWindow = m_received;
}

QString AudioFileDownloader::tooLarge() const
{
    return QStringLiteral("the file is larger than the limit of %1 MB").arg(m_sizeLimit / 1000.0 / 1000.0);
}

void AudioFileDownloader::stop(const QString &reason)
{
    dropReply();
    finish(false, stoppedFailure(reason));
}

void AudioFileDownloader::onHttpFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Deleted later, as it is the sender of the signal being handled.
    reply->deleteLater();
    // An earlier download aborted by a takeover finds the newer one here and leaves its entry
    // alone.
    if (running().value(target()) == this)
        running().remove(target());
    const QString failure = replyFailure();
    if (!failure.isEmpty())
        finish(false, failure);
    else if (!commit())
        finish(false, createFailure(target()));
    else
        finish(true, QStringLiteral("Success"));
}

QString AudioFileDownloader::replyFailure() const
{
    if (m_reply->error() != QNetworkReply::NoError)
        return downloadFailure(m_reply->errorString());
    // A redirect is not followed; its body is not the audio file.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isRedirect(status)) {
        const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return downloadFailure(QStringLiteral("Error transferring %1 - server replied: %2 %3")
                                   .arg(m_url.toString(), QString::number(status), reason));
    }
    return QString();
}

// The new content replaces the named entry itself; a link there is replaced, not followed.
bool AudioFileDownloader::commit()
{
    if (!m_file || !m_file->flush())
        return false;
    // The names are encoded for std::rename, which puts the new content in place of whatever entry
    // holds the target.
    const QByteArray from = QFile::encodeName(m_file->fileName());
    const QByteArray to = QFile::encodeName(target());
    m_file->close();
    if (std::rename(from.constData(), to.constData()) != 0)
        return false;
    // Auto-removal off, so deleting m_file in finish leaves the renamed file in place.
    m_file->setAutoRemove(false);
    return true;
}

void AudioFileDownloader::finish(bool downloaded, const QString &message)
{
    // Only the first outcome is reported; later calls do nothing.
    if (m_finished)
        return;
    m_finished = true;
    if (m_stallTimer)
        m_stallTimer->stop();
    if (m_deadline)
        m_deadline->stop();
    if (m_rateWindow)
        m_rateWindow->stop();
    // An uncommitted temporary file is removed along with the object.
    delete m_file;
    m_file = nullptr;
    emit downloadComplete(downloaded, message);
}
