/*
 * Builds a module's file name in the folder of the shared object that defines EventManager, found
 * with dladdr.
 */
#include "plugins/programmodule.h"

#include "eventmanager.h"

#include <QFileInfo>

#include <dlfcn.h>

QString ProgramModule::path(const char *name)
{
    Dl_info info{};
    // If the lookup fails, the bare name is returned, and QLibrary then searches its usual paths.
    if (dladdr(reinterpret_cast<const void *>(&EventManager::staticMetaObject), &info) == 0 || !info.dli_fname)
        return QString::fromLatin1(name);
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/')
        + QString::fromLatin1(name);
}
