#include "shellresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE may not be used inside a namespace.
static void registerShellResources()
{
    Q_INIT_RESOURCE(shell);
    Q_INIT_RESOURCE(icons);
}

namespace ShellResources {

void init()
{
    static const bool registered = (registerShellResources(), true);
    Q_UNUSED(registered)
}

} // namespace ShellResources
