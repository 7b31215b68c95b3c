/*
 * Tests AudioFileDownloader against three FileServerFixture servers: plain HTTP, HTTPS with a
 * trusted certificate, and HTTPS with one that is not trusted. Each test starts from an empty
 * recordings folder, often with an older tone.wav written first. It runs one downloader while the
 * event loop turns until downloadComplete arrives. It then checks for a single report, its
 * message, and what is left in the recordings and temporary folders. Other tests cover names and
 * schemes refused before any request, voice::RecordingsFolder::ensure on what already stands at
 * the folder's path, the owner being deleted mid-download, and the size, stall, rate and write
 * limits.
 */
#include "audiofiledownloader.h"
#include "fileserverfixture.h"
#include "protocol/appidentity.h"
#include "recordingsfolder.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QVector>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Downloads into the recordings folder against the file server fixture, over
// HTTP and HTTPS, and the folder's own checks.
namespace {

// Written at the target before a download, so a test can see that a failed download leaves it as
// it was.
const QByteArray OldContent("the file that was there before");

QString recordings()
{
    // The same path TalkrelayHarness::recordings builds: the Recordings folder in the test home's
    // cache for the application.
    return TestHome::current()->appCacheDir(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application))
        + QStringLiteral("/Recordings");
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A failed QVERIFY returns only from this helper; the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Holds what a run saw of downloadComplete. reports counts emissions, so a second report shows up
// as 2.
struct Outcome {
    bool finished = false;
    bool downloaded = false;
    QString message;
    int reports = 0;
};

} // namespace

class TestAudioFileDownloader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void download_data();
    void download();
    void sameNameTwiceEndsTheFirst();
    void refusedBeforeAnyRequest_data();
    void refusedBeforeAnyRequest();
    void folderChecks_data();
    void folderChecks();
    void ownerGoneEndsWithoutReport();
    void stopsAndSaysWhy_data();
    void stopsAndSaysWhy();
    void failedWriteStopsWithTheReason();

private:
    Outcome run(const QString &url, const QString &name, int timeoutMs = 10000);
    // `rateWindowMs` 0 keeps the rate floor's own window.
    Outcome runLimited(const QString &path, qint64 sizeLimit, int stallMs, int rateWindowMs = 0, int graceMs = 0);

    // Three servers: plain HTTP, HTTPS with m_certificate, and HTTPS with m_otherCertificate,
    // which initTestCase leaves untrusted.
    FileServerFixture m_plain;
    FileServerFixture m_secure;
    FileServerFixture m_untrusted;
    TestCertificate m_certificate;
    TestCertificate m_otherCertificate;
    // One manager is shared by every downloader in the tests.
    QNetworkAccessManager m_manager;
};

void TestAudioFileDownloader::initTestCase()
{
    // TMPDIR is set before anything reads QDir::tempPath, so temporary files land in the test
    // home, where refusedBeforeAnyRequest lists them.
    const QString temporary = TestHome::current()->path() + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(temporary));
    qputenv("TMPDIR", QFile::encodeName(temporary));

    QVERIFY(m_certificate.isValid() && m_otherCertificate.isValid());
    QVERIFY(m_secure.useTls(m_certificate.certificateFile(), m_certificate.keyFile()));
    QVERIFY(m_untrusted.useTls(m_otherCertificate.certificateFile(), m_otherCertificate.keyFile()));
    QVERIFY(m_plain.start() && m_secure.start() && m_untrusted.start());
    // Only the first certificate is trusted, as an operator's CA would be.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The CA list is replaced, not added to, so the handshake with m_untrusted fails. The default
    // applies to every later SSL configuration taken from it in the process.
    configuration.setCaCertificates(QSslCertificate::fromPath(m_certificate.certificateFile()));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void TestAudioFileDownloader::init()
{
    // Removes whatever stands at the folder's name (file, link or folder), so each test starts
    // with none.
    QFile::remove(recordings());
    QDir(recordings()).removeRecursively();
    // Goes back to a 30 ms slow step, since some tests raise it to 200.
    m_plain.setSlowStepMs(30);
}

Outcome TestAudioFileDownloader::run(const QString &url, const QString &name, int timeoutMs)
{
    // The downloader lives on the stack and is destroyed on return. If no report comes within
    // timeoutMs, finished stays false for the caller to catch.
    Outcome outcome;
    AudioFileDownloader downloader(&m_manager, QUrl(url), name);
    connect(&downloader, &AudioFileDownloader::downloadComplete, this, [&outcome](bool downloaded, const QString &message) {
        outcome.finished = true;
        outcome.downloaded = downloaded;
        outcome.message = message;
        ++outcome.reports;
    });
    downloader.startDownload();
    QTest::qWaitFor([&outcome] { return outcome.finished; }, timeoutMs);
    // A second report would come now, if ever.
    QTest::qWait(20);
    return outcome;
}

void TestAudioFileDownloader::download_data()
{
    QTest::addColumn<QString>("server"); // plain, secure or untrusted
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<QString>("message"); // a pattern

    QTest::newRow("200") << "plain" << "/audio/tone.wav" << true << "^Success$";
    QTest::newRow("200 over TLS") << "secure" << "/audio/tone.wav" << true << "^Success$";
    QTest::newRow("slow chunks") << "plain" << "/slow" << true << "^Success$";
    QTest::newRow("404 with a body") << "plain" << "/missing" << false
                                     << "^Failed to download file,Error : .*/missing - server replied: Not Found$";
    QTest::newRow("a redirect") << "plain" << "/redirect" << false
                                << "^Failed to download file,Error : .*/redirect - server replied: 302 Found$";
    QTest::newRow("a reset in the middle") << "plain" << "/reset" << false << "^Failed to download file,Error : .+";
    QTest::newRow("an untrusted certificate") << "untrusted" << "/audio/tone.wav" << false
                                              << "^Failed to download file,Error : .+";
}

// Success replaces the file; any failure keeps the file that was there.
void TestAudioFileDownloader::download()
{
    QFETCH(QString, server);
    QFETCH(QString, path);
    QFETCH(bool, downloaded);
    QFETCH(QString, message);

    // The folder must exist before the old file is written into it.
    QVERIFY(voice::RecordingsFolder::ensure());
    const QString target = recordings() + QStringLiteral("/tone.wav");
    writeFile(target, OldContent);
    const FileServerFixture &fixture = server == QLatin1String("plain") ? m_plain
        : server == QLatin1String("secure")                             ? m_secure
                                                                        : m_untrusted;
    const Outcome outcome = run(fixture.url(path), QStringLiteral("tone.wav"));

    QVERIFY(outcome.finished);
    // Exactly one report is expected, for success and failure alike.
    QCOMPARE(outcome.reports, 1);
    QVERIFY2(QRegularExpression(message).match(outcome.message).hasMatch(), qPrintable(outcome.message));
    QCOMPARE(outcome.downloaded, downloaded);
    // fixture.file() is what the server serves for a successful path.
    QCOMPARE(contentOf(target), downloaded ? fixture.file() : OldContent);
    // Nothing but the file stays behind.
    QCOMPARE(QDir(recordings()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("tone.wav")});
}

void TestAudioFileDownloader::sameNameTwiceEndsTheFirst()
{
    // A 200 ms step keeps the first download running when the second starts.
    m_plain.setSlowStepMs(200);
    QVector<Outcome> outcomes(2);
    AudioFileDownloader first(&m_manager, QUrl(m_plain.url(QStringLiteral("/slow"))), QStringLiteral("tone.wav"));
    AudioFileDownloader second(&m_manager, QUrl(m_plain.url(QStringLiteral("/audio/b.wav"))), QStringLiteral("tone.wav"));
    QStringList order;
    connect(&first, &AudioFileDownloader::downloadComplete, this, [&](bool downloaded, const QString &message) {
        outcomes[0] = {true, downloaded, message, outcomes[0].reports + 1};
        order << QStringLiteral("first");
    });
    connect(&second, &AudioFileDownloader::downloadComplete, this, [&](bool downloaded, const QString &message) {
        outcomes[1] = {true, downloaded, message, outcomes[1].reports + 1};
        order << QStringLiteral("second");
    });
    const int requests = m_plain.requests().size();
    first.startDownload();
    // The second starts only once the server has the first's request, so the first is under way.
    QVERIFY(QTest::qWaitFor([&] { return m_plain.requests().size() == requests + 1; }, 5000));
    second.startDownload();
    QVERIFY(QTest::qWaitFor([&] { return outcomes[1].finished; }, 5000));
    // Leaves time for any late report from either downloader.
    QTest::qWait(300);

    // The first is ended and reports before the second reports, and only the second's content ends
    // up in the file.
    QCOMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    QCOMPARE(outcomes[0].downloaded, false);
    QCOMPARE(outcomes[0].message, QStringLiteral("Failed to download file,Error : Operation canceled"));
    QCOMPARE(outcomes[1].downloaded, true);
    QCOMPARE(outcomes[0].reports + outcomes[1].reports, 2);
    QCOMPARE(contentOf(recordings() + QStringLiteral("/tone.wav")), m_plain.file());
}

void TestAudioFileDownloader::refusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    // $R stands for the recordings folder and is replaced in the test. Names that are empty, dot
    // or dot dot, or that contain a slash or backslash, are refused as they stand; file and ftp
    // URLs are refused by their scheme.
    const QString url = QStringLiteral("/audio/x.wav");
    const QString created = QStringLiteral("Failed to create file in ");
    QTest::newRow("empty name: the folder itself") << url << "" << created + "$R";
    QTest::newRow("parent folder") << url << "../escape.wav" << created + "$R/../escape.wav";
    QTest::newRow("a sub folder") << url << "sub/x.wav" << created + "$R/sub/x.wav";
    QTest::newRow("a backslash") << url << "sub\\x.wav" << created + "$R/sub\\x.wav";
    QTest::newRow("dot") << url << "." << created + "$R/.";
    QTest::newRow("dot dot") << url << ".." << created + "$R/..";
    QTest::newRow("a local file") << "file:///etc/hostname" << "x.wav"
                                  << "Failed to download file,Error : Protocol \"file\" is unknown";
    QTest::newRow("ftp") << "ftp://127.0.0.1/x.wav" << "x.wav" << "Failed to download file,Error : Protocol \"ftp\" is unknown";
}

void TestAudioFileDownloader::refusedBeforeAnyRequest()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, message);
    // Paths are served by the plain server; full URLs are used as given.
    if (url.startsWith(QLatin1Char('/')))
        url = m_plain.url(url);
    message.replace(QStringLiteral("$R"), recordings());
    QVERIFY(voice::RecordingsFolder::ensure());
    const int requests = m_plain.requests().size();
    // The request count and temporary-folder entries are taken first, to show afterwards that the
    // refusal made neither.
    const QStringList before = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    AudioFileDownloader downloader(&m_manager, QUrl(url), name);
    QSignalSpy complete(&downloader, &AudioFileDownloader::downloadComplete);
    downloader.startDownload();
    // Reported before startDownload returns.
    QCOMPARE(complete.size(), 1);
    QCOMPARE(complete.at(0).at(0).toBool(), false);
    QCOMPARE(complete.at(0).at(1).toString(), message);
    // Leaves time for a request to reach the server, had one been sent.
    QTest::qWait(50);
    QCOMPARE(m_plain.requests().size(), requests);
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QVERIFY(QDir(recordings()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

void TestAudioFileDownloader::folderChecks_data()
{
    QTest::addColumn<QString>("folder"); // what stands at the folder's name beforehand
    QTest::addColumn<bool>("usable");

    QTest::newRow("missing") << "missing" << true;
    QTest::newRow("ours, open to all") << "open" << true;
    QTest::newRow("a symbolic link") << "link" << false;
    QTest::newRow("another user's") << "foreign" << false;
    QTest::newRow("a plain file") << "file" << false;
}

void TestAudioFileDownloader::folderChecks()
{
    QFETCH(QString, folder);
    QFETCH(bool, usable);
    // This is the target of the link row, and it must stay empty whatever the row.
    const QString elsewhere = QDir::tempPath() + QStringLiteral("/elsewhere");
    QDir(elsewhere).removeRecursively();
    QVERIFY(QDir().mkpath(elsewhere));
    const QByteArray path = QFile::encodeName(recordings());
    if (folder == QLatin1String("open")) {
        // The umask narrows mkdir's mode, so chmod sets 0777 itself. ensure must bring it back to
        // 0700, as checked below.
        QCOMPARE(::mkdir(path.constData(), 0777), 0);
        QCOMPARE(::chmod(path.constData(), 0777), 0);
    } else if (folder == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, recordings()));
    } else if (folder == QLatin1String("foreign")) {
        // Changing a folder's owner needs root, so the row is skipped otherwise.
        if (::geteuid() != 0)
            QSKIP("Giving a folder to another user needs root");
        QCOMPARE(::mkdir(path.constData(), 0777), 0);
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    } else if (folder == QLatin1String("file")) {
        writeFile(recordings(), OldContent);
    }

    QString problem;
    // ensure reports a problem exactly when the folder is not usable, and the download then fails
    // at creating the file.
    QCOMPARE(voice::RecordingsFolder::ensure(&problem), usable);
    QCOMPARE(problem.isEmpty(), usable);
    const Outcome outcome = run(m_plain.url(QStringLiteral("/audio/tone.wav")), QStringLiteral("tone.wav"));
    QCOMPARE(outcome.downloaded, usable);
    // Nothing was written through the link.
    QVERIFY(QDir(elsewhere).isEmpty());
    if (!usable) {
        QCOMPARE(outcome.message, QStringLiteral("Failed to create file in ") + recordings() + QStringLiteral("/tone.wav"));
        return;
    }
    struct stat info {};
    // lstat does not follow a link. The mask keeps the permission bits together with setuid,
    // setgid and sticky, so any of those would fail the compare.
    QCOMPARE(::lstat(path.constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QCOMPARE(contentOf(recordings() + QStringLiteral("/tone.wav")), m_plain.file());
}

// The plugin's going ends a download without a report and leaves no file.
void TestAudioFileDownloader::ownerGoneEndsWithoutReport()
{
    m_plain.setSlowStepMs(200);
    // The downloader is a child of owner, so deleting owner deletes it, as the QPointer shows.
    auto *owner = new QObject;
    QPointer<AudioFileDownloader> downloader =
        new AudioFileDownloader(&m_manager, QUrl(m_plain.url(QStringLiteral("/slow"))), QStringLiteral("tone.wav"), owner);
    QSignalSpy complete(downloader.data(), &AudioFileDownloader::downloadComplete);
    downloader->startDownload();
    // Waits until the server's latest request is /slow.
    QVERIFY(QTest::qWaitFor([this] { return !m_plain.requests().isEmpty() && m_plain.requests().constLast() == "/slow"; }, 5000));
    // Waits longer than one 200 ms step before the owner goes.
    QTest::qWait(250);
    delete owner;
    QVERIFY(downloader.isNull());
    // Leaves time for a late report or file, neither of which may appear.
    QTest::qWait(300);
    QCOMPARE(complete.size(), 0);
    QVERIFY(QDir(recordings()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

Outcome TestAudioFileDownloader::runLimited(const QString &path, qint64 sizeLimit, int stallMs, int rateWindowMs,
                                            int graceMs)
{
    Outcome outcome;
    AudioFileDownloader downloader(&m_manager, QUrl(m_plain.url(path)), QStringLiteral("tone.wav"));
    downloader.setSizeLimit(sizeLimit);
    downloader.setStallTimeout(stallMs);
    // A 0 leaves the downloader's own rate window or grace. Otherwise the default floor or minimum
    // rate is kept with the given window or grace.
    if (rateWindowMs > 0)
        downloader.setRateFloor(AudioFileDownloader::DefaultRateFloor, rateWindowMs);
    if (graceMs > 0)
        downloader.setMinimumRate(AudioFileDownloader::MinimumBytesPerSecond, graceMs);
    connect(&downloader, &AudioFileDownloader::downloadComplete, this,
            [&outcome](bool downloaded, const QString &message) {
                outcome = {true, downloaded, message, outcome.reports + 1};
            });
    downloader.startDownload();
    // 30 s covers the slowest row; the 50 ms after it catch a second report.
    QTest::qWaitFor([&outcome] { return outcome.finished; }, 30000);
    QTest::qWait(50);
    return outcome;
}

void TestAudioFileDownloader::stopsAndSaysWhy_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("sizeLimit");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<int>("rateWindowMs");
    QTest::addColumn<int>("graceMs");
    QTest::addColumn<QString>("message");

    // 200 MB, so the size limit is not what ends the rows that use it.
    const qint64 wide = 200ll * 1000 * 1000;
    // The limit in the message is in MB of 1,000,000 bytes: 1000 bytes show as 0.001 MB, and
    // 3000000 as 3 MB.
    QTest::newRow("announced length past the limit")
        << "/audio/tone.wav" << qint64(1000) << 30000 << 0 << 0
        << "Download stopped : the file is larger than the limit of 0.001 MB";
    QTest::newRow("no length, endless") << "/endless" << qint64(3000000) << 30000 << 0 << 0
                                        << "Download stopped : the file is larger than the limit of 3 MB";
    // A stall time-out of 1500 ms shows as 1.5 s.
    QTest::newRow("silence after half") << "/stall" << wide << 1500 << 0 << 0 << "Download stopped : no data for 1.5 s";
    // Never silent for the stall time-out and above the window's floor, never
    // done: its average since the start bounds it, however large the limit.
    QTest::newRow("a byte at a time") << "/drip" << wide << 30000 << 0 << 1000
                                      << "Download stopped : slower than 256 KiB/s on average";
    // However large the limit, a download under the rate floor for a whole window ends with it.
    QTest::newRow("under the rate floor") << "/drip" << wide << 30000 << 700 << 0
                                          << "Download stopped : slower than 16 KiB/s over 0.7 s";
}

// A download that would never end, or grows past the limit, ends with the
// reason; the file that was there stays and nothing else is left.
void TestAudioFileDownloader::stopsAndSaysWhy()
{
    QFETCH(QString, path);
    QFETCH(qint64, sizeLimit);
    QFETCH(int, stallMs);
    QFETCH(int, rateWindowMs);
    QFETCH(int, graceMs);
    QFETCH(QString, message);
    QVERIFY(voice::RecordingsFolder::ensure());
    const QString target = recordings() + QStringLiteral("/tone.wav");
    writeFile(target, OldContent);

    const Outcome outcome = runLimited(path, sizeLimit, stallMs, rateWindowMs, graceMs);

    QVERIFY(outcome.finished);
    QCOMPARE(outcome.reports, 1);
    QCOMPARE(outcome.downloaded, false);
    QCOMPARE(outcome.message, message);
    // The old file survives every stop, and no partial or temporary file stays beside it.
    QCOMPARE(contentOf(target), OldContent);
    QCOMPARE(QDir(recordings()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("tone.wav")});
}

// A full disk (here: the process's file size limit) ends the download at the
// first failed write with the system's reason, not as a failure to create.
void TestAudioFileDownloader::failedWriteStopsWithTheReason()
{
    QVERIFY(voice::RecordingsFolder::ensure());
    rlimit before{};
    // The current file size limit is saved, to be restored after the run.
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Not a multiple of any chunk: the limit falls inside a write, which then writes only part.
    small.rlim_cur = 256 * 1024 + 1000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // /endless does not end by itself, so the file size limit is what stops it.
    const Outcome outcome = runLimited(QStringLiteral("/endless"), 200ll * 1000 * 1000, 30000);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // The limit and handler are restored before any check, since a failing QCOMPARE returns from
    // the test and would leave them in place.
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(outcome.finished);
    QCOMPARE(outcome.reports, 1);
    QCOMPARE(outcome.downloaded, false);
    // The reason is the system's text for the failed write, after the file's path.
    QCOMPARE(outcome.message,
             QStringLiteral("Download stopped : cannot write %1/tone.wav : File too large").arg(recordings()));
    // No tone.wav existed before, and the partly written file is not left either.
    QVERIFY(QDir(recordings()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

VEXTO_TEST_GUILESS_MAIN(TestAudioFileDownloader)
#include "tst_audiofiledownloader.moc"
