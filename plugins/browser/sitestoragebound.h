#ifndef SITESTORAGEBOUND_H
#define SITESTORAGEBOUND_H

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class QTimer;
class QWebEngineProfile;

// Keeps what the pages of one web profile store on disk (IndexedDB, cache
// storage, local storage, service workers, file systems, web databases, blobs)
// within a small quota and out of the free space the rest of the system needs.
// The web engine's own quota is a share of the whole disk, so the profile's
// folders are measured instead: once they grew past the bound, the renderers of
// the pages of the sites that grew are ended (of every page of the profile when
// no page shows such a site: the writer is a frame or a worker), which stops
// their writing and gives their memory back, and what those sites stored is
// removed as soon as the engine has closed its files. What an earlier run left
// past the quota goes at the start, the largest sites first.
class SiteStorageBound : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 DefaultQuotaBytes = qint64(128) << 20;
    // Growth past the bound that no site's folder shows (local storage, which the engine
    // bounds per site, a blob on its way) stops every page only past this much.
    static constexpr qint64 UnattributedSlackBytes = qint64(32) << 20;

    // Measures the profile's folders for as long as the profile lives (its child).
    explicit SiteStorageBound(QWebEngineProfile *profile);

    // Tests set smaller bounds; a reserve of 0 keeps only the download bound's percentage.
    void setBounds(qint64 quotaBytes, qint64 reserveBytes);
    // What the profile's site storage holds now.
    qint64 storedBytes() const;

private:
    struct Usage {
        qint64 total = 0;
        // Per folder or file of one site, its size.
        QHash<QString, qint64> sites;
    };

    void check();
    // Removes the largest sites' storage that a run before left past the quota.
    void trimLeftOver();
    Usage measure() const;
    // Why storage of `total` bytes is past the bound, or empty.
    QString pastBound(qint64 total) const;
    // The site a folder of a site belongs to: from its name, or for the cache storage's
    // hashed names, the site of a page whose hash it is.
    QString siteOf(const QString &path, const QHash<QString, QString> &hashedSites) const;
    void stopWriters(const QSet<QString> &sites, const QString &why);
    // Removes the storage of stopped sites whose files the engine no longer holds open.
    void removeReleased();

    QWebEngineProfile *m_profile;
    QString m_root;
    QTimer *m_timer;
    qint64 m_quotaBytes = DefaultQuotaBytes;
    qint64 m_reserveBytes;
    Usage m_last;
    qint64 m_unattributedGrowth = 0;
    // Folders and files of stopped sites, to remove once nothing holds them open: their sites.
    QHash<QString, QString> m_toRemove;
};

#endif // SITESTORAGEBOUND_H
