#ifndef BENCHHOME_H
#define BENCHHOME_H

#include <QTemporaryDir>

// Points the home and data folders of a browser bench into `home`, so its web
// profile leaves the user's own alone.
inline void useBenchHome(const QTemporaryDir &home)
{
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
}

#endif // BENCHHOME_H
