/*
 * Checks whether the web engine library is already in the process. Once per process, it resolves a
 * defaults function from a program module and calls it.
 */
#include "plugins/webenginestarter.h"

#include "logging/logger.h"
#include "logging/writertags.h"
#include "plugins/programmodule.h"

#include <QLibrary>
#include <QString>

#include <dlfcn.h>

namespace {

const char EngineLibrary[] = "libQt5WebEngineCore.so.5";
const char DefaultsModule[] = "vexto-webengine";
const char DefaultsFunction[] = "vextoApplyWebEngineDefaults";

// Set only after the function has run. A failed resolve leaves it false, so a later call tries
// again.
bool s_applied = false;

} // namespace

bool WebEngineStarter::engineLoaded()
{
    // RTLD_NOLOAD returns a handle only when the library is already mapped and never loads it.
    // dlclose then drops the extra reference this call took.
    void *handle = dlopen(EngineLibrary, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

bool WebEngineStarter::applyDefaults()
{
    if (s_applied)
        return true;
    QLibrary module(ProgramModule::path(DefaultsModule));
    using Apply = void (*)();
    auto apply = reinterpret_cast<Apply>(module.resolve(DefaultsFunction));
    if (!apply) {
        Logger::tag(Logger::instance(), QLatin1String(WriterTags::Main))
            .error(QStringLiteral("Cannot apply the web engine defaults: ") + module.errorString());
        return false;
    }
    apply();
    s_applied = true;
    return true;
}

bool WebEngineStarter::defaultsApplied()
{
    return s_applied;
}
