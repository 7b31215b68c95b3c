#include "sitestoragebound.h"

#include "cvodownloadmanagerwidget.h"
#include "cvodownloadwidget.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <functional>

#include <signal.h>

namespace {

// The profile's folders a page can fill; the rest (cookies, visited links, the
// engine's own state) grows with what the agent does, not with what a page stores.
const char *const SiteFolders[] = {"IndexedDB",   "Service Worker", "Local Storage", "Session Storage",
                                   "File System", "databases",      "blob_storage"};
const QString IndexedDbFolder = QStringLiteral("IndexedDB");
const QString IndexedDbInfix = QStringLiteral(".indexeddb.");
const QString DatabasesFolder = QStringLiteral("databases");
const QString CacheStorageFolder = QStringLiteral("Service Worker/CacheStorage");
const QString OpenFilesFolder = QStringLiteral("/proc/self/fd");

qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return info.size();
    qint64 size = 0;
    QDirIterator files(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        size += files.fileInfo().size();
    }
    return size;
}

QFileInfoList entries(const QString &folder, QDir::Filters filters)
{
    return QDir(folder).entryInfoList(filters | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// How the engine names a site's storage folders ("https_example.com_0"): without the
// scheme's default port.
QString siteId(const QUrl &url)
{
    int port = url.port();
    if ((url.scheme() == QLatin1String("http") && port == 80) || (url.scheme() == QLatin1String("https") && port == 443))
        port = -1;
    return url.scheme() + QLatin1Char('_') + url.host() + QLatin1Char('_') + QString::number(qMax(port, 0));
}

// The cache storage names a site's folder by this hash of the site's name.
QString hashOf(const QString &site)
{
    return QString::fromLatin1(QCryptographicHash::hash(site.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QList<QWebEngineView *> viewsOf(QWebEngineProfile *profile)
{
    QList<QWebEngineView *> views;
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        auto *view = qobject_cast<QWebEngineView *>(widget);
        if (view && view->page() && view->page()->profile() == profile)
            views.append(view);
    }
    return views;
}

// The files the program holds open; the engine keeps a site's database open while it is used.
QStringList openFiles()
{
    QStringList files;
    QDirIterator links(OpenFilesFolder, QDir::Files | QDir::System);
    while (links.hasNext()) {
        links.next();
        files.append(links.fileInfo().symLinkTarget());
    }
    return files;
}

bool holdsAny(const QStringList &openFiles, const QString &path)
{
    // The system names open files by their real paths, whatever links lead to the profile.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return false;
    const QString inside = real + QLatin1Char('/');
    for (const QString &file : openFiles) {
        if (file == real || file.startsWith(inside))
            return true;
    }
    return false;
}

} // namespace

SiteStorageBound::SiteStorageBound(QWebEngineProfile *profile)
    : QObject(profile)
    , m_profile(profile)
    , m_root(profile->persistentStoragePath())
    , m_timer(new QTimer(this))
    , m_reserveBytes(CVoDownloadManagerWidget::DefaultReserveBytes)
{
    // An off-the-record profile keeps its site storage in memory, under the engine's own quota.
    if (profile->isOffTheRecord() || m_root.isEmpty())
        return;
    m_last = measure();
    trimLeftOver();
    m_timer->setInterval(CVoDownloadManagerWidget::BoundsCheckMs);
    connect(m_timer, &QTimer::timeout, this, &SiteStorageBound::check);
    m_timer->start();
}

void SiteStorageBound::setBounds(qint64 quotaBytes, qint64 reserveBytes)
{
    m_quotaBytes = quotaBytes;
    m_reserveBytes = reserveBytes;
}

qint64 SiteStorageBound::storedBytes() const
{
    return m_root.isEmpty() ? 0 : measure().total;
}

SiteStorageBound::Usage SiteStorageBound::measure() const
{
    Usage usage;
    const QDir root(m_root);
    for (const char *folder : SiteFolders)
        usage.total += sizeOf(root.filePath(QLatin1String(folder)));
    for (const QFileInfo &entry : entries(root.filePath(IndexedDbFolder), QDir::Dirs | QDir::Files)) {
        if (entry.fileName().contains(IndexedDbInfix))
            usage.sites.insert(entry.filePath(), sizeOf(entry.filePath()));
    }
    for (const QFileInfo &entry : entries(root.filePath(DatabasesFolder), QDir::Dirs))
        usage.sites.insert(entry.filePath(), sizeOf(entry.filePath()));
    for (const QFileInfo &entry : entries(root.filePath(CacheStorageFolder), QDir::Dirs))
        usage.sites.insert(entry.filePath(), sizeOf(entry.filePath()));
    return usage;
}

QString SiteStorageBound::siteOf(const QString &path, const QHash<QString, QString> &hashedSites) const
{
    const QString name = QFileInfo(path).fileName();
    const int infix = name.indexOf(IndexedDbInfix);
    if (infix > 0)
        return name.left(infix);
    return hashedSites.value(name, name);
}

QString SiteStorageBound::pastBound(qint64 total) const
{
    if (total > m_quotaBytes)
        return tr("the pages' site storage holds %1, more than the %2 it may")
            .arg(CVoDownloadWidget::withUnit(total), CVoDownloadWidget::withUnit(m_quotaBytes));
    const QStorageInfo disk(m_root);
    if (!disk.isValid() || !disk.isReady())
        return QString();
    const qint64 reserve = qMax(m_reserveBytes, disk.bytesTotal() / 100 * CVoDownloadManagerWidget::ReservePercent);
    if (disk.bytesAvailable() >= reserve)
        return QString();
    return tr("the disk of the pages' site storage had %1 free, and %2 stay free for the rest of the system")
        .arg(CVoDownloadWidget::withUnit(disk.bytesAvailable()), CVoDownloadWidget::withUnit(reserve));
}

void SiteStorageBound::trimLeftOver()
{
    // A disk that others filled is no reason to drop what the sites keep: only the quota counts here.
    if (m_last.total <= m_quotaBytes)
        return;
    QHash<QString, qint64> siteSizes;
    for (auto path = m_last.sites.cbegin(); path != m_last.sites.cend(); ++path)
        siteSizes[siteOf(path.key(), {})] += path.value();
    QList<QPair<qint64, QString>> largestFirst;
    for (auto site = siteSizes.cbegin(); site != siteSizes.cend(); ++site)
        largestFirst.append({site.value(), site.key()});
    std::sort(largestFirst.begin(), largestFirst.end(), std::greater<QPair<qint64, QString>>());
    qWarning("The pages' site storage is past its bound at the start: %s", qPrintable(pastBound(m_last.total)));
    qint64 total = m_last.total;
    for (const auto &site : qAsConst(largestFirst)) {
        if (total <= m_quotaBytes)
            break;
        for (auto path = m_last.sites.cbegin(); path != m_last.sites.cend(); ++path) {
            if (siteOf(path.key(), {}) == site.second)
                m_toRemove.insert(path.key(), site.second);
        }
        removeReleased();
        total -= site.first;
    }
    m_last = measure();
}

void SiteStorageBound::check()
{
    const Usage before = m_last;
    m_last = measure();
    removeReleased();
    if (m_last.total <= before.total)
        return;
    const QString why = pastBound(m_last.total);
    if (why.isEmpty()) {
        m_unattributedGrowth = 0;
        return;
    }
    QSet<QString> grown;
    for (auto site = m_last.sites.cbegin(); site != m_last.sites.cend(); ++site) {
        if (site.value() > before.sites.value(site.key(), -1) && !m_toRemove.contains(site.key()))
            grown.insert(site.key());
    }
    if (grown.isEmpty()) {
        m_unattributedGrowth += m_last.total - before.total;
        // Writes the engine had taken before a stop may still land meanwhile.
        if (!m_toRemove.isEmpty() || m_unattributedGrowth < UnattributedSlackBytes)
            return;
    }
    m_unattributedGrowth = 0;
    stopWriters(grown, why);
}

void SiteStorageBound::stopWriters(const QSet<QString> &grown, const QString &why)
{
    const QList<QWebEngineView *> views = viewsOf(m_profile);
    QHash<QString, QString> hashedSites;
    for (QWebEngineView *view : views) {
        const QString site = siteId(view->page()->url());
        hashedSites.insert(hashOf(site), site);
    }
    QSet<QString> sites;
    for (const QString &path : grown)
        sites.insert(siteOf(path, hashedSites));
    // All of a stopped site's storage goes: its database refers to its blobs.
    for (auto path = m_last.sites.cbegin(); path != m_last.sites.cend(); ++path) {
        const QString site = siteOf(path.key(), hashedSites);
        if (sites.contains(site))
            m_toRemove.insert(path.key(), site);
    }
    QSet<qint64> writers;
    QSet<qint64> everyRenderer;
    for (QWebEngineView *view : views) {
        const qint64 pid = view->page()->renderProcessPid();
        // In a single-process engine the renderer is the program.
        if (pid <= 0 || pid == QCoreApplication::applicationPid())
            continue;
        everyRenderer.insert(pid);
        if (sites.contains(siteId(view->page()->url())))
            writers.insert(pid);
    }
    if (writers.isEmpty())
        writers = everyRenderer;
    for (const qint64 pid : qAsConst(writers))
        ::kill(pid_t(pid), SIGKILL);
    const QStringList siteList = sites.values();
    qWarning("Ended the renderers (%d) of the pages of %s: %s", int(writers.size()),
             sites.isEmpty() ? "every site" : qPrintable(siteList.join(QLatin1String(", "))), qPrintable(why));
}

void SiteStorageBound::removeReleased()
{
    if (m_toRemove.isEmpty())
        return;
    const QStringList open = openFiles();
    // A site's database and its blobs go together, once the engine holds none of them open.
    QSet<QString> busySites;
    for (auto path = m_toRemove.cbegin(); path != m_toRemove.cend(); ++path) {
        if (holdsAny(open, path.key()))
            busySites.insert(path.value());
    }
    QSet<QString> removedSites;
    for (auto path = m_toRemove.begin(); path != m_toRemove.end();) {
        if (busySites.contains(path.value())) {
            ++path;
            continue;
        }
        const QFileInfo entry(path.key());
        const bool removed = entry.isDir() ? QDir(path.key()).removeRecursively() : QFile::remove(path.key());
        if (!removed && entry.exists())
            qWarning("Could not remove the site storage %s", qPrintable(path.key()));
        removedSites.insert(path.value());
        path = m_toRemove.erase(path);
    }
    for (const QString &site : qAsConst(removedSites))
        qInfo("Removed the site storage of %s", qPrintable(site));
}
