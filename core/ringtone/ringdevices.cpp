/*
 * Trims the sound library's output list down to devices a person can hear. pluginNames collects
 * every "pcm.NAME" defined in the ".conf" files of the given folders, and offered drops those
 * names from a device list while keeping its order, "default" and any name holding a colon.
 */
#include "ringtone/ringdevices.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace RingDevices {

QStringList dropInFolders()
{
    return {QStringLiteral("/usr/share/alsa/alsa.conf.d"), QStringLiteral("/etc/alsa/conf.d")};
}

QSet<QString> pluginNames(const QStringList &folders)
{
    // Matches a definition only at a line's start, after optional blanks; the name takes letters,
    // digits, '_' and '-', so "  pcm.rate_conv {" yields "rate_conv".
    static const QRegularExpression definition(QStringLiteral(R"(^\s*pcm\.([A-Za-z0-9_-]+)\b)"),
                                               QRegularExpression::MultilineOption);
    QSet<QString> names;
    for (const QString &folder : folders) {
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.conf")}, QDir::Files);
        for (const QFileInfo &info : files) {
            QFile file(info.filePath());
            // An unreadable file is skipped, and its names are kept on offer.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = definition.globalMatch(text); match.hasNext();)
                names.insert(match.next().captured(1));
        }
    }
    return names;
}

QStringList offered(const QStringList &names, const QSet<QString> &pluginNames)
{
    QStringList kept;
    for (const QString &name : names) {
        const bool ownDevice = name == QLatin1String("default") || name.contains(QLatin1Char(':'));
        if (ownDevice || !pluginNames.contains(name))
            kept.append(name);
    }
    return kept;
}

} // namespace RingDevices
